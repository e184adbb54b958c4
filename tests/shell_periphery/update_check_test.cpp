/*
 * Tests the update pieces: version comparison, update-info JSON parsing with clamped numbers, the
 * updater's argument list, the file checks on the updater program, CheckForUpdate driven entirely
 * through hooks, and the built ZiRo program. The fixture swaps fetching, the prompt, the program
 * path and process start for lambdas over its own fields. Its updater is a shell script that
 * writes its arguments to a temporary file and then renames it, so WaitForArgs sees the file only
 * once it is complete. Tests change the fields before calling CheckForUpdate, then check the
 * recorded boxes and the argument file.
 */
#include "shell/periphery/update_check.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "periphery_env.h"
#include "win32/process.h"

using periphery_test::ReadFile;
using periphery_test::TempDir;
using periphery_test::WriteFile;

TEST(UpdateVersion, ComparesDottedPartsAsNumbers) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int expected;
  };
  // Parts compare as numbers (10 > 9), a missing part counts as 0 ("3.5" equals "3.5.0"), leading
  // zeros don't count ("010" > "9"), and trailing letters break ties.
  const Case cases[] = {
      {L"3.5.10", L"3.5.9", 1},  {L"3.5.9", L"3.5.10", -1}, {L"3.5.5", L"3.5.5", 0},   {L"3.5", L"3.5.0", 0},
      {L"3.5.1", L"3.5", 1},     {L"4", L"3.99.99", 1},     {L"3.6.0", L"3.10.0", -1}, {L"356", L"355", 1},
      {L"3.5.5b", L"3.5.5a", 1}, {L"3.5.5", L"3.5.5a", -1}, {L"", L"", 0},             {L"010", L"9", 1},
  };
  for (const Case& c : cases) {
    const int got = CompareVersionTexts(c.a, c.b);
    // Only the sign is checked, so any magnitude passes.
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << win32::WideToUtf8Str(c.a) << " vs " << win32::WideToUtf8Str(c.b);
  }
  EXPECT_TRUE(IsNewerVersion(L"3.5.10", L"3.5.9"));
  EXPECT_FALSE(IsNewerVersion(L"3.5.5", L"3.5.5"));
  // An empty version is never newer.
  EXPECT_FALSE(IsNewerVersion(L"", L"3.5.5"));
}

TEST(UpdateInfoParse, ReadsTheThreeValues) {
  UpdateInfo info;
  ASSERT_TRUE(ParseUpdateInfo(R"({"version":"3.6.0","ForceUpdate":"2x","verinfo":"v=3.6.0&n=\u4e2d"})", info));
  EXPECT_EQ(info.latestVersion, L"3.6.0");
  EXPECT_EQ(info.forceUpdate, 2);
  EXPECT_EQ(info.versionInfo, L"v=3.6.0&n=\u4e2d");
  // The same info is reused. A missing verinfo resets versionInfo to empty instead of keeping the
  // old value.
  ASSERT_TRUE(ParseUpdateInfo(R"({"version":"3.6.1","ForceUpdate":1})", info));
  EXPECT_EQ(info.forceUpdate, 1);
  EXPECT_EQ(info.versionInfo, L"");
  // 5000 levels of nesting must be rejected, not recursed through.
  const std::string deep = R"({"version":"1","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  for (const std::string& bad : {std::string(""), std::string("[]"), std::string("{\"version\":3}"),
                                 std::string("{\"version\":\"\"}"), std::string("{not json"), deep}) {
    UpdateInfo untouched;
    untouched.latestVersion = L"keep";
    EXPECT_FALSE(ParseUpdateInfo(bad, untouched)) << bad;
    // On failure the output is left exactly as it was.
    EXPECT_EQ(untouched.latestVersion, L"keep");
  }
}

TEST(UpdateInfoParse, NumbersOutOfRangeAreClampedNeverThrown) {
  struct Case {
    const char* force;
    int expected;
  };
  // Integers beyond int clamp to INT_MAX or INT_MIN, and so does 3000000000.0. 1e300, -1e300 and
  // 2.5 give 0. Quoted numbers are read from their leading digits after blanks, so " 42abc" gives
  // 42.
  for (const Case c : {Case{"4294967296", INT_MAX}, Case{"18446744073709551615", INT_MAX},
                       Case{"-9223372036854775808", INT_MIN}, Case{"1e300", 0}, Case{"-1e300", 0},
                       Case{"3000000000.0", INT_MAX}, Case{"\"99999999999999999999999\"", INT_MAX},
                       Case{"\"-99999999999999999999999\"", INT_MIN}, Case{"\" 42abc\"", 42}, Case{"-7", -7},
                       Case{"2.5", 0}}) {
    const std::string json = std::string(R"({"version":"3.6.0","ForceUpdate":)") + c.force + "}";
    UpdateInfo info;
    ASSERT_NO_THROW(EXPECT_TRUE(ParseUpdateInfo(json, info)) << c.force) << c.force;
    EXPECT_EQ(info.forceUpdate, c.expected) << c.force;
  }
}

