#pragma once
// CTaskThreadPool runs ITask objects on a few worker threads and tells an owner window,
// by posted messages, when its workers have gone idle (1956) and when none is left (1957).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/task_list.h"
#include "win32/win32_types.h"

constexpr UINT WM_TASKPOOL_IDLE = 1956;
constexpr UINT WM_TASKPOOL_NO_WORKERS = 1957;

class CTaskThreadPool;

// A unit of work. Held by shared pointer; only the pool touches the state word.
class ITask {
 public:
  enum : std::uint32_t {
    kQueued = 0x1,
    kStarted = 0x2,
    kCancelRequested = 0x4,
    kStopped = 0x8,
  };

  ITask() = default;
  ITask(const ITask&) = delete;
  ITask& operator=(const ITask&) = delete;
  virtual ~ITask() = default;
  // Does the work on a worker thread; must not throw.
  virtual void Run() = 0;
  // Asks a queued or running task to end; runs on the cancelling thread, maybe more than once.
  virtual void Stop() = 0;
  virtual bool IsValid() { return true; }

  std::uint32_t State() const { return state_.load(); }

 private:
  friend class CTaskThreadPool;
  std::mutex lock_;
  std::atomic<std::uint32_t> state_{kQueued};
};

class CTaskThreadPool {
 public:
  CTaskThreadPool() = default;
  CTaskThreadPool(const CTaskThreadPool&) = delete;
  CTaskThreadPool& operator=(const CTaskThreadPool&) = delete;
  // Cancels every task and joins the workers: never destroy a pool on one of its own workers.
  virtual ~CTaskThreadPool();

  void SetMaxWorkers(std::int32_t count);
  void SetOwnerWindow(HWND wnd);
  HWND GetOwnerWindow();

  // A key already listed keeps its task; the new one is dropped and never runs.
  void AddTask(const std::wstring& key, std::shared_ptr<ITask> task);
  bool HasTask(const std::wstring& key);
  std::shared_ptr<ITask> GetTaskAt(std::uint64_t index);
  // The listed keys in ascending key order.
  std::vector<std::wstring> GetTaskKeys();
  bool CancelTask(const std::wstring& key);
  // Every listed task gets Stop once; with join the workers are ended and the list emptied.
  // Before the first Stop, every task not yet started is closed to starting, all in one hold of
  // the list's lock: however long the Stops take (a window reporting each row), no worker starts
  // one of them meanwhile. Tasks added later start as usual.
  bool CancelAll(bool join);
  // Marks an idle task runnable again; true when one more worker may start (call StartWorker).
  bool RequeueTask(const std::shared_ptr<ITask>& task);
  void StartWorker();
  bool IsBusy(bool includeLive);

  // Tests widen race windows with these: beforeRun runs on a worker that has picked a task and
  // is about to run it; beforeLeave on a worker that found no queued task and is about to leave.
  static void SetTestHooks(void (*beforeRun)(ITask*), void (*beforeLeave)());
  // List entries visited by the pool's scans so far; tests check it grows linearly with tasks.
  std::uint64_t ListStepsForTesting();

 private:
  // A thread that has left the counts waits a short while, parked, before it ends: a start
  // in that time hands it the new round instead of creating a thread.
  struct Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
    // Guarded by the worker lock.
    bool parked = false;
    std::atomic<bool> woken{false};  // also read without the lock while the thread spins
    bool quit = false;
    std::condition_variable wake;
  };

  static void WorkerLoop(CTaskThreadPool* pool, Worker* self);
  // One worker's round: admission, queued tasks one after another, leaving the counts.
  void ServeTasks();
  // Waits for StartWorker to hand this thread another round; false when the thread is to end.
  bool Park(Worker* self);
  void RunTask(const std::shared_ptr<ITask>& task);
  // Moves every queued task to cancel-requested, in one hold of the list's lock; they stay listed
  // until their cancel unlists them. Returns the listed tasks that had started.
  std::vector<std::shared_ptr<ITask>> CloseQueued();
  std::shared_ptr<ITask> FindTaskWithState(std::uint32_t bits);
  bool RequestCancel(const std::shared_ptr<ITask>& task);
  void StopTask(const std::shared_ptr<ITask>& task);
  void RemoveTask(const std::shared_ptr<ITask>& task);
  void JoinWorkers();
  void NotifyOwner(UINT msg, LPARAM lParam);
  // Counts lock held: the worker leaves both counts and tells the owner what that means.
  void LeaveCountsLocked();

  std::mutex workerLock_;
  std::vector<std::unique_ptr<Worker>> workers_;

  std::mutex countsLock_;
  std::atomic<std::int32_t> liveWorkers_{0};
  std::atomic<std::int32_t> runningWorkers_{0};
  std::atomic<std::int32_t> maxWorkers_{1};
  std::int32_t startingWorkers_ = 0;  // started threads not yet admitted or refused

  // Insertion order, unique keys, and no scans: per-task cost stays flat with many thousand tasks.
  foundation::detail::TaskList tasks_;

  std::mutex ownerLock_;
  HWND owner_ = nullptr;

  static inline std::atomic<void (*)(ITask*)> beforeRunHook_{nullptr};
  static inline std::atomic<void (*)()> beforeLeaveHook_{nullptr};
};
