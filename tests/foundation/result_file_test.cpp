#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "foundation/result_file.h"
#include "support/temp_env.h"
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
  const std::string list = "working-" + std::to_string(::getpid()) + ".lst";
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
  for (const auto& n : Names(env.root() / "data/Lumapack")) EXPECT_NE(n, "working-" + std::to_string(child) + ".lst");
}

}  // namespace
