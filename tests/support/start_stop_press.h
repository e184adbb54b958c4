#pragma once
// A press on a page's start/stop button held across its batch's end, through the window's own
// input path: the page's fake tasks wait at a gate until the press on "停止压缩" has been taken,
// then the batch ends and the button is released. The picture, audio, GIF and document page
// tests run it on their pages.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "shell/page_interfaces.h"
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
  // The main window's close request to the page (ICompressPart::StopAndClear).
  std::function<bool()> stopAndClear;
};

// The main window's busy count as the page's 1035 and 1036 move it, seen on the host window
// while this lives. WM_CLOSE, the page's word that its close may go on, is counted and kept
// from the host.
class BusyCount {
 public:
  explicit BusyCount(HWND host) : host_(host) {
    self_ = this;
    old_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  }
  ~BusyCount() {
    SetWindowLongPtrW(host_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old_));
    self_ = nullptr;
  }
  BusyCount(const BusyCount&) = delete;
  BusyCount& operator=(const BusyCount&) = delete;

  int level = 0;  // 1035 less 1036 so far
  int peak = 0;   // the highest level seen
  int low = 0;    // the lowest
  int closes = 0;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    BusyCount* c = self_;
    if (msg == WM_LP_BUSY_ON) c->peak = std::max(c->peak, ++c->level);
    if (msg == WM_LP_BUSY_OFF) c->low = std::min(c->low, --c->level);
    if (msg == WM_CLOSE) {
      ++c->closes;
      return 0;
    }
    return CallWindowProcW(c->old_, hwnd, msg, w, l);
  }

  HWND host_;
  WNDPROC old_ = nullptr;
  static inline BusyCount* self_ = nullptr;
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

  // A click made after the button reads "立即压缩" again, past the double-click time of the
  // stop's press, starts the next batch.
  hl::AdvanceClock(GetDoubleClickTime() + 1);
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

// Two quick clicks on "停止压缩" before the batch's end (the tasks wait at the gate until both
// are served): one stop, and the second does nothing more. Then a batch runs to its end
// untouched, and a third is stopped and closed twice (the main window's close button, then its
// tray menu's exit) while its tasks still run. Through all of it the page asks the main window
// for its busy overlay once at a time and ends each request: the count is back at 0 after each
// end, never above 1 and never below 0.
inline void TwoStopClicksLeaveNoBusyOverlay(StartStopPage& p) {
  namespace hl = win32::headless;
  constexpr std::chrono::milliseconds kBackstop(300000);
  const SOUI::CRect rc = p.button->GetWindowRect();
  const int x = rc.CenterPoint().x, y = rc.CenterPoint().y;
  BusyCount busy(p.host);
  auto ended = [&] { return !p.running() && !p.busy(); };
  auto click = [&](int ms) {
    hl::AdvanceClock(ms);
    hl::Click(p.host, x, y);
    PumpQueued();
  };

  {
    SCOPED_TRACE("two stop clicks");
    const int started = p.started();
    p.gate->Shut();
    click(10);
    ASSERT_TRUE(PumpUntil([&] { return p.running(); }, kBackstop, true));
    ASSERT_EQ(p.button->GetWindowText(), L"停止压缩");
    click(250);
    click(30);  // 20-50 ms after the first one's release
    ASSERT_TRUE(p.running()) << "the batch ended before the clicks";
    p.gate->Open();
    ASSERT_TRUE(PumpUntil(ended, kBackstop, true));
    PumpQueued();
    EXPECT_LT(p.started() - started, p.rows) << "the batch was not stopped";
    EXPECT_EQ(busy.level, 0) << "the busy overlay stays";
    EXPECT_LE(busy.peak, 1);
    EXPECT_GE(busy.low, 0);
    EXPECT_EQ(p.button->GetWindowText(), L"立即压缩");
  }
  {
    SCOPED_TRACE("a batch to its end");
    const int started = p.started();
    click(GetDoubleClickTime() + 1);  // a click of its own, past the double click before it
    ASSERT_TRUE(PumpUntil([&] { return p.started() - started == p.rows && ended(); }, kBackstop, true));
    PumpQueued();
    EXPECT_EQ(busy.level, 0);
    EXPECT_GE(busy.low, 0) << "an end without its request";
  }
  if (!p.stopAndClear) return;
  {
    SCOPED_TRACE("a stop, then two close requests");
    p.gate->Shut();
    click(10);
    ASSERT_TRUE(PumpUntil([&] { return p.running() && p.busy(); }, kBackstop, true));
    click(250);
    EXPECT_FALSE(p.stopAndClear());
    EXPECT_FALSE(p.stopAndClear());
    p.gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return busy.closes > 0 && !p.busy(); }, kBackstop, true));
    PumpQueued();
    EXPECT_EQ(busy.closes, 1);
    EXPECT_EQ(busy.level, 0) << "the busy overlay stays";
    EXPECT_LE(busy.peak, 1);
    EXPECT_GE(busy.low, 0);
  }
}

