// The window layer on the headless backend: handles, posting and sending across threads,
// loops, timers, enabling, owners, input, painting and drops.
#include <atomic>
#include <cairo.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "win32/headless.h"
#include "win32/src/window/window_state.h"
#include "win32/window.h"
#include "window_test_util.h"

namespace {

using namespace std::chrono_literals;
using wintest::Recorder;

// Tests the window layer of the Win32-style API on its headless backend, one behaviour per test:
// window lifetime, posting and sending across threads, outer and nested message loops, timers on a
// clock the test advances, enabling and owners, synthesized mouse and keyboard input, painting,
// drag and drop, monitors, clipboard and dialog hooks. Each test makes windows through Recorder,
// whose log and counters the checks read after the queue is pumped. Its answer callback lets a
// test act from inside a message handler. Worker threads post or send while the test thread runs
// the loop, so any test that sends across threads keeps that thread pumping until the worker's
// result arrives. RunLoopUntil, AwaitOtherThread, PendingSends and SendFlood support the fairness
// tests, which check that a steady stream of sends or posts still lets posted messages, due timers
// and painting through.
class WindowTest : public wintest::HeadlessTest {};

TEST_F(WindowTest, HandlesAreNeverReusedAndDieAfterDestroy) {
  HWND a = Recorder::Create(L"a");
  ASSERT_TRUE(IsWindow(a));
  Recorder* rec = Recorder::Of(a);
  // The first DestroyWindow succeeds and delivers WM_DESTROY and WM_NCDESTROY once each; a second
  // call on the dead handle fails without sending them again.
  EXPECT_TRUE(DestroyWindow(a));
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(DestroyWindow(a));
  EXPECT_EQ(rec->Count(WM_DESTROY), 1);
  EXPECT_EQ(rec->Count(WM_NCDESTROY), 1);
  // A window made after the destroy gets a new handle, so the old value stays invalid instead of
  // naming the new window.
  HWND b = Recorder::Create(L"b");
  EXPECT_NE(a, b);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
  EXPECT_FALSE(IsWindow(nullptr));
}

TEST_F(WindowTest, PostToDeadOrNullHandleFails) {
  HWND a = Recorder::Create(L"a");
  DestroyWindow(a);
  // A post fails for a destroyed handle, for null, for the desktop window and for a value that was
  // never a window; a send to the dead handle returns 0.
  EXPECT_FALSE(PostMessageW(a, WM_USER + 1, 0, 0));
  EXPECT_FALSE(PostMessageW(nullptr, WM_USER + 1, 0, 0));
  EXPECT_FALSE(PostMessageW(GetDesktopWindow(), WM_USER + 1, 0, 0));
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x7777777), WM_USER + 1, 0, 0));
  EXPECT_EQ(SendMessageW(a, WM_USER + 1, 0, 0), 0);
}

TEST_F(WindowTest, PostedMessagesArriveInOrderFromManyThreads) {
  HWND a = Recorder::Create(L"a");
  std::vector<std::thread> workers;
  // Four threads each post 100 messages, with the thread index in wParam and a sequence number in
  // lParam; the queue may interleave threads but must keep each thread's order.
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([a, t] {
      for (int i = 0; i < 100; ++i) PostMessageW(a, WM_USER + 7, static_cast<WPARAM>(t), i);
    });
  for (auto& w : workers) w.join();
  wintest::Pump();
  Recorder* rec = Recorder::Of(a);
  // Every entry of last starts at -1, so a sender's first message must carry 0 and each later one
  // the previous number plus one; 4 senders × 100 posts give the 400 counted below.
  int last[4] = {-1, -1, -1, -1};
  int seen = 0;
  for (auto& m : rec->log) {
    if (m.message != WM_USER + 7) continue;
    EXPECT_EQ(m.lParam, last[m.wParam] + 1);  // FIFO per sender
    last[m.wParam] = static_cast<int>(m.lParam);
    ++seen;
  }
  EXPECT_EQ(seen, 400);
}

TEST_F(WindowTest, CrossThreadSendReturnsTheHandlersResult) {
  HWND a = Recorder::Create(L"a");
  // The answer maps message 1227 to 1000 plus wParam, so the worker's send with 5 expects 1005 and
  // the direct send with 7 expects 1007.
  Recorder::Of(a)->answer = [](UINT msg, WPARAM w, LPARAM) -> LRESULT { return msg == 1227 ? 1000 + w : 0; };
  std::atomic<LRESULT> got{-1};
  std::thread worker([&] { got = SendMessageW(a, 1227, 5, 0); });
  // The UI thread serves the send from its loop.
  while (got == -1) {
    MSG m;
    // The worker's SendMessageW blocks until this thread takes its send through PeekMessageW, so
    // the loop must keep pumping; got stays -1 until the answer is stored.
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  EXPECT_EQ(got, 1005);
  // On the UI thread the call is direct.
  EXPECT_EQ(SendMessageW(a, 1227, 7, 0), 1007);
}

TEST_F(WindowTest, SendsAreServedBeforePostedMessages) {
  HWND a = Recorder::Create(L"a");
  PostMessageW(a, WM_USER + 1, 0, 0);
  std::thread worker([&] { SendMessageW(a, WM_USER + 2, 0, 0); });
  // The post is queued first and the send is awaited, so both are waiting when the single
  // PeekMessageW runs; the sent message must still reach the log before the posted one.
  wintest::WaitForPendingSends(1);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageW(&m);
  worker.join();
  auto& log = Recorder::Of(a)->log;
  const auto sent = std::find_if(log.begin(), log.end(), [](auto& x) { return x.message == WM_USER + 2; });
  const auto posted = std::find_if(log.begin(), log.end(), [](auto& x) { return x.message == WM_USER + 1; });
  ASSERT_NE(sent, log.end());
  ASSERT_NE(posted, log.end());
  EXPECT_LT(sent, posted);
}

TEST_F(WindowTest, SendToAWindowDestroyedWhileTheSenderWaitsReturnsZero) {
  HWND a = Recorder::Create(L"a");
  Recorder* rec = Recorder::Of(a);
  rec->answer = [](UINT, WPARAM, LPARAM) -> LRESULT { return 42; };
  std::atomic<LRESULT> got{-1};
  std::thread worker([&] { got = SendMessageW(a, 1227, 0, 0); });
  wintest::WaitForPendingSends(1);
  // Destroying the window while the worker's send is still queued ends that send with 0 without
  // calling the handler, so its answer 42 is never returned and 1227 never reaches the log.
  DestroyWindow(a);
  worker.join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(rec->Count(1227), 0);
}

TEST_F(WindowTest, PendingSendsCompleteWhenTheLoopEnds) {
  HWND a = Recorder::Create(L"a");
  std::atomic<LRESULT> got{-1};
  PostQuitMessage(3);
  MSG m;
  // The quit is taken before the worker sends: its send must not hang.
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  // The exit code given to PostQuitMessage comes back in the quit message's wParam.
  EXPECT_EQ(m.wParam, 3u);
  std::thread worker([&] { got = SendMessageW(a, 1227, 0, 0); });
  worker.join();
  // The worker's send returns 0 instead of a handler's result.
  EXPECT_EQ(got, 0);
}

TEST_F(WindowTest, NestedLoopsServeOtherWindowsAndEndOnTheirCondition) {
  HWND owner = Recorder::Create(L"owner");
  HWND dlg = Recorder::Create(L"dialog", owner);
  HWND other = Recorder::Create(L"other");
  bool ended = false;
  int depthSeen = 0;
  // other's handler runs inside the modal loop for dlg, so the depth it records is 1; once
  // RunModalLoop returns the depth is back to 0.
  Recorder::Of(other)->answer = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == 1335) {
      depthSeen = win32::ModalDepth();
      ended = true;
    }
    return 0;
  };
  std::thread worker([&] { PostMessageW(other, 1335, 0, 0); });
  // The modal loop also dispatches posts for windows other than dlg, here the worker's post to
  // other, and returns true because its condition ended it.
  EXPECT_TRUE(win32::RunModalLoop(dlg, [&] { return ended; }));
  worker.join();
  EXPECT_EQ(depthSeen, 1);
  EXPECT_EQ(win32::ModalDepth(), 0);
}

