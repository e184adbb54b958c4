#include "document/mission_manager.h"

#include <algorithm>
#include <chrono>
#include <thread>

CPDocMissionManager::CPDocMissionManager(CPDocMissionCreateFactory* factory, HWND o, int slots) : owner(o), factory_(factory) {
  for (int i = 0; i < std::max(1, slots); ++i) slots_.push_back(new CPWorkStatus());
}

CPDocMissionManager::~CPDocMissionManager() {
  owner = nullptr;  // reports from now on go nowhere
  StopAll();
  WaitIdle();
  for (CPWorkStatus* slot : slots_) {
    if (slot->worker.valid()) slot->worker.wait();
    delete slot;
  }
}

void CPDocMissionManager::WaitIdle() {
  // A worker may be waiting for the owner to take its report: serve it while waiting.
  while (running.load() > 0) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool CPDocMissionManager::AddMission(CPListItem* row) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (missions_.count(row)) return true;
  row->SetResult(0, L"");
  row->status = kDocRunning;
  row->action = kDocActionCancel;
  CPDocMission* mission = factory_->CreateMission(row);
  missions_[row] = mission;
  pending_.push_back(mission);
  StartWorkers();
  return true;
}

bool CPDocMissionManager::IsQueued(CPListItem* row) {
  std::lock_guard<std::mutex> lock(mutex_);
  return missions_.count(row) != 0;
}

void CPDocMissionManager::ForEachRunningRow(const std::function<void(CPListItem*)>& fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A slot's current mission is cleared under the mutex before the worker deletes it.
  for (CPWorkStatus* slot : slots_)
    if (slot->busy && slot->current) fn(slot->current->row);
}

void CPDocMissionManager::StartWorkers() {
  for (CPWorkStatus* slot : slots_) {
    if (running.load() >= static_cast<int>(slots_.size())) break;
    if (slot->busy) continue;
    slot->busy = true;
    ++running;
    // The slot's previous worker has ended (it cleared busy as its last step under the mutex).
    slot->worker = std::async(std::launch::async, [this, slot] { return WorkerProc(slot); });
  }
}

int CPDocMissionManager::WorkerProc(CPWorkStatus* slot) {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pending_.empty()) {
      --running;
      slot->busy = false;
      slot->current = nullptr;
      if (running.load() == 0) PostMessageW(owner.load(), WM_DOC_MISSION_DONE, 0, 1);
      return 0;
    }
    CPDocMission* mission = pending_.front();
    pending_.pop_front();
    missions_.erase(mission->row);
    slot->current = mission;
    slot->stopRequested = false;
    lock.unlock();

    mission->Run();
    CPListItem* row = mission->row;
    // A success may carry a text (why the source's bytes were kept): the status decides.
    const bool succeeded = row->status.load() == kDocSucceeded;
    lock.lock();
    row->outcome = slot->stopRequested ? kDocOutcomeStopped : succeeded ? kDocOutcomeSucceeded : kDocOutcomeFailed;
    slot->current = nullptr;
    lock.unlock();
    // Sent without the lock: the page's handler may add, remove or stop missions.
    SendMessageW(owner.load(), WM_DOC_MISSION_DONE, reinterpret_cast<WPARAM>(row), 0);
    delete mission;
  }
}

bool CPDocMissionManager::RemoveMission(CPListItem* row) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = missions_.find(row);
  if (it != missions_.end()) {
    CPDocMission* mission = it->second;
    pending_.erase(std::find(pending_.begin(), pending_.end(), mission));
    missions_.erase(it);
    row->ResetToWaiting();
    delete mission;
    return true;
  }
  for (CPWorkStatus* slot : slots_) {
    if (slot->busy && slot->current && slot->current->row == row) {
      // A run that has already ended keeps its outcome.
      if (slot->current->Stop()) slot->stopRequested = true;
    }
  }
  return true;
}

bool CPDocMissionManager::StopAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [row, mission] : missions_) {
    row->ResetToWaiting();
    delete mission;
  }
  for (CPWorkStatus* slot : slots_) {
    if (slot->busy && slot->current) {
      if (slot->current->Stop()) slot->stopRequested = true;
    }
  }
  missions_.clear();
  pending_.clear();
  return false;
}
