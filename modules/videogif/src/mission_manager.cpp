#include "modules/videogif/mission_manager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "win32/window.h"

CPIMission::CPIMission(CPInfoItem* row) : item(row) {
  if (row == nullptr) return;
  hold_ = row->weak_from_this().lock();
  row->percent = 0;
  row->resultState = 0;
  row->keptSource = false;
  row->missionState = 1;
  row->SetResultSizeText(L"--");
}

CPMissionManager::CPMissionManager(CPMissionCreateFactory* f, HWND notifyWindow)
    : factory(f), notifyWindow_(notifyWindow) {
  workers.push_back(new CPWorkStatus());
}

CPMissionManager::~CPMissionManager() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [row, mission] : missions) delete mission;
    missions.clear();
    queue.clear();
  }
  for (CPWorkStatus* slot : workers) {
    if (slot->future.valid()) slot->future.wait();
    delete slot;
  }
  workers.clear();
}

void CPMissionManager::ResetWithdrawnRow(CPInfoItem* row) {
  row->missionState = 0;
  row->resultState = 0;
  row->percent = 0;
  row->keptSource = false;
  row->SetResultSizeText(L"--");
}

bool CPMissionManager::AddMission(CPInfoItem* row) {
  std::lock_guard<std::mutex> lock(mutex);
  if (missions.find(row) == missions.end()) {
    CPIMission* mission = factory->CreateMission(row);
    if (mission != nullptr) {
      missions[row] = mission;
      queue.push_back(mission);
      StartWorkers();
    }
  }
  return true;
}

bool CPMissionManager::RemoveMission(CPInfoItem* row) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = missions.find(row);
  if (it != missions.end()) {
    ResetWithdrawnRow(row);
    auto q = std::find(queue.begin(), queue.end(), it->second);
    if (q != queue.end()) queue.erase(q);
    delete it->second;
    missions.erase(it);
  } else {
    for (CPWorkStatus* slot : workers) {
      if (slot->busy && slot->mission != nullptr && slot->mission->item == row) {
        if (slot->mission->Stop()) slot->stopped = true;
      }
    }
  }
  return true;
}

bool CPMissionManager::StopAll() {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [row, mission] : missions) {
    delete mission;
    ResetWithdrawnRow(row);
  }
  for (CPWorkStatus* slot : workers) {
    if (slot->busy && slot->mission != nullptr) {
      if (slot->mission->Stop()) slot->stopped = true;
    }
  }
  missions.clear();
  queue.clear();
  return false;
}

bool CPMissionManager::IsQueued(CPInfoItem* row) {
  std::lock_guard<std::mutex> lock(mutex);
  return missions.count(row) != 0;
}

void CPMissionManager::StartWorkers() {
  for (CPWorkStatus* slot : workers) {
    if (running.load() == static_cast<std::int32_t>(workers.size())) break;
    if (slot->busy) continue;
    slot->busy = true;
    ++running;
    // The previous worker of this slot has left its loop already; this wait is short.
    if (slot->future.valid()) slot->future.wait();
    slot->future = std::async(std::launch::async, [this, slot] { return WorkerProc(slot); });
  }
}

int CPMissionManager::WorkerProc(CPWorkStatus* slot) {
  for (;;) {
    CPIMission* taken = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (queue.empty()) {
        --running;
        slot->busy = false;
        slot->mission = nullptr;
        if (running.load() == 0) PostMessageW(notifyWindow_.load(), WM_VG_MISSION_END, 0, 1);
        return 0;
      }
      for (auto it = queue.begin(); it != queue.end(); ++it) {
        CPInfoItem* row = (*it)->item;
        bool loaded = false;
        {
          std::lock_guard<std::mutex> rowLock(row->mutex);
          loaded = row->infoLoaded;
        }
        if (!loaded) continue;
        taken = *it;
        slot->mission = taken;
        slot->stopped = false;
        missions.erase(row);
        queue.erase(it);
        break;
      }
    }
    if (taken == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    taken->Run();
    CPInfoItem* row = taken->item;
    const bool noResultText = row->ResultText().empty();
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::int32_t state = 1;
      if (slot->stopped) state = 2;
      else if (noResultText) state = 0;
      row->finalState = state;
      // The slot lets go of the mission before the report, so a stop made while the page
      // handles it does not reach a mission that has ended.
      slot->mission = nullptr;
    }
    // Sent without the manager's mutex: the page's handler may call back into the manager.
    SendMessageW(notifyWindow_.load(), WM_VG_MISSION_END, reinterpret_cast<WPARAM>(row), 0);
    delete taken;  // the row may go with it when the list has let go of it
  }
}
