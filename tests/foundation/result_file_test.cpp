#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>

#include "foundation/process_folder.h"
#include "foundation/result_file.h"
#include "support/temp_env.h"
#include "support/work_name_swaps.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

void Write(const std::wstring& path, const std::string& bytes) {
  std::ofstream(win32::WideToUtf8Str(path), std::ios::binary) << bytes;
}


std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stamp of a process that has ended: a child's, reaped.
std::string EndedStamp() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string stamp = OwnProcessStamp();
    (void)!::write(fds[1], stamp.data(), stamp.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[64] = {};
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string PidOf(const std::string& stamp) { return stamp.substr(0, stamp.find('-')); }

// This process with another start time: a run that had the same pid earlier.
std::string EarlierRunOfThisPid() {
  long pid = 0;
  unsigned long long ticks = 0;
  EXPECT_TRUE(ParseProcessStamp(OwnProcessStamp(), pid, ticks));
  return std::to_string(pid) + "-" + std::to_string(ticks + 1);
}

std::string DevIno(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
}

std::set<std::string> Lists(const fs::path& data) {
  std::set<std::string> out;
  for (const auto& n : Names(data))
    if (n.rfind("working-", 0) == 0) out.insert(n);
  return out;
}

TEST(ResultFile, WorksUnderAHiddenNameAndNumbersOnlyWhenWhole) {
  testsupport::ScopedXdgEnv env;
  fs::create_directories(env.root() / "out");
  const std::wstring out = env.W("out");
  std::ofstream(env.root() / "out/clip.mp4") << "older";

  CResultFile a, b;
  ASSERT_TRUE(a.Begin(out, L"clip", L"mp4"));
  ASSERT_TRUE(b.Begin(out + L"/", L"clip", L"mp4"));
  const std::wstring workName = a.WorkPath().substr(a.WorkPath().rfind(L'/') + 1);
  EXPECT_TRUE(IsResultWorkName(workName));
  EXPECT_EQ(workName.substr(workName.size() - 4), L".mp4");  // the muxer still sees the type
  EXPECT_EQ(a.FirstFinalPath(), out + L"/clip.mp4");
  // Nothing but the old file carries a final-looking name while the work goes on.
  for (const auto& n : Names(env.root() / "out")) EXPECT_TRUE(n == "clip.mp4" || n.rfind(".lp-", 0) == 0) << n;

  Write(b.WorkPath(), "second");
  Write(a.WorkPath(), "first");
  EXPECT_EQ(b.Commit(), out + L"/clip_1.mp4");
  EXPECT_EQ(a.Commit(L"flv"), out + L"/clip.flv");  // a kept source keeps its own type
  EXPECT_FALSE(a.Active());
  EXPECT_EQ(Names(env.root() / "out"), (std::set<std::string>{"clip.mp4", "clip_1.mp4", "clip.flv"}));
  std::ifstream older(env.root() / "out/clip.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");  // never replaced

  // The picture rule numbers from zero.
  CResultFile c;
  ASSERT_TRUE(c.Begin(out, L"clip", L"mp4", ResultNameRule::kNumberedFromZero));
  EXPECT_EQ(c.Commit(), out + L"/clip_0.mp4");
}

TEST(ResultFile, StopsFailuresAndLongNamesLeaveNothing) {
  testsupport::ScopedXdgEnv env;
  fs::create_directories(env.root() / "out");
  const std::wstring out = env.W("out");
  {
    CResultFile dropped;
    ASSERT_TRUE(dropped.Begin(out, L"a", L"gif"));
    Write(dropped.WorkPath(), "cut");
  }  // never committed
  CResultFile discarded;
  ASSERT_TRUE(discarded.Begin(out, L"b", L"gif"));
  discarded.Discard();
  EXPECT_TRUE(Names(env.root() / "out").empty());

  // 255 bytes a name is the file system's rule; 251 + ".jpg" just fits, one more does not.
  CResultFile fits, tooLong;
  EXPECT_TRUE(fits.Begin(out, std::wstring(251, L'n'), L"jpg"));
  EXPECT_EQ(fits.Commit(), out + L"/" + std::wstring(251, L'n') + L".jpg");
  errno = 0;
  EXPECT_FALSE(tooLong.Begin(out, std::wstring(252, L'n'), L"jpg"));
  EXPECT_EQ(errno, ENAMETOOLONG);
  // A numbered name that would pass the limit fails instead of cutting the title.
  CResultFile numbered;
  ASSERT_TRUE(numbered.Begin(out, std::wstring(251, L'n'), L"jpg"));
  EXPECT_EQ(numbered.Commit(), L"");
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(Names(env.root() / "out").size(), 1u);

  CResultFile nowhere;
  EXPECT_FALSE(nowhere.Begin(env.W("missing"), L"a", L"pdf"));
}

// The list of work files exists only while one does: a run that ends cleanly leaves nothing
// in the data folder, whether its results were committed or dropped.
TEST(ResultFile, TheWorkListGoesWithTheLastWorkFile) {
  testsupport::ScopedXdgEnv env;
  fs::create_directories(env.root() / "out");
  const std::wstring out = env.W("out");
  const fs::path data = env.root() / "data/Lumapack";
  const std::string list = "working-" + OwnProcessStamp() + ".lst";
  for (int round = 0; round < 2; ++round) {
    CResultFile kept, dropped;
    ASSERT_TRUE(kept.Begin(out, L"song", L"mp3"));
    ASSERT_TRUE(dropped.Begin(out, L"song", L"mp3"));
    EXPECT_TRUE(fs::exists(data / list));  // a kill now would still be cleaned up
    Write(kept.WorkPath(), "ID3");
    EXPECT_FALSE(kept.Commit().empty());
    EXPECT_TRUE(fs::exists(data / list));  // one work file is left
    dropped.Discard();
    EXPECT_FALSE(fs::exists(data / list)) << "round " << round;
  }
}

TEST(ResultFile, TheNextStartRemovesWhatAKilledRunLeft) {
  testsupport::ScopedXdgEnv env;
  fs::create_directories(env.root() / "out");
  const std::wstring out = env.W("out");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CResultFile work;
    if (!work.Begin(out, L"doc", L"pdf")) ::_exit(2);
    Write(work.WorkPath(), "%PDF-1.7 cut");
    ::_exit(0);  // as a kill: no destructor runs
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(Names(env.root() / "out").size(), 1u);

  // A live run's work file is not touched.
  CResultFile live;
  ASSERT_TRUE(live.Begin(out, L"doc", L"pdf"));
  RemoveLeftoverResults();
  const auto left = Names(env.root() / "out");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(env.W("out/" + *left.begin()), live.WorkPath());
  Write(live.WorkPath(), "%PDF-1.7 whole");
  EXPECT_EQ(live.Commit(), out + L"/doc.pdf");  // the plain name, as nothing was left there
  for (const auto& n : Names(env.root() / "data/Lumapack")) EXPECT_EQ(n.rfind("working-" + std::to_string(child) + "-", 0), std::string::npos) << n;
}

// An engine that makes its result elsewhere puts it into the work file itself: the work file
// stays the file that was listed, so a discard, a commit or the next start after a kill each
// find it, and a file someone else put at the work name is neither written nor removed.
TEST(ResultFile, AResultMadeElsewhereGoesIntoTheListedWorkFile) {
  testsupport::ScopedXdgEnv env;
  const fs::path outDir = env.root() / "out", engine = env.root() / "engine";
  fs::create_directories(outDir);
  fs::create_directories(engine);
  const std::wstring out = env.W("out");
  const fs::path package = engine / "package.zip";
  const std::wstring packageW = env.W("engine/package.zip");

  CResultFile dropped, kept, taken;
  ASSERT_TRUE(dropped.Begin(out, L"book", L"xlsx"));
  ASSERT_TRUE(kept.Begin(out, L"book", L"xlsx"));
  ASSERT_TRUE(taken.Begin(out, L"book", L"xlsx"));
  for (CResultFile* r : {&dropped, &kept}) {
    const std::string made = DevIno(win32::WideToUtf8Str(r->WorkPath()));
    std::ofstream(package) << "PK whole";
    EXPECT_EQ(MoveIntoWorkFile(packageW, r->WorkPath()), 0);
    EXPECT_FALSE(fs::exists(package));
    EXPECT_EQ(ReadAll(win32::WideToUtf8Str(r->WorkPath())), "PK whole");
    EXPECT_EQ(DevIno(win32::WideToUtf8Str(r->WorkPath())), made);
  }
  dropped.Discard();
  EXPECT_EQ(kept.Commit(), out + L"/book.xlsx");
  EXPECT_EQ(ReadAll(outDir / "book.xlsx"), "PK whole");
  // Someone else's file at the work name: nothing is written into it, and it stays.
  std::ofstream(env.root() / "other") << "someone else's";
  fs::rename(env.root() / "other", win32::WideToUtf8Str(taken.WorkPath()));
  std::ofstream(package) << "PK whole";
  EXPECT_EQ(MoveIntoWorkFile(packageW, taken.WorkPath()), EEXIST);
  EXPECT_TRUE(fs::exists(package));
  const std::string takenPath = win32::WideToUtf8Str(taken.WorkPath());
  taken.Discard();
  EXPECT_EQ(ReadAll(takenPath), "someone else's");
  fs::remove(takenPath);
  // A path that is no work file is renamed onto as before.
  EXPECT_EQ(MoveIntoWorkFile(packageW, out + L"/plain.xlsx"), 0);
  EXPECT_EQ(ReadAll(outDir / "plain.xlsx"), "PK whole");
  EXPECT_EQ(Names(outDir), (std::set<std::string>{"book.xlsx", "plain.xlsx"}));

  // A run killed once its result is in the work file: the next start removes it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CResultFile work;
    std::ofstream(package) << "PK whole";
    if (!work.Begin(out, L"slides", L"pptx") || MoveIntoWorkFile(packageW, work.WorkPath()) != 0) ::_exit(2);
    ::_exit(0);  // as a kill: no destructor runs
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Names(outDir).size(), 3u);
  RemoveLeftoverResults();
  EXPECT_EQ(Names(outDir), (std::set<std::string>{"book.xlsx", "plain.xlsx"}));
  EXPECT_TRUE(Lists(env.root() / "data/Lumapack").empty());
}

