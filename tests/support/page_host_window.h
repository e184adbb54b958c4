#pragma once
// The main window as a module page's tests see it: a headless window of the window layer that
// records every message from WM_USER up and WM_CLOSE, keeps the paths of each 1334 and the
// failures of the last 1335, and hands the rest to the page's HandlePageMessage.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_interfaces.h"
#include "support/headless_window.h"
#include "support/message_pump.h"

namespace testsupport {

template <class Page>
class PageHostWindow {
 public:
  struct Posted {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };

  PageHostWindow()
      : window_([this](HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return Handle(hwnd, msg, w, l); },
                [](UINT msg) { return msg == WM_CLOSE || msg >= WM_USER; }) {
    hwnd = window_.hwnd;
  }
  int Count(UINT msg) const {
    int n = 0;
    for (const Posted& p : posted) n += p.msg == msg ? 1 : 0;
    return n;
  }
  const Posted* Last(UINT msg) const {
    for (auto it = posted.rbegin(); it != posted.rend(); ++it)
      if (it->msg == msg) return &*it;
    return nullptr;
  }
  // Serves the window until done() is true; false when limitMs passes first. The default is a
  // backstop of minutes for real work (a conversion, a load) on a slow, busy machine.
  static bool Pump(const std::function<bool()>& done, int limitMs = 300000) {
    return PumpUntil(done, std::chrono::milliseconds(limitMs));
  }
  // The same for an end (a batch, a load, a close): then serves what the end posted behind it.
  static bool Settle(const std::function<bool()>& done, int limitMs = 300000) {
    return PumpUntilSettled(done, std::chrono::milliseconds(limitMs));
  }
  // Runs the page's loading as the loading dialog does: on a thread of its own while this
  // thread serves the window; true once the page has reported the load's failures (1335)
  // within limitMs.
  bool LoadOnThread(const std::vector<std::wstring>& paths, int limitMs = 300000) {
    const int before = Count(WM_LP_IMPORT_FAILURES);
    std::thread loader([&] { page->LoadFiles(paths); });
    const bool reported = Pump([&] { return Count(WM_LP_IMPORT_FAILURES) > before; }, limitMs);
    loader.join();
    // The loading's last refresh may come behind its report.
    PumpQueued(false);
    return reported;
  }

  HWND hwnd = nullptr;
  Page* page = nullptr;
  std::vector<Posted> posted;
  std::vector<std::vector<std::wstring>> loadRequests;
  LoadFailureMap lastFailures;
  // Called with each message before the page gets it (a test that acts inside a handler).
  std::function<void(UINT msg, WPARAM w, LPARAM l)> beforePage;

 private:
  LRESULT Handle(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    posted.push_back({msg, w, l});
    if (msg == WM_CLOSE) return 0;
    if (msg == WM_LP_LOAD_FILES) {
      auto* v = reinterpret_cast<std::vector<std::wstring>*>(w);
      loadRequests.push_back(*v);
      delete v;
      return 0;
    }
    if (msg == WM_LP_IMPORT_FAILURES && w != 0) lastFailures = *reinterpret_cast<LoadFailureMap*>(w);
    if (beforePage) beforePage(msg, w, l);
    if (page != nullptr && page->HandlePageMessage(msg, w, l)) return 0;
    return DefWindowProcW(hwnd, msg, w, l);
  }

  // Last: made after the records it fills, gone before them.
  HeadlessWindow window_;
};

}  // namespace testsupport
