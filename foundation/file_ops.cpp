/*
 * Folders are created in two ways: through the shell-style calls under one process-wide mutex, and
 * through POSIX mkdir on UTF-8 paths in CreateDirectoryRecursive. The std::wstring path splitters
 * share FileNameStart and ExtensionDot, while the SStringW ones search the raw text.
 * OpenOutputFolder falls back to a handler kept in a function-local static.
 */
#include "foundation/file_ops.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "win32/files.h"
#include "win32/format.h"
#include "win32/process.h"

using SOUI::SStringW;

namespace {

constexpr wchar_t kSep = win32::kPathSep;

std::mutex& FolderMutex() {
  static std::mutex m;
  return m;
}

OpenFolderFailureHandler& FailureHandler() {
  static OpenFolderFailureHandler h;
  return h;
}

// Start of the file name: after the last separator.
std::size_t FileNameStart(const std::wstring& path) {
  // "/a/b.txt" gives 3; a path without '/' starts its name at 0.
  const auto slash = path.rfind(kSep);
  return slash == std::wstring::npos ? 0 : slash + 1;
}

// Position of the extension's dot in the file name, or npos. A dot that starts the name
// counts, as in the shell's rule; an extension with a blank is none.
std::size_t ExtensionDot(const std::wstring& path) {
  const std::size_t name = FileNameStart(path);
  const auto dot = path.rfind(L'.');
  // A dot in a folder, as in "/a.b/c", is no extension; "/x/.bashrc" returns 3, so the whole name
  // counts as the extension.
  if (dot == std::wstring::npos || dot < name) return std::wstring::npos;
  // Any blank after the dot, as in "a.b c", means no extension.
  if (path.find(L' ', dot) != std::wstring::npos) return std::wstring::npos;
  return dot;
}

}  // namespace

bool CreateFolderPath(SStringW path) {
  std::lock_guard<std::mutex> lock(FolderMutex());
  const std::wstring p = path.str();
  if (p.empty()) return false;
  // Root "/" always exists; start after it for absolute paths.
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (p[i] != kSep) continue;
    // Each prefix keeps its trailing separator: "/a/b/c" makes "/a/" and "/a/b/" here, then the
    // full path below.
    const std::wstring prefix = p.substr(0, i + 1);
    if (!PathFileExistsW(prefix.c_str()) && !CreateDirectoryW(prefix.c_str())) return false;
  }
  if (PathIsDirectoryW(p.c_str())) return true;
  if (PathFileExistsW(p.c_str())) return false;  // a file is in the way
  return CreateDirectoryW(p.c_str()) == TRUE;
}

bool CreateFolderPathStd(const std::wstring& path) { return CreateFolderPath(SStringW(path)); }

SStringW EnsureFolderPath(SStringW base) {
  SStringW candidate = base;
  for (int i = 0; i < 2147483647; ++i) {
    // The first candidate that is missing or already a folder wins; a file in the way moves on to
    // base(0), base(1) and so on.
    if (!PathFileExistsW(candidate) || PathIsDirectoryW(candidate)) break;
    candidate = base + SStringW(win32::StringFormatW(L"(%d)", i));
  }
  // The result of the create is not checked; the returned path ends in the separator either way.
  CreateDirectoryW(candidate);
  return candidate + kSep;
}

void EnsureFolderExists(SStringW path) {
  if (!PathIsDirectoryW(path)) CreateDirectoryW(path);
}

int CreateDirectoryRecursive(const wchar_t* path) {
  if (!path) return EINVAL;
  if (PathIsDirectoryW(path)) return 0;
  std::wstring copy = path;
  while (copy.size() > 1 && copy.back() == kSep) copy.pop_back();
  // Every prefix; the empty prefix before a leading '/' is the root and is skipped.
  for (std::size_t i = 1; i < copy.size(); ++i) {
    if (copy[i] != kSep) continue;
    // Prefixes are taken without the separator: "/a/b/" is trimmed to "/a/b" and creates "/a"
    // first.
    const std::string prefix = win32::PathToUtf8(std::wstring_view(copy).substr(0, i));
    if (::access(prefix.c_str(), F_OK) != 0 && ::mkdir(prefix.c_str(), win32::FolderCreationMode(prefix)) != 0)
      return -1;
  }
  const std::string full = win32::PathToUtf8(copy);
  // A failed mkdir still counts as success when the folder is there, for example when another
  // process made it in between.
  if (::mkdir(full.c_str(), win32::FolderCreationMode(full)) != 0) return PathIsDirectoryW(copy.c_str()) ? 0 : -1;
  return 0;
}