// A work file whose removal fails (its folder went read-only) stays listed: a later Discard
// tries again, and so does the next start once the run has ended.
TEST(ResultFile, AWorkFileThatCannotBeRemovedStaysListed) {
  testsupport::ScopedXdgEnv env;
  const fs::path outDir = env.root() / "out", data = env.root() / "data/Lumapack";
  fs::create_directories(outDir);
  const std::wstring out = env.W("out");
  constexpr int kNoMount = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoMount);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(outDir.c_str(), outDir.c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(kNoMount);
    auto readOnly = [&](bool on) {
      return ::mount(nullptr, outDir.c_str(), nullptr, MS_REMOUNT | MS_BIND | (on ? MS_RDONLY : 0), nullptr) == 0;
    };
    const fs::path list = data / ("working-" + OwnProcessStamp() + ".lst");
    CResultFile first;
    if (!first.Begin(out, L"clip", L"mp4")) ::_exit(2);
    Write(first.WorkPath(), "cut");
    const std::string firstPath = win32::WideToUtf8Str(first.WorkPath());
    if (!readOnly(true)) ::_exit(kNoMount);
    first.Discard();
    if (!fs::exists(firstPath)) ::_exit(3);  // the mount did not hold
    if (ReadAll(list).find(firstPath) == std::string::npos) ::_exit(4);
    // Writable again: the next Discard removes the stranded file too, and with it the list.
    if (!readOnly(false)) ::_exit(kNoMount);
    CResultFile second;
    if (!second.Begin(out, L"clip", L"mp4")) ::_exit(5);
    second.Discard();
    if (fs::exists(firstPath) || fs::exists(list)) ::_exit(6);
    // Stranded again, and then the run is killed.
    CResultFile third;
    if (!third.Begin(out, L"clip", L"mp4")) ::_exit(7);
    if (!readOnly(true)) ::_exit(kNoMount);
    third.Discard();
    if (!fs::exists(list)) ::_exit(8);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto left = Names(outDir);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(IsResultWorkName(win32::Utf8ToWideStr(*left.begin())));
  ASSERT_EQ(Lists(data).size(), 1u);
  RemoveLeftoverResults();
  EXPECT_TRUE(Names(outDir).empty());
  EXPECT_TRUE(Lists(data).empty());
}

