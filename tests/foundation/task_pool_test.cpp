#include "foundation/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "foundation/os_bridge.h"
#include "support/headless_window.h"
#include "support/message_pump.h"
#include "support/temp_env.h"
#include "win32/text.h"

namespace {

using namespace std::chrono_literals;

// How long a wait for something that must happen may take: a backstop of minutes for a slow
// machine that is busy besides. Passing runs end their waits long before.
constexpr std::chrono::milliseconds kPatience = 300s;

// Records what the pool posts to its owner, checking a caller-given invariant at post time.
class PostRecorder {
 public:
  explicit PostRecorder(HWND owner) : owner_(owner) {
    foundation::detail::WindowCalls calls;
    calls.isWindow = [this](HWND w) { return w == owner_ && alive_.load(); };
    calls.post = [this](HWND w, UINT msg, WPARAM wp, LPARAM lp) {
      std::lock_guard<std::mutex> guard(lock_);
      if (onPost) onPost(msg);
      posts_.push_back({w, msg, wp, lp});
      cv_.notify_all();
      return TRUE;
    };
    foundation::detail::SetWindowCallsForTesting(std::move(calls));
  }
  ~PostRecorder() { foundation::detail::SetWindowCallsForTesting({}); }

  struct Post { HWND wnd; UINT msg; WPARAM wParam; LPARAM lParam; };

  std::vector<Post> Posts() {
    std::lock_guard<std::mutex> guard(lock_);
    return posts_;
  }
  std::vector<UINT> Messages() {
    std::vector<UINT> out;
    for (const auto& p : Posts()) out.push_back(p.msg);
    return out;
  }
  bool WaitFor(UINT msg, std::size_t count, std::chrono::milliseconds limit = kPatience) {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, limit, [&] {
      std::size_t n = 0;
      for (const auto& p : posts_) n += p.msg == msg;
      return n >= count;
    });
  }
  void Kill() { alive_ = false; }

  std::function<void(UINT)> onPost;  // runs under the recorder's lock, on the posting thread

 private:
  HWND owner_;
  std::atomic<bool> alive_{true};
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Post> posts_;
};

HWND FakeOwner() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1956)); }

// A task whose Run can be held until the test releases it.
class GateTask : public ITask {
 public:
  explicit GateTask(std::function<void()> onRun = {}, bool gated = false) : onRun_(std::move(onRun)), gated_(gated) {}
  void Run() override {
    runs.fetch_add(1);
    {
      std::unique_lock<std::mutex> guard(lock_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(guard, [&] { return !gated_; });
    }
    if (onRun_) onRun_();
    returned.store(true);
  }
  void Stop() override { stops.fetch_add(1); }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    gated_ = false;
    cv_.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, kPatience, [&] { return entered_; });
  }
  std::atomic<int> runs{0};
  std::atomic<int> stops{0};
  std::atomic<bool> returned{false};

 private:
  std::function<void()> onRun_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool gated_;
  bool entered_ = false;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TaskPool, OneWorkerRunsTasksInInsertionOrderThenReportsIdleOnce) {
  PostRecorder rec(FakeOwner());
  std::mutex orderLock;
  std::vector<int> order;
  CTaskThreadPool pool;
  pool.SetOwnerWindow(FakeOwner());
  auto first = std::make_shared<GateTask>([&] { std::lock_guard<std::mutex> g(orderLock); order.push_back(1); }, true);
  pool.AddTask(L"1", first);
  pool.AddTask(L"2", std::make_shared<GateTask>([&] { std::lock_guard<std::mutex> g(orderLock); order.push_back(2); }));
  pool.AddTask(L"3", std::make_shared<GateTask>([&] { std::lock_guard<std::mutex> g(orderLock); order.push_back(3); }));
  ASSERT_TRUE(first->WaitEntered());
  EXPECT_TRUE(pool.IsBusy(false));
  first->Release();
  ASSERT_TRUE(rec.WaitFor(WM_TASKPOOL_NO_WORKERS, 1));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rec.Messages(), (std::vector<UINT>{WM_TASKPOOL_IDLE, WM_TASKPOOL_NO_WORKERS}));
  const auto posts = rec.Posts();
  EXPECT_EQ(posts[0].wnd, FakeOwner());
  EXPECT_EQ(posts[0].wParam, 0u);
  EXPECT_EQ(posts[0].lParam, reinterpret_cast<LPARAM>(&pool));
  EXPECT_FALSE(pool.IsBusy(true));
  EXPECT_EQ(pool.GetTaskAt(0), nullptr);
}