TEST_F(WindowTest, QuitInANestedLoopLeavesBothLoops) {
  HWND main = Recorder::Create(L"main");
  HWND dlg = Recorder::Create(L"dialog", main);
  bool innerReturned = false;
  bool innerResult = true;
  // main's handler opens a nested loop on dlg whose condition is never true, so only the quit
  // posted by dlg's handler can end it.
  Recorder::Of(main)->answer = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER + 1) {
      PostMessageW(dlg, WM_USER + 2, 0, 0);
      innerResult = win32::RunModalLoop(dlg, [] { return false; });
      innerReturned = true;
    }
    return 0;
  };
  Recorder::Of(dlg)->answer = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER + 2) PostQuitMessage(9);
    return 0;
  };
  PostMessageW(main, WM_USER + 1, 0, 0);
  // The nested loop returns false on the quit, and the outer loop still sees the quit and returns
  // its code 9, so one quit taken in a nested loop ends both loops.
  EXPECT_EQ(win32::RunMessageLoop(), 9);
  EXPECT_TRUE(innerReturned);
  EXPECT_FALSE(innerResult);
}

TEST_F(WindowTest, ModalLoopEndsWhenItsWindowIsDestroyed) {
  HWND dlg = Recorder::Create(L"dialog");
  PostMessageW(dlg, WM_CLOSE, 0, 0);  // DefWindowProc destroys it
  // With its window gone the modal loop returns false, as on a quit, not true as when its
  // condition is met.
  EXPECT_FALSE(win32::RunModalLoop(dlg, [] { return false; }));
  EXPECT_FALSE(IsWindow(dlg));
}

TEST_F(WindowTest, LateTimersCoalesceIntoOneMessage) {
  HWND a = Recorder::Create(L"a");
  Recorder* rec = Recorder::Of(a);
  // Timer 38 has a 100 ms period on the headless clock, which moves only through AdvanceClock, so
  // nothing is due before the first advance.
  SetTimer(a, 38, 100, nullptr);
  wintest::Pump();
  EXPECT_EQ(rec->Count(WM_TIMER), 0);
  win32::headless::AdvanceClock(550);  // five periods late
  wintest::Pump();
  // Five missed periods still yield a single WM_TIMER; 100 ms more yields one more, and after
  // KillTimer even 1000 ms adds none.
  EXPECT_EQ(rec->Count(WM_TIMER), 1);
  win32::headless::AdvanceClock(100);
  wintest::Pump();
  EXPECT_EQ(rec->Count(WM_TIMER), 2);
  KillTimer(a, 38);
  win32::headless::AdvanceClock(1000);
  wintest::Pump();
  EXPECT_EQ(rec->Count(WM_TIMER), 2);
}

TEST_F(WindowTest, TimersWaitForPostedMessages) {
  HWND a = Recorder::Create(L"a");
  SetTimer(a, 1, 100, nullptr);
  // The timer is already due before the two posts are queued, yet both posts are handled first,
  // since a due timer yields to queued posts.
  win32::headless::AdvanceClock(200);
  PostMessageW(a, WM_USER + 3, 0, 0);
  PostMessageW(a, WM_USER + 4, 0, 0);
  wintest::Pump();
  std::vector<UINT> order;
  for (auto& m : Recorder::Of(a)->log)
    if (m.message == WM_TIMER || m.message >= WM_USER) order.push_back(m.message);
  // order keeps only the timer and the WM_USER messages, dropping whatever else the Recorder
  // logged.
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 3, WM_USER + 4, WM_TIMER}));
}

// The two ways a loop runs: the outer loop and a nested one (dialogs, menus, message boxes).
enum class LoopKind { Outer, Modal };