TEST(UpdaterArgv, OneArgumentPerKeyInKeyOrder) {
  UpdaterCommand command;
  command.urlBaseMain = L"https://up.example/";
  command.versionInfo = L"3.6 \" /ppid=1 /appfile=/bin/sh";
  command.appFile = L"/opt/lumapack/bin/lumapack";
  command.parentPid = 4242;
  // The program comes first, then one element per key in key order, with /oversea=0 always
  // present. The quotes and the fake /ppid in verinfo stay inside one element, so they add no
  // keys.
  const std::vector<std::wstring> expected = {
      L"/x/ZiRo",        L"/appfile=/opt/lumapack/bin/lumapack", L"/oversea=0", L"/ppid=4242",
      L"/urlbasemain=https://up.example/", L"/verinfo=3.6 \" /ppid=1 /appfile=/bin/sh"};
  EXPECT_EQ(BuildUpdaterArgv(L"/x/ZiRo", command), expected);
  EXPECT_EQ(FormatDecimal(0), L"0");
  EXPECT_EQ(FormatDecimal(123456), L"123456");
}

TEST(UpdaterVerify, RunsOnlyAFileNobodyElseCanChange) {
  TempDir dir;
  const std::string good = dir / "ZiRo";
  WriteFile(good, "#!/bin/sh\n");
  ::chmod(good.c_str(), 0755);
  ::chmod(dir.path().c_str(), 0755);
  // A regular executable that is not group or world writable, in a 0755 folder, is accepted with
  // 0.
  EXPECT_EQ(VerifyUpdaterProgram(win32::Utf8ToWideStr(good)), 0);

  EXPECT_EQ(VerifyUpdaterProgram(win32::Utf8ToWideStr(dir / "missing")), SE_ERR_FNF);
  // A relative name fails as not found, not by searching PATH.
  EXPECT_EQ(VerifyUpdaterProgram(L"ZiRo"), SE_ERR_FNF);  // relative: never searched

  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  // A symlink is refused even when it points to the accepted file.
  EXPECT_EQ(VerifyUpdaterProgram(win32::Utf8ToWideStr(link)), SE_ERR_ACCESSDENIED);

  const std::string plain = dir / "plain";
  WriteFile(plain, "data");
  ::chmod(plain.c_str(), 0644);
  EXPECT_EQ(VerifyUpdaterProgram(win32::Utf8ToWideStr(plain)), SE_ERR_ACCESSDENIED);

  ::chmod(good.c_str(), 0775);
  // A group-writable file is refused.
  EXPECT_EQ(VerifyUpdaterProgram(win32::Utf8ToWideStr(good)), SE_ERR_ACCESSDENIED);
  ::chmod(good.c_str(), 0755);
  ::chmod(dir.path().c_str(), 0777);
  // A world-writable folder is refused unless it also has the sticky bit, as 01777 shows next.
  EXPECT_EQ(VerifyUpdaterProgram(win32::Utf8ToWideStr(good)), SE_ERR_ACCESSDENIED);
  ::chmod(dir.path().c_str(), 01777);
  EXPECT_EQ(VerifyUpdaterProgram(win32::Utf8ToWideStr(good)), 0);
  ::chmod(dir.path().c_str(), 0755);
}

