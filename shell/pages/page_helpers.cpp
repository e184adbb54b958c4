#include "shell/page_helpers.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "foundation/source_check.h"
#include "win32/files.h"
#include "win32/text.h"

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

void CollectFolder(const std::wstring& folder, std::vector<std::wstring>& out) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(win32::PathToUtf8(folder).c_str()));
  if (!dir) return;
  const std::wstring prefix = folder.back() == L'/' ? folder : folder + L'/';
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::wstring full = prefix + win32::Utf8ToWideStr(name);
    if (!win32::IsValidUtf8(name)) {
      // The wide name cannot lead back to the entry; it still goes on, to be refused with
      // its reason rather than vanish from the batch.
      out.push_back(full);
      continue;
    }
    const std::string fullUtf8 = win32::PathToUtf8(full);
    struct stat st {};
    if (::lstat(fullUtf8.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectFolder(full, out);
    } else if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      // A link to a folder could lead back up the tree; a link to anything else is a file.
      if (::stat(fullUtf8.c_str(), &target) == 0 && !S_ISDIR(target.st_mode)) out.push_back(full);
    } else {
      out.push_back(full);
    }
  }
}

}  // namespace

void CollectFilesFromPath(const wchar_t* path, std::vector<std::wstring>& out) {
  if (path == nullptr) return;
  std::wstring p = path;
  if (p.empty()) return;
  if (PathIsDirectoryW(p.c_str())) {
    if (p.size() > 1 && p.back() == L'/') p.pop_back();
    CollectFolder(p, out);
  } else if (PathFileExistsW(p.c_str()) || IsLostNonUtf8Name(p)) {
    out.push_back(p);
  }
}

void CollectDroppedFiles(HDROP drop, std::vector<std::wstring>& out) {
  // One pass over the block: a drop of ten thousand names reads as fast as a folder.
  for (const std::wstring& path : DragQueryFileNames(drop)) {
    if (path.empty()) break;
    CollectFilesFromPath(path.c_str(), out);
  }
}

std::wstring GetColumnName(int position) { return L"col" + std::to_wstring(position + 1); }

std::wstring FormatHeaderCountText(int rowCount) {
  if (rowCount <= 0) return L"   文件名称";
  return L"   文件名称（" + std::to_wstring(rowCount) + L"）";
}