TEST(TaskPool, TaskUnderListedKeyIsDroppedAndKeysComeSorted) {
  CTaskThreadPool pool;
  auto blocker = std::make_shared<GateTask>(nullptr, true);
  auto original = std::make_shared<GateTask>();
  auto duplicate = std::make_shared<GateTask>();
  pool.AddTask(L"b", blocker);
  ASSERT_TRUE(blocker->WaitEntered());
  pool.AddTask(L"a", original);
  pool.AddTask(L"c", std::make_shared<GateTask>());
  pool.AddTask(L"a", duplicate);
  EXPECT_EQ(pool.GetTaskKeys(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_EQ(pool.GetTaskAt(1), original);
  EXPECT_EQ(pool.GetTaskAt(3), nullptr);
  blocker->Release();
  ASSERT_TRUE(WaitUntil([&] { return !pool.HasTask(L"a") && !pool.HasTask(L"c"); }));
  pool.CancelAll(true);
  EXPECT_EQ(original->runs.load(), 1);
  EXPECT_EQ(duplicate->runs.load(), 0);
}

TEST(TaskPool, CancelQueuedTaskUnlistsItAtOnceAndStopsItOnce) {
  CTaskThreadPool pool;
  auto blocker = std::make_shared<GateTask>(nullptr, true);
  auto queued = std::make_shared<GateTask>();
  pool.AddTask(L"run", blocker);
  ASSERT_TRUE(blocker->WaitEntered());
  pool.AddTask(L"queued", queued);
  EXPECT_TRUE(pool.CancelTask(L"queued"));
  EXPECT_FALSE(pool.HasTask(L"queued"));
  EXPECT_FALSE(pool.CancelTask(L"queued"));
  EXPECT_FALSE(pool.CancelTask(L"never"));
  blocker->Release();
  pool.CancelAll(true);
  EXPECT_EQ(queued->runs.load(), 0);
  EXPECT_EQ(queued->stops.load(), 1);
  EXPECT_EQ(queued->State() & ITask::kStopped, ITask::kStopped);
}

TEST(TaskPool, CancelRunningTaskStopsItWhileItRunsAndKeepsItListed) {
  CTaskThreadPool pool;
  auto running = std::make_shared<GateTask>(nullptr, true);
  pool.AddTask(L"k", running);
  ASSERT_TRUE(running->WaitEntered());
  EXPECT_TRUE(pool.CancelTask(L"k"));
  EXPECT_EQ(running->stops.load(), 1);
  EXPECT_FALSE(running->returned.load());
  EXPECT_TRUE(pool.HasTask(L"k"));
  // A task that was started cannot be queued again.
  pool.RequeueTask(running);
  EXPECT_EQ(running->State() & ITask::kQueued, 0u);
  running->Release();
  ASSERT_TRUE(WaitUntil([&] { return !pool.HasTask(L"k"); }));
  EXPECT_EQ(running->runs.load(), 1);
}

TEST(TaskPool, CancelAllWithoutJoinKeepsRunningTasksAndWithJoinEndsEverything) {
  std::mutex linesLock;
  std::vector<std::wstring> lines;
  foundation::detail::SetDebugOutputForTesting([&](const std::wstring& s) {
    std::lock_guard<std::mutex> g(linesLock);
    lines.push_back(s);
  });
  {
    CTaskThreadPool pool;
    pool.SetMaxWorkers(2);
    auto a = std::make_shared<GateTask>(nullptr, true);
    auto b = std::make_shared<GateTask>(nullptr, true);
    auto queued = std::make_shared<GateTask>();
    pool.AddTask(L"a", a);
    pool.AddTask(L"b", b);
    ASSERT_TRUE(a->WaitEntered());
    ASSERT_TRUE(b->WaitEntered());
    pool.AddTask(L"q", queued);
    EXPECT_TRUE(pool.CancelAll(false));
    EXPECT_EQ(pool.GetTaskKeys(), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(a->stops.load(), 1);
    EXPECT_EQ(b->stops.load(), 1);
    EXPECT_EQ(queued->stops.load(), 1);
    a->Release();
    b->Release();
    EXPECT_TRUE(pool.CancelAll(true));
    EXPECT_TRUE(pool.GetTaskKeys().empty());
    EXPECT_FALSE(pool.IsBusy(true));
    EXPECT_EQ(queued->runs.load(), 0);
  }
  foundation::detail::SetDebugOutputForTesting({});
  ASSERT_GE(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind(L"线程取消： id ", 0), 0u) << win32::WideToUtf8Str(line);
    EXPECT_EQ(line.back(), L'\n');
  }
}

TEST(TaskPool, LoweringTheMaximumLetsSurplusWorkersLeaveWithoutIdleMessage) {
  PostRecorder rec(FakeOwner());
  CTaskThreadPool pool;
  pool.SetOwnerWindow(FakeOwner());
  pool.SetMaxWorkers(3);
  std::vector<std::shared_ptr<GateTask>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(std::make_shared<GateTask>(nullptr, true));
    pool.AddTask(std::to_wstring(i), tasks.back());
  }
  for (auto& t : tasks) ASSERT_TRUE(t->WaitEntered());
  pool.SetMaxWorkers(1);
  tasks[0]->Release();
  tasks[1]->Release();
  ASSERT_TRUE(WaitUntil([&] { return !pool.HasTask(L"0") && !pool.HasTask(L"1"); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(rec.Messages().empty());
  EXPECT_TRUE(pool.IsBusy(false));
  tasks[2]->Release();
  ASSERT_TRUE(rec.WaitFor(WM_TASKPOOL_NO_WORKERS, 1));
  EXPECT_EQ(rec.Messages(), (std::vector<UINT>{WM_TASKPOOL_IDLE, WM_TASKPOOL_NO_WORKERS}));
}

TEST(TaskPool, PoolWithoutLiveOwnerPostsNothing) {
  PostRecorder rec(FakeOwner());
  for (bool withOwner : {false, true}) {
    if (withOwner) rec.Kill();
    CTaskThreadPool pool;
    if (withOwner) pool.SetOwnerWindow(FakeOwner());
    auto t = std::make_shared<GateTask>();
    pool.AddTask(L"x", t);
    ASSERT_TRUE(WaitUntil([&] { return !pool.HasTask(L"x"); }));
    pool.CancelAll(true);
    EXPECT_EQ(t->runs.load(), 1);
  }
  EXPECT_TRUE(rec.Messages().empty());
}

TEST(TaskPool, RequeuedTaskRunsOnAWorkerTheCallerStarts) {
  CTaskThreadPool pool;
  auto blocker = std::make_shared<GateTask>(nullptr, true);
  pool.AddTask(L"a", blocker);
  ASSERT_TRUE(blocker->WaitEntered());
  EXPECT_FALSE(pool.RequeueTask(nullptr));  // one worker runs, the maximum is 1
  blocker->Release();
  ASSERT_TRUE(WaitUntil([&] { return !pool.IsBusy(true); }));
  EXPECT_TRUE(pool.RequeueTask(nullptr));
}

// A task listed while not queued is passed over by the search for queued tasks; queued again,
// it must still be found even though the search has moved beyond it.
TEST(TaskPool, RequeuedTaskBehindTheSearchPointStillRuns) {
  CTaskThreadPool pool;
  auto stopped = std::make_shared<GateTask>();
  auto blocker = std::make_shared<GateTask>(nullptr, true);
  pool.AddTask(L"blocker", blocker);
  ASSERT_TRUE(blocker->WaitEntered());
  pool.AddTask(L"first", stopped);
  ASSERT_TRUE(pool.CancelTask(L"first"));  // stopped while queued: unlisted, no longer queued
  pool.AddTask(L"again", stopped);         // listed as it is, not queued
  auto later = std::make_shared<GateTask>();
  pool.AddTask(L"later", later);
  blocker->Release();
  ASSERT_TRUE(WaitUntil([&] { return !pool.HasTask(L"later") && !pool.IsBusy(true); }));
  EXPECT_EQ(stopped->runs.load(), 0);
  EXPECT_TRUE(pool.HasTask(L"again"));
  // A stopped task that never started may be queued again.
  EXPECT_TRUE(pool.RequeueTask(stopped));
  pool.StartWorker();
  ASSERT_TRUE(WaitUntil([&] { return !pool.HasTask(L"again"); }));
  EXPECT_EQ(stopped->runs.load(), 1);
  EXPECT_EQ(later->runs.load(), 1);
}

// Positions stay dense and in insertion order while tasks leave the list from anywhere.
TEST(TaskPool, PositionsFollowRemovalsAnywhereInTheList) {
  CTaskThreadPool pool;
  auto blocker = std::make_shared<GateTask>(nullptr, true);
  pool.AddTask(L"0", blocker);
  ASSERT_TRUE(blocker->WaitEntered());
  std::vector<std::shared_ptr<GateTask>> queued;
  for (int i = 1; i <= 20; ++i) {
    queued.push_back(std::make_shared<GateTask>());
    pool.AddTask(std::to_wstring(i), queued.back());
  }
  EXPECT_EQ(pool.GetTaskAt(10), queued[9]);
  EXPECT_EQ(pool.GetTaskAt(11), queued[10]);
  ASSERT_TRUE(pool.CancelTask(L"5"));   // before the last position asked
  EXPECT_EQ(pool.GetTaskAt(11), queued[11]);
  EXPECT_EQ(pool.GetTaskAt(10), queued[10]);
  ASSERT_TRUE(pool.CancelTask(L"20"));  // the last one
  EXPECT_EQ(pool.GetTaskAt(18), queued[18]);
  EXPECT_EQ(pool.GetTaskAt(19), nullptr);
  ASSERT_TRUE(pool.CancelTask(L"1"));   // the first queued one
  EXPECT_EQ(pool.GetTaskAt(0), blocker);
  EXPECT_EQ(pool.GetTaskAt(1), queued[1]);
  EXPECT_EQ(pool.GetTaskAt(17), queued[18]);
  blocker->Release();
  pool.CancelAll(true);
}

// The list work per task must not grow with the number of tasks: started tasks ahead of the
// queued ones are stepped over once, walking positions costs one step each, and cancelling
// many queued tasks does not rescan the list after each one. Counted, not timed.
TEST(TaskPool, ListWorkPerTaskStaysFlat) {
  constexpr int kRunning = 8;
  constexpr int kQueued = 3000;
  CTaskThreadPool pool;
  pool.SetMaxWorkers(kRunning);
  std::vector<std::shared_ptr<GateTask>> gates;
  for (int i = 0; i < kRunning; ++i) {
    gates.push_back(std::make_shared<GateTask>(nullptr, true));
    pool.AddTask(L"gate" + std::to_wstring(i), gates.back());
  }
  for (const auto& gate : gates) ASSERT_TRUE(gate->WaitEntered());
  const auto addQueued = [&](const std::wstring& prefix) {
    std::vector<std::shared_ptr<GateTask>> tasks;
    for (int i = 0; i < kQueued; ++i) {
      tasks.push_back(std::make_shared<GateTask>());
      pool.AddTask(prefix + std::to_wstring(i), tasks.back());
    }
    return tasks;
  };

  auto first = addQueued(L"first");
  std::uint64_t before = pool.ListStepsForTesting();
  for (int i = 0; i < kQueued; ++i) ASSERT_EQ(pool.GetTaskAt(kRunning + i), first[i]);
  EXPECT_LE(pool.ListStepsForTesting() - before, 2u * (kRunning + kQueued));

  // One worker drains the queue while the other seven stay in their tasks, listed ahead of it.
  before = pool.ListStepsForTesting();
  gates[0]->Release();
  ASSERT_TRUE(WaitUntil([&] { return !pool.HasTask(L"first" + std::to_wstring(kQueued - 1)); }));
  for (const auto& task : first) EXPECT_EQ(task->runs.load(), 1);
  EXPECT_LE(pool.ListStepsForTesting() - before, 2u * kQueued);

  // Fill the freed slot again so that the next batch stays queued.
  gates[0] = std::make_shared<GateTask>(nullptr, true);
  pool.AddTask(L"gate0again", gates[0]);
  ASSERT_TRUE(gates[0]->WaitEntered());
  auto second = addQueued(L"second");
  before = pool.ListStepsForTesting();
  pool.CancelAll(false);
  EXPECT_LE(pool.ListStepsForTesting() - before, 2u * (kRunning + kQueued));
  for (const auto& task : second) {
    EXPECT_EQ(task->runs.load(), 0);
    EXPECT_EQ(task->stops.load(), 1);
  }
  for (const auto& gate : gates) gate->Release();
  pool.CancelAll(true);
}

// A pool that went idle serves a later batch (its threads may be reused) and reports idle again.
TEST(TaskPool, LaterBatchAfterIdleRunsAndReportsIdleAgain) {
  PostRecorder rec(FakeOwner());
  CTaskThreadPool pool;
  pool.SetOwnerWindow(FakeOwner());
  pool.SetMaxWorkers(2);
  std::vector<std::shared_ptr<GateTask>> tasks;
  for (int batch = 1; batch <= 3; ++batch) {
    for (int i = 0; i < 4; ++i) {
      tasks.push_back(std::make_shared<GateTask>());
      pool.AddTask(std::to_wstring(batch) + L"|" + std::to_wstring(i), tasks.back());
    }
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& task : tasks)
        if (!task->returned.load()) return false;
      return !pool.IsBusy(true);
    }));
    ASSERT_TRUE(rec.WaitFor(WM_TASKPOOL_NO_WORKERS, batch));
    if (batch == 2) std::this_thread::sleep_for(50ms);  // parked threads have ended by now
  }
  for (const auto& task : tasks) EXPECT_EQ(task->runs.load(), 1);
  pool.CancelAll(true);
  std::size_t idle = 0;
  for (UINT msg : rec.Messages()) idle += msg == WM_TASKPOOL_IDLE;
  EXPECT_EQ(idle, rec.Messages().size() / 2);
}