// An ended run's list is read only when it is a regular file of this user, not a link, and it
// removes only the work file that run made: nothing reached through "..", a folder link, a
// file that took the name since, or a line that names a path alone, in a list of any name.
TEST(ResultFile, LeftoverListsReachOnlyTheFilesTheirRunMade) {
  testsupport::ScopedXdgEnv env;
  const fs::path root = env.root(), data = root / "data/Lumapack";
  for (const char* d : {"out/sub", "elsewhere", "outside", "linked"}) fs::create_directories(root / d);
  fs::create_directories(data);
  fs::create_directory_symlink(root / "linked", root / "out/link");
  auto work = [&](const fs::path& folder, char digit) {
    const fs::path file = folder / (".lp-" + std::string(15, '0') + digit + ".mp4");
    std::ofstream(file) << "cut";
    return file;
  };
  const fs::path viaLinkedList = work(root / "out", '1'), viaOthersList = work(root / "out", '2'),
                 viaDots = work(root / "outside", '3'), viaFolderLink = work(root / "linked", '4'),
                 replaced = work(root / "out", '5'), plain = work(root / "out", '6'), recorded = work(root / "out", '7'),
                 plainInCurrent = work(root / "elsewhere", '8');
  const std::string deadA = PidOf(EndedStamp()), deadB = PidOf(EndedStamp()), deadC = PidOf(EndedStamp());
  const std::string ended = EndedStamp();
  ASSERT_FALSE(deadA.empty() || deadB.empty() || deadC.empty() || ended.empty());

  // A list that is a link, and a list of another user (lists of older versions name paths only).
  std::ofstream(root / "elsewhere/list") << viaLinkedList.string() << "\n";
  fs::create_symlink(root / "elsewhere/list", data / ("working-" + deadA + ".lst"));
  const fs::path othersList = data / ("working-" + deadB + ".lst");
  std::ofstream(othersList) << viaOthersList.string() << "\n";
  const bool chowned = ::chown(othersList.c_str(), 4242, 4242) == 0;
  // An older list: through "..", through a folder link, and a plain path.
  std::ofstream(data / ("working-" + deadC + ".lst"))
      << (root / "out/sub/../../outside" / viaDots.filename()).string() << "\n"
      << (root / "out/link" / viaFolderLink.filename()).string() << "\n"
      << plain.string() << "\n";
  // A current list: the file made (device and inode) and where; one name now holds another file.
  const std::string replacedId = DevIno(replaced);
  std::ofstream(root / "out/other") << "someone else's";
  fs::rename(root / "out/other", replaced);
  // Beside them, a plain path: whoever wrote the list could have named any hidden file.
  std::ofstream(data / ("working-" + ended + ".lst")) << "+" << replacedId << " " << replaced.string() << "\n"
                                                      << plainInCurrent.string() << "\n"
                                                      << "+" << DevIno(recorded) << " " << recorded.string() << "\n";

  RemoveLeftoverResults();
  EXPECT_TRUE(fs::exists(viaLinkedList));
  EXPECT_TRUE(fs::exists(root / "elsewhere/list"));
  if (chowned) {
    EXPECT_TRUE(fs::exists(viaOthersList));
  }
  EXPECT_TRUE(fs::exists(viaDots));
  EXPECT_TRUE(fs::exists(viaFolderLink));
  EXPECT_EQ(ReadAll(replaced), "someone else's");
  EXPECT_TRUE(fs::exists(plain));
  EXPECT_TRUE(fs::exists(plainInCurrent));
  EXPECT_FALSE(fs::exists(recorded));
  // The lists that were read are done with; the link and the other user's list stay untouched.
  EXPECT_FALSE(fs::exists(data / ("working-" + deadC + ".lst")));
  EXPECT_FALSE(fs::exists(data / ("working-" + ended + ".lst")));
  EXPECT_TRUE(fs::is_symlink(data / ("working-" + deadA + ".lst")));
}

