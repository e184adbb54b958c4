#pragma once
// JNVector: values in insertion order that can also be reached by key.
// Several keys may name one position (AddAlias). Positions stay dense after removals.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

template <class KEY, class VALUE>
class JNVector {
 public:
  static constexpr std::uint64_t kNotFound = 0xFFFFFFFFull;

  // Thrown by Get for a key that is not mapped; callers test with Find first.
  static constexpr const wchar_t* kMissingKeyText =
      L"call JNVector<KEY, VALUE>::Get(KEY key):\n在数组中找不到对应的key";

  std::vector<VALUE> values;
  std::map<KEY, std::uint64_t> index;
  // Public so that callers needing several steps at once can hold it and use the *NoLock steps.
  std::mutex lock;

  void Add(const KEY& key, const VALUE& value) {
    std::lock_guard<std::mutex> guard(lock);
    AddNoLock(key, value);
  }

  std::uint64_t Find(const KEY& key) {
    std::lock_guard<std::mutex> guard(lock);
    return FindNoLock(key);
  }

  std::uint64_t Size() {
    std::lock_guard<std::mutex> guard(lock);
    return values.size();
  }

  VALUE GetAt(std::uint64_t pos) {
    std::lock_guard<std::mutex> guard(lock);
    return GetAtNoLock(pos);
  }

  // Takes no lock: callers sharing the vector between threads hold `lock` around it.
  VALUE& Get(const KEY& key) {
    auto it = index.find(key);
    if (it == index.end()) throw kMissingKeyText;
    return values[it->second];
  }

  bool AddAlias(const KEY& existing, const KEY& alias) {
    std::lock_guard<std::mutex> guard(lock);
    if (index.count(alias)) return false;
    auto it = index.find(existing);
    if (it == index.end()) return false;
    index.emplace(alias, it->second);
    return true;
  }

  void RemoveAt(std::uint64_t pos) {
    std::lock_guard<std::mutex> guard(lock);
    RemoveAtNoLock(pos);
  }

  void Remove(const KEY& key) {
    std::lock_guard<std::mutex> guard(lock);
    const std::uint64_t pos = FindNoLock(key);
    if (pos != kNotFound) RemoveAtNoLock(pos);
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    ClearNoLock();
  }

  // The unlocked steps, for callers that hold `lock` themselves.
  void AddNoLock(const KEY& key, const VALUE& value) {
    auto it = index.find(key);
    if (it != index.end()) {
      values[it->second] = value;
      return;
    }
    values.push_back(value);
    index.emplace(key, values.size() - 1);
  }

  std::uint64_t FindNoLock(const KEY& key) const {
    auto it = index.find(key);
    return it == index.end() ? kNotFound : it->second;
  }

  VALUE GetAtNoLock(std::uint64_t pos) const {
    return pos < values.size() ? values[pos] : VALUE();
  }

  void RemoveAtNoLock(std::uint64_t pos) {
    if (pos >= values.size()) return;
    std::vector<KEY> keys;
    for (auto& [key, p] : index) {
      if (p == pos) keys.push_back(key);
      else if (p > pos) --p;
    }
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(pos));
    for (const KEY& key : keys) index.erase(key);
  }

  void ClearNoLock() {
    std::vector<VALUE>().swap(values);
    std::map<KEY, std::uint64_t>().swap(index);
  }
};
