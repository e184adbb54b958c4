/*
 * Holds one record per source image and a mutex-guarded store of them. The rows sit in a vector in
 * list order, and index_ maps each source path to its position, which is why the setters come in
 * by-path and by-index forms. Readers receive copies rather than pointers. The progress counter
 * sits behind a shared pointer, so copies of a row share one counter. Removing or clearing rows
 * closes each held file and deletes its temporary file.
 */
#include "modules/image/img_item.h"

#include <cwctype>

#include "picture_support.h"
#include "win32/regular_file.h"
#include "win32/files.h"
#include "win32/text.h"

// Each record gets its own counter, and copying the record copies the shared pointer, not the
// counter. A task's copy therefore reports into the listed row.
CiImgItem::CiImgItem() : progress(std::make_shared<std::atomic<std::int32_t>>(0)) {}

// The pointer is reset after closing, so a second call never closes the stream twice.
void CiImgItem::DeleteTempFile() {
  if (!tempFile.IsEmpty()) DeleteFileW(tempFile.c_str());
  if (heldFile) fclose(heldFile);
  heldFile = nullptr;
}

// The extension is lowercased before comparison, so "IMG.CR2" matches "cr2" and gets a temporary
// path ".../module-image/IMG.png" in the app-data folder. MakeUniqueFilePath's answer is
// preferred, with the plain candidate used when that answer is empty.
CiImgItem MakeImageItemRecord(const SStringW& path) {
  CiImgItem item;
  item.sourcePath = path;
  item.fileName = cipic::GetFileTitlePart(path) + L"." + cipic::GetExtPart(path);
  SStringW ext = cipic::GetExtPart(path);
  ext.MakeLower();
  item.extension = ext;
  static const wchar_t* kRaw[] = {L"arw", L"crw", L"cr2", L"pef", L"mrw", L"orf", L"nef"};
  for (const wchar_t* raw : kRaw) {
    if (ext == raw) {
      SStringW candidate = cipic::GetAppDataDir() + L"module-image/" + cipic::GetFileTitlePart(path) + L".png";
      SStringW reserved = cipic::MakeUniqueFilePath(candidate);
      item.tempFile = reserved.IsEmpty() ? candidate : reserved;
      break;
    }
  }
  // Held open only as a regular file: a FIFO put under the name is not waited on.
  item.heldFile = win32::OpenRegularFileStream(win32::WideToUtf8Str(path.c_str()).c_str());
  return item;
}

// Callers of both NoLock helpers must hold lock_. The returned pointers stay valid only until the
// vector changes.
CiImgItem* CiImgItemStore::FindNoLock(const SStringW& path) {
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : &items_[it->second];
}

CiImgItem* CiImgItemStore::AtNoLock(std::uint64_t index) { return index < items_.size() ? &items_[index] : nullptr; }

std::uint64_t CiImgItemStore::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return items_.size();
}

std::int32_t CiImgItemStore::IndexOf(SStringW path) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = index_.find(path);
  return it == index_.end() ? -1 : static_cast<std::int32_t>(it->second);
}

// A path already listed replaces its row in place and keeps its position.
void CiImgItemStore::AddOrUpdate(CiImgItem item) {
  std::lock_guard<std::mutex> g(lock_);
  if (CiImgItem* found = FindNoLock(item.sourcePath)) {
    *found = item;
    return;
  }
  items_.push_back(item);
  index_[item.sourcePath] = items_.size() - 1;
}

// An index out of range gives a default record with a fresh counter of 0.
CiImgItem CiImgItemStore::CopyAt(std::uint64_t index) {
  std::lock_guard<std::mutex> g(lock_);
  CiImgItem* p = AtNoLock(index);
  return p ? *p : CiImgItem();
}

CiImgItem CiImgItemStore::CopyByKey(SStringW path) {
  std::lock_guard<std::mutex> g(lock_);
  CiImgItem* p = FindNoLock(path);
  return p ? *p : CiImgItem();
}