// Runs one kind of loop until done is true. The modal branch passes no window, so only its
// condition or a quit ends it. The outer branch checks done before each blocking GetMessageW,
// which also stops on WM_QUIT, so a condition set by another thread is seen only after some
// message wakes the loop.
void RunLoopUntil(LoopKind kind, const std::function<bool()>& done) {
  if (kind == LoopKind::Modal) {
    win32::RunModalLoop(nullptr, done);
    return;
  }
  MSG m;
  while (!done() && GetMessageW(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Waits on the window thread for another thread's step; five minutes are room for a slow,
// busy machine, and a passing run ends the wait as soon as the step is taken.
void AwaitOtherThread(const std::function<bool()>& ready) {
  // Returns when ready is true or the time is up, without failing either way; polling every 50 µs
  // keeps each handler's wait short once the other thread acts.
  const auto end = std::chrono::steady_clock::now() + 300s;
  while (!ready() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50us);
}

// Counts the sends queued in the window state and not yet taken, read under the state's mutex so a
// sender cannot change the queue during the read.
std::size_t PendingSends() {
  auto& s = win32::detail::S();
  std::lock_guard lock(s.mutex);
  return s.sent.size();
}

// Threads that send without pause, each by one of the three cross-thread calls. The send
// queue never drains while they run: a send is answered only once every other sender has
// queued its next one.
struct SendFlood {
  // With four senders, t % 3 gives SendMessageW to senders 0 and 3, SendMessageTimeoutW to sender
  // 1 and RunOnUiThread to sender 2.
  static constexpr int kSenders = 4;
  static constexpr int kEach = 200;
  static constexpr UINT kMessage = WM_USER + 60;

  // answered has one slot per send, kSenders × kEach = 800, indexed sender × 200 + i; each slot
  // must end at exactly 1.
  explicit SendFlood(HWND target) : target(target), answered(kSenders * kEach, 0) {}

  // i stays below 200, so sender × 100000 + i + 7 differs for every send; sender 2 with i = 5
  // gives 200012, and a call that returns another send's answer counts as wrong.
  static LRESULT AnswerFor(WPARAM sender, LPARAM i) { return static_cast<LRESULT>(sender * 100000 + i + 7); }

  // On the window thread, for a send and for a task alike.
  LRESULT Serve(WPARAM sender, LPARAM i) {
    ++answered[sender * kEach + static_cast<std::size_t>(i)];
    ++served;
    // The send being served is already off the queue, so the wait lasts until the other running
    // senders have each queued their next one: with four running, three queued plus this one
    // suffice. As senders finish, running falls and the wait asks for fewer.
    AwaitOtherThread([&] { return PendingSends() + 1 >= static_cast<std::size_t>(running.load()); });
    return AnswerFor(sender, i);
  }

  void Start() {
    for (int t = 0; t < kSenders; ++t)
      threads.emplace_back([this, t] {
        const WPARAM sender = static_cast<WPARAM>(t);
        for (LPARAM i = 0; i < kEach; ++i) {
          // got starts at -1, which no answer equals, so a failed or timed-out call counts as
          // wrong.
          LRESULT got = -1;
          switch (t % 3) {
            case 0: got = SendMessageW(target, kMessage, sender, i); break;
            case 1: {
              DWORD_PTR result = 0;
              // The 300000 ms timeout leaves room for a slow machine; only on success is the
              // result copied into got.
              if (SendMessageTimeoutW(target, kMessage, sender, i, SMTO_NORMAL, 300000, &result))
                got = static_cast<LRESULT>(result);
              break;
            }
            // RunOnUiThread runs Serve directly on the window thread, bypassing the Recorder's
            // handler, and returns its result to this sender.
            default: got = win32::detail::RunOnUiThread(target, [this, sender, i] { return Serve(sender, i); });
          }
          if (got != AnswerFor(sender, i)) ++wrong;
        }
        // running drops before the wake-up post, so the loop woken by that post sees the new
        // count.
        --running;
        PostMessageW(target, WM_NULL, 0, 0);  // wakes the loop for the last check
      });
  }
  void Join() {
    for (auto& t : threads) t.join();
  }

  HWND target;
  std::vector<int> answered;  // window thread only
  long served = 0;            // window thread only
  // running starts at kSenders and each thread lowers it once when its sends are done; the test's
  // final loop runs until it reaches 0.
  std::atomic<int> running{kSenders};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
};

TEST_F(WindowTest, SendsWithoutPauseLeavePostedMessagesAndDueTimersTheirTurn) {
  constexpr long kPassSends = 2 * SendFlood::kSenders;  // a slice: those queued, then those after native events
  constexpr int kPosts = 20;                             // as a burst of input
  for (LoopKind kind : {LoopKind::Outer, LoopKind::Modal}) {
    SCOPED_TRACE(kind == LoopKind::Outer ? "outer loop" : "modal loop");
    HWND a = Recorder::Create(L"a");
    SendFlood flood(a);
    int postsTaken = 0;
    // -1 marks a moment not yet seen; the answer records the served count and running senders when
    // the twentieth post and the first WM_TIMER arrive.
    long servedAtLastPost = -1, servedAtTimer = -1;
    int runningAtLastPost = 0, runningAtTimer = 0;
    Recorder::Of(a)->answer = [&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      // Sends of kMessage go to Serve, which blocks until the other senders have queued again, so
      // the send queue stays non-empty through the whole first loop.
      if (msg == SendFlood::kMessage) return flood.Serve(w, l);
      if (msg == WM_USER + 3 && ++postsTaken == kPosts) {
        servedAtLastPost = flood.served;
        runningAtLastPost = flood.running;
      }
      if (msg == WM_TIMER && servedAtTimer < 0) {
        servedAtTimer = flood.served;
        runningAtTimer = flood.running;
      }
      return 0;
    };
    SetTimer(a, 5, 100, nullptr);
    flood.Start();
    // The timer is made due and the posts are queued only after all four senders have a send
    // waiting, so posts and timer compete with a full send queue.
    wintest::WaitForPendingSends(SendFlood::kSenders);
    win32::headless::AdvanceClock(100);
    for (int i = 0; i < kPosts; ++i) PostMessageW(a, WM_USER + 3, 0, i);
    // The first loop, outer or modal, ends once the last post and the first timer are handled; the
    // outer loop after it serves the remaining sends until every sender has finished.
    RunLoopUntil(kind, [&] { return servedAtLastPost >= 0 && servedAtTimer >= 0; });
    RunLoopUntil(LoopKind::Outer, [&] { return flood.running == 0; });
    flood.Join();

    // Every post and the timer came after one slice of sends, while every sender was still
    // sending.
    EXPECT_GE(servedAtLastPost, 0);
    // kPassSends is 8, so the posts and the timer must come within two sends per sender, and while
    // all four senders were still running.
    EXPECT_LE(servedAtLastPost, kPassSends);
    EXPECT_GE(servedAtTimer, 0);
    EXPECT_LE(servedAtTimer, kPassSends);
    EXPECT_EQ(runningAtLastPost, SendFlood::kSenders);
    EXPECT_EQ(runningAtTimer, SendFlood::kSenders);
    // Each send was answered once, with its own answer.
    EXPECT_EQ(flood.wrong, 0);
    EXPECT_EQ(flood.served, SendFlood::kSenders * SendFlood::kEach);
    // Every one of the 800 slots must hold 1, so no send was served twice or skipped.
    EXPECT_EQ(std::count(flood.answered.begin(), flood.answered.end(), 1),
              static_cast<long>(flood.answered.size()));
    DestroyWindow(a);
  }
}

// Posts queued before a slice of sends are taken before the next slice, but only by a look
// that takes them: a wait that peeks without removing, or peeks for another window only,
// still answers its workers (the document page waits so for its missions).
TEST_F(WindowTest, AWaitThatLeavesPostsQueuedStillServesSends) {
  HWND a = Recorder::Create(L"a");
  HWND b = Recorder::Create(L"b");
  Recorder::Of(b)->answer = [](UINT msg, WPARAM, LPARAM) -> LRESULT { return msg == 1227 ? 42 : 0; };
  // Each Look is one way of waiting: a PeekMessageW that leaves messages queued, and one that
  // removes only b's messages while a's post stays.
  struct Look {
    const char* name;
    HWND filter;
    UINT flags;
  };
  for (const Look& look : {Look{"peek without removing", nullptr, PM_NOREMOVE}, Look{"peek for b", b, PM_REMOVE}}) {
    SCOPED_TRACE(look.name);
    PostMessageW(a, WM_USER + 3, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));  // a slice ends with the post queued
    std::atomic<LRESULT> got{-1};
    std::thread worker([&] { got = SendMessageW(b, 1227, 0, 0); });
    const auto end = std::chrono::steady_clock::now() + 300s;
    // The wait only peeks and never dispatches, yet the worker's send to b must be answered within
    // it, with the 42 from b's handler.
    while (got == -1 && std::chrono::steady_clock::now() < end) {
      PeekMessageW(&m, look.filter, 0, 0, look.flags);
      std::this_thread::sleep_for(1ms);
    }
    worker.join();
    EXPECT_EQ(got, 42);
    // Pumping takes the post to a that stayed queued, so the next look starts from an empty queue.
    wintest::Pump();
  }
}

TEST_F(WindowTest, PostsWithoutPauseLeavePaintingAndDueTimersTheirTurn) {
  // At most two posts wait at any time, and one always does until the poster ends.
  constexpr int kPosts = 200;
  // kBacklog is 2: the paint and the timer may follow at most the two posts that were waiting.
  constexpr int kBacklog = 2;
  for (LoopKind kind : {LoopKind::Outer, LoopKind::Modal}) {
    SCOPED_TRACE(kind == LoopKind::Outer ? "outer loop" : "modal loop");
    HWND a = Recorder::Create(L"a", nullptr, RECT{0, 0, 32, 32});
    // Showing and pumping first handles the paint from showing, which paintsBefore counts, so only
    // the later invalidation is checked.
    ShowWindow(a, SW_SHOW);
    wintest::Pump();
    std::atomic<int> handled{0}, postedCount{0};
    std::atomic<bool> posterDone{false};
    int handledAtPaint = -1, handledAtTimer = -1;
    Recorder* rec = Recorder::Of(a);
    const int paintsBefore = rec->Count(WM_PAINT);
    rec->answer = [&](UINT msg, WPARAM w, LPARAM) -> LRESULT {
      if (msg == WM_USER + 5) {
        // handled becomes w + 1 when post w is taken, and the handler then holds until post w + 1
        // has been posted, so one post keeps waiting until the poster ends.
        handled = static_cast<int>(w) + 1;
        AwaitOtherThread([&] { return postedCount > static_cast<int>(w) + 1 || posterDone; });
      }
      if (msg == WM_TIMER && handledAtTimer < 0) handledAtTimer = handled;
      return 0;
    };
    SetTimer(a, 6, 100, nullptr);
    win32::headless::AdvanceClock(100);
    InvalidateRect(a, nullptr, FALSE);
    std::thread poster([&] {
      for (int i = 0; i < kPosts; ++i) {
        while (handled < i - 1) std::this_thread::sleep_for(50us);
        PostMessageW(a, WM_USER + 5, static_cast<WPARAM>(i), 0);
        ++postedCount;
      }
      posterDone = true;
      // The wake-up post lets an outer loop blocked in GetMessageW see the final handled count.
      PostMessageW(a, WM_NULL, 0, 0);
    });
    while (postedCount == 0) std::this_thread::sleep_for(50us);
    RunLoopUntil(kind, [&] {
      // The loop's condition runs between messages, so handledAtPaint is the number of posts taken
      // before the first new WM_PAINT.
      if (handledAtPaint < 0 && rec->Count(WM_PAINT) > paintsBefore) handledAtPaint = handled;
      return handledAtPaint >= 0 && handledAtTimer >= 0;
    });
    RunLoopUntil(LoopKind::Outer, [&] { return handled == kPosts; });
    poster.join();

    // Only the posts that waited when the loop saw the paint and the timer went before them.
    EXPECT_GE(handledAtPaint, 0);
    EXPECT_LE(handledAtPaint, kBacklog);
    EXPECT_GE(handledAtTimer, 0);
    EXPECT_LE(handledAtTimer, kBacklog);
    DestroyWindow(a);
  }
}

TEST_F(WindowTest, ControlTimersNeverMeetWindowTimers) {
  HWND a = Recorder::Create(L"a");
  const UINT_PTR control38 = win32::MakeControlTimerId(5, 38);
  // Control timer 38 of control 5 gets an id distinct from window timer 38, and the id splits back
  // into its control and its local id.
  EXPECT_NE(control38, 38u);
  EXPECT_TRUE(win32::IsControlTimerId(control38));
  EXPECT_FALSE(win32::IsControlTimerId(38));
  EXPECT_FALSE(win32::IsControlTimerId(2022072717));
  EXPECT_EQ(win32::ControlTimerControl(control38), 5u);
  EXPECT_EQ(win32::ControlTimerLocalId(control38), 38u);
  SetTimer(a, 38, 1000, nullptr);
  SetTimer(a, control38, 100, nullptr);
  SetTimer(a, 2022072717, 5000, nullptr);
  // After 100 ms only the control timer is due; it is then killed, and 5000 ms more makes 38 and
  // 2022072717 due once each, giving the three ids in that order.
  win32::headless::AdvanceClock(100);
  wintest::Pump();
  KillTimer(a, control38);
  win32::headless::AdvanceClock(5000);
  wintest::Pump();
  std::vector<WPARAM> ids;
  for (auto& m : Recorder::Of(a)->log)
    if (m.message == WM_TIMER) ids.push_back(m.wParam);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], control38);
  EXPECT_EQ(ids[1], 38u);
  EXPECT_EQ(ids[2], 2022072717u);
}

