/*
 * Creates a headless popup window that carries a pointer to its TestWindow as creation data. Proc
 * stores that pointer at WM_NCCREATE, then passes WM_COPYDATA and every message from WM_USER up to
 * the handler and leaves the rest to DefWindowProcW. The window class is registered once per
 * process through a static local.
 */
#pragma once
// A headless top-level window that hands every message to a handler, for the shell's
// message paths (WM_COPYDATA included). Serve the loop with ftest::HeadlessWindow::PumpUntil.
#include <functional>
#include <utility>

#include "win32/window.h"

namespace shelltest {

class TestWindow {
 public:
  using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
  explicit TestWindow(Handler handler) : handler_(std::move(handler)) {
    win32::SelectBackend(win32::BackendKind::Headless);
    static const bool registered = [] {
      WNDCLASSEXW wc;
      wc.lpfnWndProc = &TestWindow::Proc;
      wc.lpszClassName = L"LpShellTestWindow";
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    hwnd = CreateWindowExW(0, L"LpShellTestWindow", L"shell", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, this);
  }
  ~TestWindow() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
  // Copying is deleted because the window's user data points at this object.
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd = nullptr;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    // Messages that arrive before WM_NCCREATE stores the pointer find null and go to
    // DefWindowProcW.
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && self->handler_ && (msg == WM_COPYDATA || msg >= WM_USER))
      return self->handler_(hwnd, msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  Handler handler_;
};

}  // namespace shelltest
