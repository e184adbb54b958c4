// Message throughput of the window layer on the headless backend: posts taken and dispatched
// by the loop, the round trip of a send from a worker thread, and how long a posted message
// and a due timer wait while worker threads send without pause.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "win32/headless.h"
#include "win32/window.h"

namespace {

std::atomic<long> g_handled{0};

// The flood: each send costs the window thread this much, as a page's work per result does.
constexpr auto kSendWork = std::chrono::microseconds(200);
constexpr UINT kFloodSend = WM_USER + 10;
constexpr UINT kStamped = WM_USER + 11;  // lParam: when it was posted, in steady-clock ns
constexpr UINT_PTR kTimer = 7;
constexpr UINT kTimerMs = 20;
double g_postWaitMax = 0;   // ms
double g_timerLateMax = 0;  // ms
bench::Clock::time_point g_timerDue;

LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kFloodSend) {
    const auto end = bench::Clock::now() + kSendWork;
    while (bench::Clock::now() < end) {
    }
    return 1;
  }
  if (msg == kStamped) {
    const auto posted = bench::Clock::time_point(bench::Clock::duration(l));
    g_postWaitMax = std::max(g_postWaitMax, bench::Ms(posted, bench::Clock::now()));
    return 0;
  }
  if (msg == WM_TIMER && w == kTimer) {
    const auto now = bench::Clock::now();
    g_timerLateMax = std::max(g_timerLateMax, bench::Ms(g_timerDue, now));
    g_timerDue = now + std::chrono::milliseconds(kTimerMs);
    return 0;
  }
  if (msg >= WM_USER) {
    ++g_handled;
    return static_cast<LRESULT>(w) + 1;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

// `senders` threads send without pause for a second while another thread posts a stamped
// message every 5 ms and a 20 ms timer runs: the longest wait of a post and of the timer.
void FloodOnce(HWND hwnd, int senders) {
  g_postWaitMax = 0;
  g_timerLateMax = 0;
  const auto end = bench::Clock::now() + std::chrono::seconds(1);
  std::atomic<int> running{senders + 1};
  std::vector<std::thread> threads;
  for (int t = 0; t < senders; ++t)
    threads.emplace_back([&] {
      while (bench::Clock::now() < end) SendMessageW(hwnd, kFloodSend, 0, 0);
      --running;
      PostMessageW(hwnd, WM_NULL, 0, 0);
    });
  threads.emplace_back([&] {
    while (bench::Clock::now() < end) {
      PostMessageW(hwnd, kStamped, 0, static_cast<LPARAM>(bench::Clock::now().time_since_epoch().count()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    --running;
    PostMessageW(hwnd, WM_NULL, 0, 0);
  });
  g_timerDue = bench::Clock::now() + std::chrono::milliseconds(kTimerMs);
  SetTimer(hwnd, kTimer, kTimerMs, nullptr);
  MSG msg;
  while (running > 0 && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  for (auto& t : threads) t.join();
  // Posts still queued and a timer still waiting count too: a starved one never ran at all.
  while (PeekMessageW(&msg, nullptr, kStamped, kStamped, PM_REMOVE)) DispatchMessageW(&msg);
  g_timerLateMax = std::max(g_timerLateMax, bench::Ms(g_timerDue, bench::Clock::now()));
  KillTimer(hwnd, kTimer);
}

// The median of three floods' longest waits: one preempted window thread on a busy machine
// does not make the figure.
void Flood(HWND hwnd, int senders) {
  std::vector<double> posts, timers;
  for (int run = 0; run < 3; ++run) {
    FloodOnce(hwnd, senders);
    posts.push_back(g_postWaitMax);
    timers.push_back(g_timerLateMax);
  }
  std::printf("window_posted_wait_max_%d_senders: %.1f ms\n", senders, bench::Median(posts));
  std::printf("window_timer_late_max_%d_senders: %.1f ms\n", senders, bench::Median(timers));
}


}  // namespace

int main() {
  win32::SelectBackend(win32::BackendKind::Headless);
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = L"BenchWindow";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, L"BenchWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);

  constexpr long kPosts = 1000000;
  auto start = std::chrono::steady_clock::now();
  std::thread poster([&] {
    for (long i = 0; i < kPosts; ++i) PostMessageW(hwnd, WM_USER + 1, 0, 0);
  });
  MSG msg;
  while (g_handled < kPosts && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  poster.join();
  std::printf("window_posts_per_second: %.0f msg/s\n", kPosts / bench::SecondsSince(start));

  constexpr int kSends = 20000;
  std::atomic<bool> done{false};
  start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    for (int i = 0; i < kSends; ++i) SendMessageW(hwnd, WM_USER + 2, static_cast<WPARAM>(i), 0);
    done = true;
    PostMessageW(hwnd, WM_NULL, 0, 0);
  });
  while (!done && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  sender.join();
  std::printf("window_cross_thread_send_round_trip: %.1f us\n", bench::SecondsSince(start) * 1e6 / kSends);

  win32::headless::UseRealClock(true);  // the timer runs on real time
  for (int senders : {2, 8}) Flood(hwnd, senders);
  DestroyWindow(hwnd);
  return 0;
}
