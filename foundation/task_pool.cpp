#include "foundation/task_pool.h"

#include <sstream>
#include <unordered_set>

#include "foundation/os_bridge.h"

CTaskThreadPool::~CTaskThreadPool() { CancelAll(true); }

void CTaskThreadPool::SetMaxWorkers(std::int32_t count) {
  std::lock_guard<std::mutex> guard(countsLock_);
  maxWorkers_.exchange(count);
}

void CTaskThreadPool::SetOwnerWindow(HWND wnd) {
  std::lock_guard<std::mutex> guard(ownerLock_);
  owner_ = wnd;
}

HWND CTaskThreadPool::GetOwnerWindow() {
  std::lock_guard<std::mutex> guard(ownerLock_);
  return owner_;
}

void CTaskThreadPool::AddTask(const std::wstring& key, std::shared_ptr<ITask> task) {
  {
    // Test and append under one hold, so two callers with the same key cannot both list a task.
    std::lock_guard<std::mutex> guard(tasks_.lock);
    if (tasks_.FindNoLock(key) != tasks_.kNotFound) return;
    tasks_.AddNoLock(key, std::move(task));
  }
  bool start = false;
  {
    // Threads started but not yet admitted count too, so a burst of adds starts no surplus threads.
    std::lock_guard<std::mutex> guard(countsLock_);
    start = runningWorkers_.load() + startingWorkers_ < maxWorkers_.load();
  }
  if (start) StartWorker();
}

bool CTaskThreadPool::HasTask(const std::wstring& key) {
  return tasks_.Find(key) != tasks_.kNotFound;
}

std::shared_ptr<ITask> CTaskThreadPool::GetTaskAt(std::uint64_t index) { return tasks_.GetAt(index); }

std::vector<std::wstring> CTaskThreadPool::GetTaskKeys() {
  std::lock_guard<std::mutex> guard(tasks_.lock);
  std::vector<std::wstring> keys;
  keys.reserve(tasks_.index.size());
  for (const auto& entry : tasks_.index) keys.push_back(entry.first);
  return keys;
}

bool CTaskThreadPool::CancelTask(const std::wstring& key) {
  std::shared_ptr<ITask> task;
  {
    std::lock_guard<std::mutex> guard(tasks_.lock);
    const std::uint64_t pos = tasks_.FindNoLock(key);
    if (pos == tasks_.kNotFound) return false;
    task = tasks_.GetAtNoLock(pos);
  }
  if (!task) return false;
  RequestCancel(task);
  StopTask(task);
  return true;
}

bool CTaskThreadPool::CancelAll(bool join) {
  // Running tasks ahead of a removed one are met again when the scan restarts; each is stopped
  // only once per call.
  std::unordered_set<const ITask*> stopped;
  std::uint64_t i = 0;
  for (;;) {
    if (i >= tasks_.Size()) break;
    std::shared_ptr<ITask> task = GetTaskAt(i);
    if (!task) break;
    if (!stopped.insert(task.get()).second) {
      ++i;
      continue;
    }
    const bool started = RequestCancel(task);
    StopTask(task);
    // A task not yet started has left the list, so positions moved: scan again from the start.
    i = started ? i + 1 : 0;
  }
  if (join) {
    JoinWorkers();
    tasks_.Clear();
  }
  return true;
}

bool CTaskThreadPool::RequeueTask(const std::shared_ptr<ITask>& task) {
  if (task) {
    std::lock_guard<std::mutex> guard(task->lock_);
    if ((task->state_.load() & (ITask::kCancelRequested | ITask::kStarted)) == 0) task->state_.fetch_or(ITask::kQueued);
  }
  std::lock_guard<std::mutex> guard(countsLock_);
  return runningWorkers_.load() < maxWorkers_.load();
}

void CTaskThreadPool::StartWorker() {
  std::lock_guard<std::mutex> guard(workerLock_);
  // Finished workers are joined here: a long-lived pool would otherwise keep one dead thread per batch.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->finished.load() && (*it)->thread.get_id() != std::this_thread::get_id()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  {
    std::lock_guard<std::mutex> counts(countsLock_);
    ++startingWorkers_;
  }
  auto worker = std::make_unique<Worker>();
  Worker* raw = worker.get();
  workers_.push_back(std::move(worker));
  raw->thread = std::thread(&CTaskThreadPool::WorkerLoop, this, raw);
}

void CTaskThreadPool::SetTestHooks(void (*beforeRun)(ITask*), void (*beforeLeave)()) {
  beforeRunHook_.store(beforeRun);
  beforeLeaveHook_.store(beforeLeave);
}

bool CTaskThreadPool::IsBusy(bool includeLive) {
  std::lock_guard<std::mutex> guard(countsLock_);
  const std::int32_t running = runningWorkers_.load();
  return running >= 1 || (includeLive && liveWorkers_.load() > running);
}

