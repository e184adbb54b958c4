/*
 * Gives a test a real window on the headless backend, whose messages at WM_USER and above go to
 * the caller's handler. The constructor makes a private temporary folder and points HOME and the
 * XDG variables at it, keeping their old values. It then selects the backend, registers the class
 * once per process and creates the window with this as its creation parameter. The destructor
 * undoes each step, and copying is deleted because the window holds a pointer to the object.
 */
#pragma once
// A real window of the window layer on the headless backend, with its own handler, and a pump
// that serves the loop until a condition holds. The runtime and data folders point into a
// temporary folder while windows live.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win32/window.h"

namespace ftest {

class HeadlessWindow {
 public:
  using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

  explicit HeadlessWindow(Handler handler) : handler_(std::move(handler)) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lp-fwin-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl itself, so tmpl must be writable.
    root_ = ::mkdtemp(tmpl.data());
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
    for (const char* name : kVars) {
      const char* old = ::getenv(name);
      // nullopt marks a variable that was unset, so the destructor unsets it instead of writing
      // back an empty value.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, root_.c_str(), 1);
    }
    win32::SelectBackend(win32::BackendKind::Headless);
    // A function-local static runs the lambda once per process, and every later window reuses the
    // class.
    static const bool registered = [] {
      WNDCLASSEXW wc;
      wc.lpfnWndProc = &HeadlessWindow::Proc;
      wc.lpszClassName = L"LpFoundationTestWindow";
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // Passing this as the creation parameter lets Proc find the object.
    hwnd = CreateWindowExW(0, L"LpFoundationTestWindow", L"test", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, this);
  }
  ~HeadlessWindow() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  // Serves posted and sent messages until done() is true; false when the limit passes first.
  static bool PumpUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    // done is checked before the deadline, so a condition that already holds returns true even
    // with a zero limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    MSG msg;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      bool any = false;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
        any = true;
      }
      // Sleeping 1 ms after an empty round keeps the wait from spinning.
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  HWND hwnd = nullptr;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<HeadlessWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Only messages at WM_USER and above reach the handler. System messages, and any that arrive
    // before the pointer is stored, go to DefWindowProcW.
    if (self != nullptr && self->handler_ && msg >= WM_USER) return self->handler_(hwnd, msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  static constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"};
  Handler handler_;
  std::filesystem::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace ftest
