// A real GTK window under the display (Xvfb in CI): it shows, paints with a cairo context and
// takes a click from xdotool. The window lives in a child process, because the backend is
// chosen once per process and the other tests use the headless one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "win32/window.h"

extern char** environ;

namespace {

bool g_painted = false;

LRESULT GtkTestProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      if (ps.cr && !g_painted) {
        g_painted = true;
        RECT r;
        GetWindowRect(hwnd, &r);
        std::printf("ready %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top));
        std::fflush(stdout);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (GET_X_LPARAM(l) >= 0 && GET_Y_LPARAM(l) >= 0) PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      PostQuitMessage(3);  // nothing came
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

int GtkWindowHelper() {
  if (!win32::SelectBackend(win32::BackendKind::Gtk) || win32::ActiveBackend() != win32::BackendKind::Gtk) return 77;
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &GtkTestProc;
  wc.lpszClassName = L"LpGtkTest";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, L"LpGtkTest", L"GTK 窗口", WS_POPUP | WS_VISIBLE, 40, 40, 200, 120, nullptr, nullptr,
                              nullptr, nullptr);
  if (!hwnd) return 4;
  SetTimer(hwnd, 1, 15000, nullptr);
  return win32::RunMessageLoop();
}

const int g_helper = [] {
  const char* role = std::getenv("LP_WIN32_TEST_HELPER");
  if (role && std::strcmp(role, "gtk-window") == 0) _exit(GtkWindowHelper());
  return 0;
}();

int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GtkWindow, ShowsPaintsAndTakesAClick) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (RunProgram({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) GTEST_SKIP() << "xdotool missing";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  setenv("LP_WIN32_TEST_HELPER", "gtk-window", 1);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ), 0);
  unsetenv("LP_WIN32_TEST_HELPER");
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&pfd, 1, 10000) > 0) {
    char buf[128];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  long x = 0, y = 0;
  if (std::sscanf(line.c_str(), "ready %ld %ld", &x, &y) != 2) {
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "the display did not open";
    FAIL() << "the window never painted: " << line;
  }
  EXPECT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(x + 100), std::to_string(y + 60), "click", "1"}), 0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
