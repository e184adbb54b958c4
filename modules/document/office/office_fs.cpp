/*
 * Wraps POSIX calls and foundation helpers behind wide-string paths for the Office engine: each
 * path goes through U8 to UTF-8 just before the system call, so callers only handle std::wstring.
 * The checks use stat, which follows links, except Exists, which uses lstat, so a dangling link
 * still counts as present. The path helpers split on '/' only. MoveOver defers to the foundation's
 * work-file move and, only when that fails with EXDEV, copies the file and then removes the
 * source.
 */
#include "office_fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "foundation/data_folder.h"
#include "foundation/disk_space.h"
#include "foundation/file_ops.h"
#include "foundation/result_file.h"
#include "foundation/text_conv.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace officefs {
namespace {
std::string U8(const std::wstring& s) { return win32::WideToUtf8Str(s); }
}  // namespace

bool Exists(const std::wstring& path) {
  // lstat, not stat: a link whose target is gone still exists here, so a name taken by any entry
  // is reported as present.
  struct stat st {};
  return ::lstat(U8(path).c_str(), &st) == 0;
}
bool IsFolder(const std::wstring& path) {
  struct stat st {};
  return ::stat(U8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsFile(const std::wstring& path) {
  struct stat st {};
  return ::stat(U8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
std::uint64_t FileSize(const std::wstring& path) {
  struct stat st {};
  // A failed stat gives 0, so a missing file and an empty one return the same size.
  return ::stat(U8(path).c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
int CreateFolders(const std::wstring& path) { return CreateDirectoryRecursive(path.c_str()) == 0 ? 0 : -1; }
void DeleteTree(const std::wstring& path) { DeleteFolderTree(path); }
bool DeleteFile(const std::wstring& path) { return ::unlink(U8(path).c_str()) == 0; }
bool MoveFile(const std::wstring& from, const std::wstring& to) {
  return ::rename(U8(from).c_str(), U8(to).c_str()) == 0;
}
int MoveOver(const std::wstring& from, const std::wstring& to) {
  // A result's work file is filled in place; anything else is renamed onto.
  const int renamed = MoveIntoWorkFile(from, to);
  // Any result but EXDEV, success included, is final; only a move across file systems falls back
  // to copying.
  if (renamed != EXDEV) return renamed;
  std::error_code ec;
  // The copy replaces an existing target; on failure the source is left where it was and the error
  // value is returned.
  fs::copy_file(U8(from), U8(to), fs::copy_options::overwrite_existing, ec);
  if (ec) return ec.value();
  ::unlink(U8(from).c_str());
  return 0;
}
std::uint64_t FreeBytes(const std::wstring& path) { return GetDiskFreeBytes(path); }
std::wstring FolderOf(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}
std::wstring FileTitle(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind(L'.');
  // A dot at position 0 keeps the name whole, so ".hidden" stays ".hidden" and "a.tar.gz" gives
  // "a.tar".
  return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}
std::wstring ExtensionWithDot(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  std::size_t dot = path.rfind(L'.');
  // "a/p.PNG" gives ".PNG"; "d.x/file" gives empty because the dot is before the slash; "d/.x"
  // gives empty because the dot starts the name. With no slash, slash + 1 wraps to 0, so a leading
  // dot gives empty too.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) || dot == slash + 1) return {};
  return path.substr(dot);
}
std::wstring Lower(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  return text;
}
std::wstring Nonce(unsigned count) { return MakeNonce(count); }
void CollectFiles(const std::wstring& folder, std::vector<std::wstring>& out) {
  std::error_code ec;
  std::vector<std::wstring> found;
  // The walk stops at the first error; files found before it are still appended.
  for (fs::recursive_directory_iterator it(U8(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // Links are skipped even when they point at a regular file, so nothing outside the folder is
    // collected through them.
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) found.push_back(win32::Utf8ToWideStr(it->path().string()));
  }
  // Sorting the new names makes the order independent of directory listing order; entries already
  // in out are not resorted.
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
}
std::wstring DataFolder() {
  // The data folders are made first, so the returned path exists when creation succeeds.
  CreateDataFolders();
  return GetAppDataDir().str();
}
void DebugLine(const std::wstring& text) { std::fprintf(stderr, "%s\n", U8(text).c_str()); }

}  // namespace officefs
