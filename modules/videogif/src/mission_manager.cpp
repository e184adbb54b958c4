/*
 * Runs conversion missions on worker threads and hands each finished one back to a window.
 * AddMission asks the factory for a mission, records it in the map and the queue, and starts idle
 * slots. Each worker takes the first queued mission whose row has loaded its info, runs it, and
 * posts a heap CPMissionReport. The manager's mutex guards the map, the queue and the slots'
 * mission pointers, while a shared gate counts posted reports not yet freed. A row leaves the map
 * as soon as a worker takes it, so a later removal asks the running mission to stop.
 */
#include "modules/videogif/mission_manager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "win32/window.h"

// The hold keeps a shared_ptr-owned row alive while the mission exists; missionState 1 is what the
// page reads as running.
CPIMission::CPIMission(CPInfoItem* row) : item(row) {
  if (row == nullptr) return;
  hold_ = row->weak_from_this().lock();
  row->percent = 0;
  row->resultState = 0;
  row->keptSource = false;
  row->missionState = 1;
  row->SetResultSizeText(L"--");
}

// Each report counted when posted gives its count back when the page frees it, and wakes workers
// waiting in WaitForReportRoom.
CPMissionReport::~CPMissionReport() {
  if (!gate) return;
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    --gate->unhandled;
  }
  gate->handled.notify_all();
}

std::unique_ptr<CPMissionReport> TakeMissionReport(WPARAM wParam) {
  return std::unique_ptr<CPMissionReport>(reinterpret_cast<CPMissionReport*>(wParam));
}

CPMissionManager::CPMissionManager(CPMissionCreateFactory* f, HWND notifyWindow)
    : factory(f), notifyWindow_(notifyWindow) {
  // Only this one slot is created, so at most one mission runs at a time.
  workers.push_back(new CPWorkStatus());
}

CPMissionManager::~CPMissionManager() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Queued missions are deleted under the lock, but the futures are waited on after it is
    // released, because a worker leaving its loop takes the same mutex.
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
    // A mission still queued is deleted before it ever ran, and its row goes back to idle at once.
    ResetWithdrawnRow(row);
    auto q = std::find(queue.begin(), queue.end(), it->second);
    if (q != queue.end()) queue.erase(q);
    delete it->second;
    missions.erase(it);
  } else {
    // Not in the map means a worker has taken it; that slot is asked to stop, and stopped makes
    // its report state 2.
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
  // Queued missions are deleted and their rows reset; running ones are only asked to stop and end
  // through their worker's report.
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

std::vector<CPInfoItem*> CPMissionManager::RunningRows() {
  std::vector<CPInfoItem*> rows;
  std::lock_guard<std::mutex> lock(mutex);
  for (CPWorkStatus* slot : workers)
    if (slot->busy && slot->mission != nullptr) rows.push_back(slot->mission->item);
  return rows;
}

void CPMissionManager::WaitForReportRoom() {
  std::unique_lock<std::mutex> lock(gate_->mutex);
  while (gate_->unhandled >= kVgMaxUnhandledReports) {
    {
      // Nothing left to start (a stop, the manager's end): the worker goes on to leave.
      std::lock_guard<std::mutex> queueLock(mutex);
      if (queue.empty()) return;
    }
    // A window that is gone frees no more reports.
    if (!IsWindow(notifyWindow_.load())) return;
    gate_->handled.wait_for(lock, std::chrono::milliseconds(20));
  }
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
    WaitForReportRoom();
    CPIMission* taken = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // An empty queue ends the worker; the last to leave posts lParam 1 with no report, which the
      // page takes as the batch's end.
      if (queue.empty()) {
        --running;
        slot->busy = false;
        slot->mission = nullptr;
        if (running.load() == 0) PostMessageW(notifyWindow_.load(), WM_VG_MISSION_END, 0, 1);
        return 0;
      }
      // Rows whose info is not loaded are passed over; if none is ready the worker keeps its slot
      // and looks again after 100 ms.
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
    auto report = std::make_unique<CPMissionReport>();
    report->row = row;
    report->hold = row->weak_from_this().lock();
    report->resultText = row->ResultText();
    report->resultCode = row->resultCode.load();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // An empty result text is read as success: 2 when stopped, 0 when no text was left, 1
      // otherwise.
      std::int32_t state = 1;
      if (slot->stopped) state = 2;
      else if (report->resultText.empty()) state = 0;
      row->finalState = state;
      report->finalState = state;
      // The slot lets go of the mission before the report, so a stop made while the page
      // handles it does not reach a mission that has ended.
      slot->mission = nullptr;
    }
    {
      // The count rises before the post, so the decrement in ~CPMissionReport can never run ahead
      // of it.
      std::lock_guard<std::mutex> lock(gate_->mutex);
      ++gate_->unhandled;
    }
    report->gate = gate_;
    // Posted: the worker goes on while the window is busy (painting, a click); the report keeps
    // the row alive until the page has handled it. A failed post frees its own report.
    CPMissionReport* posted = report.release();
    if (!PostMessageW(notifyWindow_.load(), WM_VG_MISSION_END, reinterpret_cast<WPARAM>(posted), 0)) delete posted;
    delete taken;
  }
}