TEST_F(WindowTest, DisabledWindowsDropInputAndCloseRequests) {
  HWND owner = Recorder::Create(L"owner");
  HWND dlg = Recorder::Create(L"dialog", owner);
  ShowWindow(owner, SW_SHOW);
  ShowWindow(dlg, SW_SHOW);
  Recorder* rec = Recorder::Of(owner);
  // EnableWindow returns whether the window was disabled before, FALSE here and TRUE at
  // re-enabling; disabling sends WM_ENABLE with wParam FALSE.
  EXPECT_FALSE(EnableWindow(owner, FALSE));  // it was enabled
  EXPECT_EQ(rec->Last(WM_ENABLE).wParam, static_cast<WPARAM>(FALSE));
  bool done = false;
  Recorder::Of(dlg)->answer = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER + 9) done = true;
    return 0;
  };
  SetForegroundWindow(owner);
  // The click, the key and the close request reach a disabled owner and are all dropped while the
  // modal loop for dlg runs; the post to dlg ends that loop.
  win32::headless::Click(owner, 10, 10);
  win32::headless::Key(owner, 'A');
  win32::headless::CloseRequest(owner);
  PostMessageW(dlg, WM_USER + 9, 0, 0);
  win32::RunModalLoop(dlg, [&] { return done; });
  EXPECT_EQ(rec->Count(WM_LBUTTONDOWN), 0);
  EXPECT_EQ(rec->Count(WM_KEYDOWN), 0);
  EXPECT_EQ(rec->Count(WM_CHAR), 0);
  EXPECT_EQ(rec->Count(WM_CLOSE), 0);
  EXPECT_TRUE(IsWindow(owner));
  EXPECT_TRUE(EnableWindow(owner, TRUE));  // it was disabled
  // Once enabled again, the same click reaches the owner as one press and one release.
  win32::headless::Click(owner, 10, 10);
  wintest::Pump();
  EXPECT_EQ(rec->Count(WM_LBUTTONDOWN), 1);
  EXPECT_EQ(rec->Count(WM_LBUTTONUP), 1);
}

TEST_F(WindowTest, InputToADisabledWindowRaisesTheTopModalWindow) {
  HWND owner = Recorder::Create(L"owner");
  HWND dlg = Recorder::Create(L"dialog", owner);
  ShowWindow(owner, SW_SHOW);
  ShowWindow(dlg, SW_SHOW);
  EnableWindow(owner, FALSE);
  HWND activeAfterClick = nullptr;
  Recorder::Of(dlg)->answer = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER + 1) {
      // Inside dlg's handler the disabled owner is made foreground and clicked; the click brings
      // dlg, the modal window over it, to the foreground, and the quit then ends the modal loop.
      SetForegroundWindow(owner);
      win32::headless::Click(owner, 5, 5);
      activeAfterClick = GetForegroundWindow();
      PostQuitMessage(0);
    }
    return 0;
  };
  PostMessageW(dlg, WM_USER + 1, 0, 0);
  win32::RunModalLoop(dlg, [] { return false; });
  wintest::DrainQuit();
  EXPECT_EQ(activeAfterClick, dlg);
}

TEST_F(WindowTest, OwnedWindowsDieFirstWithTheirOwner) {
  HWND owner = Recorder::Create(L"owner");
  HWND owned = Recorder::Create(L"owned", owner);
  HWND grandchild = Recorder::Create(L"grand", owned);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
  std::vector<std::wstring> order;
  // destroyLog collects the names of destroyed windows in order; it is reset to nullptr right
  // after so nothing writes to order once it leaves scope.
  wintest::Recorder::destroyLog = &order;
  DestroyWindow(owner);
  wintest::Recorder::destroyLog = nullptr;
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_FALSE(IsWindow(grandchild));
  // Destruction runs deepest first: the window owned by owned, then owned, then the owner.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"grand", L"owned", L"owner"}));
}

TEST_F(WindowTest, OwnedWindowsAreCentredOverTheirOwner) {
  HWND owner = Recorder::Create(L"owner", nullptr, RECT{100, 100, 900, 700});
  // CW_USEDEFAULT centres the owned popup over its owner: the owner spans 100–900 by 100–700 with
  // centre (500, 400), so a 200 × 100 window gets left 400, top 350, right 600, bottom 450.
  HWND owned = CreateWindowExW(0, wintest::kClass, L"owned", WS_POPUP, CW_USEDEFAULT, 0, 200, 100, owner, nullptr,
                               nullptr, nullptr);
  RECT r;
  GetWindowRect(owned, &r);
  EXPECT_EQ(r, (RECT{400, 350, 600, 450}));
}

TEST_F(WindowTest, MouseAndKeyboardInputFollowWindowsRules) {
  HWND a = Recorder::Create(L"a");
  ShowWindow(a, SW_SHOW);
  Recorder* rec = Recorder::Of(a);
  win32::headless::Click(a, 10, 20);
  win32::headless::Click(a, 11, 20);  // second press within time and distance
  win32::headless::AdvanceClock(1000);
  win32::headless::Click(a, 11, 20);  // too late: a plain click again
  win32::headless::MouseWheel(a, 10, 20, -120);
  win32::headless::KeyDown(a, VK_SHIFT);
  win32::headless::Key(a, 'A');
  win32::headless::KeyUp(a, VK_SHIFT);
  win32::headless::TypeText(a, L"压缩");
  wintest::Pump();
  std::vector<UINT> mouse;
  for (auto& m : rec->log)
    if (m.message >= WM_LBUTTONDOWN && m.message <= WM_LBUTTONDBLCLK) mouse.push_back(m.message);
  // The second press, one pixel away and in time, arrives as WM_LBUTTONDBLCLK; the third, 1000 ms
  // later, is a plain WM_LBUTTONDOWN again.
  EXPECT_EQ(mouse, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_LBUTTONDOWN,
                                      WM_LBUTTONUP}));
  const MSG down = rec->First(WM_LBUTTONDOWN);
  EXPECT_EQ(GET_X_LPARAM(down.lParam), 10);
  EXPECT_EQ(GET_Y_LPARAM(down.lParam), 20);
  EXPECT_EQ(down.wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(rec->First(WM_MOUSEWHEEL).wParam), -120);
  std::wstring chars;
  for (auto& m : rec->log)
    if (m.message == WM_CHAR) chars.push_back(static_cast<wchar_t>(m.wParam));
  // Characters from Key and from TypeText arrive as WM_CHAR in typing order; TypeText adds no
  // WM_KEYDOWN.
  EXPECT_EQ(chars, L"A压缩");
  EXPECT_EQ(rec->Count(WM_KEYDOWN), 2);  // shift and A
  // GetKeyState is negative while a key is down, so a value of at least 0 shows KeyUp released
  // shift.
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

