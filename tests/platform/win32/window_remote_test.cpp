// Finding and messaging windows of another process. The test binary plays the second
// process itself when LP_WIN32_TEST_HELPER names a role.
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "win32/folders.h"
#include "win32/src/window/remote_wire.h"
#include "win32/text.h"
#include "win32/unique_fd.h"
#include "win32/window.h"
#include "window_test_util.h"

extern char** environ;

namespace {

constexpr const wchar_t* kMainClass = L"MainClsLumapack";
constexpr const wchar_t* kTitle = L"Corvina图片压缩软件";

// The second instance: find the running window and hand it the arguments. The search allows
// for a machine far slower and busier than a quiet one.
int SecondInstance() {
  win32::SelectBackend(win32::BackendKind::Headless);
  win32::headless::EnableCrossProcess(true);
  HWND found = nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!(found = FindWindowW(kMainClass, kTitle)) && std::chrono::steady_clock::now() < end) usleep(100 * 1000);
  if (!found) return 10;
  if (FindWindowW(kMainClass, L"another title")) return 11;
  DWORD pid = 0;
  GetWindowThreadProcessId(found, &pid);
  if (pid != static_cast<DWORD>(std::atoi(std::getenv("LP_WIN32_TEST_PARENT")))) return 12;
  if (!IsWindow(found) || IsIconic(found) != TRUE) return 13;
  SendMessageW(found, WM_SYSCOMMAND, SC_RESTORE, 0);
  if (IsIconic(found)) return 14;
  // Two arguments, each UTF-16 code units and a NUL, as the command hand-over lays them out.
  const std::string bytes = win32::WideToUtf16LEBytes(std::wstring(L"compressimage") + L'\0' + L"列表" + L'\0');
  COPYDATASTRUCT cds;
  cds.dwData = 1824;
  cds.cbData = static_cast<DWORD>(bytes.size());
  cds.lpData = const_cast<char*>(bytes.data());
  if (SendMessageW(found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) != 1) return 15;
  return 0;
}

const int g_helper = [] {
  const char* role = std::getenv("LP_WIN32_TEST_HELPER");
  if (role && std::strcmp(role, "second-instance") == 0) _exit(SecondInstance());
  return 0;
}();

class RemoteWindowTest : public wintest::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    win32::headless::EnableCrossProcess(true);
  }
  void TearDown() override {
    HeadlessTest::TearDown();
    win32::headless::EnableCrossProcess(false);
  }
};

// Runs this binary in a helper role while a modal loop (on modal, or none) serves its
// requests; a timer on ticker keeps the loop looking at the child. Its exit code, -1 when it
// did not exit normally.
int RunHelperWhileServing(const char* role, HWND ticker, HWND modal) {
  setenv("LP_WIN32_TEST_HELPER", role, 1);
  setenv("LP_WIN32_TEST_PARENT", std::to_string(getpid()).c_str(), 1);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};
  pid_t child = 0;
  const int rc = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ);
  unsetenv("LP_WIN32_TEST_HELPER");
  if (rc != 0) return -1;
  int status = -1;
  win32::headless::UseRealClock(true);
  SetTimer(ticker, 1, 20, nullptr);
  win32::RunModalLoop(modal, [&] { return waitpid(child, &status, WNOHANG) == child; });
  win32::headless::UseRealClock(false);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RemoteWindowTest, ASecondProcessFindsTheWindowAndDeliversCopyData) {
  HWND main = wintest::Recorder::Create(kTitle);
  // The recorder's class stands in for the main window's; register the real name too.
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &wintest::Recorder::Proc;
  wc.lpszClassName = kMainClass;
  RegisterClassExW(&wc);
  wintest::Recorder::all.push_back(std::make_unique<wintest::Recorder>());
  wintest::Recorder* rec = wintest::Recorder::all.back().get();
  DestroyWindow(main);
  main = CreateWindowExW(0, kMainClass, kTitle, WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, rec);
  ASSERT_TRUE(main);
  ShowWindow(main, SW_MINIMIZE);
  std::wstring received;
  ULONG_PTR dwData = 0;
  rec->answer = [&](UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg != WM_COPYDATA) return 0;
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
    dwData = cds->dwData;
    received = win32::Utf16LEBytesToWide(std::string(static_cast<char*>(cds->lpData), cds->cbData));
    return 1;
  };

  EXPECT_EQ(RunHelperWhileServing("second-instance", main, nullptr), 0);
  EXPECT_EQ(dwData, 1824u);
  EXPECT_EQ(received, std::wstring(L"compressimage") + L'\0' + L"列表" + L'\0');
  EXPECT_FALSE(IsIconic(main));  // restored by the second process
}

