#pragma once
// One row of the picture list and the keyed store that holds the rows.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "soui/sstring.h"

using SOUI::SStringW;

// Row states and row-button actions.
constexpr std::int32_t kImgItemPending = -2;
constexpr std::int32_t kImgItemRunning = -1;
constexpr std::int32_t kImgItemFailed = 0;
constexpr std::int32_t kImgItemSucceeded = 1;
constexpr std::int32_t kImgActionStart = 1;
constexpr std::int32_t kImgActionCancel = 0;
constexpr std::int32_t kImgActionRerun = -1;

struct CiImgItem {
  CiImgItem();
  CiImgItem(const CiImgItem&) = default;
  CiImgItem& operator=(const CiImgItem&) = default;

  // Deletes the temporary file (the name stays) and closes the held file.
  void DeleteTempFile();

  SStringW sourcePath;
  SStringW fileName;
  SStringW tempFile;
  SStringW sizeText;
  std::int64_t width = 0;
  std::int64_t height = 0;
  SStringW dimensionText;
  std::shared_ptr<std::atomic<std::int32_t>> progress;
  std::int32_t state = kImgItemPending;
  std::int32_t action = kImgActionStart;
  std::int64_t resultSize = 0;
  SStringW resultSizeText;
  std::int32_t errorCode = 0;
  std::wstring errorText;
  std::wstring outputPath;
  FILE* heldFile = nullptr;  // copies share it; only one copy closes it
  SStringW extension;
};

// A stand-alone row for a path (camera-raw sources get a reserved temporary PNG name).
CiImgItem MakeImageItemRecord(const SStringW& path);

// Rows in insertion order with a path index; every operation holds the one mutex.
class CiImgItemStore {
 public:
  CiImgItemStore() = default;
  CiImgItemStore(const CiImgItemStore&) = delete;
  CiImgItemStore& operator=(const CiImgItemStore&) = delete;

  std::uint64_t Count();
  std::int32_t IndexOf(SStringW path);
  void AddOrUpdate(CiImgItem item);
  CiImgItem CopyAt(std::uint64_t index);
  CiImgItem CopyByKey(SStringW path);
  bool RemoveAt(std::uint64_t index);
  void Clear();
  std::int32_t TakeProgress(SStringW path);
  std::int32_t TakeProgressAt(std::uint64_t index);
  std::int32_t SetAction(SStringW path, std::int32_t value);
  std::int32_t SetActionAt(std::uint64_t index, std::int32_t value);
  void SetError(SStringW path, std::int32_t code, SStringW text);
  void SetRunningAt(std::uint64_t index);
  void SetState(SStringW path, std::int32_t value);
  std::int64_t SetResultSize(SStringW path, std::int64_t size);
  std::int64_t ResetResultSizeAt(std::uint64_t index);
  void SetOutputPath(SStringW path, SStringW output);
  // Every row in list order, read in place under the lock: a pass that copies no row. The
  // visitor must not call the store.
  void ForEach(const std::function<void(const CiImgItem&)>& visit);

 private:
  CiImgItem* FindNoLock(const SStringW& path);
  CiImgItem* AtNoLock(std::uint64_t index);

  std::mutex lock_;
  std::map<SStringW, std::uint64_t> index_;
  std::vector<CiImgItem> items_;
};
