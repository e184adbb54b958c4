#pragma once
// A press on a page's start/stop button held across its batch's end, through the window's own
// input path: the page's fake tasks wait at a gate until the press on "停止压缩" has been taken,
// then the batch ends and the button is released. The picture, audio, GIF and document page
// tests run it on their pages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "soui/swnd.h"
#include "support/message_pump.h"
#include "win32/headless.h"
#include "win32/window.h"

namespace testsupport {

// Fake tasks pass it at once while it is open and wait while it is shut (a backstop of
// minutes lets them go).
class HoldGate {
 public:
  void Shut() { open_ = false; }
  void Open() { open_ = true; }
  void Pass() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!open_.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<bool> open_{true};
};

// What the scenario needs of one page.
struct StartStopPage {
  HWND host = nullptr;
  SOUI::SWindow* button = nullptr;
  // The page's fake tasks pass it.
  HoldGate* gate = nullptr;
  int rows = 0;
  std::function<bool()> running;  // a batch runs
  std::function<bool()> busy;     // a worker still runs a task
  std::function<int()> started;   // fake tasks started so far
  std::function<int()> summaries;  // batch summaries shown so far
  // The page's dialogs call it (when set) inside each summary box.
  std::function<void()>* inSummary = nullptr;
};

// Starts a batch with a click, presses the mouse on "停止压缩" while the batch runs, lets the
// batch end and then releases: inside its summary (the window disabled, as a summary box does
// to it, and the release served by the box's loop) or after it. The press was a stop of a
// batch that has ended: no batch starts. Then a click made once the button reads "立即压缩"
// starts the next batch.
inline void PressStopAcrossTheEnd(StartStopPage& p, bool releaseInSummary) {
  namespace hl = win32::headless;
  constexpr std::chrono::milliseconds kBackstop(300000);
  const SOUI::CRect rc = p.button->GetWindowRect();
  const int x = rc.CenterPoint().x, y = rc.CenterPoint().y;
  const int started = p.started(), summaries = p.summaries();
  auto pushed = [&] { return (p.button->GetState() & SOUI::WndState_PushDown) != 0; };

  p.gate->Shut();
  hl::AdvanceClock(10);  // the click comes later than any batch's end before it
  hl::Click(p.host, x, y);
  ASSERT_TRUE(PumpUntil([&] { return p.running(); }, kBackstop, true));
  ASSERT_EQ(p.button->GetWindowText(), L"停止压缩");
  hl::MouseDown(p.host, hl::Button::Left, x, y);
  ASSERT_TRUE(PumpUntil(pushed, kBackstop, true));
  ASSERT_TRUE(p.running()) << "the press came after the batch";

  bool released = false;
  auto release = [&] {
    hl::AdvanceClock(10);  // the release comes later than the end
    hl::MouseUp(p.host, hl::Button::Left, x, y);
    released = true;
  };
  if (releaseInSummary) {
    *p.inSummary = [&] {
      if (released) return;
      EnableWindow(p.host, FALSE);
      release();
      PumpQueued();
      EnableWindow(p.host, TRUE);
    };
  }
  p.gate->Open();
  ASSERT_TRUE(PumpUntil([&] { return p.summaries() > summaries; }, kBackstop, true));
  *p.inSummary = nullptr;
  if (!released) release();
  ASSERT_TRUE(PumpUntil([&] { return !pushed(); }, kBackstop, true));
  PumpQueued();
  EXPECT_FALSE(p.running()) << "the release started a batch";
  ASSERT_TRUE(PumpUntil([&] { return !p.running() && !p.busy(); }, kBackstop, true));
  PumpQueued();
  EXPECT_EQ(p.started() - started, p.rows) << "a second batch ran";
  EXPECT_EQ(p.summaries() - summaries, 1);
  EXPECT_EQ(p.button->GetWindowText(), L"立即压缩");

  // A click made after the button reads "立即压缩" again starts the next batch.
  hl::AdvanceClock(10);
  hl::Click(p.host, x, y);
  ASSERT_TRUE(PumpUntil([&] { return p.summaries() - summaries >= 2 && !p.running() && !p.busy(); }, kBackstop, true));
  EXPECT_EQ(p.started() - started, 2 * p.rows);
  EXPECT_EQ(p.summaries() - summaries, 2);
}

// The above released in the summary, then after it.
inline void PressStopAcrossTheEndBothWays(StartStopPage& p) {
  for (const bool inSummary : {true, false}) {
    SCOPED_TRACE(inSummary ? "released in the summary" : "released after the summary");
    PressStopAcrossTheEnd(p, inSummary);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace testsupport