TEST_F(RemoteWindowTest, OwnWindowsAreFoundFirstAndGoneWhenDestroyed) {
  HWND a = wintest::Recorder::Create(L"title one");
  EXPECT_EQ(FindWindowW(wintest::kClass, L"title one"), a);
  EXPECT_EQ(FindWindowW(nullptr, L"title one"), a);
  EXPECT_EQ(FindWindowW(L"lptestrecorder", nullptr), a);  // class names ignore case
  EXPECT_EQ(FindWindowW(wintest::kClass, L"Title One"), nullptr);
  DestroyWindow(a);
  EXPECT_EQ(FindWindowW(wintest::kClass, L"title one"), nullptr);
}

TEST_F(RemoteWindowTest, OnlyPeersOfTheSameUserAreServed) {
  EXPECT_TRUE(win32::detail::PeerAllowed(1000, 1000));
  EXPECT_FALSE(win32::detail::PeerAllowed(1001, 1000));
  EXPECT_FALSE(win32::detail::PeerAllowed(0, 1000));  // not even root's peers
  EXPECT_TRUE(win32::detail::PeerAllowed(0, 0));
}

// A raw client of this process's own registry socket, as any local process could be.
win32::UniqueFd ConnectToOwnRegistry() {
  const std::string path =
      win32::WideToUtf8Str(win32::GetRuntimeFolder()) + "/windows/" + std::to_string(getpid()) + ".sock";
  win32::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// Sends one raw request from another thread while the UI loop serves; the answer, or
// result -1 when the connection gave none.
win32::detail::Reply RawRequest(const win32::detail::Request& request) {
  win32::detail::Reply reply{-1, 0};
  std::atomic<bool> done{false};
  // A refused request gives the UI thread no work: a message to a window of its own wakes
  // the loop when the answer is in.
  static HWND waker = wintest::Recorder::Create(L"waker");
  if (!IsWindow(waker)) waker = wintest::Recorder::Create(L"waker");
  std::thread client([&] {
    win32::UniqueFd fd = ConnectToOwnRegistry();
    if (fd && ::send(fd.get(), &request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request) &&
        ::recv(fd.get(), &reply, sizeof reply, MSG_WAITALL) != static_cast<ssize_t>(sizeof reply))
      reply = {-1, 0};
    done = true;
    PostMessageW(waker, WM_APP, 0, 0);
  });
  win32::headless::UseRealClock(true);
  win32::RunModalLoop(nullptr, [&] {
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done.load();
  });
  win32::headless::UseRealClock(false);
  client.join();
  return reply;
}

// A raw request to send msg to one of this process's windows.
win32::detail::Request SendRequest(HWND hwnd, UINT msg, std::uint64_t wParam, std::int64_t lParam) {
  win32::detail::Request request{};
  request.magic = win32::detail::kMagic;
  request.op = win32::detail::kSend;
  request.id = win32::detail::HandleId(hwnd);
  request.msg = msg;
  request.wParam = wParam;
  request.lParam = lParam;
  return request;
}

TEST_F(RemoteWindowTest, OnlyCopyDataSysCommandAndCloseCrossAndNothingElseReachesTheWindow) {
  HWND main = wintest::Recorder::Create(L"target");
  ASSERT_TRUE(main);
  wintest::Recorder* rec = wintest::Recorder::Of(main);
  rec->answer = [](UINT msg, WPARAM, LPARAM) -> LRESULT { return msg == WM_SYSCOMMAND ? 0 : 77; };
  for (UINT msg : {UINT{1334}, UINT{1335}, UINT{WM_USER}, UINT{0x7FFF}, UINT{0xC000}, UINT{WM_SETTEXT},
                   UINT{WM_GETTEXT}, UINT{WM_COPYDATA}, UINT{WM_NULL}, UINT{WM_DESTROY}, UINT{WM_TIMER}}) {
    rec->log.clear();
    // lParam as a pointer into the sender's memory, as 1334 and 1335 carry it.
    const win32::detail::Reply reply = RawRequest(SendRequest(main, msg, 0, 0x1000));
    EXPECT_EQ(reply.ok, 1u) << msg;
    EXPECT_EQ(reply.result, 0) << msg;
    EXPECT_EQ(rec->Count(msg), 0) << msg;
    EXPECT_TRUE(IsWindow(main)) << msg;
  }
  // The sending side refuses them as well, and lets the documented three through.
  for (UINT msg : {UINT{1334}, UINT{1335}, UINT{WM_USER}, UINT{WM_SETTEXT}, UINT{WM_NULL}})
    EXPECT_FALSE(win32::detail::CrossesProcesses(msg)) << msg;
  for (UINT msg : {UINT{WM_COPYDATA}, UINT{WM_SYSCOMMAND}, UINT{WM_CLOSE}})
    EXPECT_TRUE(win32::detail::CrossesProcesses(msg)) << msg;
  // A plain-valued message still crosses.
  rec->log.clear();
  EXPECT_EQ(RawRequest(SendRequest(main, WM_SYSCOMMAND, SC_MINIMIZE, 0)).ok, 1u);
  EXPECT_EQ(rec->Count(WM_SYSCOMMAND), 1);
}

TEST_F(RemoteWindowTest, TricklingAndIdleClientsAndAModalDialogDoNotHoldUpAHandOver) {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &wintest::Recorder::Proc;
  wc.lpszClassName = kMainClass;
  RegisterClassExW(&wc);
  wintest::Recorder::all.push_back(std::make_unique<wintest::Recorder>());
  wintest::Recorder* rec = wintest::Recorder::all.back().get();
  HWND main = CreateWindowExW(0, kMainClass, kTitle, WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, rec);
  ASSERT_TRUE(main);
  ShowWindow(main, SW_MINIMIZE);
  int copies = 0;
  std::chrono::steady_clock::time_point copied;
  rec->answer = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != WM_COPYDATA) return 0;
    if (++copies == 1) copied = std::chrono::steady_clock::now();
    return 1;
  };
  // A modal dialog is open over the main window, as a close confirmation would be.
  HWND dialog = wintest::Recorder::Create(L"modal", main);
  EnableWindow(main, FALSE);

  // Nine connections that send nothing, and one that trickles a byte every 100 ms, all before
  // the second instance connects.
  std::vector<win32::UniqueFd> idle;
  for (int i = 0; i < 9; ++i) idle.push_back(ConnectToOwnRegistry());
  for (const auto& fd : idle) ASSERT_TRUE(fd);
  const auto connected = std::chrono::steady_clock::now();
  std::atomic<bool> stopTrickle{false};
  win32::UniqueFd trickled = ConnectToOwnRegistry();
  ASSERT_TRUE(trickled);
  std::thread trickler([&] {
    const char bytes[sizeof(win32::detail::Request)] = {'L'};
    for (std::size_t i = 0; i < sizeof bytes && !stopTrickle; ++i) {
      ::send(trickled.get(), bytes + i, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // The hand-over goes through (each of its requests waits 5 s at most for an answer).
  EXPECT_EQ(RunHelperWhileServing("second-instance", dialog, dialog), 0);
  stopTrickle = true;
  trickler.join();
  ASSERT_EQ(copies, 1);
  // Served one after another, the idle connections ahead of it would have held the hand-over
  // for their whole request limits, 2 s each. Served side by side, it waits only for the
  // second instance to start: many times less, even on a slow and busy machine.
  EXPECT_LT(copied - connected, 9 * std::chrono::seconds(2));
}

TEST_F(RemoteWindowTest, EntriesOfEndedProcessesArePrunedWhenTheRegistryStarts) {
  // A process that has ended leaves its pid free; a child that exited at once gives one.
  pid_t gone = 0;
  char tru[] = "/bin/true";
  char* argv[] = {tru, nullptr};
  ASSERT_EQ(posix_spawn(&gone, "/bin/true", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  waitpid(gone, &status, 0);
  const std::string dir = win32::WideToUtf8Str(win32::GetRuntimeFolder()) + "/windows";
  std::filesystem::create_directories(dir);
  const std::string g = std::to_string(gone), alive = std::to_string(getppid());
  const std::vector<std::string> stale = {g + ".sock", g + "-5.win", g + "-7.win.tmp"};
  const std::vector<std::string> kept = {alive + ".sock", alive + "-5.win", "notes.txt", g + "-5.winx"};
  for (const auto& name : stale) std::ofstream(dir + "/" + name) << "x";
  for (const auto& name : kept) std::ofstream(dir + "/" + name) << "x";
  ASSERT_TRUE(wintest::Recorder::Create(L"publishes"));
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
}

// A link or a stale file in place of the registry folder gives way to a fresh folder: the
// process is still found, and the link's target receives nothing.
TEST_F(RemoteWindowTest, ALinkOrStaleFileAtTheRegistryIsReplacedNotWrittenThrough) {
  const std::string dir = win32::WideToUtf8Str(win32::GetRuntimeFolder()) + "/windows";
  const std::filesystem::path elsewhere = std::filesystem::path(dir).parent_path().parent_path() / "elsewhere";
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove_all(elsewhere, ec);
    std::filesystem::create_directories(elsewhere);
    if (link) std::filesystem::create_directory_symlink(elsewhere, dir);
    else std::ofstream(dir) << "stale";
    HWND w = wintest::Recorder::Create(link ? L"after a link" : L"after a file");
    ASSERT_TRUE(w);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(dir)));
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + std::to_string(getpid()) + ".sock"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    DestroyWindow(w);
  }
}

}  // namespace
