#pragma once
// What someone else who may write in a shared output folder can do to a work file: rename it
// away and put a link to another file, a hard link, a FIFO or a folder at its name, as soon as
// it is made or just before it is named. The pages' tests run each of these on each page and
// check that no other file changed, that no result is a link and that the row failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/result_file.h"
#include "win32/text.h"

namespace testsupport {

enum class WorkNameSwap { kSymlink, kHardLink, kFifo, kFolder };

struct WorkNameSwapCase {
  const char* name;
  WorkNameSwap swap;
  CResultFile::Moment moment;
};

inline const WorkNameSwapCase kWorkNameSwaps[] = {
    {"SymlinkWhenMade", WorkNameSwap::kSymlink, CResultFile::Moment::kMade},
    {"HardLinkWhenMade", WorkNameSwap::kHardLink, CResultFile::Moment::kMade},
    {"FifoWhenMade", WorkNameSwap::kFifo, CResultFile::Moment::kMade},
    {"FolderWhenMade", WorkNameSwap::kFolder, CResultFile::Moment::kMade},
    {"SymlinkBeforeCommit", WorkNameSwap::kSymlink, CResultFile::Moment::kCommitting},
    {"HardLinkBeforeCommit", WorkNameSwap::kHardLink, CResultFile::Moment::kCommitting},
    {"FifoBeforeCommit", WorkNameSwap::kFifo, CResultFile::Moment::kCommitting},
    {"FolderBeforeCommit", WorkNameSwap::kFolder, CResultFile::Moment::kCommitting},
};

inline void PrintTo(const WorkNameSwapCase& c, std::ostream* os) { *os << c.name; }

// While alive, does what the case says to every work file of this process at its moment. The
// work file is renamed to "<name>.moved" beside, as the stranger would rename it away.
class ScopedWorkNameSwap {
 public:
  static constexpr char kVictimBytes[] = "the victim's own bytes, never to be written";

  ScopedWorkNameSwap(const WorkNameSwapCase& c, const std::filesystem::path& victim) {
    std::lock_guard<std::mutex> lock(Mutex());
    State() = {c, victim, {}};
    std::ofstream(victim, std::ios::binary) << kVictimBytes;
    CResultFile::SetProbeForTesting(&Act);
  }
  ~ScopedWorkNameSwap() { CResultFile::SetProbeForTesting(nullptr); }
  ScopedWorkNameSwap(const ScopedWorkNameSwap&) = delete;
  ScopedWorkNameSwap& operator=(const ScopedWorkNameSwap&) = delete;

  // The work names that were swapped.
  std::vector<std::filesystem::path> Swapped() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return State().swapped;
  }

  // Nothing but the planted entries changed: the victim holds its bytes, each planted entry is
  // still what was put there, the folder holds no result (nothing but hidden work names), and
  // no entry that is not one of the planted ones is a link.
  void ExpectNothingElseChanged(const std::filesystem::path& folder) const {
    namespace fs = std::filesystem;
    std::lock_guard<std::mutex> lock(Mutex());
    const Shared& s = State();
    EXPECT_FALSE(s.swapped.empty()) << "no work file was made";
    std::ifstream in(s.victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kVictimBytes) << "the victim was written";
    struct stat victim {};
    EXPECT_EQ(::lstat(s.victim.c_str(), &victim), 0);
    EXPECT_TRUE(S_ISREG(victim.st_mode));
    for (const fs::path& planted : s.swapped) {
      struct stat st {};
      ASSERT_EQ(::lstat(planted.c_str(), &st), 0) << planted << " was removed";
      switch (s.c.swap) {
        case WorkNameSwap::kSymlink:
          EXPECT_TRUE(S_ISLNK(st.st_mode)) << planted;
          break;
        case WorkNameSwap::kHardLink:
          EXPECT_TRUE(st.st_dev == victim.st_dev && st.st_ino == victim.st_ino) << planted;
          break;
        case WorkNameSwap::kFifo:
          EXPECT_TRUE(S_ISFIFO(st.st_mode)) << planted;
          break;
        case WorkNameSwap::kFolder:
          EXPECT_TRUE(S_ISDIR(st.st_mode)) << planted;
          break;
      }
    }
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      bool planted = false;
      for (const fs::path& p : s.swapped) planted = planted || e.path() == p;
      EXPECT_EQ(name.rfind(".lp-", 0), 0u) << "a result was named: " << e.path();
      if (!planted) {
        EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
      }
    }
  }

 private:
  struct Shared {
    WorkNameSwapCase c;
    std::filesystem::path victim;
    std::vector<std::filesystem::path> swapped;
  };
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static Shared& State() {
    static Shared s;
    return s;
  }

  static void Act(CResultFile::Moment moment, const std::wstring& workPath) {
    namespace fs = std::filesystem;
    std::lock_guard<std::mutex> lock(Mutex());
    Shared& s = State();
    if (moment != s.c.moment) return;
    const fs::path work = win32::WideToUtf8Str(workPath);
    std::error_code ec;
    fs::rename(work, work.string() + ".moved", ec);
    ASSERT_FALSE(ec) << ec.message();
    switch (s.c.swap) {
      case WorkNameSwap::kSymlink: fs::create_symlink(s.victim, work, ec); break;
      case WorkNameSwap::kHardLink: fs::create_hard_link(s.victim, work, ec); break;
      case WorkNameSwap::kFifo:
        if (::mkfifo(work.c_str(), 0600) != 0) ec.assign(errno, std::generic_category());
        break;
      case WorkNameSwap::kFolder: fs::create_directory(work, ec); break;
    }
    ASSERT_FALSE(ec) << ec.message();
    s.swapped.push_back(work);
  }
};

}  // namespace testsupport
