#pragma once
// A compress task that converts nothing: its body is the caller's, and it reports to the page as
// the real task does (one 2054 per task, a stop before its run reported by Stop itself). The
// audio page tests and the page benchmark run batches of thousands of rows through it.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "engine/mc_media_converter.h"
#include "modules/audio/audio_tasks.h"
#include "win32/window.h"

namespace audiotest {

class InstantAudioTask : public ICaTaskBase {
 public:
  explicit InstantAudioTask(std::function<void(InstantAudioTask&)> body) : body_(std::move(body)) {}

  void Run() override {
    int expected = 0;
    if (!phase_.compare_exchange_strong(expected, 1)) return;  // Stop came first and reported
    if (body_) body_(*this);
    if (stopped.load() != 0) {
      Report(MCMediaConverter::kCancelled);
      return;
    }
    // The whole file, as the engine reports at its end.
    if (progressSink) progressSink->OnProgress(key.c_str(), 100, 100);
    Report(0);
  }
  void Stop() override {
    stopped = 1;
    int expected = 0;
    if (phase_.compare_exchange_strong(expected, 2)) Report(0);
  }

  // The factory a module manager takes: every task runs body.
  static std::function<std::shared_ptr<ICaTaskBase>()> Factory(std::function<void(InstantAudioTask&)> body) {
    return [body = std::move(body)] { return std::make_shared<InstantAudioTask>(body); };
  }

 private:
  void Report(int result) {
    auto* n = new CaTaskNotify;
    n->key = key;
    n->stopped = stopped.load();
    n->result = result;
    if (!PostMessageW(notifyWindow, WM_AUDIO_TASK_FINISHED, reinterpret_cast<WPARAM>(n), 0)) delete n;
  }

  std::function<void(InstantAudioTask&)> body_;
  std::atomic<int> phase_{0};
};

}  // namespace audiotest
