/*
 * Tests the UI event dispatcher's two paths: posted events that wait in the UI queue, and sent
 * events that run synchronously. FakeUi replaces the window calls with hooks, so posts collect in
 * a queue until Pump hands them to HandleMarshalEvent, while sends call it at once; its
 * constructor and destructor both reset the dispatcher singleton so tests share no state. The last
 * test uses a headless real window and its message loop instead. The usual order is register a
 * channel, add events, dispatch, set the UI window, then flush.
 */
#include "foundation/ui_event_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "foundation/os_bridge.h"
#include "support/headless_window.h"
#include "support/message_pump.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;

// A fixed fake handle; only the isWindow hook recognises it as a window.
HWND MainWnd() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x3102)); }

// A stand-in for the UI thread's queue: posts wait until Pump, sends run at once.
class FakeUi {
 public:
  FakeUi() {
    CUIEventDispatcher::Instance().ResetForTesting();
    foundation::detail::WindowCalls calls;
    calls.isWindow = [](HWND w) { return w == MainWnd(); };
    // Posts are counted and queued under the lock because events may be posted from a thread other
    // than the test thread.
    calls.post = [this](HWND w, UINT msg, WPARAM wp, LPARAM lp) {
      std::lock_guard<std::mutex> g(lock_);
      queue_.push_back({w, msg, wp, lp});
      ++posts;
      return TRUE;
    };
    // A send runs the event on the calling thread at once, standing in for a synchronous window
    // message.
    calls.send = [this](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      ++sends;
      EXPECT_EQ(msg, WM_MARSHAL_EVENT);
      return CUIEventDispatcher::Instance().HandleMarshalEvent(w, wp, lp);
    };
    foundation::detail::SetWindowCallsForTesting(std::move(calls));
  }
  ~FakeUi() {
    foundation::detail::SetWindowCallsForTesting({});
    CUIEventDispatcher::Instance().ResetForTesting();
  }
  int Pump() {
    std::deque<Msg> q;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The queue is swapped out under the lock and handled after the lock is released, so events
      // that post again do not wait on the mutex.
      q.swap(queue_);
    }
    int handled = 0;
    for (const auto& m : q) {
      EXPECT_EQ(m.msg, WM_MARSHAL_EVENT);
      handled += CUIEventDispatcher::Instance().HandleMarshalEvent(m.wnd, m.wp, m.lp);
    }
    return handled;
  }
  std::atomic<int> posts{0};
  std::atomic<int> sends{0};

 private:
  struct Msg { HWND wnd; UINT msg; WPARAM wp; LPARAM lp; };
  std::mutex lock_;
  std::deque<Msg> queue_;
};

TEST(CUIEventDispatcher, PostedBeforeTheWindowWaitsForTheFlush) {
  FakeUi ui;
  auto& d = CUIEventDispatcher::Instance();
  auto channel = std::make_shared<CUIEventChannel>(7);
  d.RegisterChannel(channel);
  std::vector<LPARAM> seen;
  auto* first = channel->AddEvent(std::make_unique<CUIEvent>(7, 2, [&](LPARAM a, LPARAM, LPARAM) { seen.push_back(a); }, 20));
  // Arguments are channel, event id, callback and the callback's first value: first is id 2
  // carrying 20, second is id 1 carrying 10, so the run order below follows ids, not dispatch
  // order.
  auto* second = channel->AddEvent(std::make_unique<CUIEvent>(7, 1, [&](LPARAM a, LPARAM, LPARAM) { seen.push_back(a); }, 10));
  d.Dispatch(7, first, false);
  d.Dispatch(7, second, false);
  d.Dispatch(99, first, false);  // a channel nobody registered: dropped at the flush
  EXPECT_EQ(ui.posts.load(), 0);
  d.FlushPending();  // no window yet: nothing happens
  EXPECT_EQ(ui.posts.load(), 0);
  d.SetUIWindow(MainWnd());
  d.FlushPending();
  // Two posts, not three: the event dispatched to channel 99 was discarded.
  EXPECT_EQ(ui.posts.load(), 2);
  EXPECT_EQ(ui.Pump(), 2);
  EXPECT_EQ(seen, (std::vector<LPARAM>{10, 20}));  // event-id order
  // After running, the event is retired from its channel.
  EXPECT_FALSE(channel->Knows(first));
}

