#pragma once
// The task pool's list: tasks in insertion order, each under a unique key, with lookups that do
// not scan. Positions are dense like a vector's, but appending, finding by key, removing a task
// and finding the first queued task cost O(1) or O(log n), so a pool of many thousand tasks
// costs the same per task as a pool of ten.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class ITask;

namespace foundation::detail {

class TaskList {
 public:
  // Guards everything below; every member function expects the caller to hold it.
  std::mutex lock;

  TaskList();
  TaskList(const TaskList&) = delete;
  TaskList& operator=(const TaskList&) = delete;

  // Appends the task under the key; false (and nothing listed) when the key is listed already.
  bool Append(const std::wstring& key, std::shared_ptr<ITask> task);
  bool Contains(const std::wstring& key) const { return keys_.count(key) != 0; }
  // The task listed under the key; found is false when the key is not listed.
  std::shared_ptr<ITask> FindByKey(const std::wstring& key, bool* found) const;
  std::uint64_t Size() const { return entries_.size(); }
  // The task at a position; empty when the position is not below the size. Walking positions
  // one after another costs O(1) a step.
  std::shared_ptr<ITask> At(std::uint64_t pos);
  // Every listed key in ascending key order.
  std::vector<std::wstring> Keys() const;
  // Every listed task in list order.
  std::vector<std::shared_ptr<ITask>> Tasks() const;
  // True when this task object is listed under some key.
  bool IsListed(const ITask* task) const { return byTask_.count(task) != 0; }

  // The first task in list order whose state holds all the bits. Queued tasks are found from a
  // cursor that never passes a queued task, so a run of started tasks is stepped over only once.
  std::shared_ptr<ITask> FirstWithState(std::uint32_t bits);
  // A task became queued again: it may sit before the cursor.
  void RewindQueuedCursor() { queuedCursor_ = entries_.begin(); }
  // Closes the queue: visit gets every listed task in list order and must leave none of them
  // queued; the queued cursor then passes them all.
  template <class Visit>
  void CloseQueue(Visit&& visit) {
    for (const Entry& entry : entries_) {
      ++steps_;
      if (entry.task) visit(entry.task);
    }
    queuedCursor_ = entries_.end();
  }

  // Unlists the earliest listing of this task object; nothing when it is not listed.
  void Remove(const ITask* task);
  // Empties the list and releases its storage.
  void Clear();

  // List entries visited by scans since construction: tests use it to see that the cost per
  // task stays flat.
  std::uint64_t StepsForTesting() const { return steps_; }

 private:
  struct Entry;
  using Entries = std::list<Entry>;
  using KeyMap = std::map<std::wstring, Entries::iterator>;
  struct Entry {
    std::shared_ptr<ITask> task;
    KeyMap::iterator key;
  };

  void Erase(Entries::iterator it);

  Entries entries_;
  KeyMap keys_;
  // Listings of each task object, earliest first (one, unless a caller lists an object twice).
  std::unordered_map<const ITask*, std::vector<Entries::iterator>> byTask_;
  // No entry before it held Queued when the cursor passed it.
  Entries::iterator queuedCursor_;
  // The last position At() reached; valid while no entry has been erased since.
  std::uint64_t atPos_ = 0;
  Entries::iterator atIt_;
  bool atValid_ = false;
  std::uint64_t steps_ = 0;
};

}  // namespace foundation::detail