// A killed run's list can be long: the walk keeps the lines of the files that stay and no
// others, so each later start pays only for those; a stop ends the walk between two lines
// and changes nothing it has not reached.
TEST(ResultFile, AnEndedRunsLongListKeepsOnlyTheLinesOfTheFilesThatStay) {
  testsupport::ScopedXdgEnv env;
  const fs::path root = env.root(), data = root / "data/Lumapack";
  fs::create_directories(root / "out");
  fs::create_directories(data);
  // A folder that cannot be looked into: its file is tried again at a later start.
  fs::create_directory_symlink(root / "loop", root / "loop");
  std::vector<fs::path> made;
  for (char digit : {'1', '2', '3'}) {
    made.push_back(root / "out" / (".lp-" + std::string(15, '0') + digit + ".mp4"));
    std::ofstream(made.back()) << "cut";
  }
  const std::string stays = "+1 2 " + (root / "loop/.lp-00000000000000ff.mp4").string();
  const fs::path list = data / ("working-" + EndedStamp() + ".lst");
  {
    std::ofstream out(list);
    char name[32];
    for (int i = 0; i < 200000; ++i) {  // files the run committed or removed itself
      std::snprintf(name, sizeof name, ".lp-%016x.mp4", i);
      out << "+1 " << i << " " << (root / "out" / name).string() << "\n";
      if (i == 100000) out << stays << "\n";
    }
    for (const fs::path& f : made) out << "+" << DevIno(f) << " " << f.string() << "\n";
  }
  const auto size = fs::file_size(list);

  std::atomic<bool> stop{true};
  RemoveLeftoverResults(&stop);
  for (const fs::path& f : made) EXPECT_TRUE(fs::exists(f));
  EXPECT_EQ(fs::file_size(list), size);

  RemoveLeftoverResults();
  for (const fs::path& f : made) EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(ReadAll(list), stays + "\n");
  EXPECT_EQ(Names(data), std::set<std::string>{list.filename().string()});
  // The next start reads one line and keeps it.
  RemoveLeftoverResults();
  EXPECT_EQ(ReadAll(list), stays + "\n");
}

