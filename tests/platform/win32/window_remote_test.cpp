// Finding and messaging windows of another process. The test binary plays the second
// process itself when LP_WIN32_TEST_HELPER names a role.
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "win32/text.h"
#include "win32/window.h"
#include "window_test_util.h"

extern char** environ;

namespace {

constexpr const wchar_t* kMainClass = L"MainClsLumapack";
constexpr const wchar_t* kTitle = L"Corvina图片压缩软件";

// The second instance: find the running window within 3 s and hand it the arguments.
int SecondInstance() {
  win32::SelectBackend(win32::BackendKind::Headless);
  win32::headless::EnableCrossProcess(true);
  HWND found = nullptr;
  for (int i = 0; i < 30 && !found; ++i) {
    found = FindWindowW(kMainClass, kTitle);
    if (!found) usleep(100 * 1000);
  }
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

  setenv("LP_WIN32_TEST_HELPER", "second-instance", 1);
  setenv("LP_WIN32_TEST_PARENT", std::to_string(getpid()).c_str(), 1);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ), 0);
  unsetenv("LP_WIN32_TEST_HELPER");
  int status = -1;
  // The loop serves the child's requests until it ends.
  win32::headless::UseRealClock(true);
  SetTimer(main, 1, 20, nullptr);
  win32::RunModalLoop(nullptr, [&] { return waitpid(child, &status, WNOHANG) == child; });
  win32::headless::UseRealClock(false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

}  // namespace
