#pragma once
// A popup window of the window layer on the headless backend that hands the messages a
// filter picks (by default those from WM_USER up) to a handler; the rest get the default.
#include <functional>
#include <utility>

#include "win32/window.h"

namespace testsupport {

class HeadlessWindow {
 public:
  using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
  using Picks = std::function<bool(UINT)>;

  explicit HeadlessWindow(Handler handler, Picks picks = nullptr)
      : handler_(std::move(handler)), picks_(std::move(picks)) {
    win32::SelectBackend(win32::BackendKind::Headless);
    static const bool registered = [] {
      WNDCLASSEXW wc;
      wc.lpfnWndProc = &HeadlessWindow::Proc;
      wc.lpszClassName = L"LpTestSupportWindow";
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    hwnd = CreateWindowExW(0, L"LpTestSupportWindow", L"test", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, this);
  }
  ~HeadlessWindow() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  HWND hwnd = nullptr;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<HeadlessWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && self->handler_ && (self->picks_ ? self->picks_(msg) : msg >= WM_USER))
      return self->handler_(hwnd, msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  Handler handler_;
  Picks picks_;
};

}  // namespace testsupport