// An index out of range also returns true. Entries after the removed row move down by one. For
// example, removing 1 from [a, b, c] keeps a at 0, moves c from 2 to 1 and drops b's key.
bool CiImgItemStore::RemoveAt(std::uint64_t index) {
  std::lock_guard<std::mutex> g(lock_);
  if (index >= items_.size()) return true;
  items_[index].DeleteTempFile();
  std::vector<SStringW> keys;
  for (auto& [key, at] : index_) {
    if (at == index) keys.push_back(key);
    else if (at > index) --at;
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  for (const SStringW& k : keys) index_.erase(k);
  return true;
}

void CiImgItemStore::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  for (CiImgItem& item : items_) item.DeleteTempFile();
  items_.clear();
  index_.clear();
}

// Exchanging with 0 both reads the last progress and resets it. A missing row gives 0.
std::int32_t CiImgItemStore::TakeProgress(SStringW path) {
  std::lock_guard<std::mutex> g(lock_);
  CiImgItem* p = FindNoLock(path);
  return p && p->progress ? p->progress->exchange(0) : 0;
}

std::int32_t CiImgItemStore::TakeProgressAt(std::uint64_t index) {
  std::lock_guard<std::mutex> g(lock_);
  CiImgItem* p = AtNoLock(index);
  return p && p->progress ? p->progress->exchange(0) : 0;
}

// Returns the previous action, or -2 when no row matches.
std::int32_t CiImgItemStore::SetAction(SStringW path, std::int32_t value) {
  std::lock_guard<std::mutex> g(lock_);
  CiImgItem* p = FindNoLock(path);
  if (!p) return -2;
  std::int32_t old = p->action;
  p->action = value;
  return old;
}

std::int32_t CiImgItemStore::SetActionAt(std::uint64_t index, std::int32_t value) {
  std::lock_guard<std::mutex> g(lock_);
  CiImgItem* p = AtNoLock(index);
  if (!p) return -2;
  std::int32_t old = p->action;
  p->action = value;
  return old;
}

void CiImgItemStore::SetError(SStringW path, std::int32_t code, SStringW text) {
  std::lock_guard<std::mutex> g(lock_);
  if (CiImgItem* p = FindNoLock(path)) {
    p->errorCode = code;
    p->errorText = text.c_str();
  }
}

void CiImgItemStore::SetRunningAt(std::uint64_t index) {
  std::lock_guard<std::mutex> g(lock_);
  if (CiImgItem* p = AtNoLock(index)) p->state = kImgItemRunning;
}

void CiImgItemStore::SetState(SStringW path, std::int32_t value) {
  std::lock_guard<std::mutex> g(lock_);
  if (CiImgItem* p = FindNoLock(path)) p->state = value;
}

// Returns the previous size, or -1 when the row is missing. The size and its text always change
// together.
std::int64_t CiImgItemStore::SetResultSize(SStringW path, std::int64_t size) {
  std::lock_guard<std::mutex> g(lock_);
  CiImgItem* p = FindNoLock(path);
  if (!p) return -1;
  std::int64_t old = p->resultSize;
  p->resultSize = size;
  p->resultSizeText = cipic::FormatFileSize(size);
  return old;
}

std::int64_t CiImgItemStore::ResetResultSizeAt(std::uint64_t index) {
  std::lock_guard<std::mutex> g(lock_);
  CiImgItem* p = AtNoLock(index);
  if (!p) return -1;
  std::int64_t old = p->resultSize;
  p->resultSize = 0;
  p->resultSizeText = cipic::FormatFileSize(0);
  return old;
}

void CiImgItemStore::SetOutputPath(SStringW path, SStringW output) {
  std::lock_guard<std::mutex> g(lock_);
  if (CiImgItem* p = FindNoLock(path)) p->outputPath = output.c_str();
}

// visit runs with lock_ held, so calling any other store method from it would lock the same mutex
// again.
void CiImgItemStore::ForEach(const std::function<void(const CiImgItem&)>& visit) {
  std::lock_guard<std::mutex> g(lock_);
  for (const CiImgItem& item : items_) visit(item);
}