// A new run that is given an ended run's pid keeps its own list and never empties the old
// one, and the old run's leftovers are removed although a live process holds the pid.
TEST(ResultFile, AReusedPidLosesNoListAndHidesNoLeftovers) {
  testsupport::ScopedXdgEnv env;
  const fs::path root = env.root(), data = root / "data/Lumapack";
  fs::create_directories(root / "out");
  fs::create_directories(data);
  const fs::path olderFile = root / "out/.lp-00000000000000a1.mp3", earlierFile = root / "out/.lp-00000000000000a2.mp3";
  std::ofstream(olderFile) << "cut";
  std::ofstream(earlierFile) << "cut";
  // An older version's list of a run that had this pid, and a current one of a run that had it.
  const fs::path olderList = data / ("working-" + std::to_string(::getpid()) + ".lst");
  const fs::path earlierList = data / ("working-" + EarlierRunOfThisPid() + ".lst");
  std::ofstream(olderList) << olderFile.string() << "\n";
  std::ofstream(earlierList) << "+" << DevIno(earlierFile) << " " << earlierFile.string() << "\n";

  CResultFile live;
  ASSERT_TRUE(live.Begin(env.W("out"), L"song", L"mp3"));
  EXPECT_EQ(ReadAll(olderList), olderFile.string() + "\n");
  RemoveLeftoverResults();
  EXPECT_TRUE(fs::exists(olderFile));  // named by its path alone: not shown to be that run's
  EXPECT_FALSE(fs::exists(earlierFile));
  EXPECT_EQ(Lists(data), (std::set<std::string>{"working-" + OwnProcessStamp() + ".lst"}));
  EXPECT_TRUE(fs::exists(win32::WideToUtf8Str(live.WorkPath())));
  live.Discard();
  EXPECT_TRUE(Lists(data).empty());
}