// Many adders, workers and cancellers at once. Every task ends exactly once (run or stopped
// while queued), none is left stranded, and 1956 is never posted while a task runs.
TEST(TaskPoolStress, CancelsRacingRunsNeverStrandTasksOrReportIdleEarly) {
  PostRecorder rec(FakeOwner());
  std::atomic<int> inRun{0};
  std::atomic<int> idleWhileRunning{0};
  rec.onPost = [&](UINT msg) {
    if (msg == WM_TASKPOOL_IDLE && inRun.load() != 0) idleWhileRunning.fetch_add(1);
  };

  class CountTask : public ITask {
   public:
    explicit CountTask(std::atomic<int>& inRun) : inRun_(inRun) {}
    void Run() override {
      inRun_.fetch_add(1);
      runs.fetch_add(1);
      volatile unsigned spin = 0;
      for (unsigned i = 0; i < 200; ++i) spin = spin + i;
      inRun_.fetch_sub(1);
      ran.store(true);
    }
    void Stop() override { stops.fetch_add(1); }
    std::atomic<int>& inRun_;
    std::atomic<int> runs{0};
    std::atomic<int> stops{0};
    std::atomic<bool> ran{false};
  };

  constexpr int kRounds = 30;
  constexpr int kAdders = 4;
  constexpr int kPerAdder = 60;
  CTaskThreadPool pool;
  pool.SetOwnerWindow(FakeOwner());
  pool.SetMaxWorkers(4);
  std::size_t idleSeen = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::shared_ptr<CountTask>> tasks;
    for (int i = 0; i < kAdders * kPerAdder; ++i) tasks.push_back(std::make_shared<CountTask>(inRun));
    std::vector<std::thread> threads;
    for (int a = 0; a < kAdders; ++a) {
      threads.emplace_back([&, a] {
        for (int i = 0; i < kPerAdder; ++i) {
          const int n = a * kPerAdder + i;
          pool.AddTask(std::to_wstring(round) + L":" + std::to_wstring(n), tasks[n]);
        }
      });
    }
    threads.emplace_back([&] {
      std::mt19937 rng(round);
      for (int i = 0; i < kAdders * kPerAdder / 3; ++i) {
        const int n = static_cast<int>(rng() % tasks.size());
        pool.CancelTask(std::to_wstring(round) + L":" + std::to_wstring(n));
      }
    });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetTaskAt(0) == nullptr && !pool.IsBusy(true); }))
        << "tasks stranded in round " << round;
    // The worker that left last has posted 1956 under the counts lock, so it is recorded already.
    std::size_t idleNow = 0;
    for (UINT m : rec.Messages()) idleNow += m == WM_TASKPOOL_IDLE;
    EXPECT_GT(idleNow, idleSeen);
    idleSeen = idleNow;
    for (const auto& t : tasks) {
      const int runs = t->runs.load();
      const int stops = t->stops.load();
      ASSERT_LE(runs, 1);
      if (runs == 0) {
        EXPECT_EQ(stops, 1) << "task neither ran nor was stopped";
        EXPECT_FALSE(t->ran.load());
      }
    }
  }
  EXPECT_EQ(idleWhileRunning.load(), 0);
  const auto msgs = rec.Messages();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back(), WM_TASKPOOL_NO_WORKERS);
}

