#include "foundation/task_pool.h"

#include <chrono>
#include <iterator>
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
    if (!tasks_.Append(key, std::move(task))) return;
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
  std::lock_guard<std::mutex> guard(tasks_.lock);
  return tasks_.Contains(key);
}

std::shared_ptr<ITask> CTaskThreadPool::GetTaskAt(std::uint64_t index) {
  std::lock_guard<std::mutex> guard(tasks_.lock);
  return tasks_.At(index);
}

std::vector<std::wstring> CTaskThreadPool::GetTaskKeys() {
  std::lock_guard<std::mutex> guard(tasks_.lock);
  return tasks_.Keys();
}

std::uint64_t CTaskThreadPool::ListStepsForTesting() {
  std::lock_guard<std::mutex> guard(tasks_.lock);
  return tasks_.StepsForTesting();
}

bool CTaskThreadPool::CancelTask(const std::wstring& key) {
  std::shared_ptr<ITask> task;
  {
    std::lock_guard<std::mutex> guard(tasks_.lock);
    bool found = false;
    task = tasks_.FindByKey(key, &found);
    if (!found) return false;
  }
  if (!task) return false;
  RequestCancel(task);
  StopTask(task);
  return true;
}

bool CTaskThreadPool::CancelAll(bool join) {
  // Works on copies of the list, taken again until one holds no task met before, so tasks added
  // meanwhile are cancelled too and each task is stopped only once per call. Restarting a
  // position scan after every removal would cost the square of the number of queued tasks.
  // Every task met stays referenced until the end, so no new task can reuse a stopped one's address.
  std::unordered_set<const ITask*> stopped;
  std::vector<std::shared_ptr<ITask>> met;
  auto stopListed = [this](const std::shared_ptr<ITask>& task) {
    bool listed = false;
    {
      std::lock_guard<std::mutex> guard(tasks_.lock);
      listed = tasks_.IsListed(task.get());
    }
    // A task that ended since it was met is no longer the pool's to stop.
    if (!listed) return;
    RequestCancel(task);
    StopTask(task);
  };
  // The queue is closed first: the Stops of the queued tasks may take the caller long (a window
  // reporting each row), and workers freed meanwhile would otherwise start the tasks not reached
  // yet. The running tasks are stopped next, before the list is copied and walked.
  for (auto& task : CloseQueued()) {
    stopped.insert(task.get());
    stopListed(task);
    met.push_back(std::move(task));
  }
  for (;;) {
    std::vector<std::shared_ptr<ITask>> listed;
    {
      std::lock_guard<std::mutex> guard(tasks_.lock);
      listed = tasks_.Tasks();
    }
    std::vector<std::shared_ptr<ITask>> fresh;
    for (auto& task : listed) {
      if (task && stopped.insert(task.get()).second) fresh.push_back(std::move(task));
    }
    if (fresh.empty()) break;
    for (const auto& task : fresh) stopListed(task);
    met.insert(met.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  }
  if (join) {
    JoinWorkers();
    std::lock_guard<std::mutex> guard(tasks_.lock);
    tasks_.Clear();
  }
  return true;
}

bool CTaskThreadPool::RequeueTask(const std::shared_ptr<ITask>& task) {
  if (task) {
    std::lock_guard<std::mutex> guard(task->lock_);
    const std::uint32_t state = task->state_.load();
    if ((state & (ITask::kCancelRequested | ITask::kStarted | ITask::kQueued)) == 0) {
      // Queued under the list's lock, as a close of the queue runs: the close sees it or comes first.
      std::lock_guard<std::mutex> list(tasks_.lock);
      task->state_.fetch_or(ITask::kQueued);
      // The task may sit before the point the search for queued tasks has passed.
      tasks_.RewindQueuedCursor();
    }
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
  for (const auto& parked : workers_) {
    if (parked->parked && !parked->woken.load() && !parked->quit) {
      parked->woken.store(true);
      parked->wake.notify_one();
      return;
    }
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
  do {
    pool->ServeTasks();
  } while (pool->Park(self));
  self->finished.store(true);
}

void CTaskThreadPool::ServeTasks() {
  bool admitted = false;
  {
    // Admission under the counts lock: a thread started when the pool was already full leaves
    // without ever counting, so it cannot make the counts look idle.
    std::lock_guard<std::mutex> guard(countsLock_);
    --startingWorkers_;
    if (runningWorkers_.load() < maxWorkers_.load()) {
      runningWorkers_.fetch_add(1);
      liveWorkers_.fetch_add(1);
      admitted = true;
    }
  }
  while (admitted) {
    {
      std::lock_guard<std::mutex> guard(countsLock_);
      if (runningWorkers_.load() > maxWorkers_.load()) {
        LeaveCountsLocked();
        break;
      }
    }
    std::shared_ptr<ITask> task = FindTaskWithState(ITask::kQueued);
    if (!task) {
      if (auto hook = beforeLeaveHook_.load()) hook();
      // Look once more while holding the counts lock: an AddTask that saw this worker counted
      // started nobody, and its task must not wait for the next batch.
      std::lock_guard<std::mutex> guard(countsLock_);
      task = FindTaskWithState(ITask::kQueued);
      if (!task) {
        LeaveCountsLocked();
        break;
      }
    }
    if (auto hook = beforeRunHook_.load()) hook(task.get());
    RunTask(task);
  }
}

bool CTaskThreadPool::Park(Worker* self) {
  // Long enough to carry a thread across the gaps of a caller adding tasks one by one, short
  // enough that an idle pool holds no threads.
  constexpr auto kLinger = std::chrono::milliseconds(20);
  // A caller adding tasks one by one usually adds the next within microseconds: spinning that
  // long first spares both sides a sleep and a wake-up in the kernel.
  constexpr auto kSpin = std::chrono::microseconds(50);
  std::unique_lock<std::mutex> guard(workerLock_);
  if (self->quit) return false;
  self->parked = true;
  guard.unlock();
  const auto spinEnd = std::chrono::steady_clock::now() + kSpin;
  while (!self->woken.load() && std::chrono::steady_clock::now() < spinEnd) std::this_thread::yield();
  guard.lock();
  self->wake.wait_for(guard, kLinger, [self] { return self->woken.load() || self->quit; });
  self->parked = false;
  // A wake-up carries a start already counted as starting: the round must be served.
  return self->woken.exchange(false);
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
  {
    std::lock_guard<std::mutex> guard(task->lock_);
    // A compare-exchange, because a close of the queue moves queued tasks without their own lock:
    // of a start and a close, exactly one takes the task.
    std::uint32_t state = task->state_.load();
    while ((state & ITask::kQueued) != 0 &&
           !task->state_.compare_exchange_weak(state, (state & ~ITask::kQueued) | ITask::kStarted)) {
    }
    run = (state & ITask::kQueued) != 0;
  }
  if (!run) {
    // Another worker runs it (it stays listed until its Run returns), or it was cancelled before it
    // started: its canceller unlists it when it stops it, so that every such task gets its Stop.
    return;
  }
  task->Run();
  RemoveTask(task);
}

std::vector<std::shared_ptr<ITask>> CTaskThreadPool::CloseQueued() {
  std::vector<std::shared_ptr<ITask>> started;
  std::lock_guard<std::mutex> guard(tasks_.lock);
  tasks_.CloseQueue([&started](const std::shared_ptr<ITask>& task) {
    std::uint32_t state = task->state_.load();
    while ((state & ITask::kQueued) != 0 &&
           !task->state_.compare_exchange_weak(state, (state & ~ITask::kQueued) | ITask::kCancelRequested)) {
    }
    // Not queued now, so no longer startable: what has started stays started.
    if (state & ITask::kStarted) started.push_back(task);
  });
  return started;
}

std::shared_ptr<ITask> CTaskThreadPool::FindTaskWithState(std::uint32_t bits) {
  std::lock_guard<std::mutex> guard(tasks_.lock);
  return tasks_.FirstWithState(bits);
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
  tasks_.Remove(task.get());
}

void CTaskThreadPool::JoinWorkers() {
  for (;;) {
    std::unique_ptr<Worker> worker;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      if (workers_.empty()) return;
      worker = std::move(workers_.front());
      workers_.erase(workers_.begin());
      worker->quit = true;
      worker->wake.notify_one();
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
