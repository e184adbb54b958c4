/*
 * Collects failed file names grouped by reason under a mutex and counts them. Add files a name
 * under its own reason only for code -1 with a non-empty reason, else under kReasonCompressFailed.
 */
#include "shell/failed_file_collector.h"

void CFailedFileCollector::Add(std::wstring name, std::wstring reason, int code) {
  std::lock_guard<std::mutex> lock(mutex);
  const std::wstring key = (code == -1 && !reason.empty()) ? std::move(reason) : std::wstring(kReasonCompressFailed);
  failures[key].push_back(std::move(name));
  ++failed;
}

void CFailedFileCollector::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  failures.clear();
  succeeded = 0;
  failed = 0;
  cancelled = 0;
}

std::vector<std::wstring>& CFailedFileCollector::GetFiles(const std::wstring& reason) { return failures[reason]; }
