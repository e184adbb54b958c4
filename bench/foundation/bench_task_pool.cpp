// The task pool's cost for 10,000 trivial tasks against one plain std::thread running the same
// work in a loop, as a ratio of wall times (median of several runs), and its time for 20,000
// tasks: twice the 10,000 figure when the cost per task stays flat.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "foundation/task_pool.h"
#include "win32/processors.h"

namespace {

// The batch size behind the ratio; PoolRun also runs twice this many tasks, so a flat cost per
// task shows as a 20k time near double the 10k time.
constexpr int kTasks = 10000;
constexpr int kRuns = 5;

// Each Work call adds its result here, giving the hashing a visible effect; relaxed order is
// enough because only the sum is kept.
std::atomic<std::uint64_t> g_sink{0};

void Work(int i) {
  std::uint64_t h = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < 64; ++k) h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
  g_sink.fetch_add(h, std::memory_order_relaxed);
}

// Counts finished tasks; Wait blocks until count equals target, so with a target of 0 it returns
// at once.
struct Done {
  explicit Done(int target) : target(target) {}
  std::mutex lock;
  std::condition_variable cv;
  const int target;
  int count = 0;
  void Add() {
    std::lock_guard<std::mutex> g(lock);
    // Notifies only on the exact hit; adds past the target leave count above target and wake no
    // one.
    if (++count == target) cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> g(lock);
    cv.wait(g, [&] { return count == target; });
  }
};

// Runs one Work call and reports to the shared Done; Stop has nothing to cancel in a body this
// short.
class WorkTask : public ITask {
 public:
  WorkTask(int i, Done& done) : i_(i), done_(done) {}
  void Run() override {
    Work(i_);
    done_.Add();
  }
  void Stop() override {}

 private:
  int i_;
  Done& done_;
};

using bench::Median;
using bench::Seconds;

// The timed span covers queuing every task and running them, ending when the last task reports to
// Done.
double PoolRun(int tasks) {
  CTaskThreadPool pool;
  pool.SetMaxWorkers(static_cast<std::int32_t>(win32::UsableProcessorCount()));
  Done done(tasks);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < tasks; ++i) pool.AddTask(L"task|" + std::to_wstring(i), std::make_shared<WorkTask>(i, done));
  done.Wait();
  const auto end = std::chrono::steady_clock::now();
  // Pool teardown comes after the end stamp, so it is not in the figure.
  pool.CancelAll(true);
  return Seconds(end - start);
}

// Thread creation and join are inside the timed span, as pool startup is inside PoolRun's.
double ThreadLoopRun() {
  const auto start = std::chrono::steady_clock::now();
  std::thread t([] {
    for (int i = 0; i < kTasks; ++i) Work(i);
  });
  t.join();
  return Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main() {
  std::vector<double> pool;
  std::vector<double> pool20k;
  std::vector<double> loop;
  // The three series are interleaved run by run, so any drift in machine load falls on all of them
  // alike.
  for (int r = 0; r < kRuns; ++r) {
    pool.push_back(PoolRun(kTasks));
    pool20k.push_back(PoolRun(2 * kTasks));
    loop.push_back(ThreadLoopRun());
  }
  const double p = Median(pool);
  const double p20k = Median(pool20k);
  const double l = Median(loop);
  // For example 20 ms for the pool and 4 ms for the loop prints 5.0.
  std::printf("task_pool_overhead_vs_thread_loop_10k: %.1f ratio\n", p / l);
  std::printf("task_pool_10k_trivial_tasks: %.2f ms\n", p * 1000.0);
  std::printf("task_pool_20k_trivial_tasks: %.2f ms\n", p20k * 1000.0);
  std::printf("thread_loop_10k_trivial_tasks: %.3f ms\n", l * 1000.0);
  return 0;
}
