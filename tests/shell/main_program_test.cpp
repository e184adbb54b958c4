// The lumapack program as real processes: start-up roads, and a second start handing its
// command to the running instance by the command socket or WM_COPYDATA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <thread>

#include "foundation/encoders.h"
#include "foundation/process_folder.h"
#include "foundation/result_file.h"
#include "win32/error.h"
#include "win32/named.h"
#include "shell/main/startup.h"
#include "shell_env.h"
#include "support/private_x_server.h"
#include "win32/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// How long a wait for the program to start, hand over or end may take: a backstop of minutes
// for a slow machine that is busy besides. Passing runs end their waits long before.
constexpr int kPatienceMs = 300000;

class ProgramTest : public shelltest::ShellEnv {
 protected:
  void SetUp() override {
    ShellEnv::SetUp();
    const char* bin = std::getenv("LP_BINARY_DIR");
    program = std::string(bin ? bin : ".") + "/bin/lumapack";
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built";
  }
  void TearDown() override {
    for (pid_t pid : running) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ShellEnv::TearDown();
  }

  fs::path DataDir() const { return root / "data" / "Lumapack"; }
  void Install() {
    fs::create_directories(DataDir());
    WriteBytes(DataDir() / "config.ini", std::string("\xff\xfe", 2));
  }

  // The tests' starts run headless, as asked for, without a display.
  pid_t Start(const std::vector<std::string>& args) { return StartOn({}, true, args); }
  // A start on `display` (none when empty), headless only when `headless`; its stderr goes to
  // `errFile` when given.
  pid_t StartOn(const std::string& display, bool headless, const std::vector<std::string>& args,
                const fs::path& errFile = {}) {
    std::vector<std::string> env;
    if (headless) env.push_back("LP_WIN32_BACKEND=headless");
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "LP_WIN32_BACKEND=", 17) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0 &&
          std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
        env.push_back(*e);
    std::vector<char*> envp, argv{program.data()};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errFile.empty()) posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Exit code, or -1 when the process did not end within the limit (it is then killed).
  static int Wait(pid_t pid, int limitMs = kPatienceMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  bool SocketListening() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "run" / "Lumapack", ec))
      if (e.path().filename().string().rfind("LumapackCommandSocket-", 0) == 0) return true;
    return false;
  }
  static bool WaitFor(const std::function<bool()>& done, int limitMs = kPatienceMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void WriteList(const std::string& name, const std::vector<std::string>& paths) {
    std::string text;
    CBase64Ex encoder;
    for (const auto& p : paths) {
      std::string units = win32::WideToUtf16LEBytes(win32::Utf8ToWideStr(p));
      units.append(2, '\0');
      text += encoder.Encode(reinterpret_cast<const unsigned char*>(units.data()), static_cast<std::uint32_t>(units.size())) +
              "\r\n";
    }
    WriteBytes(ListDir() / name, text);
  }
  // The guard as another instance holds it, with neither a command socket nor a window;
  // nullptr when something held it already.
  HANDLE HoldTheGuard() {
    HANDLE guard = ::CreateMutexW(nullptr, FALSE, L"MUTEX_Lumapack");
    if (guard != nullptr && ::GetLastError() != static_cast<DWORD>(ERROR_SUCCESS)) {
      ::CloseHandle(guard);
      return nullptr;
    }
    return guard;
  }
  // A start from the file manager with one picture in the list file `list`.
  pid_t StartWithOnePicture(const std::string& list) {
    const std::string pic = (root / "home" / "p.png").string();
    WriteBytes(pic, "x");
    WriteList(list, {pic});
    return Start({"compressimage", list});
  }

  std::string program;
  std::vector<pid_t> running;
};

TEST_F(ProgramTest, StartRoads) {
  // Completeness is what an installer places beside the program, never the data folder.
  const fs::path prog = root / "prog";
  struct Part { const char* path; bool folder; };
  const Part parts[] = {{"resources", true}, {"resources/uires.idx", false}, {"lumapack-gs", false},
                        {"libdumpwarden.so", false}};
  for (std::size_t missing = 0; missing <= std::size(parts); ++missing) {
    std::error_code ec;
    fs::remove_all(prog, ec);
    fs::create_directories(prog);
    for (std::size_t i = 0; i < std::size(parts); ++i) {
      if (i == missing || (missing == 0 && i == 1)) continue;  // no index without its folder
      if (parts[i].folder) fs::create_directories(prog / parts[i].path);
      else WriteBytes(prog / parts[i].path, "x");
    }
    const bool complete = missing == std::size(parts);
    EXPECT_EQ(IsInstallComplete(win32::Utf8ToWideStr(prog.string())), complete) << missing;
  }
  EXPECT_FALSE(IsInstallComplete(L""));
  const struct {
    bool complete, first;
    std::size_t args;
    StartRoad road;
  } rows[] = {
      {false, true, 0, StartRoad::kIncompleteInstall}, {false, true, 2, StartRoad::kIncompleteInstall},
      {true, true, 0, StartRoad::kFirstInstance},      {true, true, 2, StartRoad::kFirstInstance},
      {true, false, 0, StartRoad::kRaiseRunning},      {true, false, 1, StartRoad::kHandOver},
      {true, false, 3, StartRoad::kHandOver},          {false, false, 2, StartRoad::kHandOver},
  };
  for (const auto& r : rows) EXPECT_EQ(ChooseStartRoad(r.first, r.complete, r.args), r.road);
}