TEST(CUIEventDispatcher, OnlyTheUiWindowRunsKnownEvents) {
  FakeUi ui;
  auto& d = CUIEventDispatcher::Instance();
  auto channel = std::make_shared<CUIEventChannel>(3);
  d.RegisterChannel(channel);
  d.SetUIWindow(MainWnd());
  int runs = 0;
  auto* ev = channel->AddEvent(std::make_unique<CUIEvent>(3, 1, [&](LPARAM, LPARAM, LPARAM) { ++runs; }));
  const auto lp = reinterpret_cast<LPARAM>(ev);
  // A different window and a wrong channel in wParam are both refused without running the event.
  EXPECT_FALSE(d.HandleMarshalEvent(reinterpret_cast<HWND>(0x1), 3, lp));
  EXPECT_FALSE(d.HandleMarshalEvent(MainWnd(), 4, lp));
  EXPECT_TRUE(d.HandleMarshalEvent(MainWnd(), 3, lp));
  EXPECT_FALSE(d.HandleMarshalEvent(MainWnd(), 3, lp));  // retired: never runs twice
  EXPECT_EQ(runs, 1);
}

TEST(CUIEventDispatcher, SendWithoutWindowRunsInPlaceOnTheUiThread) {
  FakeUi ui;
  auto& d = CUIEventDispatcher::Instance();
  auto channel = std::make_shared<CUIEventChannel>(5);
  d.RegisterChannel(channel);
  int runs = 0;
  auto* ev = channel->AddEvent(std::make_unique<CUIEvent>(5, 1, [&](LPARAM, LPARAM, LPARAM) { ++runs; }, 0, 0, 0, true));
  // With a send requested and no UI window, the event runs on the calling thread and the send hook
  // is never used.
  d.Dispatch(5, ev, true);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ui.sends.load(), 0);
}

TEST(CUIEventDispatcher, SendFromAnotherThreadWaitsForTheWindow) {
  FakeUi ui;
  auto& d = CUIEventDispatcher::Instance();
  auto channel = std::make_shared<CUIEventChannel>(9);
  d.RegisterChannel(channel);
  std::atomic<int> runs{0};
  auto* ev = channel->AddEvent(std::make_unique<CUIEvent>(9, 1, [&](LPARAM, LPARAM, LPARAM) { ++runs; }, 0, 0, 0, true));
  std::atomic<bool> returned{false};
  std::thread raiser([&] {
    d.Dispatch(9, ev, true);
    returned = true;
  });
  // The pause gives the raiser time to block; it must still be waiting because no UI window exists
  // yet.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(runs.load(), 0);
  // Setting the window releases the waiting send, which then goes through the send hook.
  d.SetUIWindow(MainWnd());
  raiser.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(ui.sends.load(), 1);
}

// The main window of the window layer runs the events: posted ones through its loop, and a send
// from a worker blocks until the loop serves it.
TEST(CUIEventDispatcherWindow, EventsRunOnTheLoopOfTheUiWindow) {
  auto& d = CUIEventDispatcher::Instance();
  // There is no FakeUi here, so the singleton is reset directly at the start and the end.
  d.ResetForTesting();
  testsupport::ScopedXdgEnv env;
  testsupport::HeadlessWindow main([&](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_MARSHAL_EVENT) return d.HandleMarshalEvent(w, wp, lp) ? 1 : 0;
    return 0;
  });
  auto channel = std::make_shared<CUIEventChannel>(11);
  d.RegisterChannel(channel);
  const auto uiThread = std::this_thread::get_id();
  std::atomic<int> onUi{0};
  // Counts only calls made on the test thread, which owns the window's loop, so a count of 2 shows
  // both events ran there.
  auto count = [&](LPARAM, LPARAM, LPARAM) {
    if (std::this_thread::get_id() == uiThread) ++onUi;
  };
  auto* early = channel->AddEvent(std::make_unique<CUIEvent>(11, 1, count));
  d.Dispatch(11, early, false);  // queued: no UI window yet
  d.SetUIWindow(main.hwnd);
  d.FlushPending();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return onUi == 1; }));
  auto* sent = channel->AddEvent(std::make_unique<CUIEvent>(11, 2, count, 0, 0, 0, true));
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    d.Dispatch(11, sent, true);
    returned = true;
  });
  // The worker's send blocks until this pump serves it, so the loop must keep running while
  // waiting for the worker to return.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(onUi.load(), 2);
  d.ResetForTesting();
}

}  // namespace
