#pragma once
// A document mission that does a given piece of work in place of its engine and succeeds;
// a stop before its end leaves the row waiting. For tests and the page benchmark.
#include <functional>
#include <mutex>
#include <utility>

#include "document/mission_manager.h"

class InstantDocMission : public CPDocMission {
 public:
  InstantDocMission(CPListItem* row, std::function<void()> work) : CPDocMission(row), work_(std::move(work)) {}
  int Run() override {
    if (work_) work_();
    std::lock_guard<std::mutex> lock(lock_);
    done_ = true;
    if (!stopped_) {
      row->progress = 100.0;
      row->action = kDocActionRerun;
      row->status = kDocSucceeded;
    }
    return 0;
  }
  bool Stop() override {
    std::lock_guard<std::mutex> lock(lock_);
    if (done_) return false;
    stopped_ = true;
    row->action = kDocActionStart;
    row->status = kDocWaiting;
    return true;
  }

 private:
  std::function<void()> work_;
  std::mutex lock_;
  bool done_ = false;
  bool stopped_ = false;
};