// One adder feeding a one-worker pool with jittered gaps: each add may land just as the worker
// decides there is nothing left. No task may be left queued without a worker.
TEST(TaskPoolStress, AddsRacingALeavingWorkerAreNeverStranded) {
  class Quick : public ITask {
   public:
    explicit Quick(std::atomic<int>& done) : done_(done) {}
    void Run() override { done_.fetch_add(1); }
    void Stop() override {}
    std::atomic<int>& done_;
  };
  for (int maxWorkers : {1, 2}) {
    CTaskThreadPool pool;
    pool.SetMaxWorkers(maxWorkers);
    std::atomic<int> done{0};
    std::mt19937 rng(maxWorkers);
    constexpr int kTasks = 3000;
    for (int i = 0; i < kTasks; ++i) {
      pool.AddTask(std::to_wstring(i), std::make_shared<Quick>(done));
      const unsigned spin = rng() % 400;
      volatile unsigned sink = 0;
      for (unsigned k = 0; k < spin; ++k) sink = sink + k;
      if (i % 97 == 0) std::this_thread::yield();
    }
    ASSERT_TRUE(WaitUntil([&] { return done.load() == kTasks; }))
        << done.load() << " of " << kTasks << " ran with " << maxWorkers << " worker(s)";
    ASSERT_TRUE(WaitUntil([&] { return !pool.IsBusy(true); }));
  }
}

