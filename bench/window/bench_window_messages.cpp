// Message throughput of the window layer on the headless backend: posts taken and dispatched
// by the loop, and the round trip of a send from a worker thread.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/bench_timing.h"
#include "win32/window.h"

namespace {

std::atomic<long> g_handled{0};

LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg >= WM_USER) {
    ++g_handled;
    return static_cast<LRESULT>(w) + 1;
  }
  return DefWindowProcW(hwnd, msg, w, l);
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
  DestroyWindow(hwnd);
  return 0;
}
