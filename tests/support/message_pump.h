#pragma once
// Serving the window layer's loop from a test.
#include <chrono>
#include <functional>
#include <thread>

#include "win32/window.h"

namespace testsupport {

// Serves one message, the loop's filters first; with translate, keys become characters as in
// the real loop.
inline void ServeMessage(MSG& msg, bool translate) {
  if (win32::RunMessageFilter(&msg)) return;
  if (translate) TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

// Serves every queued message.
inline bool PumpQueued(bool translate = true) {
  MSG msg;
  bool any = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    any = true;
    ServeMessage(msg, translate);
  }
  return any;
}

// Serves posted and sent messages until done() is true; false when the limit passes first.
// done() is asked after every message, so a wait on a stream that never lets the queue run dry
// (workers posting the next result as each is handled) ends where the condition first holds, as
// the real loop would show it, not after the whole stream. The default limit is a backstop for
// work that must end: a passing run returns as soon as it does, however slow the machine. The
// limit is looked at only when the queue is empty, so what was queued is served at least once
// and a short limit (a check that nothing more happens) only sees less when the thread is
// starved, never fails for it.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(300000), bool translate = false) {
  const auto end = std::chrono::steady_clock::now() + limit;
  if (done()) return true;
  for (;;) {
    MSG msg;
    bool served = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      served = true;
      ServeMessage(msg, translate);
      if (done()) return true;
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits as PumpUntil for an end (a batch, a load, a close), then serves what is still queued:
// the messages the end's last steps posted behind the one that made done() true. Nothing streams
// after an end, so the queue runs dry.
inline bool PumpUntilSettled(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(300000),
                             bool translate = false) {
  if (!PumpUntil(done, limit, translate)) return false;
  PumpQueued(translate);
  return true;
}

}  // namespace testsupport