// Shared with the pool's test hooks, which are plain functions.
struct HookState {
  std::mutex lock;
  std::condition_variable cv;
  bool armed = false;
  bool reached = false;
  bool released = false;
  ITask* target = nullptr;
  std::function<bool()> releaseWhen;

  // On the hooked worker: tell the test, then wait until it lets the worker go on.
  void Pause() {
    std::unique_lock<std::mutex> g(lock);
    if (!armed) return;
    armed = false;
    reached = true;
    cv.notify_all();
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!released && !(releaseWhen && releaseWhen()) && std::chrono::steady_clock::now() < end) {
      cv.wait_for(g, 2ms);
    }
  }
  bool WaitReached() {
    std::unique_lock<std::mutex> g(lock);
    return cv.wait_for(g, kPatience, [&] { return reached; });
  }
  void Release() {
    std::lock_guard<std::mutex> g(lock);
    released = true;
    cv.notify_all();
  }
};
HookState* g_hook = nullptr;

// An add that lands between a worker's last look at the queue and its leaving finds the pool
// full and starts nobody; the leaving worker must still take the task.
TEST(TaskPoolStress, AddJustAsTheWorkerLeavesIsNotStranded) {
  HookState state;
  g_hook = &state;
  CTaskThreadPool::SetTestHooks(nullptr, [] { g_hook->Pause(); });
  {
    CTaskThreadPool pool;
    state.armed = true;
    auto first = std::make_shared<GateTask>();
    pool.AddTask(L"first", first);
    ASSERT_TRUE(state.WaitReached());
    auto late = std::make_shared<GateTask>();
    pool.AddTask(L"late", late);
    state.Release();
    EXPECT_TRUE(WaitUntil([&] { return late->returned.load(); })) << "the late task was left without a worker";
    pool.CancelAll(true);
  }
  CTaskThreadPool::SetTestHooks(nullptr, nullptr);
  g_hook = nullptr;
}

