/*
 * A std::list keeps entries in insertion order with stable iterators. A std::map from key to entry
 * and a hash map from task pointer to its entries find them without scanning. Each entry holds its
 * own map iterator, so erasing touches all three structures in O(log n). Two cursors spare
 * repeated scans: the queued cursor for FirstWithState(kQueued), and the last position At reached,
 * which any erase invalidates.
 */
#include "foundation/task_list.h"

#include <algorithm>
#include <iterator>

#include "foundation/task_pool.h"

namespace foundation::detail {

// A std::list end iterator stays valid across inserts, so both cursors may start there.
TaskList::TaskList() : queuedCursor_(entries_.end()), atIt_(entries_.end()) {}

bool TaskList::Append(const std::wstring& key, std::shared_ptr<ITask> task) {
  // The placeholder end iterator is replaced once the entry exists; a duplicate key leaves every
  // structure unchanged.
  auto [keyIt, inserted] = keys_.try_emplace(key, entries_.end());
  if (!inserted) return false;
  const ITask* raw = task.get();
  const auto it = entries_.insert(entries_.end(), Entry{std::move(task), keyIt});
  keyIt->second = it;
  // Keyed by raw pointer: one object appended under two keys gets two listings, earliest first.
  byTask_[raw].push_back(it);
  // A cursor at the end has passed every entry; the new one lies before it.
  if (queuedCursor_ == entries_.end()) queuedCursor_ = it;
  return true;
}

std::shared_ptr<ITask> TaskList::FindByKey(const std::wstring& key, bool* found) const {
  const auto it = keys_.find(key);
  *found = it != keys_.end();
  return *found ? it->second->task : nullptr;
}

std::shared_ptr<ITask> TaskList::At(std::uint64_t pos) {
  const std::uint64_t size = entries_.size();
  if (pos >= size) return nullptr;
  // Start from whichever known point is nearest: the front, the back or the last position asked.
  Entries::iterator it = entries_.begin();
  std::uint64_t at = 0;
  std::uint64_t distance = pos;
  // Size 10, pos 8: 8 steps from the front, 1 from the back, so the walk starts at the back. If
  // the last position asked was 7, 1 is not below 1, so the back is still used.
  if (size - 1 - pos < distance) {
    it = std::prev(entries_.end());
    at = size - 1;
    distance = size - 1 - pos;
  }
  if (atValid_) {
    const std::uint64_t fromLast = atPos_ > pos ? atPos_ - pos : pos - atPos_;
    if (fromLast < distance) {
      it = atIt_;
      at = atPos_;
    }
  }
  for (; at < pos; ++at, ++steps_) ++it;
  for (; at > pos; --at, ++steps_) --it;
  atPos_ = pos;
  atIt_ = it;
  atValid_ = true;
  return it->task;
}

std::vector<std::wstring> TaskList::Keys() const {
  std::vector<std::wstring> keys;
  keys.reserve(keys_.size());
  for (const auto& entry : keys_) keys.push_back(entry.first);
  return keys;
}

std::vector<std::shared_ptr<ITask>> TaskList::Tasks() const {
  std::vector<std::shared_ptr<ITask>> tasks;
  tasks.reserve(entries_.size());
  for (const Entry& entry : entries_) tasks.push_back(entry.task);
  return tasks;
}

std::shared_ptr<ITask> TaskList::FirstWithState(std::uint32_t bits) {
  const auto holds = [bits](const Entry& e) { return e.task && (e.task->State() & bits) == bits; };
  // Other masks have no cursor and rescan from the front on every call.
  if (bits != ITask::kQueued) {
    for (const Entry& entry : entries_) {
      ++steps_;
      if (holds(entry)) return entry.task;
    }
    return nullptr;
  }
  // Queued is cleared only when a task starts or is cancelled, and set again only through a
  // requeue, which rewinds the cursor: what the cursor has passed cannot be queued.
  while (queuedCursor_ != entries_.end() && !holds(*queuedCursor_)) {
    ++queuedCursor_;
    ++steps_;
  }
  return queuedCursor_ == entries_.end() ? nullptr : queuedCursor_->task;
}

void TaskList::Remove(const ITask* task) {
  const auto found = byTask_.find(task);
  if (found == byTask_.end()) return;
  Erase(found->second.front());
}

void TaskList::Erase(Entries::iterator it) {
  // Moves the cursor off the doomed entry so it never dangles. At's cached iterator may be the
  // erased one, so it is dropped outright.
  if (queuedCursor_ == it) ++queuedCursor_;
  atValid_ = false;
  const auto found = byTask_.find(it->task.get());
  if (found != byTask_.end()) {
    auto& listings = found->second;
    listings.erase(std::find(listings.begin(), listings.end(), it));
    if (listings.empty()) byTask_.erase(found);
  }
  keys_.erase(it->key);
  entries_.erase(it);
}

void TaskList::Clear() {
  entries_.clear();
  keys_.clear();
  // Swapping with an empty map frees the buckets, which clear() would keep.
  std::unordered_map<const ITask*, std::vector<Entries::iterator>>().swap(byTask_);
  queuedCursor_ = entries_.end();
  atIt_ = entries_.end();
  atValid_ = false;
}

}  // namespace foundation::detail
