#pragma once
// Serving the window layer's loop from a test.
#include <chrono>
#include <functional>
#include <thread>

#include "win32/window.h"

namespace testsupport {

// Serves every queued message, the loop's filters first; with translate, keys become
// characters as in the real loop.
inline bool PumpQueued(bool translate = true) {
  MSG msg;
  bool any = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    any = true;
    if (win32::RunMessageFilter(&msg)) continue;
    if (translate) TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return any;
}

// Serves posted and sent messages until done() is true; false when the limit passes first.
// The default is a backstop for work that must end: a passing run returns as soon as it does,
// however slow the machine. What is queued is served at least once and done() is asked after
// the last serve, so a short limit (a check that nothing more happens) only sees less when the
// thread is starved, never fails for it.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(300000), bool translate = false) {
  const auto end = std::chrono::steady_clock::now() + limit;
  if (done()) return true;
  for (;;) {
    const bool served = PumpQueued(translate);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testsupport
