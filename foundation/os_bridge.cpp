/*
 * Routes the three window calls and the debug output through replaceable hooks that tests install,
 * each held in a function-local static guarded by one shared mutex. Every call copies its hook
 * under the lock and runs it after the lock is released; an empty hook falls back to the real
 * system call.
 */
#include "foundation/os_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "win32/text.h"
#include "win32/window.h"

namespace foundation::detail {
namespace {

std::mutex& CallsLock() {
  static std::mutex m;
  return m;
}

WindowCalls& Calls() {
  static WindowCalls calls;
  return calls;
}

std::function<void(const std::wstring&)>& DebugSink() {
  static std::function<void(const std::wstring&)> sink;
  return sink;
}

// Returns a copy so the hook runs without the lock held; a hook that itself called
// SetWindowCallsForTesting would otherwise block on this same non-recursive mutex.
WindowCalls Snapshot() {
  std::lock_guard<std::mutex> guard(CallsLock());
  return Calls();
}

}  // namespace

void SetWindowCallsForTesting(WindowCalls calls) {
  std::lock_guard<std::mutex> guard(CallsLock());
  Calls() = std::move(calls);
}

bool IsLiveWindow(HWND wnd) {
  const WindowCalls calls = Snapshot();
  if (calls.isWindow) return calls.isWindow(wnd);
  return ::IsWindow(wnd) != FALSE;
}

BOOL PostToWindow(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const WindowCalls calls = Snapshot();
  if (calls.post) return calls.post(wnd, msg, wParam, lParam);
  return ::PostMessageW(wnd, msg, wParam, lParam);
}

LRESULT SendToWindow(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const WindowCalls calls = Snapshot();
  if (calls.send) return calls.send(wnd, msg, wParam, lParam);
  return ::SendMessageW(wnd, msg, wParam, lParam);
}

void SetDebugOutputForTesting(std::function<void(const std::wstring&)> sink) {
  std::lock_guard<std::mutex> guard(CallsLock());
  DebugSink() = std::move(sink);
}

void DebugOutput(const std::wstring& text) {
  std::function<void(const std::wstring&)> sink;
  {
    std::lock_guard<std::mutex> guard(CallsLock());
    sink = DebugSink();
  }
  if (sink) {
    sink(text);
    return;
  }
  // Without a sink the text goes nowhere unless this variable is set; it is then written as UTF-8
  // with no newline added.
  if (std::getenv("LP_DEBUG_OUTPUT") != nullptr) {
    const std::string utf8 = win32::WideToUtf8Str(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  }
}

}  // namespace foundation::detail
