#pragma once
// The outcome of one batch: counts of succeeded, failed and cancelled files, and the failed
// and cancelled names grouped by reason. Owners update the counts themselves under mutex;
// Add and Clear lock on their own, so they must not be called while mutex is held.
#include <map>
#include <mutex>
#include <string>
#include <vector>

inline constexpr const wchar_t* kReasonCompressFailed = L"文件压缩失败";
inline constexpr const wchar_t* kReasonUserCancelled = L"用户取消";

class CFailedFileCollector {
 public:
  CFailedFileCollector() { Clear(); }
  ~CFailedFileCollector() = default;
  CFailedFileCollector(const CFailedFileCollector&) = delete;
  CFailedFileCollector& operator=(const CFailedFileCollector&) = delete;

  // Files name under reason when code is -1 and reason is not empty, else under
  // "文件压缩失败"; counts one more failure.
  void Add(std::wstring name, std::wstring reason, int code);
  // Empties the map and sets the three counts to 0.
  void Clear();
  // The names under reason, creating an empty entry for a new reason. Does not lock.
  std::vector<std::wstring>& GetFiles(const std::wstring& reason);

  std::map<std::wstring, std::vector<std::wstring>> failures;
  int succeeded = 0;
  int failed = 0;
  int cancelled = 0;
  std::mutex mutex;
};