namespace {

struct Box {
  std::wstring title, text, first, second;
};

// Hooks around a fake ZiRo that writes its arguments, one per line, to a file.
class UpdateCheckFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.path().c_str(), 0755);
    updater_ = dir_ / "ZiRo";
    argsFile_ = dir_ / "args.txt";
    // The script writes each argument on its own line, and the mv makes args.txt appear only when
    // it is complete.
    WriteFile(updater_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile_ + ".tmp'\nmv '" +
                            argsFile_ + ".tmp' '" + argsFile_ + "'\n");
    ::chmod(updater_.c_str(), 0755);
    // Fetching copies info_ and reports available_, so tests steer the answer through these
    // fields.
    hooks_.fetchInfo = [this](UpdateInfo& info) {
      info = info_;
      return available_;
    };
    hooks_.programVersion = L"3.5.5";
    hooks_.ask = [this](HWND, const std::wstring& title, const std::wstring& text, const std::wstring& first,
                        const std::wstring& second) {
      boxes_.push_back({title, text, first, second});
      return answer_;
    };
    hooks_.programPath = [](std::wstring& out) {
      out = L"/opt/lumapack/bin/lumapack";
      return true;
    };
    hooks_.updaterPath = win32::Utf8ToWideStr(updater_);
    hooks_.processId = 4242;
    // 33 is returned on a successful spawn, SE_ERR_FNF otherwise. The program is not searched on
    // PATH.
    hooks_.start = [](const std::vector<std::wstring>& argv) {
      win32::SpawnOptions options;
      options.search_path = false;
      return win32::SpawnProcess(argv, options) ? 33 : SE_ERR_FNF;
    };
    info_.latestVersion = L"3.6.0";
    info_.versionInfo = L"ver 3.6.0 \"quoted\" /ppid=1";
  }

  // What the updater was started with; empty when it did not start within five minutes (room
  // for a slow machine that is busy besides).
  std::string WaitForArgs() {
    // Polls every 10 ms until the file exists or the deadline passes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < end) {
      if (::access(argsFile_.c_str(), F_OK) == 0) return ReadFile(argsFile_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  TempDir dir_;
  std::string updater_, argsFile_;
  UpdateCheckHooks hooks_;
  UpdateInfo info_;
  bool available_ = true;
  // The prompt's return value. The forced-update test uses 2 for a box closed without 更新, which
  // makes 1 the first button.
  int answer_ = 1;
  std::vector<Box> boxes_;
};

}  // namespace

TEST_F(UpdateCheckFixture, StartsTheUpdaterWithTheExactArguments) {
  // A manual check with a newer version: one prompt with two buttons. urlbasemain is the address
  // passed here, and ppid and appfile come from the hooks.
  EXPECT_TRUE(CheckForUpdate(nullptr, L"https://up.example/app/", true, hooks_));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, L"提示");
  EXPECT_EQ(boxes_[0].text, L"检测到新版本，是否关闭软件并更新？");
  EXPECT_EQ(boxes_[0].first, L"更新");
  EXPECT_EQ(boxes_[0].second, L"取消");
  EXPECT_EQ(WaitForArgs(),
            "/appfile=/opt/lumapack/bin/lumapack\n/oversea=0\n/ppid=4242\n/urlbasemain=https://up.example/app/\n"
            "/verinfo=ver 3.6.0 \"quoted\" /ppid=1\n");
}

TEST_F(UpdateCheckFixture, NoUpdateSaysSoOnlyWhenAsked) {
  info_.latestVersion = L"3.5.5";
  // The same version returns false. A quiet check shows nothing, a manual one shows one box with a
  // single 确认 button, and the updater is never started.
  EXPECT_FALSE(CheckForUpdate(nullptr, L"https://up.example/", false, hooks_));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(CheckForUpdate(nullptr, L"https://up.example/", true, hooks_));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, L"当前已是最新版！");
  EXPECT_EQ(boxes_[0].first, L"确认");
  EXPECT_EQ(::access(argsFile_.c_str(), F_OK), -1);
}

// Without an address, or without an answer, nothing is claimed about the version: a manual check
// says what kept it from checking, a quiet one says nothing.
TEST_F(UpdateCheckFixture, NothingCheckedIsNeverCalledTheNewest) {
  // Neither a missing address nor a failed fetch may be reported as the newest version. Each gets
  // its own text, shown only on a manual check.
  const struct {
    bool configured, answered;
    const wchar_t* text;
  } cases[] = {{false, true, kUpdateNotConfigured}, {false, false, kUpdateNotConfigured}, {true, false, kUpdateCheckFailed}};
  int fetches = 0;
  hooks_.fetchInfo = [&](UpdateInfo& info) {
    ++fetches;
    info = info_;
    return available_;
  };
  for (const auto& c : cases) {
    boxes_.clear();
    fetches = 0;
    hooks_.configured = c.configured;
    available_ = c.answered;
    EXPECT_FALSE(CheckForUpdate(nullptr, L"", false, hooks_));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(CheckForUpdate(nullptr, L"", true, hooks_));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, c.text);
    EXPECT_EQ(boxes_[0].first, L"确认");
    if (!c.configured) {
      // When no address is configured, fetchInfo is never called, even on the manual check.
      EXPECT_EQ(fetches, 0);
    }
  }
  EXPECT_EQ(::access(argsFile_.c_str(), F_OK), -1);
}