TEST(ProcessFolder, StampsNameOneProcess) {
  long pid = 0;
  unsigned long long ticks = 0;
  ASSERT_TRUE(ParseProcessStamp(OwnProcessStamp(), pid, ticks));
  EXPECT_EQ(pid, static_cast<long>(::getpid()));
  EXPECT_TRUE(StampedProcessRunning(pid, ticks));
  EXPECT_FALSE(StampedProcessRunning(pid, ticks + 1));  // the same pid, started at another time
  ASSERT_TRUE(ParseProcessStamp(EndedStamp(), pid, ticks));
  EXPECT_FALSE(StampedProcessRunning(pid, ticks));
  for (const char* bad : {"", "-1", "12-", "a-1", "1-a", "12-3-4", "0-5", "12", " 12-3"}) {
    EXPECT_FALSE(ParseProcessStamp(bad, pid, ticks)) << bad;
  }
  EXPECT_EQ(OwnWorkFolder(L""), L"");
  EXPECT_EQ(OwnWorkFolder(L"/d/tempOffice"), L"/d/tempOffice/" + win32::Utf8ToWideStr(OwnProcessStamp()) + L"/");
}

// Two instances on one data folder: each has its folder, and one removes the other's only once
// that process has ended.
TEST(ProcessFolder, WorkFoldersGoOnlyWithTheirProcess) {
  testsupport::ScopedXdgEnv env;
  const fs::path root = env.root(), base = root / "data/Lumapack/tempOffice";
  const std::wstring baseW = env.W("data/Lumapack/tempOffice/");
  int stampPipe[2], holdPipe[2];
  ASSERT_EQ(::pipe(stampPipe), 0);
  ASSERT_EQ(::pipe(holdPipe), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(holdPipe[1]);
    const std::string stamp = OwnProcessStamp();
    (void)!::write(stampPipe[1], stamp.data(), stamp.size());
    char byte;
    (void)!::read(holdPipe[0], &byte, 1);  // until the test lets go
    ::_exit(0);
  }
  ::close(stampPipe[1]);
  ::close(holdPipe[0]);
  char buf[64] = {};
  const ssize_t n = ::read(stampPipe[0], buf, sizeof buf);
  ::close(stampPipe[0]);
  ASSERT_GT(n, 0);
  const std::string otherStamp(buf, static_cast<std::size_t>(n));

  const fs::path own = win32::WideToUtf8Str(OwnWorkFolder(baseW));
  EXPECT_EQ(own.parent_path().parent_path(), base);
  for (const fs::path& folder : {own, base / otherStamp, base / EndedStamp(), base / EarlierRunOfThisPid(),
                                 base / "older", root / "outside"}) {
    fs::create_directories(folder / "parts");
    std::ofstream(folder / "parts/word.xml") << "x";
  }
  std::ofstream(base / "older-file") << "x";
  fs::create_directory_symlink(root / "outside", base / "1-1");

  RemoveEndedWorkFolders(baseW);
  EXPECT_EQ(Names(base), (std::set<std::string>{own.parent_path().filename().string(), otherStamp}));
  EXPECT_TRUE(fs::exists(base / otherStamp / "parts/word.xml"));
  EXPECT_TRUE(fs::exists(own / "parts/word.xml"));
  EXPECT_TRUE(fs::exists(root / "outside/parts/word.xml"));  // a link goes as a link

  RemoveOwnWorkFolder(baseW);
  EXPECT_EQ(Names(base), (std::set<std::string>{otherStamp}));
  ::close(holdPipe[1]);
  ASSERT_EQ(::waitpid(other, nullptr, 0), other);
  RemoveEndedWorkFolders(baseW);
  EXPECT_TRUE(Names(base).empty());
  RemoveOwnWorkFolder(baseW);
  EXPECT_FALSE(fs::exists(base));
}

}  // namespace