TEST_F(WindowTest, LeaveTrackingPostsOneMouseLeave) {
  HWND a = Recorder::Create(L"a");
  ShowWindow(a, SW_SHOW);
  win32::headless::MouseMove(a, 3, 3);
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE;
  tme.hwndTrack = a;
  // TrackMouseEvent with TME_LEAVE arms one WM_MOUSELEAVE; the second leave finds tracking already
  // spent and adds nothing.
  TrackMouseEvent(&tme);
  win32::headless::MouseLeave(a);
  win32::headless::MouseLeave(a);
  wintest::Pump();
  EXPECT_EQ(Recorder::Of(a)->Count(WM_MOUSELEAVE), 1);
}

TEST_F(WindowTest, KeysHeldWhenTheFocusLeavesAreReleased) {
  HWND a = Recorder::Create(L"a");
  ShowWindow(a, SW_SHOW);
  win32::headless::KeyDown(a, VK_MENU);
  EXPECT_LT(GetKeyState(VK_MENU), 0);
  win32::detail::OnFocus(a, false);  // Alt+Tab: the release goes to another program
  EXPECT_GE(GetKeyState(VK_MENU), 0);
  // A press on a window that takes the focus may come before the other loses it.
  win32::headless::MouseDown(a, win32::headless::Button::Left, 1, 1);
  win32::detail::OnFocus(a, true);
  win32::detail::OnFocus(a, false);
  // The release still reaches the window that had the press, although the focus was lost and
  // regained between them.
  win32::headless::MouseUp(a, win32::headless::Button::Left, 1, 1);
  win32::detail::OnFocus(a, true);
  win32::headless::Key(a, 'B');
  wintest::Pump();
  EXPECT_EQ(Recorder::Of(a)->Count(WM_KEYDOWN), 1);  // a plain key again, not WM_SYSKEYDOWN
  EXPECT_EQ(Recorder::Of(a)->Count(WM_LBUTTONUP), 1);
}

// A key goes up wherever its release is delivered: a box closed by the key's own press gets
// the release after it is gone, and the key must not stay down for the windows made later
// (a box that reads Escape down would take it for a new stroke).
TEST_F(WindowTest, AKeyReleasedAfterItsWindowIsGoneIsUp) {
  HWND owner = Recorder::Create(L"owner");
  ShowWindow(owner, SW_SHOW);
  HWND box = Recorder::Create(L"box", owner);
  ShowWindow(box, SW_SHOW);
  // Escape goes down on the box, the box is destroyed, and the release is aimed at the dead
  // handle; the key state must still go up.
  win32::headless::KeyDown(box, VK_ESCAPE);
  EXPECT_LT(GetKeyState(VK_ESCAPE), 0);
  DestroyWindow(box);
  win32::headless::KeyUp(box, VK_ESCAPE);
  EXPECT_GE(GetKeyState(VK_ESCAPE), 0) << "Escape stays down";

  // A box made afterwards sees Escape up, and its next press as a first press, not a repeat.
  HWND next = Recorder::Create(L"next", owner);
  ShowWindow(next, SW_SHOW);
  EXPECT_GE(GetKeyState(VK_ESCAPE), 0);
  win32::headless::KeyDown(next, VK_ESCAPE);
  wintest::Pump();
  const MSG press = Recorder::Of(next)->First(WM_KEYDOWN);
  EXPECT_EQ(press.wParam, static_cast<WPARAM>(VK_ESCAPE));
  // Bit 30 of a key message's lParam holds the key's previous state, so 0 marks a first press.
  EXPECT_EQ(press.lParam & (1L << 30), 0) << "the press came as a repeat of a key held down";
  win32::headless::KeyUp(next, VK_ESCAPE);
  EXPECT_GE(GetKeyState(VK_ESCAPE), 0);
}

// A press and its release are one click on one window. The window is disabled (a modal box),
// hidden or covered by a modal loop between them: it gets WM_CANCELMODE, loses the capture and
// gets no release. The release comes through another window, so a capture still held would
// carry it back; uninterrupted, it does.
TEST_F(WindowTest, APressCancelledBeforeItsReleaseGivesNoClick) {
  struct Case {
    const char* name;
    bool pressRead;  // the press was taken from the queue before the interruption
    std::function<void(HWND, const std::function<void()>&)> releaseAfter;
    // clicks tells whether the window should still receive its WM_LBUTTONUP.
    bool clicks;
  };
  // The release comes while the window is off, which it is no longer afterwards.
  const auto releaseWhile = [](void (*off)(HWND), void (*on)(HWND)) {
    // Builds a releaseAfter that turns the window off, releases, pumps so the release is handled
    // while the window is off, and turns it back on.
    return [=](HWND a, const std::function<void()>& release) {
      off(a);
      release();
      wintest::Pump();
      on(a);
    };
  };
  const auto disable = [](HWND a) { EnableWindow(a, FALSE); };
  const auto enable = [](HWND a) { EnableWindow(a, TRUE); };
  // The first case is the full click; in each other case the window gets WM_CANCELMODE and no
  // WM_LBUTTONUP, even when it is re-enabled before the release. In the last case the press is
  // still queued when the window is disabled and is never delivered.
  const std::vector<Case> cases = {
      {"nothing between", true, [](HWND, const std::function<void()>& release) { release(); }, true},
      {"disabled", true, releaseWhile(disable, enable), false},
      {"disabled and enabled again", true,
       [](HWND a, const std::function<void()>& release) {
         EnableWindow(a, FALSE);
         EnableWindow(a, TRUE);
         release();
       },
       false},
      {"hidden", true, releaseWhile([](HWND a) { ShowWindow(a, SW_HIDE); }, [](HWND a) { ShowWindow(a, SW_SHOW); }),
       false},
      {"a modal loop", true,
       [](HWND, const std::function<void()>& release) {
         bool released = false;
         // The condition releases on its first check and ends the loop on its second, so the
         // release happens while the modal loop runs.
         win32::RunModalLoop(nullptr, [&] {
           if (released) return true;
           release();
           released = true;
           return false;
         });
       },
       false},
      {"disabled before the press was read", false, releaseWhile(disable, enable), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND a = Recorder::Create(L"a");
    // b lies apart from a at 300–500 and is never shown; the release is aimed at b, so only a
    // capture still held by a could bring it back to a.
    HWND b = Recorder::Create(L"b", nullptr, RECT{300, 0, 500, 100});
    ShowWindow(a, SW_SHOW);
    Recorder* rec = Recorder::Of(a);
    // The handler captures on the press and releases the capture on the release, as a control
    // tracking a click would.
    rec->answer = [a](UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_LBUTTONDOWN) SetCapture(a);
      if (msg == WM_LBUTTONUP) ReleaseCapture();
      return 0;
    };
    win32::headless::MouseDown(a, win32::headless::Button::Left, 10, 10);
    if (c.pressRead) {
      wintest::Pump();
      ASSERT_EQ(GetCapture(), a);
    }
    c.releaseAfter(a, [b] { win32::headless::MouseUp(b, win32::headless::Button::Left, 10, 10); });
    wintest::Pump();
    EXPECT_EQ(rec->Count(WM_LBUTTONDOWN), c.pressRead ? 1 : 0);
    EXPECT_EQ(rec->Count(WM_LBUTTONUP), c.clicks ? 1 : 0);
    EXPECT_EQ(Recorder::Of(b)->Count(WM_LBUTTONUP), 0);
    // WM_CANCELMODE comes once in exactly the cancelled cases, and no capture is left in any case.
    EXPECT_EQ(rec->Count(WM_CANCELMODE), c.clicks ? 0 : 1);
    EXPECT_EQ(GetCapture(), nullptr);
    // The next click is an ordinary one again.
    win32::headless::AdvanceClock(1000);
    // After 1000 ms the next click is no double click and adds one WM_LBUTTONUP in every case: 2
    // after a full click, 1 otherwise.
    win32::headless::Click(a, 20, 20);
    wintest::Pump();
    EXPECT_EQ(rec->Count(WM_LBUTTONUP), c.clicks ? 2 : 1);
    ReleaseCapture();
    DestroyWindow(a);
    DestroyWindow(b);
  }
}