// A double click on "停止压缩" whose second press is served after the batch's end: the first
// press stops the batch, the batch ends and its end is served, then the second press comes.
// Stamped within the double-click time of the first (press to press, by the presses' own
// times), it is part of that stop and starts nothing, whatever the button reads when it is
// served. Stamped past it, it is a click of its own on "立即压缩" and starts the next batch.
inline void DoubleClickOnStopAcrossTheEnd(StartStopPage& p) {
  namespace hl = win32::headless;
  constexpr std::chrono::milliseconds kBackstop(300000);
  const SOUI::CRect rc = p.button->GetWindowRect();
  const int x = rc.CenterPoint().x, y = rc.CenterPoint().y;
  const UINT doubleClick = GetDoubleClickTime();
  auto ended = [&] { return !p.running() && !p.busy(); };
  struct Case {
    const char* name;
    UINT pressToPress;  // ms from the stop's press to the second press
    bool starts;
  };
  // The stop is held 100 ms, as a hand does; the second press comes 20-200 ms after its release.
  const Case cases[] = {{"second press 30 ms after the release", 130, false},
                        {"second press 200 ms after the release", 300, false},
                        {"second press at the double-click time", doubleClick, false},
                        {"second press past the double-click time", doubleClick + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int started = p.started();
    p.gate->Shut();
    hl::AdvanceClock(doubleClick + 10);  // a click of its own, apart from any before it
    hl::Click(p.host, x, y);
    ASSERT_TRUE(PumpUntil([&] { return p.running(); }, kBackstop, true));
    ASSERT_EQ(p.button->GetWindowText(), L"停止压缩");

    hl::AdvanceClock(250);
    hl::MouseDown(p.host, hl::Button::Left, x, y);
    hl::AdvanceClock(100);
    hl::MouseUp(p.host, hl::Button::Left, x, y);
    PumpQueued();
    ASSERT_TRUE(p.running()) << "the batch ended before the stop";
    p.gate->Open();
    ASSERT_TRUE(PumpUntil(ended, kBackstop, true));
    PumpQueued();
    ASSERT_EQ(p.button->GetWindowText(), L"立即压缩");
    const int firstBatch = p.started() - started;
    EXPECT_LT(firstBatch, p.rows) << "the batch was not stopped";

    hl::AdvanceClock(c.pressToPress - 100);
    hl::Click(p.host, x, y);
    PumpQueued();
    if (!c.starts) {
      EXPECT_FALSE(p.running()) << "the second press started a batch";
      ASSERT_TRUE(PumpUntil(ended, kBackstop, true));
      EXPECT_EQ(p.started() - started, firstBatch) << "a second batch ran";
      EXPECT_EQ(p.button->GetWindowText(), L"立即压缩");
    } else {
      ASSERT_TRUE(PumpUntil([&] { return p.started() - started == firstBatch + p.rows && ended(); }, kBackstop, true))
          << "the click did not start the next batch";
    }
    PumpQueued();
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace testsupport
