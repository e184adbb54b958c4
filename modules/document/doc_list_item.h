#pragma once
// One row of the PDF and Office file lists (CPListItem) and the rows of one list (CPDocRows).
// The loading dialog's thread appends rows while the UI thread reads them; a mission holds
// its row, so a row that leaves the list while its mission still runs is freed afterwards.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Row states, button actions and mission outcomes.
inline constexpr int kDocWaiting = 0;
inline constexpr int kDocRunning = 1;
inline constexpr int kDocSucceeded = 2;
inline constexpr int kDocFailed = 3;
inline constexpr int kDocActionStart = 0;
inline constexpr int kDocActionCancel = 1;
inline constexpr int kDocActionRerun = 2;
inline constexpr int kDocOutcomeSucceeded = 0;
inline constexpr int kDocOutcomeFailed = 1;
inline constexpr int kDocOutcomeStopped = 2;
inline constexpr int kDocOutcomeQueued = 3;

class CPListItem {
 public:
  // Reads the size; opens nothing, so ten thousand rows cost no descriptors.
  explicit CPListItem(const std::wstring& fullPath);
  CPListItem(const CPListItem&) = delete;
  CPListItem& operator=(const CPListItem&) = delete;

  // The list lets go of the row: freed now, or by the last mission that holds it.
  void Release();
  // A mission takes and lets go of the row (UI thread and worker).
  void Hold();
  void Unhold();

  // Waiting again: start button, no progress, no compressed size.
  void ResetToWaiting();
  // Texts written while a mission runs; read and written under mutex.
  void SetResult(int code, const std::wstring& text);
  void SetOutputPath(const std::wstring& path);
  void SetCompressedSizeText(const std::wstring& text);
  std::wstring OutputPath();
  std::wstring ErrorText();

  std::wstring title;
  std::wstring name;
  std::wstring path;
  std::wstring sizeText;
  std::wstring extension;
  std::wstring compressedSizeText = L"--";
  std::wstring outputPath;
  std::atomic<int> status{kDocWaiting};
  std::atomic<int> action{kDocActionStart};
  std::int64_t fileSize = 0;
  std::atomic<double> progress{0.0};
  std::mutex mutex;
  std::atomic<int> resultCode{0};
  std::wstring errorText;
  std::atomic<int> outcome{kDocOutcomeQueued};
  // Set when the result was not smaller than the source and the source's bytes were kept.
  std::atomic<bool> keptSource{false};
  bool inList = true;      // under mutex
  bool releasable = true;  // under mutex: no mission holds the row

 private:
  friend class CPDocRows;
  // Its place in the list, kept by the list under the list's lock; npos once it left.
  std::size_t listIndex_ = static_cast<std::size_t>(-1);
  ~CPListItem() = default;
  int holds_ = 0;  // under mutex
};

// The rows of one list in display order, with the set of their paths. Each row knows its
// place, so a report on one row finds it without a search.
class CPDocRows {
 public:
  CPDocRows() = default;
  ~CPDocRows();
  CPDocRows(const CPDocRows&) = delete;
  CPDocRows& operator=(const CPDocRows&) = delete;

  // False with -9 "已存在重复文件" when the path is listed (exact comparison).
  bool Add(const std::wstring& path, int& code, std::wstring& reason);
  std::size_t Count() const;
  // Null past the end. Rows leave only on the UI thread, so the UI thread may keep it.
  CPListItem* At(std::size_t index) const;
  std::vector<CPListItem*> Snapshot() const;
  // The row's place in the list, npos when it is not listed. The row must be alive (listed, or
  // held by a mission).
  std::size_t IndexOf(const CPListItem* row) const;
  // Calls fn(row) for every row in order under the list's lock, without a copy of the list; fn
  // must not call back into the list.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (CPListItem* row : rows_) fn(*row);
  }
  // Takes a row out of the list (the caller releases it); null past the end.
  CPListItem* Take(std::size_t index);
  std::vector<CPListItem*> TakeAll();

 private:
  mutable std::mutex mutex_;
  std::vector<CPListItem*> rows_;
  std::set<std::wstring> paths_;
};