TEST_F(WindowTest, FocusMovesWithActivation) {
  HWND a = Recorder::Create(L"a");
  HWND b = Recorder::Create(L"b");
  ShowWindow(a, SW_SHOW);
  // Showing a window activates it and gives it the focus; showing b then moves the focus, with
  // WM_KILLFOCUS to a and WM_SETFOCUS to b.
  EXPECT_EQ(GetFocus(), a);
  ShowWindow(b, SW_SHOW);
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(Recorder::Of(a)->Count(WM_KILLFOCUS), 1);
  EXPECT_EQ(Recorder::Of(b)->Count(WM_SETFOCUS), 1);
  EXPECT_EQ(GetForegroundWindow(), b);
}

TEST_F(WindowTest, ShowStatesAndSystemCommands) {
  HWND a = Recorder::Create(L"a", nullptr, RECT{10, 10, 410, 310});
  ShowWindow(a, SW_SHOW);
  Recorder* rec = Recorder::Of(a);
  SendMessageW(a, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_TRUE(IsZoomed(a));
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(r, (RECT{0, 0, 1920, 1040}));  // the work area
  EXPECT_EQ(rec->Last(WM_SIZE).wParam, static_cast<WPARAM>(SIZE_MAXIMIZED));
  SendMessageW(a, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(a));
  SendMessageW(a, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(a));
  EXPECT_TRUE(IsZoomed(a));  // back to where it was before minimising
  // A second SC_RESTORE leaves the maximised state and brings back the rectangle from before
  // maximising, {10, 10, 410, 310}.
  SendMessageW(a, WM_SYSCOMMAND, SC_RESTORE, 0);
  GetWindowRect(a, &r);
  EXPECT_EQ(r, (RECT{10, 10, 410, 310}));
  EXPECT_EQ(rec->Last(WM_SIZE).wParam, static_cast<WPARAM>(SIZE_RESTORED));
  SendMessageW(a, WM_SYSCOMMAND, SC_DRAGMOVE, 0);
  // SC_DRAGMOVE leaves one move-drag request for the backend; taking it clears it, so a second
  // take finds none.
  EXPECT_TRUE(win32::headless::TakeMoveDragRequest(a));
  EXPECT_FALSE(win32::headless::TakeMoveDragRequest(a));
  // The window manager minimises it: WM_SYSCOMMAND first, then the size message.
  win32::headless::Minimize(a);
  EXPECT_TRUE(IsIconic(a));
  EXPECT_EQ(rec->Last(WM_SYSCOMMAND).wParam, static_cast<WPARAM>(SC_MINIMIZE));
  ShowWindow(a, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(a));
}

TEST_F(WindowTest, UserMovesReportMovingAndSizing) {
  HWND a = Recorder::Create(L"a", nullptr, RECT{0, 0, 100, 100});
  Recorder* rec = Recorder::Of(a);
  // The first user change only moves the window, giving WM_MOVING; the second keeps the position
  // and grows it to 200 × 200, giving WM_SIZING and a WM_SIZE whose low word of lParam is 200.
  win32::headless::UserMoveResize(a, RECT{50, 60, 150, 160});
  EXPECT_EQ(rec->Count(WM_MOVING), 1);
  win32::headless::UserMoveResize(a, RECT{50, 60, 250, 260});
  EXPECT_EQ(rec->Count(WM_SIZING), 1);
  EXPECT_EQ(LOWORD(rec->Last(WM_SIZE).lParam), 200);
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(r, (RECT{50, 60, 250, 260}));
  POINT pt{0, 0};
  // ClientToScreen maps client (0, 0) to the window's left-top (50, 60), so the client area starts
  // at the window's corner here.
  ClientToScreen(a, &pt);
  EXPECT_EQ(pt.x, 50);
  EXPECT_EQ(pt.y, 60);
  // A user resize stops at the minimum the window gives in WM_GETMINMAXINFO.
  rec->answer = [](UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg == WM_GETMINMAXINFO) reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{120, 90};
    return 0;
  };
  win32::headless::UserMoveResize(a, RECT{50, 60, 100, 100});
  GetWindowRect(a, &r);
  // A request for 50 × 40 is raised to the minimum 120 × 90 from the left-top (50, 60), giving
  // right 170 and bottom 150.
  EXPECT_EQ(r, (RECT{50, 60, 170, 150}));
}

TEST_F(WindowTest, InvalidationsCoalesceIntoOnePaint) {
  HWND a = Recorder::Create(L"a", nullptr, RECT{0, 0, 64, 48});
  ShowWindow(a, SW_SHOW);
  wintest::Pump();
  Recorder* rec = Recorder::Of(a);
  const int before = rec->Count(WM_PAINT);
  RECT r1{0, 0, 10, 10}, r2{20, 5, 30, 40};
  InvalidateRect(a, &r1, FALSE);
  // Two invalidations before pumping give one WM_PAINT whose rectangle is their union: {0, 0, 10,
  // 10} and {20, 5, 30, 40} join to {0, 0, 30, 40}.
  InvalidateRect(a, &r2, FALSE);
  wintest::Pump();
  EXPECT_EQ(rec->Count(WM_PAINT), before + 1);
  EXPECT_EQ(rec->lastPaint, (RECT{0, 0, 30, 40}));
  const std::string png = (std::filesystem::path(tempDir()) / "w.png").string();
  // The window's surface is written as a PNG in the fixture's temporary directory and read back
  // with cairo.
  ASSERT_TRUE(win32::headless::RenderToPng(a, png));
  auto* surface = cairo_image_surface_create_from_png(png.c_str());
  EXPECT_EQ(cairo_image_surface_get_width(surface), 64);
  // The recorder paints red.
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
  // cairo image data are native 32-bit ARGB words, so masking off alpha leaves pure red as
  // 0x00FF0000.
  EXPECT_EQ(px[0] & 0x00FFFFFF, 0x00FF0000u);
  cairo_surface_destroy(surface);
}

// A drop target that logs each callback and the point it gets, answers with link every time, and
// only counts references without ever deleting itself, so the test reads refs to see what the
// window layer holds.
class CountingTarget final : public IDropTarget {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT DragEnter(IDataObject*, DWORD, POINTL pt, DWORD* effect) override {
    log.push_back("enter");
    points.push_back(pt);
    *effect = DROPEFFECT_LINK;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL pt, DWORD* effect) override {
    log.push_back("over");
    points.push_back(pt);
    *effect = DROPEFFECT_LINK;
    return S_OK;
  }
  HRESULT DragLeave() override {
    log.push_back("leave");
    return S_OK;
  }
  HRESULT Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
    log.push_back("drop");
    points.push_back(pt);
    // As a page's drop target reads it: CF_HDROP, lock, query, finish.
    FORMATETC fmt{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium;
    if (data->GetData(&fmt, &medium) != S_OK) return S_FALSE;
    auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
    // Index 0xFFFFFFFF asks for the number of files, not a name.
    const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
      wchar_t buf[260];
      // Each name is read into a 260-character buffer; a query that returns 0 stops the reading.
      if (!DragQueryFileW(drop, i, buf, 260)) break;
      files.push_back(buf);
    }
    DragFinish(drop);
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);  // after DragFinish: must be harmless
    *effect = DROPEFFECT_LINK;
    return S_OK;
  }
  // refs starts at 1 for the test's own stack object; registration adds one, and destroying the
  // window must give it back.
  int refs = 1;
  std::vector<std::string> log;
  std::vector<POINTL> points;
  std::vector<std::wstring> files;
};

