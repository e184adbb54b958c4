// Pages benchmark: N instant tasks through each page with the real list and loop.
//   bench_pages [PAGE...] [--files N[,N...]] [--stop-at MS]
//   (default: every page, 1000 and 10000 files; --stop-at stops the run MS after its start and
//   counts the files begun after the stop: the pictures and audio pages)
#include "bench/pages/page_bench.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/headless_window.h"
#include "support/toolkit_app.h"
#include "uikit/controls/register.h"
#include "win32/headless.h"
#include "win32/window.h"

namespace pagebench {
namespace {

using Clock = std::chrono::steady_clock;
// The length of every instant task's body.
constexpr auto kTaskBody = std::chrono::milliseconds(1);
// Posted by the prober thread with its send time in LPARAM.
constexpr UINT kProbeMessage = WM_USER + 77;
constexpr UINT_PTR kDoneTimer = 1;

// CPU time of the calling thread only; Begin and End run on the window thread, so phases measure
// that thread.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Steady-clock nanoseconds, small enough to travel in an LPARAM and be compared on receipt.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A function-local static, so Registrar objects in other files can use it from static
// initialization whatever the order.
std::map<std::string, Driver>& Drivers() {
  static std::map<std::string, Driver> drivers;
  return drivers;
}

}  // namespace

// Shared by the window thread, the prober and the task threads; the fields written off the window
// thread are atomic or under afterStopLock.
struct Batch::State {
  struct Phase {
    std::string name;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    double longestClickMs = 0;
    double workerSeconds = 0;
    long clicks = 0;
  };
  std::vector<Phase> phases;
  // The running phase.
  std::string phase;
  double cpuAtBegin = 0;
  Clock::time_point wallAtBegin;
  // Summed across every task thread; End divides it by the worker count.
  std::atomic<std::int64_t> workerNs{0};
  std::atomic<std::int64_t> longestWaitNs{0};
  std::atomic<long> clicks{0};
  std::atomic<bool> probing{false};
  std::thread prober;
  std::unique_ptr<testsupport::HeadlessWindow> probe;
  std::function<bool()> done;
  // The stop (--stop-at).
  Clock::time_point runBegan;
  std::atomic<bool> stopped{false};
  std::atomic<long> begun{0};
  // -1 means no stop was made; Print prints the stop lines only when this is 0 or more.
  long begunAtStop = -1;
  long begunAtStopEnd = -1;
  double stopHandlerMs = 0;
  Clock::time_point stopBegan;
  mutable std::mutex afterStopLock;
  std::vector<std::wstring> afterStop;
};

Batch::Batch(int files) : files_(files), state_(std::make_unique<State>()) {
  win32::SelectBackend(win32::BackendKind::Headless);
  win32::headless::UseRealClock(true);
  // A posted probe stands for a click: how long it waited is how long a click would have.
  state_->probe = std::make_unique<testsupport::HeadlessWindow>(
      [this](HWND, UINT msg, WPARAM, LPARAM posted) -> LRESULT {
        if (msg == kProbeMessage) {
          // The probe's wait is receipt time minus the send time carried in LPARAM.
          const std::int64_t wait = NowNs() - static_cast<std::int64_t>(posted);
          std::int64_t longest = state_->longestWaitNs.load();
          // Raises longestWaitNs to wait unless another thread already stored more; on a failed
          // exchange longest is reloaded and compared again.
          while (wait > longest && !state_->longestWaitNs.compare_exchange_weak(longest, wait)) {
          }
          ++state_->clicks;
        }
        return 0;
      },
      [](UINT msg) { return msg == kProbeMessage || msg == WM_TIMER; });
}

Batch::~Batch() {
  // Ends a phase still open so the prober thread is joined before State is destroyed.
  if (state_->probing) End();
}

void Batch::TaskBody() {
  const auto start = Clock::now();
  std::this_thread::sleep_for(kTaskBody);
  // The slept time is measured rather than taken as 1 ms, since a sleep can run over.
  state_->workerNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

void Batch::Begin(const std::string& phase) {
  State& s = *state_;
  s.phase = phase;
  // Per-phase figures restart at zero; the stop figures are kept across phases.
  s.workerNs = 0;
  s.longestWaitNs = 0;
  s.clicks = 0;
  s.cpuAtBegin = ThreadCpuSeconds();
  s.wallAtBegin = Clock::now();
  // StopDue measures from here, so a stop time counts only from the run's start.
  if (phase == "run") s.runBegan = s.wallAtBegin;
  s.probing = true;
  const HWND probe = s.probe->hwnd;
  // Posts a probe about every 10 ms; s is captured by reference and stays valid because End or the
  // destructor joins this thread.
  s.prober = std::thread([&s, probe] {
    while (s.probing) {
      PostMessageW(probe, kProbeMessage, 0, static_cast<LPARAM>(NowNs()));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

void Batch::End() {
  State& s = *state_;
  State::Phase p;
  p.name = s.phase;
  // CPU and wall are read before the prober is joined, so the join is not counted.
  p.cpuSeconds = ThreadCpuSeconds() - s.cpuAtBegin;
  p.wallSeconds = std::chrono::duration<double>(Clock::now() - s.wallAtBegin).count();
  s.probing = false;
  if (s.prober.joinable()) s.prober.join();
  // Probes still queued waited too.
  MSG msg;
  while (PeekMessageW(&msg, s.probe->hwnd, kProbeMessage, kProbeMessage, PM_REMOVE)) DispatchMessageW(&msg);
  p.longestClickMs = static_cast<double>(s.longestWaitNs.load()) / 1e6;
  p.clicks = s.clicks.load();
  // Averages body time over the threads: 10,000 tasks × 1 ms on 4 workers gives 2.5 s; max guards
  // a worker count of 0 or less.
  p.workerSeconds = static_cast<double>(s.workerNs.load()) / 1e9 / std::max(1, workers_);
  s.phases.push_back(p);
}

bool Batch::Serve(const std::function<bool()>& done, std::chrono::seconds limit) {
  State& s = *state_;
  const auto end = Clock::now() + limit;
  // The 20 ms timer wakes the loop so done() is asked even when no other message arrives.
  SetTimer(s.probe->hwnd, kDoneTimer, 20, nullptr);
  // Returns true only if done() holds after the loop, so an exit on the time limit gives false.
  const bool ended = win32::RunModalLoop(nullptr, [&] { return done() || Clock::now() > end; }) && done();
  KillTimer(s.probe->hwnd, kDoneTimer);
  return ended;
}

bool Batch::StopDue() const {
  const State& s = *state_;
  // True only with a stop time set, before StopBegins has run, and once that many milliseconds
  // have passed since the run began.
  return stopAtMs_ > 0 && !s.stopped.load() && Clock::now() - s.runBegan >= std::chrono::milliseconds(stopAtMs_);
}

void Batch::StopBegins() {
  State& s = *state_;
  std::lock_guard<std::mutex> guard(s.afterStopLock);
  s.stopBegan = Clock::now();
  // Snapshot of tasks begun so far; with begunAtStopEnd it splits tasks into before, during and
  // after the handler.
  s.begunAtStop = s.begun.load();
  s.stopped = true;
}

void Batch::StopEnds() {
  State& s = *state_;
  s.stopHandlerMs = std::chrono::duration<double, std::milli>(Clock::now() - s.stopBegan).count();
  s.begunAtStopEnd = s.begun.load();
}

void Batch::TaskBegins(const std::wstring& key) {
  State& s = *state_;
  // Every task is counted; only those seeing stopped set are recorded by key.
  s.begun.fetch_add(1);
  if (!s.stopped.load()) return;
  std::lock_guard<std::mutex> guard(s.afterStopLock);
  s.afterStop.push_back(key);
}

std::vector<std::wstring> Batch::BegunAfterStop() const {
  std::lock_guard<std::mutex> guard(state_->afterStopLock);
  // Returns a copy taken under the lock, so callers may read it while tasks still add.
  return state_->afterStop;
}

void Batch::Print(const std::string& page) const {
  for (const State::Phase& p : state_->phases) {
    // For example "pages.audio.1000.run." before each figure name.
    const std::string key = "pages." + page + "." + std::to_string(files_) + "." + p.name + ".";
    // Window CPU over files: 2 s for 1000 files prints 2.000 ms.
    std::printf("%swindow_cpu_per_file: %.3f ms\n", key.c_str(), p.cpuSeconds * 1000.0 / files_);
    std::printf("%swindow_cpu: %.2f s\n", key.c_str(), p.cpuSeconds);
    std::printf("%slongest_click_wait: %.1f ms\n", key.c_str(), p.longestClickMs);
    std::printf("%swall: %.2f s\n", key.c_str(), p.wallSeconds);
    // Phases with no task bodies, such as adding, print no worker figures.
    if (p.workerSeconds > 0) {
      std::printf("%sworkers_own: %.2f s\n", key.c_str(), p.workerSeconds);
      std::printf("%swall_over_workers_own: %.2f x\n", key.c_str(), p.wallSeconds / p.workerSeconds);
    }
  }
  const State& s = *state_;
  if (s.begunAtStop >= 0) {
    const std::string key = "pages." + page + "." + std::to_string(files_) + ".stop.";
    std::printf("%sat: %d ms\n", key.c_str(), stopAtMs_);
    std::printf("%sbegun_before: %ld files\n", key.c_str(), s.begunAtStop);
    std::printf("%sbegun_during_handler: %ld files\n", key.c_str(), s.begunAtStopEnd - s.begunAtStop);
    std::printf("%sbegun_after: %zu files\n", key.c_str(), BegunAfterStop().size());
    std::printf("%skept_after: %d files\n", key.c_str(), keptAfterStop_);
    std::printf("%shandler: %.1f ms\n", key.c_str(), s.stopHandlerMs);
  }
  std::fflush(stdout);
}

SOUI::SApplication& App() {
  // Built once on first call; the lambda runs under thread-safe static initialization.
  static SOUI::SApplication* app = [] {
    // Sets the source directory only when the environment lacks it; overwrite 0 keeps an existing
    // value.
    if (std::getenv("LP_SOURCE_DIR") == nullptr) setenv("LP_SOURCE_DIR", LP_BENCH_SOURCE_DIR, 0);
    win32::SelectBackend(win32::BackendKind::Headless);
    auto* a = testsupport::NewToolkitApp(L"LpPagesBench");
    RegisterProgramControlsFirst(*a);
    RegisterProgramControlsSecond(*a);
    return a;
  }();
  return *app;
}

// A second registration under the same name replaces the first.
Registrar::Registrar(const char* page, Driver driver) { Drivers()[page] = std::move(driver); }

}  // namespace pagebench

int main(int argc, char** argv) {
  std::vector<std::string> pages;
  std::vector<int> counts;
  int stopAtMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag with no following argument falls to the else branch and is taken as a page name.
    if (a == "--files" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      std::string n;
      while (std::getline(list, n, ',')) counts.push_back(std::atoi(n.c_str()));
    } else if (a == "--stop-at" && i + 1 < argc) {
      stopAtMs = std::atoi(argv[++i]);
    } else {
      pages.push_back(a);
    }
  }
  // Defaults: 1000 and 10000 files, and every registered page in name order.
  if (counts.empty()) counts = {1000, 10000};
  if (pages.empty())
    for (const auto& [name, driver] : pagebench::Drivers()) pages.push_back(name);
  int status = 0;
  for (const std::string& page : pages) {
    auto it = pagebench::Drivers().find(page);
    if (it == pagebench::Drivers().end()) {
      std::fprintf(stderr, "bench_pages: no page %s\n", page.c_str());
      status = 2;
      continue;
    }
    for (int n : counts) {
      // A fresh Batch for each page and file count, so phases and stop figures do not carry over.
      pagebench::Batch batch(n);
      batch.SetStopAtMs(stopAtMs);
      if (!it->second(batch)) {
        std::fprintf(stderr, "bench_pages: %s with %d files did not end\n", page.c_str(), n);
        status = 1;
      }
      // Printed even when the driver failed, so partial figures still appear.
      batch.Print(page);
    }
  }
  // 2 for an unknown page and 1 for a batch that did not end; a later failure overwrites an
  // earlier code.
  return status;
}
