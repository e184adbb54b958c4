#pragma once
// The mission framework of the GIF and video modules: a mission per started row, queued in
// the module's manager and run one at a time on the manager's worker. Each ended mission is
// posted to the notify window as 1045 (wParam a CPMissionReport of the row, lParam 0) after
// the manager's mutex is released; an emptied queue is posted as 1045 with lParam 1.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/videogif/info_item.h"
#include "win32/win32_types.h"

inline constexpr UINT WM_VG_MISSION_END = 1045;
inline constexpr UINT WM_VG_CLOSE_READY = 1145;

// Reports posted and not yet handled. Shared with the reports, which may outlive the manager.
struct CPReportGate {
  std::mutex mutex;
  std::condition_variable handled;
  int unhandled = 0;
};
// A worker this many reports ahead of the window waits before it starts another mission: a
// click queued behind the reports is served soon, and a stop finds the rest not yet started.
inline constexpr int kVgMaxUnhandledReports = 16;

// One ended mission as the worker posts it with 1045 (wParam; lParam 0): the row, kept alive
// until the report is handled, and the outcome the worker read when the mission ended (the row
// may be started again before the report is handled). The receiver owns it: freeing it
// (TakeMissionReport) tells the gate that it was handled.
struct CPMissionReport {
  CPMissionReport() = default;
  ~CPMissionReport();
  CPMissionReport(const CPMissionReport&) = delete;
  CPMissionReport& operator=(const CPMissionReport&) = delete;

  CPInfoItem* row = nullptr;
  std::shared_ptr<CPInfoItem> hold;  // empty for a row that is not shared
  std::int32_t finalState = 3;
  std::int32_t resultCode = 0;
  std::wstring resultText;
  std::shared_ptr<CPReportGate> gate;
};
// The report a 1045 with lParam 0 carries, owned by the caller from here on.
std::unique_ptr<CPMissionReport> TakeMissionReport(WPARAM wParam);

class CPIMission {
 public:
  // Prepares the row for the queue: percent and resultState 0, missionState 1, "--".
  explicit CPIMission(CPInfoItem* row);
  virtual ~CPIMission() = default;
  CPIMission(const CPIMission&) = delete;
  CPIMission& operator=(const CPIMission&) = delete;

  // The whole job on the worker thread; the row carries the outcome.
  virtual int Run() = 0;
  // Asks a running Run to end early; called on the UI thread under the manager's mutex,
  // never waits for Run. True when the run ends as stopped; false when its work had already
  // ended (a stop that comes too late leaves a finished row as it is).
  virtual bool Stop() = 0;

  std::wstring errorText;
  CPInfoItem* item;

 private:
  // Keeps a shared row alive while the mission exists.
  std::shared_ptr<CPInfoItem> hold_;
};

class CPMissionCreateFactory {
 public:
  virtual CPIMission* CreateMission(CPInfoItem* row) = 0;

 protected:
  ~CPMissionCreateFactory() = default;
};

class CPMissionManager {
 public:
  struct CPWorkStatus {
    std::future<int> future;
    bool busy = false;
    CPIMission* mission = nullptr;
    bool stopped = false;
  };

  CPMissionManager(CPMissionCreateFactory* factory, HWND notifyWindow = nullptr);
  ~CPMissionManager();
  CPMissionManager(const CPMissionManager&) = delete;
  CPMissionManager& operator=(const CPMissionManager&) = delete;

  bool AddMission(CPInfoItem* row);
  bool RemoveMission(CPInfoItem* row);
  bool StopAll();
  // The window that receives 1045 (the main window).
  void SetNotifyWindow(HWND window) { notifyWindow_ = window; }
  HWND NotifyWindow() const { return notifyWindow_; }
  // True while the row has a queued mission (tests, the adapter).
  bool IsQueued(CPInfoItem* row);

  CPMissionCreateFactory* factory;
  std::map<CPInfoItem*, CPIMission*> missions;
  std::vector<CPWorkStatus*> workers;
  std::vector<CPIMission*> queue;
  std::mutex mutex;
  std::atomic<std::int32_t> running{0};

  // The rows whose missions run now (one a worker); the page redraws only these on a tick.
  std::vector<CPInfoItem*> RunningRows();

 private:
  void StartWorkers();
  int WorkerProc(CPWorkStatus* slot);
  // Waits while the window is kVgMaxUnhandledReports behind and missions are queued.
  void WaitForReportRoom();
  static void ResetWithdrawnRow(CPInfoItem* row);

  std::atomic<HWND> notifyWindow_;
  std::shared_ptr<CPReportGate> gate_ = std::make_shared<CPReportGate>();
};