bool DeleteFolderTree(std::wstring path) {
  if (path.empty()) return false;
  return win32::DeleteTree(path);
}

bool DeleteFolderTreeS(SStringW path) { return DeleteFolderTree(path.str()); }

void CleanMagickTempFiles(const std::wstring& folder) {
  const std::string dir = win32::PathToUtf8(folder);
  // An empty folder means the current directory; base then stays empty, so names are used as they
  // are.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("magick-", 0) != 0) continue;
    const std::string full = base + name;
    struct stat st {};
    // Sub-folders stay; links are removed as links.
    if (::lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ::unlink(full.c_str());
  }
  ::closedir(d);
}

std::uint64_t GetFileSize64(SStringW path) {
  std::uint64_t size = 0;
  return win32::GetFileSizeOf(path.str(), size) ? size : 0;
}

SStringW GetFolderPart(const SStringW& path) {
  const int slash = path.ReverseFind(kSep);
  // Without a separator the whole text comes back: "b.txt" gives "b.txt", "/a/b.txt" gives "/a/".
  return slash < 0 ? path : path.Left(slash + 1);
}

SStringW GetFileTitlePart(const SStringW& path) {
  const int slash = path.ReverseFind(kSep);
  if (slash < 0) return {};
  SStringW name = path.Mid(slash + 1);
  const int dot = name.ReverseFind(L'.');
  // Only the last dot is cut: "/a/b.tar.gz" gives "b.tar".
  return dot < 0 ? name : name.Left(dot);
}

SStringW GetExtPart(const SStringW& path) {
  const int dot = path.ReverseFind(L'.');
  // The dot may lie in a folder name, unlike GetExtensionNoDot, which uses ExtensionDot.
  return dot < 0 ? SStringW() : path.Mid(dot + 1);
}

std::wstring GetExtensionNoDot(const std::wstring& path) {
  const std::size_t dot = ExtensionDot(path);
  return dot == std::wstring::npos ? std::wstring() : path.substr(dot + 1);
}

std::wstring GetPathExtension(const std::wstring& path) {
  const std::size_t dot = ExtensionDot(path);
  return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

std::wstring GetFileTitleFromPath(const std::wstring& path, bool withoutExtension) {
  std::wstring name = path.substr(FileNameStart(path));
  if (withoutExtension) {
    const std::size_t dot = ExtensionDot(name);
    // A name of ".bashrc" has its dot at 0 and comes back empty.
    if (dot != std::wstring::npos) name.resize(dot);
  }
  return name;
}

std::wstring GetFileTitleNoExt(const std::wstring& path) {
  std::wstring name = path.substr(FileNameStart(path));
  const std::size_t dot = ExtensionDot(name);
  if (dot != std::wstring::npos) name.resize(dot);
  return name;
}

std::wstring GetFolderOfFile(const std::wstring& path) { return path.substr(0, FileNameStart(path)); }

std::wstring GetFolderOfPath(const std::wstring& path) {
  // The root is returned as it is (the drive-root rule); so is an existing folder.
  if (path == win32::kPathSepStr || PathIsDirectoryW(path.c_str())) return path;
  // Trailing separators go, keeping a lone "/", so "/a/b/" that is no folder gives "/a/"; text
  // without a separator gives empty.
  std::wstring copy = path;
  while (copy.size() > 1 && copy.back() == kSep) copy.pop_back();
  const auto slash = copy.rfind(kSep);
  if (slash == std::wstring::npos) return {};
  copy.resize(slash + 1);
  return copy;
}

// The path is quoted inside the /select, argument, so blanks in it stay one argument.
void ShowFileInExplorer(HWND owner, SStringW path) {
  ShellExecuteW(owner, L"open", L"explorer.exe", win32::StringFormatW(L"/select,\"%s\"", path.c_str()).c_str(),
                nullptr, SW_SHOWNORMAL);
}

void OpenOutputFolder(HWND owner, SStringW folder) {
  if (PathIsDirectoryW(folder)) {
    ShellExecuteW(owner, L"open", L"explorer.exe", folder, nullptr, SW_SHOWNORMAL);
    return;
  }
  // On success the new folder is not opened; the handler runs only when one is set.
  if (CreateFolderPath(folder)) return;
  if (const auto& handler = FailureHandler()) handler(owner, folder);
}

void SetOpenOutputFolderFailureHandler(OpenFolderFailureHandler handler) { FailureHandler() = std::move(handler); }
