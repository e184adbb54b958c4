#pragma once
// The mission manager of one document page (its own class: the video and GIF modules own
// CPMissionManager): it queues the page's compression jobs
// (missions) and runs them one at a time on a worker of its own. Each finished mission is
// reported to the owner window with message 1045 (wParam the row) and the end of the queue
// with 1045 (0, 1). Reports are sent with the manager's mutex released, so the page's
// handler may call back into the manager.
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "document/doc_list_item.h"
#include "win32/window.h"

inline constexpr UINT WM_DOC_MISSION_DONE = 1045;

// One job on one row. The mission holds its row from construction to destruction.
class CPDocMission {
 public:
  explicit CPDocMission(CPListItem* r) : row(r) { row->Hold(); }
  virtual ~CPDocMission() { row->Unhold(); }
  CPDocMission(const CPDocMission&) = delete;
  CPDocMission& operator=(const CPDocMission&) = delete;

  // On the worker; the value is not used.
  virtual int Run() = 0;
  // On the UI thread, under the manager's mutex. True when the run ends as stopped; false
  // when it had already ended (a stop that comes too late leaves the row as it is).
  virtual bool Stop() = 0;

  CPListItem* row;
};

class CPDocMissionCreateFactory {
 public:
  virtual ~CPDocMissionCreateFactory() = default;
  virtual CPDocMission* CreateMission(CPListItem* row) = 0;
};

class CPDocMissionManager {
 public:
  struct CPWorkStatus {
    std::future<int> worker;
    bool busy = false;
    CPDocMission* current = nullptr;
    bool stopRequested = false;
  };

  // owner receives 1045; one worker slot per page.
  CPDocMissionManager(CPDocMissionCreateFactory* factory, HWND owner, int slots = 1);
  // Withdraws the queue, stops the running missions and waits for the workers (serving the
  // reports they send meanwhile).
  ~CPDocMissionManager();
  CPDocMissionManager(const CPDocMissionManager&) = delete;
  CPDocMissionManager& operator=(const CPDocMissionManager&) = delete;

  // UI thread.
  bool AddMission(CPListItem* row);
  bool RemoveMission(CPListItem* row);
  bool StopAll();
  // True while the row has a queued mission.
  bool IsQueued(CPListItem* row);
  // Calls fn with the row of each mission that runs now, under the manager's mutex (the
  // mission, and so its row, cannot go meanwhile); fn must not call the manager.
  void ForEachRunningRow(const std::function<void(CPListItem*)>& fn);
  // Waits until no worker runs, serving the reports sent to this thread meanwhile.
  void WaitIdle();

  std::atomic<int> running{0};
  std::atomic<HWND> owner;

 private:
  void StartWorkers();  // mutex held
  int WorkerProc(CPWorkStatus* slot);

  CPDocMissionCreateFactory* factory_;
  std::map<CPListItem*, CPDocMission*> missions_;
  std::vector<CPWorkStatus*> slots_;
  std::deque<CPDocMission*> pending_;  // taken from the front: no shift per mission
  std::mutex mutex_;
};

using COfficeMissionManager = CPDocMissionManager;
using CPDFMissionManager = CPDocMissionManager;