// A new user (no data folder at all, or only the list folder the file-manager menu made)
// starting the program directly gets the main window, and the first start makes the data
// folder and an empty UTF-16LE config.ini.
TEST_F(ProgramTest, FirstStartOfANewUserMakesTheDataFolderAndOpensTheWindow) {
  for (bool listFolderFirst : {false, true}) {
    SCOPED_TRACE(listFolderFirst);
    std::error_code ec;
    fs::remove_all(root / "data", ec);
    if (listFolderFirst) fs::create_directories(ListDir());
    pid_t pid = Start({});
    running.push_back(pid);
    EXPECT_TRUE(WaitFor([&] { return SocketListening(); })) << "no main window";
    std::ifstream ini(DataDir() / "config.ini", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xff\xfe", 2));
    if (!listFolderFirst) {
      EXPECT_EQ(fs::status(DataDir()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    running.pop_back();
    fs::remove_all(root / "run" / "Lumapack", ec);
  }
}

// A program whose helpers are missing shows the notice, opens no window and creates nothing.
TEST_F(ProgramTest, IncompleteInstallationOpensNoWindowAndCreatesNothing) {
  const fs::path prog = root / "incomplete";
  fs::create_directories(prog);
  fs::copy_file(program, prog / "lumapack");
  fs::create_directory_symlink(fs::path(program).parent_path() / "resources", prog / "resources");
  program = (prog / "lumapack").string();
  std::error_code ec;
  fs::remove_all(DataDir(), ec);
  WriteList("AAAAAAAABBBBBBBB", {"/tmp/x"});
  pid_t pid = Start({"compressimage", "AAAAAAAABBBBBBBB"});
  running.push_back(pid);
  // The notice waits for an answer; meanwhile nothing of a running instance appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
  EXPECT_FALSE(SocketListening());
  EXPECT_FALSE(fs::exists(DataDir() / "config.ini"));
  EXPECT_TRUE(fs::exists(ListDir() / "AAAAAAAABBBBBBBB"));  // the list stays in place
}

TEST_F(ProgramTest, SecondStartsHandOverToTheRunningInstance) {
  Install();
  pid_t first = Start({});
  running.push_back(first);
  ASSERT_TRUE(WaitFor([&] { return SocketListening(); })) << "the first instance did not open its socket";

  const std::string pic = (root / "home" / "p.png").string();
  WriteBytes(pic, "x");
  struct Case {
    std::vector<std::string> args;
    const char* list;     // list file written before the start, deleted by the import
    bool listImported;
  };
  const Case cases[] = {
      {{}, nullptr, false},                                                        // raise only
      {{"compressimage"}, nullptr, false},                                         // one argument: WM_COPYDATA
      {{"compressimage", "List000000000001"}, "List000000000001", true},           // socket
      {{"compressgif", "List000000000002", "extra"}, "List000000000002", true},    // three arguments
      {{"compresshere", "List000000000003"}, "List000000000003", false},           // no module: kept
      {{"compressimage", "../x"}, nullptr, false},                                 // not a list name
  };
  WriteBytes(DataDir() / "x", "keep");
  for (const auto& c : cases) {
    if (c.list) WriteList(c.list, {pic});
    pid_t second = Start(c.args);
    EXPECT_EQ(Wait(second), 0) << (c.args.empty() ? "" : c.args[0]);
    if (c.list) {
      const bool gone = WaitFor([&] { return !fs::exists(ListDir() / c.list); }, c.listImported ? kPatienceMs : 500);
      EXPECT_EQ(gone, c.listImported) << c.list;
    }
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the running instance ended";
  }
  EXPECT_TRUE(fs::exists(DataDir() / "x"));
}

TEST_F(ProgramTest, ASecondStartThatCannotHandOverSaysSoAndDropsItsList) {
  Install();
  HANDLE guard = HoldTheGuard();
  ASSERT_NE(guard, nullptr);
  pid_t second = StartWithOnePicture("List000000000009");
  EXPECT_EQ(Wait(second), 1);
  EXPECT_FALSE(fs::exists(ListDir() / "List000000000009"));
  ::CloseHandle(guard);
}

// A start from the file manager while the running instance closes: the closing instance has
// closed its socket and withdrawn its window, and then lets go of the guard. The start runs
// as the new instance with its command instead of reporting it lost.
TEST_F(ProgramTest, AStartDuringACloseBecomesTheNewInstance) {
  Install();
  HANDLE guard = HoldTheGuard();
  ASSERT_NE(guard, nullptr);
  pid_t second = StartWithOnePicture("List000000000010");
  running.push_back(second);
  // The guard goes while the start looks for a way to hand its command over (on a slow
  // machine it may find the guard free at once, which ends the same way).
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ::CloseHandle(guard);
  EXPECT_TRUE(WaitFor([&] { return SocketListening(); }, kPatienceMs)) << "no new instance";
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(ListDir() / "List000000000010"); }, kPatienceMs));
  EXPECT_EQ(::waitpid(second, nullptr, WNOHANG), 0) << "the start ended instead of running";
}

TEST_F(ProgramTest, AnUnusableRuntimeFolderIsExplainedAndEndsTheStart) {
  Install();
  const fs::path run = root / "run" / "Lumapack";
  for (const bool folderIsLink : {true, false}) {
    std::error_code ec;
    fs::remove_all(run, ec);
    fs::create_directories(root / "planted");
    if (folderIsLink) {
      fs::create_directory_symlink(root / "planted", run);
    } else {
      fs::create_directories(run);
      fs::create_symlink(root / "planted" / "target", run / "MUTEX_Lumapack.mutex");
    }
    pid_t pid = Start({});
    EXPECT_EQ(Wait(pid), 1) << folderIsLink;
    EXPECT_FALSE(fs::exists(root / "planted" / "target")) << folderIsLink;
    fs::remove_all(run, ec);
  }
}

// A second login of the same user without the same runtime folder becomes a second first
// instance on the same data folder: its start removes only what processes that ended left.
TEST_F(ProgramTest, ASecondFirstInstanceLeavesTheRunningOnesWorkAlone) {
  Install();
  // The running instance's work: this test process stands for it.
  const fs::path office = DataDir() / "tempOffice";
  const fs::path working = office / OwnProcessStamp() / "k1/parts/word/document.xml";
  WriteBytes(working, "<w:document/>");
  fs::create_directories(root / "out");
  CResultFile result;
  ASSERT_TRUE(result.Begin(W(root / "out"), L"report", L"docx"));
  // Left by a run that had this pid earlier, and by an older version.
  long pid = 0;
  unsigned long long ticks = 0;
  ASSERT_TRUE(ParseProcessStamp(OwnProcessStamp(), pid, ticks));
  const fs::path ended = office / (std::to_string(pid) + "-" + std::to_string(ticks + 1));
  WriteBytes(ended / "k2/package.zip", "PK");
  WriteBytes(office / "k3/package.zip", "PK");

  const fs::path run2 = root / "run2";
  fs::create_directories(run2);
  fs::permissions(run2, fs::perms::owner_all);
  const std::string oldRun = std::getenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", run2.c_str(), 1);
  pid_t second = Start({});
  ::setenv("XDG_RUNTIME_DIR", oldRun.c_str(), 1);
  running.push_back(second);
  const auto listening = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(run2 / "Lumapack", ec))
      if (e.path().filename().string().rfind("LumapackCommandSocket-", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(listening, kPatienceMs)) << "the second login's instance did not start";
  // The clean-up runs beside the window: what ended runs left goes soon after the start.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(ended) && !fs::exists(office / "k3"); }, kPatienceMs));
  EXPECT_TRUE(fs::exists(working));
  EXPECT_TRUE(fs::exists(win32::WideToUtf8Str(result.WorkPath())));
}

// A private X server, so that the windows xdotool finds are the program's alone.
class PrivateDisplay : public testsupport::PrivateXServer {
 public:
  PrivateDisplay() : PrivateXServer("1280x800x24", kPatienceMs) {}
};

// A program on `display` (none when empty); its exit code, or -1 when it did not end within the patience.
int RunOn(const std::string& display, std::vector<std::string> args) {
  std::vector<std::string> env;
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.push_back(*e);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A start whose display cannot be opened must not run on with windows nobody sees: it would
// hold the guard, and every later start would hand over to it. It says so and ends without
// the guard; headless only where that is asked for. The next start on a working display
// shows its window.
TEST_F(ProgramTest, AStartWithoutItsDisplaySaysSoAndTheNextStartShowsItsWindow) {
  Install();
  struct Case {
    const char* display;  // "" for none set
    bool headless;        // LP_WIN32_BACKEND=headless
    const char* said;     // on stderr; null when the start runs
  };
  const Case cases[] = {
      {":199", false, "lumapack: cannot open display :199"},
      {"", false, "lumapack: cannot open display (DISPLAY is not set)"},
      {":199", true, nullptr},
  };
  const fs::path errFile = root / "stderr.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.display) + (c.headless ? " headless" : ""));
    std::error_code ec;
    fs::remove_all(root / "run" / "Lumapack", ec);
    const pid_t pid = StartOn(c.display, c.headless, {}, errFile);
    running.push_back(pid);
    // A start that goes on takes the guard and opens its command socket.
    int status = 0;
    rusage usage {};
    bool ended = false;
    ASSERT_TRUE(WaitFor([&] { return (ended = ::wait4(pid, &status, WNOHANG, &usage) == pid) || SocketListening(); }));
    if (!c.said) {
      EXPECT_FALSE(ended) << "headless was asked for, yet the start ended";
      continue;
    }
    ASSERT_TRUE(ended) << "the start runs on without its display";
    running.pop_back();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::ifstream err(errFile);
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string(c.said) + "\n");
    // It gave up before the guard and the heavy part of the start-up.
    const double cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpuS, 5.0);
    HANDLE guard = HoldTheGuard();
    EXPECT_NE(guard, nullptr) << "the guard is held";
    if (guard) ::CloseHandle(guard);
  }
  for (pid_t pid : running) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  running.clear();

  std::error_code ec;
  fs::remove_all(root / "run" / "Lumapack", ec);
  const fs::path failed = root / "failed.txt";
  const pid_t failedStart = StartOn(":199", false, {}, failed);
  EXPECT_EQ(Wait(failedStart), 1);
  if (RunOn("", {"sh", "-c", "command -v Xvfb >/dev/null && command -v xdotool >/dev/null"}) != 0)
    GTEST_SKIP() << "Xvfb or xdotool missing";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  running.push_back(StartOn(display.name(), false, {}));
  EXPECT_EQ(RunOn(display.name(), {"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                   std::string("^") + win32::WideToUtf8Str(kLumapackProductName) + "$"}),
            0)
      << "no window on " << display.name();
}

// A display that goes away under the running window ends the program at once with 1 and a
// line that says so (GDK alone would end it without a word), and the guard is free for the
// next start.
TEST_F(ProgramTest, ALostDisplayIsNamedOnStderrAndLeavesTheGuardFree) {
  if (RunOn("", {"sh", "-c", "command -v Xvfb >/dev/null && command -v xdotool >/dev/null"}) != 0)
    GTEST_SKIP() << "Xvfb or xdotool missing";
  Install();
  auto display = std::make_unique<PrivateDisplay>();
  const std::string name = display->name();
  ASSERT_FALSE(name.empty()) << "Xvfb did not start";
  const fs::path errFile = root / "stderr.txt";
  const pid_t pid = StartOn(name, false, {}, errFile);
  running.push_back(pid);
  ASSERT_EQ(RunOn(name, {"xdotool", "search", "--sync", "--onlyvisible", "--name",
                         std::string("^") + win32::WideToUtf8Str(kLumapackProductName) + "$"}),
            0)
      << "no window on " << name;
  HANDLE held = HoldTheGuard();
  EXPECT_EQ(held, nullptr) << "the running program does not hold the guard";
  if (held) ::CloseHandle(held);

  display.reset();  // the X server ends, and with it the program's connection
  EXPECT_EQ(Wait(pid), 1);
  running.pop_back();
  std::ifstream err(errFile);
  const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(("\n" + text).find("\nlumapack: lost the connection to display " + name + "\n"), std::string::npos) << text;
  HANDLE guard = HoldTheGuard();
  EXPECT_NE(guard, nullptr) << "the guard is still held";
  if (guard) ::CloseHandle(guard);
}
}  // namespace

namespace {

// A data folder that cannot be made or written is named by its path (the start-up shows it in
// the program's own box); a usable one gives nothing to say.
TEST(DataFolderCheck, NamesAFolderThatCannotBeWritten) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& data)> arrange;
    bool named;
  };
  const Case cases[] = {
      {"new user", [](const fs::path&) {}, false},
      {"folder taken by a file", [](const fs::path& d) { shelltest::ShellEnv::WriteBytes(d / "Lumapack", "x"); }, true},
      {"settings file taken by a folder", [](const fs::path& d) { fs::create_directories(d / "Lumapack" / "config.ini"); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScopedXdgEnv env("lp_datafolder_", false);
    const fs::path data = env.root() / "data";
    c.arrange(data);
    const std::wstring named = PrepareDataFolderOrName();
    EXPECT_EQ(named, c.named ? win32::Utf8ToWideStr((data / "Lumapack").string()) : L"");
  }
}

}  // namespace