void CTaskThreadPool::WorkerLoop(CTaskThreadPool* pool, Worker* self) {
  bool admitted = false;
  {
    // Admission under the counts lock: a thread started when the pool was already full leaves
    // without ever counting, so it cannot make the counts look idle.
    std::lock_guard<std::mutex> guard(pool->countsLock_);
    --pool->startingWorkers_;
    if (pool->runningWorkers_.load() < pool->maxWorkers_.load()) {
      pool->runningWorkers_.fetch_add(1);
      pool->liveWorkers_.fetch_add(1);
      admitted = true;
    }
  }
  while (admitted) {
    {
      std::lock_guard<std::mutex> guard(pool->countsLock_);
      if (pool->runningWorkers_.load() > pool->maxWorkers_.load()) {
        pool->LeaveCountsLocked();
        break;
      }
    }
    std::shared_ptr<ITask> task = pool->FindTaskWithState(ITask::kQueued);
    if (!task) {
      if (auto hook = beforeLeaveHook_.load()) hook();
      // Look once more while holding the counts lock: an AddTask that saw this worker counted
      // started nobody, and its task must not wait for the next batch.
      std::lock_guard<std::mutex> guard(pool->countsLock_);
      task = pool->FindTaskWithState(ITask::kQueued);
      if (!task) {
        pool->LeaveCountsLocked();
        break;
      }
    }
    if (auto hook = beforeRunHook_.load()) hook(task.get());
    pool->RunTask(task);
  }
  self->finished.store(true);
}

void CTaskThreadPool::LeaveCountsLocked() {
  const bool idle = runningWorkers_.fetch_sub(1) - 1 <= 0;
  const bool none = liveWorkers_.fetch_sub(1) - 1 <= 0;
  // Posted before the counts lock is released, so no worker can be admitted and start a task
  // between the decision and the message: 1956 never arrives while a task runs.
  if (idle) NotifyOwner(WM_TASKPOOL_IDLE, reinterpret_cast<LPARAM>(this));
  if (none) NotifyOwner(WM_TASKPOOL_NO_WORKERS, reinterpret_cast<LPARAM>(this));
}

void CTaskThreadPool::RunTask(const std::shared_ptr<ITask>& task) {
  bool run = false;
  bool started = false;
  {
    std::lock_guard<std::mutex> guard(task->lock_);
    const std::uint32_t state = task->state_.load();
    if (state & ITask::kQueued) {
      task->state_.fetch_and(~ITask::kQueued);
      task->state_.fetch_or(ITask::kStarted);
      run = true;
    }
    started = (task->state_.load() & ITask::kStarted) != 0;
  }
  if (run) {
    task->Run();
    RemoveTask(task);
  } else if (!started) {
    // Cancelled before it started; cancelling has unlisted it already, this only makes sure.
    RemoveTask(task);
  }
  // Otherwise another worker won the race and runs it: the task stays listed until its Run returns.
}

std::shared_ptr<ITask> CTaskThreadPool::FindTaskWithState(std::uint32_t bits) {
  std::lock_guard<std::mutex> guard(tasks_.lock);
  return FindTaskWithStateNoLock(bits);
}

std::shared_ptr<ITask> CTaskThreadPool::FindTaskWithStateNoLock(std::uint32_t bits) {
  for (const auto& task : tasks_.values) {
    if (task && (task->state_.load() & bits) == bits) return task;
  }
  return nullptr;
}

bool CTaskThreadPool::RequestCancel(const std::shared_ptr<ITask>& task) {
  std::lock_guard<std::mutex> guard(task->lock_);
  if (task->state_.load() & ITask::kStarted) {
    task->state_.fetch_or(ITask::kCancelRequested);
    return true;
  }
  task->state_.fetch_and(~ITask::kQueued);
  task->state_.fetch_or(ITask::kCancelRequested);
  RemoveTask(task);
  return false;
}

void CTaskThreadPool::StopTask(const std::shared_ptr<ITask>& task) {
  bool stop = false;
  {
    std::lock_guard<std::mutex> guard(task->lock_);
    if (task->state_.load() & ITask::kCancelRequested) {
      task->state_.fetch_and(~ITask::kCancelRequested);
      task->state_.fetch_or(ITask::kStopped);
      stop = true;
    }
  }
  if (stop) task->Stop();
}

void CTaskThreadPool::RemoveTask(const std::shared_ptr<ITask>& task) {
  std::lock_guard<std::mutex> guard(tasks_.lock);
  RemoveTaskNoLock(task);
}

void CTaskThreadPool::RemoveTaskNoLock(const std::shared_ptr<ITask>& task) {
  for (std::uint64_t i = 0; i < tasks_.values.size(); ++i) {
    if (tasks_.values[i].get() == task.get()) {
      tasks_.RemoveAtNoLock(i);
      return;
    }
  }
}

void CTaskThreadPool::JoinWorkers() {
  for (;;) {
    std::unique_ptr<Worker> worker;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      if (workers_.empty()) return;
      worker = std::move(workers_.front());
      workers_.erase(workers_.begin());
    }
    std::wostringstream line;
    line << L"线程取消： id " << worker->thread.get_id() << L"\n";
    foundation::detail::DebugOutput(line.str());
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void CTaskThreadPool::NotifyOwner(UINT msg, LPARAM lParam) {
  HWND owner = nullptr;
  {
    std::lock_guard<std::mutex> guard(ownerLock_);
    owner = owner_;
  }
  if (owner != nullptr && foundation::detail::IsLiveWindow(owner)) {
    foundation::detail::PostToWindow(owner, msg, 0, lParam);
  }
}
