/*
 * Holds one file's row of the document list and the list of those rows. Each CPListItem takes its
 * names and size from its path when made, and then carries a state that missions and the page
 * share; its error text, output path and result size text go through the row's mutex. A row has
 * two keepers, the list and the holds counted by Hold and Unhold, and it is deleted by whichever
 * call ends the last of them. CPDocRows keeps the rows in order, with a set of their paths to
 * refuse duplicates and each row's listIndex_ so that IndexOf needs no search.
 */
#include "document/doc_list_item.h"

#include <algorithm>
#include <cwctype>

#include "foundation/file_ops.h"
#include "foundation/text_conv.h"

CPListItem::CPListItem(const std::wstring& fullPath) : path(fullPath) {
  title = GetFileTitleNoExt(fullPath);
  extension = GetExtensionNoDot(fullPath);
  // The extension is lowercased so "Report.PDF" gives "pdf"; the name is the text after the last
  // slash or backslash.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](wchar_t c) { return std::towlower(c); });
  const std::size_t slash = fullPath.find_last_of(L"/\\");
  if (slash != std::wstring::npos) name = fullPath.substr(slash + 1);
  // The size is read once, here, and sizeText is formatted from that same value.
  fileSize = static_cast<std::int64_t>(GetFileSize64(fullPath.c_str()));
  sizeText = FormatFileSize(static_cast<std::uint64_t>(fileSize)).c_str();
}

// Ends the list's claim: the row is deleted at once only if releasable is set, otherwise the last
// Unhold deletes it.
void CPListItem::Release() {
  bool free;
  {
    std::lock_guard<std::mutex> lock(mutex);
    inList = false;
    free = releasable;
  }
  if (free) delete this;
}

void CPListItem::Hold() {
  std::lock_guard<std::mutex> lock(mutex);
  // While any hold is out, a Release from the list leaves the row alive.
  ++holds_;
  releasable = false;
}

void CPListItem::Unhold() {
  bool free;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Example: held twice and already released by the list, the first Unhold leaves holds_ at 1
    // and keeps the row, the second brings it to 0 and deletes it.
    releasable = --holds_ <= 0;
    free = releasable && !inList;
  }
  if (free) delete this;
}

void CPListItem::ResetToWaiting() {
  action = kDocActionStart;
  status = kDocWaiting;
  progress = 0.0;
  SetCompressedSizeText(L"--");
}

void CPListItem::SetResult(int code, const std::wstring& text) {
  std::lock_guard<std::mutex> lock(mutex);
  resultCode = code;
  errorText = text;
}

void CPListItem::SetOutputPath(const std::wstring& p) {
  std::lock_guard<std::mutex> lock(mutex);
  outputPath = p;
}

void CPListItem::SetCompressedSizeText(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(mutex);
  compressedSizeText = text;
}

std::wstring CPListItem::OutputPath() {
  std::lock_guard<std::mutex> lock(mutex);
  return outputPath;
}

std::wstring CPListItem::ErrorText() {
  std::lock_guard<std::mutex> lock(mutex);
  return errorText;
}

CPDocRows::~CPDocRows() {
  // Rows are taken out under the list's lock first and released afterwards, outside it.
  for (CPListItem* row : TakeAll()) row->Release();
}

bool CPDocRows::Add(const std::wstring& path, int& code, std::wstring& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A cheap first check; building the row reads the file size, so it happens outside the lock.
    if (paths_.count(path)) {
      code = -9;
      reason = L"已存在重复文件";
      return false;
    }
  }
  auto* row = new CPListItem(path);  // reads the size outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  // The second insert catches the same path added by another thread in between; the row built for
  // nothing goes back through Release.
  if (!paths_.insert(path).second) {
    row->Release();
    code = -9;
    reason = L"已存在重复文件";
    return false;
  }
  row->listIndex_ = rows_.size();
  rows_.push_back(row);
  return true;
}

std::size_t CPDocRows::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_.size();
}

CPListItem* CPDocRows::At(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < rows_.size() ? rows_[index] : nullptr;
}

std::vector<CPListItem*> CPDocRows::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_;
}

std::size_t CPDocRows::IndexOf(const CPListItem* row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns the row's stored place, or the largest size_t once Take or TakeAll removed it.
  return row->listIndex_;
}

// The caller gets the row still unreleased and must call Release; its path may be added again
// afterwards.
CPListItem* CPDocRows::Take(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= rows_.size()) return nullptr;
  CPListItem* row = rows_[index];
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
  // The rows after it move up one place (the erase moved them already).
  for (std::size_t i = index; i < rows_.size(); ++i) rows_[i]->listIndex_ = i;
  row->listIndex_ = static_cast<std::size_t>(-1);
  paths_.erase(row->path);
  return row;
}

std::vector<CPListItem*> CPDocRows::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CPListItem*> all;
  all.swap(rows_);
  // Every row is marked as removed and the path set emptied, so each returned row is the caller's
  // to release.
  for (CPListItem* row : all) row->listIndex_ = static_cast<std::size_t>(-1);
  paths_.clear();
  return all;
}