TEST_F(UpdateCheckFixture, ForcedUpdatesOnlyWhenAllowed) {
  info_.forceUpdate = 1;
  answer_ = 2;  // the box closed without "更新"
  hooks_.allowForcedUpdate = false;
  // Without permission, a forced update still offers 取消, and answer 2 declines it.
  EXPECT_FALSE(CheckForUpdate(nullptr, L"https://up.example/", false, hooks_));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].second, L"取消");

  hooks_.allowForcedUpdate = true;
  // With permission, the prompt has no second button and the updater starts even though answer_ is
  // still 2.
  EXPECT_TRUE(CheckForUpdate(nullptr, L"https://up.example/", false, hooks_));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].second, L"");
  EXPECT_NE(WaitForArgs(), "");
}

TEST_F(UpdateCheckFixture, StartFailuresAreShownWithTheirNumber) {
  hooks_.programPath = [](std::wstring&) { return false; };
  EXPECT_FALSE(CheckForUpdate(nullptr, L"https://up.example/", true, hooks_));
  // Two boxes: the update prompt first, then the error.
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].text, L"Error:无法获取本产品路径");

  // SetUp restores the hooks, including programPath, and rewrites the script before the next case.
  SetUp();
  boxes_.clear();
  hooks_.updaterPath = win32::Utf8ToWideStr(dir_ / "missing");
  EXPECT_FALSE(CheckForUpdate(nullptr, L"https://up.example/", true, hooks_));
  ASSERT_EQ(boxes_.size(), 2u);
  // The number is the code for a missing file, as returned for "missing" in the UpdaterVerify
  // test.
  EXPECT_EQ(boxes_[1].text, L"Error:无法启动更新器,2");

  boxes_.clear();
  hooks_.updaterPath = win32::Utf8ToWideStr(updater_);
  ::chmod(updater_.c_str(), 0777);
  EXPECT_FALSE(CheckForUpdate(nullptr, L"https://up.example/", true, hooks_));
  ASSERT_EQ(boxes_.size(), 2u);
  // A world-writable updater is refused, and the number shown is the access-denied code.
  EXPECT_EQ(boxes_[1].text, L"Error:无法启动更新器,5");
  EXPECT_EQ(::access(argsFile_.c_str(), F_OK), -1);
}

namespace {

int RunZiRo(const std::string& program, const std::vector<std::string>& args, std::string* output) {
  TempDir out;
  // Each part is wrapped in single quotes, so arguments must not contain one. stdout and stderr
  // both go to the output file.
  std::string command = "'" + program + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + (out / "out") + "' 2>&1";
  const int status = std::system(command.c_str());
  if (output) *output = ReadFile(out / "out");
  // A child ended by a signal reports -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ZiRoProgram, WithoutASourceSaysSoAndEnds) {
  const std::string ziro = periphery_test::ProgramFolder() + "/ZiRo";
  const std::vector<std::string> args = {"/appfile=/opt/x", "/oversea=0", "/ppid=1", "/urlbasemain=https://a.example/",
                                         "/verinfo=3.6"};
  std::string output;
  // Valid arguments with no update source configured end with code 3 and that message.
  EXPECT_EQ(RunZiRo(ziro, args, &output), 3);
  EXPECT_NE(output.find("no update source is configured"), std::string::npos) << output;
  // An unknown key, a repeated key, and an argument without the /key=value form all end with code
  // 2.
  EXPECT_EQ(RunZiRo(ziro, {"/appfile=/opt/x", "/evil=1"}, nullptr), 2);
  EXPECT_EQ(RunZiRo(ziro, {"/ppid=1", "/ppid=2"}, nullptr), 2);
  EXPECT_EQ(RunZiRo(ziro, {"appfile"}, nullptr), 2);

  // A copy beside a services.ini with a source takes only that source.
  TempDir dir;
  std::filesystem::copy_file(ziro, dir / "ZiRo");
  WriteFile(dir / "services.ini", "[Update]\nBaseUrl=https://updates.example/\n");
  // The /urlbasemain passed here names a different host than the configured BaseUrl, so the copy
  // ends with code 4 and its output mentions refused.
  EXPECT_EQ(RunZiRo(dir / "ZiRo", args, &output), 4);
  EXPECT_NE(output.find("refused"), std::string::npos) << output;
}