// Two workers pick the same queued task; the loser must leave it listed while the winner runs it.
TEST(TaskPoolStress, TaskTakenByTwoWorkersStaysListedWhileItRuns) {
  HookState state;
  g_hook = &state;
  auto contested = std::make_shared<GateTask>(nullptr, true);
  state.target = contested.get();
  state.releaseWhen = [&] { return contested->runs.load() > 0; };
  CTaskThreadPool::SetTestHooks([](ITask* t) { if (t == g_hook->target) g_hook->Pause(); }, nullptr);
  {
    CTaskThreadPool pool;
    pool.SetMaxWorkers(2);
    state.armed = true;
    pool.AddTask(L"contested", contested);  // the first worker picks it and waits in the hook
    ASSERT_TRUE(state.WaitReached());
    pool.AddTask(L"other", std::make_shared<GateTask>());  // a second worker picks the same task
    ASSERT_TRUE(contested->WaitEntered());
    // The first worker now finds the task started by the other one.
    ASSERT_TRUE(WaitUntil([&] { return !pool.HasTask(L"other"); }));
    EXPECT_TRUE(pool.HasTask(L"contested"));
    EXPECT_TRUE(pool.CancelTask(L"contested"));
    EXPECT_EQ(contested->stops.load(), 1);
    contested->Release();
    ASSERT_TRUE(WaitUntil([&] { return !pool.HasTask(L"contested"); }));
    EXPECT_EQ(contested->runs.load(), 1);
    pool.CancelAll(true);
  }
  CTaskThreadPool::SetTestHooks(nullptr, nullptr);
  g_hook = nullptr;
}