TEST_F(WindowTest, DropTargetsSeeEnterOverDropWithScreenPoints) {
  HWND a = Recorder::Create(L"a", nullptr, RECT{100, 200, 500, 600});
  CountingTarget target;
  EXPECT_EQ(RegisterDragDrop(a, &target), S_OK);
  // A second registration of the same window fails with DRAGDROP_E_ALREADYREGISTERED and takes no
  // reference, so refs is 2, not 3.
  EXPECT_EQ(RegisterDragDrop(a, &target), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_EQ(target.refs, 2);
  // Drag points are given relative to the window and reach the target in screen coordinates:
  // left-top (100, 200) plus (1, 2) gives x 101 for the enter, and plus (3, 4) gives y 204 for the
  // drop.
  win32::headless::DragFiles(a, {L"/tmp/片.jpg", L"/tmp/b c.png"}, {POINT{1, 2}, POINT{3, 4}});
  EXPECT_EQ(target.log, (std::vector<std::string>{"enter", "over", "drop"}));
  ASSERT_EQ(target.points.size(), 3u);
  EXPECT_EQ(target.points[0].x, 101);
  EXPECT_EQ(target.points[2].y, 204);
  EXPECT_EQ(target.files, (std::vector<std::wstring>{L"/tmp/片.jpg", L"/tmp/b c.png"}));
  // With the last argument false the drag ends without a drop, and the target gets DragLeave
  // instead.
  win32::headless::DragFiles(a, {L"/x"}, {POINT{1, 1}}, false);
  EXPECT_EQ(target.log.back(), "leave");
  DestroyWindow(a);
  EXPECT_EQ(target.refs, 1);  // the registration's reference is released with the window
}

TEST_F(WindowTest, DragQueryFileFollowsTheWindowsConventions) {
  // MakeDropFilesBlock builds the HDROP memory that DragQueryFileW reads, here holding two names.
  HGLOBAL block = win32::MakeDropFilesBlock({L"/a/long-name.txt", L"/b"});
  auto drop = static_cast<HDROP>(GlobalLock(block));
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  // With no buffer the result is the name's length without its NUL, 16 for "/a/long-name.txt";
  // room for 5 cuts the copy to 4 characters and a NUL, and index 2, past both names, returns 0.
  EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 16u);
  wchar_t small[5];
  EXPECT_EQ(DragQueryFileW(drop, 0, small, 5), 4u);
  EXPECT_STREQ(small, L"/a/l");
  EXPECT_EQ(DragQueryFileW(drop, 2, small, 5), 0u);
  DragFinish(drop);
  // DragFinish frees the block, after which a count query returns 0.
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 0u);  // freed
}

TEST_F(WindowTest, MonitorsAndDpiComeFromTheBackend) {
  // Each monitor is given as full rectangle, work area and DPI: a 96 DPI monitor on the left and a
  // 144 DPI one to its right.
  win32::headless::SetMonitors({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, 96},
                                {RECT{1920, 0, 4480, 1440}, RECT{1920, 0, 4480, 1400}, 144}});
  HWND a = Recorder::Create(L"a", nullptr, RECT{2000, 100, 2400, 400});
  // A window made after the monitors were set gets no WM_DISPLAYCHANGE; only the later change of
  // monitors sends one.
  EXPECT_EQ(Recorder::Of(a)->Count(WM_DISPLAYCHANGE), 0);
  HMONITOR m = MonitorFromWindow(a, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi;
  ASSERT_TRUE(GetMonitorInfoW(m, &mi));
  EXPECT_EQ(mi.rcWork, (RECT{1920, 0, 4480, 1400}));
  // dwFlags 0 means MONITORINFOF_PRIMARY is not set for the right-hand monitor.
  EXPECT_EQ(mi.dwFlags, 0u);
  HDC dc = GetDC(a);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 144);
  ReleaseDC(a, dc);
  EXPECT_EQ(GetDpiForWindow(a), 144u);
  // A screen DC reports 96 here, not the 144 of the window's monitor.
  EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 96);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  RECT desk;
  GetWindowRect(GetDesktopWindow(), &desk);
  // The desktop rectangle is the union of both monitors, 4480 wide, with the taller right monitor
  // setting the bottom at 1440.
  EXPECT_EQ(desk, (RECT{0, 0, 4480, 1440}));
  UINT dx = 0, dy = 0;
  EXPECT_EQ(GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dx, &dy), S_OK);
  EXPECT_EQ(dy, 144u);
  // Moving to the 96 DPI monitor suggests a size scaled by 96/144.
  MoveWindow(a, 100, 100, 300, 300, TRUE);
  const MSG dpiMsg = Recorder::Of(a)->Last(WM_DPICHANGED);
  // WM_DPICHANGED carries the new DPI in wParam, the y value in its high word, here 96.
  EXPECT_EQ(HIWORD(dpiMsg.wParam), 96);
  win32::headless::SetMonitors({win32::headless::Monitor{}});
  // Replacing the monitors with one default Monitor sends WM_DISPLAYCHANGE once and no further
  // WM_DPICHANGED.
  EXPECT_EQ(Recorder::Of(a)->Count(WM_DISPLAYCHANGE), 1);
  EXPECT_EQ(Recorder::Of(a)->Count(WM_DPICHANGED), 1);
}

TEST_F(WindowTest, MessageBoxesAnswerThroughTheHook) {
  std::wstring seen;
  // The hook receives the caption and text as given, and its return value becomes MessageBoxW's
  // result.
  win32::SetMessageBoxHook([&](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
    seen = caption + L":" + text;
    return IDNO;
  });
  EXPECT_EQ(MessageBoxW(nullptr, L"Error:主窗口无法注册拖拽", L"提示", MB_YESNO), IDNO);
  EXPECT_EQ(seen, L"提示:Error:主窗口无法注册拖拽");
  win32::SetMessageBoxHook(nullptr);
  // Without a display the box goes to stderr and answers its default button.
  EXPECT_EQ(MessageBoxW(nullptr, L"x", L"y", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, L"x", L"y", MB_OK), IDOK);
}

TEST_F(WindowTest, ClipboardCarriesUnicodeText) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const std::u16string text = u"压缩 \U0001F600";
  // The text is five UTF-16 code units, the emoji taking two as a surrogate pair, so (5 + 1) × 2 =
  // 12 bytes hold it with its NUL; GHND gives a movable, zeroed block.
  HGLOBAL mem = GlobalAlloc(GHND, (text.size() + 1) * 2);
  std::memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * 2);
  GlobalUnlock(mem);
  // SetClipboardData returns a non-null handle on success, and the clipboard then holds mem, so
  // the test does not free it.
  EXPECT_NE(SetClipboardData(CF_UNICODETEXT, mem), nullptr);
  CloseClipboard();
  // GetClipboardText reads the same data back as a wide string, surrogate pair included, and the
  // raw UTF-16 data is compared below as well.
  EXPECT_EQ(win32::GetClipboardText(), L"压缩 \U0001F600");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(h))), text);
  GlobalUnlock(h);
  CloseClipboard();
}