namespace {

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class ResultFileSwapTest : public ::testing::TestWithParam<testsupport::WorkNameSwapCase> {};

// Whatever someone else put at the work name, whenever: the result is written into the file
// Begin made, the commit names nothing, and the other file is neither written nor removed.
TEST_P(ResultFileSwapTest, OnlyTheFileMadeIsWrittenAndNamed) {
  testsupport::ScopedXdgEnv env;
  const fs::path outDir = env.root() / "out";
  fs::create_directories(outDir);
  const std::size_t before = OpenDescriptors();
  testsupport::ScopedWorkNameSwap swap(GetParam(), env.root() / "victim");
  {
    CResultFile r;
    ASSERT_TRUE(r.Begin(env.W("out"), L"clip", L"mp4"));
    std::ofstream(win32::WideToUtf8Str(r.WritePath()), std::ios::binary) << "the result";
    EXPECT_EQ(r.Size(), 10);
    EXPECT_EQ(r.Commit(), L"");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(r.Active());
  }
  swap.ExpectNothingElseChanged(outDir);
  ASSERT_EQ(swap.Swapped().size(), 1u);
  // Our file, renamed away, keeps nothing of the result under the other's name.
  EXPECT_EQ(fs::file_size(swap.Swapped().front().string() + ".moved"), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Swaps, ResultFileSwapTest, ::testing::ValuesIn(testsupport::kWorkNameSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The write path and the descriptor reach the file made, whatever becomes of its name; the
// result is that file under its final name, never a link, and every descriptor is closed.
TEST(ResultFile, WritesReachTheFileMadeWhateverItsName) {
  testsupport::ScopedXdgEnv env;
  const fs::path outDir = env.root() / "out", victim = env.root() / "victim", source = env.root() / "source.bin";
  fs::create_directories(outDir);
  std::ofstream(victim) << "victim";
  std::ofstream(source, std::ios::binary) << "the source's bytes";
  fs::permissions(source, fs::perms(0640));
  const std::size_t before = OpenDescriptors();

  CResultFile r;
  ASSERT_TRUE(r.Begin(env.W("out"), L"song", L"mp3"));
  const std::string work = win32::WideToUtf8Str(r.WorkPath());
  EXPECT_EQ(win32::WideToUtf8Str(r.WritePath()), "/proc/self/fd/" + std::to_string(r.Descriptor()));
  fs::rename(work, work + ".moved");
  fs::create_symlink(victim, work);
  std::ofstream(win32::WideToUtf8Str(r.WritePath()), std::ios::binary) << "written by path";
  EXPECT_EQ(ReadAll(work + ".moved"), "written by path");
  EXPECT_EQ(r.CopyFrom(win32::Utf8ToWideStr(source.string()), true), 0);
  EXPECT_EQ(ReadAll(work + ".moved"), "the source's bytes");
  EXPECT_EQ(fs::status(work + ".moved").permissions(), fs::perms(0640));
  EXPECT_EQ(r.Size(), 18);
  // A result made elsewhere is not put into a name that holds another file.
  const fs::path package = env.root() / "package.zip";
  std::ofstream(package) << "PK";
  EXPECT_EQ(MoveIntoWorkFile(win32::Utf8ToWideStr(package.string()), r.WorkPath()), EEXIST);
  EXPECT_EQ(ReadAll(victim), "victim");
  EXPECT_EQ(r.Commit(), L"");
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ReadAll(victim), "victim");
  EXPECT_TRUE(fs::is_symlink(work));
  fs::remove(work);
  fs::remove(work + ".moved");

  // Undisturbed: the final name is the file made, written through its descriptor.
  CResultFile whole;
  ASSERT_TRUE(whole.Begin(env.W("out"), L"song", L"mp3"));
  const std::string made = DevIno(win32::WideToUtf8Str(whole.WorkPath()));
  EXPECT_EQ(whole.CopyFrom(win32::Utf8ToWideStr(source.string())), 0);
  EXPECT_EQ(MoveIntoWorkFile(win32::Utf8ToWideStr(package.string()), whole.WorkPath()), 0);
  EXPECT_EQ(whole.Commit(), env.W("out/song.mp3"));
  EXPECT_FALSE(fs::is_symlink(outDir / "song.mp3"));
  EXPECT_EQ(DevIno(outDir / "song.mp3"), made);
  EXPECT_EQ(ReadAll(outDir / "song.mp3"), "PK");
  EXPECT_EQ(Names(outDir), std::set<std::string>{"song.mp3"});
  EXPECT_EQ(OpenDescriptors(), before);
}
