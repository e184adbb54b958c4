// Raising a window and finding the running instance's window through the window layer.
#include <gtest/gtest.h>

#include "foundation/window_helpers.h"
#include "win32/headless.h"

namespace {

// WM_SYSCOMMAND codes seen by the test windows, in the order they arrive.
std::vector<UINT> g_log;

LRESULT LoggingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_SYSCOMMAND) g_log.push_back(static_cast<UINT>(w));
  return DefWindowProcW(hwnd, msg, w, l);
}

HWND MakeWindow(const wchar_t* title) {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &LoggingProc;
  wc.lpszClassName = L"MainClsLumapack";
  // Registered on every call; both test windows share this class.
  RegisterClassExW(&wc);
  return CreateWindowExW(0, L"MainClsLumapack", title, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

TEST(WindowHelpers, ActivateRestoresAMinimisedWindowAndRaisesIt) {
  ASSERT_TRUE(win32::SelectBackend(win32::BackendKind::Headless));
  HWND main = MakeWindow(L"Corvina图片压缩软件");
  HWND other = MakeWindow(L"other");
  ShowWindow(main, SW_MINIMIZE);
  ShowWindow(other, SW_SHOW);
  g_log.clear();
  ActivateWindow(main);
  // A minimised window gets exactly one SC_RESTORE before being shown and made the foreground
  // window.
  EXPECT_EQ(g_log, std::vector<UINT>{SC_RESTORE});
  EXPECT_FALSE(IsIconic(main));
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_EQ(GetForegroundWindow(), main);
  // Already in front and not minimised: nothing to restore.
  g_log.clear();
  // BringWindowToFront reports success without sending a restore.
  EXPECT_TRUE(BringWindowToFront(main));
  EXPECT_TRUE(g_log.empty());
  DestroyWindow(main);
  DestroyWindow(other);
}

TEST(WindowHelpers, TheGuardFindsTheWindowByClassAndTitle) {
  ASSERT_TRUE(win32::SelectBackend(win32::BackendKind::Headless));
  // Installs the window layer's calls for the finder; they are removed at the end of the test.
  SetSingleExeWindowCalls(WindowLayerSingleExeCalls());
  HWND main = MakeWindow(L"Corvina图片压缩软件");
  EXPECT_EQ(FindWindowWithTimeout(L"MainClsLumapack", L"Corvina图片压缩软件", 0), main);
  EXPECT_EQ(FindWindowWithTimeout(L"MainClsLumapack", L"", 0), main);  // empty title: any
  EXPECT_EQ(FindWindowWithTimeout(L"MainClsLumapack", L"别的", 0), nullptr);
  DestroyWindow(main);
  // Once the window is destroyed, no window of the class is found.
  EXPECT_EQ(FindWindowWithTimeout(L"MainClsLumapack", L"", 0), nullptr);
  SetSingleExeWindowCalls({});
}

}  // namespace