TEST_F(WindowTest, WindowDataAndTextRoundTrip) {
  HWND a = Recorder::Create(L"a");
  // SetWindowLongPtrW returns the previous user data, which is stored back after the check so the
  // window keeps what it had.
  const LONG_PTR rec = SetWindowLongPtrW(a, GWLP_USERDATA, 1234);
  EXPECT_EQ(GetWindowLongPtrW(a, GWLP_USERDATA), 1234);
  SetWindowLongPtrW(a, GWLP_USERDATA, rec);
  SetWindowTextW(a, L"Corvina图片压缩软件");
  wchar_t buf[64];
  // The title counts 13 characters, seven Latin letters and six others, and the count excludes the
  // NUL.
  EXPECT_EQ(GetWindowTextW(a, buf, 64), 13);
  EXPECT_STREQ(buf, L"Corvina图片压缩软件");
  EXPECT_EQ(GetClassNameW(a, buf, 64), static_cast<int>(std::wcslen(wintest::kClass)));
  // A short buffer gets what fits and a NUL, through every getter.
  EXPECT_EQ(GetWindowTextW(a, buf, 3), 2);
  EXPECT_STREQ(buf, L"Co");
  // A buffer of 3 takes 2 characters and a NUL; WM_GETTEXT with 8 returns 7, and GetClassNameW
  // with 2 returns 1, each count without the NUL.
  EXPECT_EQ(SendMessageW(a, WM_GETTEXT, 8, reinterpret_cast<LPARAM>(buf)), 7);
  EXPECT_STREQ(buf, L"Corvina");
  EXPECT_EQ(GetClassNameW(a, buf, 2), 1);
  EXPECT_EQ(std::wcslen(buf), 1u);
  // A zero-length buffer gets nothing and the count is 0.
  EXPECT_EQ(GetWindowTextW(a, buf, 0), 0);
  ShowWindow(a, SW_SHOW);
  // ShowWindow sets WS_VISIBLE in the style read back through GWL_STYLE.
  EXPECT_TRUE(GetWindowLongPtrW(a, GWL_STYLE) & WS_VISIBLE);
}

}  // namespace

namespace {

class WindowExtrasTest : public wintest::HeadlessTest {};

TEST_F(WindowExtrasTest, FileDialogsAreScriptedThroughTheHook) {
  win32::FileDialogOptions seen;
  // The hook gets a copy of the options, and its list of paths becomes ShowFileDialog's result.
  win32::SetFileDialogHook([&](const win32::FileDialogOptions& o) {
    seen = o;
    return std::vector<std::wstring>{L"/tmp/a.jpg", L"/tmp/b.png"};
  });
  win32::FileDialogOptions o;
  o.title = L"选择图片";
  o.multiSelect = true;
  o.filters = {{L"Pictures", {L"*.jpg", L"*.png"}}};
  EXPECT_EQ(win32::ShowFileDialog(o), (std::vector<std::wstring>{L"/tmp/a.jpg", L"/tmp/b.png"}));
  EXPECT_EQ(seen.title, L"选择图片");
  EXPECT_TRUE(seen.multiSelect);
  win32::SetFileDialogHook(nullptr);
  EXPECT_TRUE(win32::ShowFileDialog(o).empty());  // nobody to ask headless: cancelled
}

TEST_F(WindowExtrasTest, CursorFollowsThePointersWindow) {
  HWND a = Recorder::Create(L"a");
  ShowWindow(a, SW_SHOW);
  win32::headless::MouseMove(a, 5, 5);
  SetCursor(LoadCursorW(nullptr, IDC_HAND));
  // CurrentCursorId reports the resource id of the cursor last set: 32649 and 32512 are the
  // standard ids of IDC_HAND and IDC_ARROW.
  EXPECT_EQ(win32::headless::CurrentCursorId(), 32649u);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(win32::headless::CurrentCursorId(), 32512u);
}

TEST_F(WindowExtrasTest, TheCaretTellsTheInputMethodWhereToShowItsWindow) {
  HWND top = Recorder::Create(L"top", nullptr, RECT{100, 100, 400, 300});
  // The child window sits at (10, 20) in top's client area, 200 × 30.
  HWND child = CreateWindowExW(0, wintest::kClass, L"edit", WS_CHILD | WS_VISIBLE, 10, 20, 200, 30, top, nullptr,
                               nullptr, nullptr);
  ASSERT_TRUE(CreateCaret(child, nullptr, 1, 16));
  ASSERT_TRUE(SetCaretPos(5, 3));
  POINT pt;
  ASSERT_TRUE(GetCaretPos(&pt));
  EXPECT_EQ(pt.x, 5);
  // The caret at (5, 3) in the child, 1 wide and 16 high, is shifted by the child's offset (10,
  // 20) to give (15, 23)–(16, 39).
  EXPECT_EQ(win32::headless::ImeCursor(), (RECT{15, 23, 16, 39}));  // in the top-level window
  EXPECT_TRUE(DestroyCaret());
  // With the caret destroyed, SetCaretPos fails.
  EXPECT_FALSE(SetCaretPos(1, 1));
}

TEST_F(WindowExtrasTest, SendWithTimeoutIsWithdrawnWhenNobodyServesIt) {
  HWND a = Recorder::Create(L"a");
  Recorder::Of(a)->answer = [](UINT, WPARAM, LPARAM) -> LRESULT { return 5; };
  std::atomic<LRESULT> ok{-1};
  DWORD_PTR result = 0;
  // Nothing pumps while the worker waits, so the 30 ms timeout expires and SendMessageTimeoutW
  // returns 0.
  std::thread worker([&] { ok = SendMessageTimeoutW(a, WM_USER + 1, 0, 0, SMTO_NORMAL, 30, &result); });
  worker.join();  // the UI thread never looked
  EXPECT_EQ(ok, 0);
  wintest::Pump();
  EXPECT_EQ(Recorder::Of(a)->Count(WM_USER + 1), 0);  // withdrawn, never delivered
  // With a long timeout and the test pumping once the send is queued, the call succeeds and result
  // takes the handler's 5.
  std::thread worker2([&] { ok = SendMessageTimeoutW(a, WM_USER + 1, 0, 0, SMTO_NORMAL, 300000, &result); });
  wintest::WaitForPendingSends(1);
  wintest::Pump();
  worker2.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(result, 5u);
}

TEST_F(WindowExtrasTest, ChildWindowsFollowTheirParent) {
  HWND top = Recorder::Create(L"top", nullptr, RECT{100, 100, 300, 300});
  HWND child = CreateWindowExW(0, wintest::kClass, L"child", WS_CHILD | WS_VISIBLE, 10, 20, 50, 40, top,
                               reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_TRUE(child);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), 7);
  RECT r;
  GetWindowRect(child, &r);
  // Child coordinates are relative to the parent: (10, 20) in a parent at (100, 100) starts at
  // (110, 120), and 50 × 40 ends at (160, 160).
  EXPECT_EQ(r, (RECT{110, 120, 160, 160}));
  EXPECT_FALSE(IsWindowVisible(child));  // the parent is hidden
  ShowWindow(top, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  EnableWindow(top, FALSE);
  PostMessageW(child, WM_USER + 1, 0, 0);  // code still reaches a disabled window
  wintest::Pump();
  DestroyWindow(top);
  // Destroying the parent destroys the child with it.
  EXPECT_FALSE(IsWindow(child));
}

}  // namespace

namespace {

class WindowFilterTest : public wintest::HeadlessTest {};

TEST_F(WindowFilterTest, PeekWithAWindowFilterTakesItsChildrensMessagesOnly) {
  HWND top = Recorder::Create(L"top");
  HWND other = Recorder::Create(L"other");
  HWND child = CreateWindowExW(0, wintest::kClass, L"child", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  PostMessageW(other, WM_USER + 1, 0, 0);
  PostMessageW(child, WM_USER + 2, 0, 0);
  PostMessageW(top, WM_USER + 3, 0, 0);
  MSG m;
  // A filter of top takes messages for top and for its child in post order, so the child's WM_USER
  // + 2 comes first and top's WM_USER + 3 second.
  ASSERT_TRUE(PeekMessageW(&m, top, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 2u);
  ASSERT_TRUE(PeekMessageW(&m, top, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 3u);
  EXPECT_FALSE(PeekMessageW(&m, top, 0, 0, PM_NOREMOVE));  // the other window's message stays
  // A message-range filter with no window takes the remaining WM_USER + 1, whose hwnd is other.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(m.hwnd, other);
}

}  // namespace