// A task that counts its start and then waits for the test's latch (when it has one).
class LatchedTask : public ITask {
 public:
  LatchedTask(std::atomic<int>& starts, std::function<void()> wait, std::function<void(LatchedTask&)> onStop)
      : starts_(starts), wait_(std::move(wait)), onStop_(std::move(onStop)) {}
  void Run() override {
    starts_.fetch_add(1);
    runs.fetch_add(1);
    if (wait_) wait_();
  }
  void Stop() override {
    stops.fetch_add(1);
    if (onStop_) onStop_(*this);
  }
  std::atomic<int> runs{0};
  std::atomic<int> stops{0};

 private:
  std::atomic<int>& starts_;
  std::function<void()> wait_;
  std::function<void(LatchedTask&)> onStop_;
};

// A stop that takes its time over each task (a window reporting each row) while the workers come
// free under it: once CancelAll has begun, no queued task starts. The latch holds every worker
// in a task until the first Stop, so the close always meets them busy.
TEST(TaskPoolStress, CancelAllClosesTheQueueBeforeItsFirstStop) {
  constexpr int kWorkers = 4;
  constexpr int kQueued = 2000;
  std::atomic<int> starts{0};
  std::mutex latchLock;
  std::condition_variable latchCv;
  bool latchOpen = false;
  auto wait = [&] {
    std::unique_lock<std::mutex> g(latchLock);
    latchCv.wait(g, [&] { return latchOpen; });
  };
  CTaskThreadPool pool;
  pool.SetMaxWorkers(kWorkers);
  std::atomic<bool> firstStop{true};
  bool freedWorkersSettled = false;
  // The first Stop opens the latch, then waits until the freed workers have either started
  // another task or all left: whichever the pool lets them do.
  auto onStop = [&](LatchedTask&) {
    if (!firstStop.exchange(false)) return;
    {
      std::lock_guard<std::mutex> g(latchLock);
      latchOpen = true;
    }
    latchCv.notify_all();
    freedWorkersSettled = WaitUntil([&] { return starts.load() > kWorkers || !pool.IsBusy(true); });
  };
  std::vector<std::shared_ptr<LatchedTask>> tasks;
  for (int i = 0; i < kWorkers + kQueued; ++i) {
    tasks.push_back(std::make_shared<LatchedTask>(starts, wait, onStop));
    pool.AddTask(L"a" + std::to_wstring(i), tasks.back());
  }
  ASSERT_TRUE(WaitUntil([&] { return starts.load() == kWorkers; }));
  pool.CancelAll(false);
  EXPECT_TRUE(freedWorkersSettled);
  EXPECT_EQ(starts.load(), kWorkers) << "queued tasks started during the stop";
  ASSERT_TRUE(WaitUntil([&] { return !pool.IsBusy(true) && pool.GetTaskAt(0) == nullptr; }));
  EXPECT_EQ(starts.load(), kWorkers) << "queued tasks started after the stop";
  int ran = 0;
  for (const auto& t : tasks) {
    ran += t->runs.load();
    if (t->runs.load() == 0) {
      EXPECT_EQ(t->stops.load(), 1) << "a queued task was not stopped once";
    }
  }
  EXPECT_EQ(ran, kWorkers);

  // The pool takes a new batch after the stop and runs all of it.
  const int startsBefore = starts.load();
  tasks.clear();
  for (int i = 0; i < kQueued; ++i) {
    tasks.push_back(std::make_shared<LatchedTask>(starts, nullptr, nullptr));
    pool.AddTask(L"b" + std::to_wstring(i), tasks.back());
  }
  ASSERT_TRUE(WaitUntil([&] { return starts.load() == startsBefore + kQueued && !pool.IsBusy(true); }));
  for (const auto& t : tasks) EXPECT_EQ(t->runs.load(), 1);
  pool.CancelAll(true);
}

