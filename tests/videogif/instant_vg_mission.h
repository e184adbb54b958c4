#pragma once
// A video or GIF mission that does a given piece of work in place of its engine and
// succeeds; a stop before its end stops it. For tests and the page benchmark.
#include <functional>
#include <mutex>
#include <utility>

#include "modules/videogif/gif_mission.h"
#include "modules/videogif/mission_manager.h"

class InstantVgMission : public CPIMission {
 public:
  InstantVgMission(CPInfoItem* row, std::function<void()> work) : CPIMission(row), work_(std::move(work)) {}
  int Run() override {
    if (work_) work_();
    std::lock_guard<std::mutex> lock(m_);
    if (stopped_) return -1;
    item->percent = 100;
    item->SetResultSizeText(L"35 B");
    item->resultState = 1;
    item->missionState = 2;
    return 0;
  }
  bool Stop() override {
    std::lock_guard<std::mutex> lock(m_);
    if (item->missionState.load() == 2) return false;
    stopped_ = true;
    SetStoppedOutcome(item);
    return true;
  }

 private:
  std::function<void()> work_;
  std::mutex m_;
  bool stopped_ = false;
};
