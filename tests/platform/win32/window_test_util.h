/*
 * Gives tests a window class whose procedure logs each message it gets into a per-window Recorder,
 * helpers that drain the queue or wait for sends from other threads, and a fixture for the
 * headless backend. Create puts the Recorder in a static list and passes it as the creation
 * parameter. Proc stores it at WM_NCCREATE and reads it back for each later message. Tests act,
 * call Pump so posted messages reach Proc, and then read the log with Count, First and Last.
 * TearDown destroys the windows newest first and only then frees the Recorders, so no procedure
 * runs on a freed Recorder.
 */
#pragma once
// A recording window class and a fixture that runs every test on the headless backend with
// its own runtime and data folders.
#include <cairo.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_env.h"
#include "win32/headless.h"
#include "win32/src/window/window_state.h"
#include "win32/window.h"

namespace wintest {

// Registered by Recorder::RegisterClass and used by Create; Proc only logs windows of this class.
inline constexpr const wchar_t* kClass = L"LpTestRecorder";

struct Recorder {
  std::wstring name;
  std::vector<MSG> log;
  // Optional reply for messages other than WM_PAINT; see the return rule in Proc.
  std::function<LRESULT(UINT, WPARAM, LPARAM)> answer;
  RECT lastPaint{};
  // When set, Proc appends the window's name on WM_DESTROY, so a test can read the order in which
  // windows went away.
  static inline std::vector<std::wstring>* destroyLog = nullptr;
  // Owns every Recorder; windows hold only raw pointers into it, so it is cleared only after their
  // windows are destroyed.
  static inline std::vector<std::unique_ptr<Recorder>> all;

  int Count(UINT msg) const {
    int n = 0;
    for (auto& m : log) n += m.message == msg;
    return n;
  }
  // Returns a zeroed MSG, with message 0, when msg was never logged; Last does the same.
  MSG First(UINT msg) const {
    for (auto& m : log)
      if (m.message == msg) return m;
    return MSG{};
  }
  MSG Last(UINT msg) const {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->message == msg) return *it;
    return MSG{};
  }

  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    // Until this message stores the creation parameter in GWLP_USERDATA, self is null and messages
    // go to DefWindowProcW unlogged.
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Recorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, w, l);
    MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    self->log.push_back(m);
    if (msg == WM_DESTROY && destroyLog) destroyLog->push_back(self->name);
    // Paint is handled here and never reaches answer; rcPaint is kept so tests can check the
    // invalidated area, and the red fill runs only when the backend supplies a cairo context.
    if (msg == WM_PAINT) {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      self->lastPaint = ps.rcPaint;
      if (ps.cr) {
        cairo_set_source_rgb(ps.cr, 1, 0, 0);
        cairo_paint(ps.cr);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    if (self->answer) {
      const LRESULT r = self->answer(msg, w, l);
      // A nonzero reply is returned as is. A zero reply is returned only for WM_USER and above;
      // for a system message, such as a zero for WM_CLOSE, DefWindowProcW still runs.
      if (r || msg >= WM_USER) return r;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }

  static void RegisterClass() {
    WNDCLASSEXW wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
  }

  // With the default rect the popup is 200 by 100 at the origin, since the width and height are
  // right minus left and bottom minus top.
  static HWND Create(const std::wstring& name, HWND owner = nullptr, RECT r = RECT{0, 0, 200, 100}) {
    RegisterClass();
    all.push_back(std::make_unique<Recorder>());
    Recorder* rec = all.back().get();
    rec->name = name;
    return CreateWindowExW(0, kClass, name.c_str(), WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           owner, nullptr, nullptr, rec);
  }

  // Null for a window whose GWLP_USERDATA was never set.
  static Recorder* Of(HWND hwnd) { return reinterpret_cast<Recorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }
};

// Takes and dispatches every message that waits now.
inline void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // WM_QUIT is skipped rather than ending the loop, so messages queued behind it are still
    // dispatched.
    if (m.message == WM_QUIT) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Pump() that also swallows WM_QUIT.
inline void DrainQuit() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message != WM_QUIT) DispatchMessageW(&m);
}

// Waits for n sends from other threads; five minutes are room for a slow, busy machine.
inline void WaitForPendingSends(std::size_t n) {
  // Polls s.sent under s.mutex once a millisecond and returns as soon as it holds at least n
  // entries.
  auto& s = win32::detail::S();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard lock(s.mutex);
      if (s.sent.size() >= n) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "no send arrived";
}

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win32::SelectBackend(win32::BackendKind::Headless));
    ASSERT_EQ(win32::ActiveBackend(), win32::BackendKind::Headless);
    // Each test gets a fresh temporary root; tempDir() exposes it.
    env_.emplace("lp-wintest-", false);
    ASSERT_FALSE(env_->root().empty());
    dir_ = env_->root().string();
  }
  void TearDown() override {
    auto& s = win32::detail::S();
    std::vector<HWND> order;
    {
      std::lock_guard lock(s.mutex);
      // The order is copied under the lock, so the loop walks a fixed list and DestroyWindow runs
      // without the lock held.
      order = s.order;
    }
    // Newest first, so windows made after another, such as owned popups, go before it.
    for (auto it = order.rbegin(); it != order.rend(); ++it) DestroyWindow(*it);
    // Clears what the destructions queued, including any WM_QUIT, so nothing reaches the next
    // test.
    DrainQuit();
    win32::SetMessageBoxHook(nullptr);
    win32::SetFileDialogHook(nullptr);
    win32::SetMessageFilter(nullptr);
    // Puts back a single default monitor for tests that replaced the list.
    win32::headless::SetMonitors({win32::headless::Monitor{}});
    for (auto& k : s.keys) k = 0;
    ReleaseCapture();
    // Runs after DestroyWindow so that WM_DESTROY, which Proc logs, still finds a live Recorder.
    Recorder::all.clear();
    // Ends the scoped environment after the windows are gone.
    env_.reset();
  }
  const std::string& tempDir() const { return dir_; }

 private:
  std::optional<testsupport::ScopedXdgEnv> env_;
  std::string dir_;
};

}  // namespace wintest