// A worker that picked a queued task just before the stop closed the queue: it does not run the
// task, and it leaves the task listed for the stop, which still gives it its Stop.
TEST(TaskPoolStress, ATaskPickedJustBeforeTheCloseNeitherRunsNorMissesItsStop) {
  HookState picked;
  HookState leaving;
  g_hook = &picked;
  static HookState* s_leaving = nullptr;
  s_leaving = &leaving;
  std::atomic<int> starts{0};
  auto late = std::make_shared<LatchedTask>(starts, nullptr, nullptr);
  picked.target = late.get();
  CTaskThreadPool::SetTestHooks([](ITask* t) { if (t == g_hook->target) g_hook->Pause(); },
                                [] { s_leaving->Pause(); });
  {
    CTaskThreadPool pool;
    pool.SetMaxWorkers(2);
    // The first worker runs this one until its Stop; the stop meets it before the late task.
    std::atomic<bool> runningStopped{false};
    auto running = std::make_shared<LatchedTask>(starts, [&] { WaitUntil([&] { return runningStopped.load(); }); },
                                                 [&](LatchedTask&) {
                                                   // The other worker goes on from its pick now,
                                                   // and this waits until it is about to leave.
                                                   {
                                                     std::lock_guard<std::mutex> g(leaving.lock);
                                                     leaving.armed = true;
                                                   }
                                                   picked.Release();
                                                   EXPECT_TRUE(leaving.WaitReached());
                                                   leaving.Release();
                                                   runningStopped = true;
                                                 });
    pool.AddTask(L"a", running);
    ASSERT_TRUE(WaitUntil([&] { return running->runs.load() == 1; }));
    picked.armed = true;
    pool.AddTask(L"b", late);  // the second worker picks it and waits in the hook
    ASSERT_TRUE(picked.WaitReached());
    pool.CancelAll(false);
    EXPECT_EQ(late->runs.load(), 0);
    EXPECT_EQ(late->stops.load(), 1);
    EXPECT_FALSE(pool.HasTask(L"b"));
    pool.CancelAll(true);
  }
  CTaskThreadPool::SetTestHooks(nullptr, nullptr);
  g_hook = nullptr;
  s_leaving = nullptr;
}

}  // namespace

namespace {

// The owner is a real window of the window layer; the messages arrive through its loop.
TEST(TaskPoolWindow, IdleAndNoWorkerMessagesReachTheOwnersLoop) {
  std::vector<std::pair<UINT, LPARAM>> got;
  testsupport::ScopedXdgEnv env;
  testsupport::HeadlessWindow owner([&](HWND, UINT msg, WPARAM, LPARAM lp) -> LRESULT {
    if (msg == WM_TASKPOOL_IDLE || msg == WM_TASKPOOL_NO_WORKERS) got.emplace_back(msg, lp);
    return 0;
  });
  ASSERT_TRUE(IsWindow(owner.hwnd));
  CTaskThreadPool pool;
  pool.SetOwnerWindow(owner.hwnd);
  pool.SetMaxWorkers(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) pool.AddTask(std::to_wstring(i), std::make_shared<GateTask>([&] { ++ran; }));
  // The last task counts itself before its worker leaves, and the pool may have emptied and
  // said so between earlier tasks: wait for the workers themselves to be gone as well.
  ASSERT_TRUE(testsupport::PumpUntil([&] {
    return ran == 20 && !pool.IsBusy(true) && !got.empty() && got.back().first == WM_TASKPOOL_NO_WORKERS;
  }));
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2].first, WM_TASKPOOL_IDLE);
  EXPECT_EQ(got.back().second, reinterpret_cast<LPARAM>(&pool));

  // Once the owner is destroyed nothing more is posted.
  DestroyWindow(owner.hwnd);
  got.clear();
  pool.AddTask(L"late", std::make_shared<GateTask>());
  ASSERT_TRUE(WaitUntil([&] { return !pool.IsBusy(true) && !pool.HasTask(L"late"); }));
  testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_TRUE(got.empty());
}

}  // namespace
