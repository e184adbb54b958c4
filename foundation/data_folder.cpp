#include "foundation/data_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win32/files.h"
#include "win32/folders.h"

namespace {
constexpr const wchar_t* kProductFolder = L"Lumapack";
// Everything made in the data folder is the user's alone (settings, lists, cookies, caches).
[[maybe_unused]] const bool kPrivateFolderSet = [] {
  win32::SetPrivateDataFolderName(kProductFolder);
  return true;
}();

// Entries with wider modes are narrowed: folders 0700, files 0600.
// Links are left alone (chmod would follow them).
void NarrowDataFolderModes(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
    else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0600);
  }
  ::closedir(dir);
}
}

void NormalizePathSeparators(std::wstring&) {}

std::wstring GetCommonDataDir() {
  wchar_t buf[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buf, CSIDL_COMMON_APPDATA, FALSE)) return {};
  std::wstring dir = buf;
  if (dir.empty()) return {};
  if (dir.back() != win32::kPathSep) dir += win32::kPathSep;
  return dir;
}

SOUI::SStringW GetAllUsersDataDir() {
  wchar_t buf[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buf, CSIDL_COMMON_APPDATA, FALSE)) return {};
  return SOUI::SStringW(buf);
}

SOUI::SStringW GetDesktopDir() {
  wchar_t buf[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buf, CSIDL_DESKTOP, FALSE)) return {};
  return SOUI::SStringW(buf);
}

SOUI::SStringW GetAppDataDir() {
  // No data home: no data folder, rather than a path under the file-system root.
  if (GetAllUsersDataDir().IsEmpty()) return {};
  return GetAllUsersDataDir() + win32::kPathSepStr + kProductFolder + win32::kPathSepStr;
}

SOUI::SStringW GetConfigIniPathS() {
  const SOUI::SStringW dir = GetAppDataDir();
  return dir.IsEmpty() ? dir : dir + L"config.ini";
}

bool GetModulePath(std::wstring& out) {
  wchar_t buf[4096] = {};
  if (GetModuleFileNameW(nullptr, buf, 4096) == 0) return false;
  out = buf;
  return true;
}

bool EnsureUserDataFolder() {
  CreateDataFolders();
  {
    std::string folder = win32::PathToUtf8(GetAppDataDir().str());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat st {};
    if (!folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
      NarrowDataFolderModes(folder);
    }
  }
  const std::string ini = win32::PathToUtf8(GetConfigIniPathS().str());
  if (ini.empty()) return false;
  struct stat st {};
  if (::stat(ini.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  // Only the byte-order mark: the settings file is UTF-16LE. O_EXCL: never over a file that
  // appeared meanwhile.
  const int fd = ::open(ini.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;
  const unsigned char bom[2] = {0xFF, 0xFE};
  const bool written = ::write(fd, bom, sizeof bom) == static_cast<ssize_t>(sizeof bom);
  ::close(fd);
  return written;
}

void CreateDataFolders() {
  const SOUI::SStringW dir = GetAppDataDir();
  if (dir.IsEmpty() || PathFileExistsW(dir)) return;
  // The data home may be missing on a fresh account; the XDG rules create it 0700.
  wchar_t home[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, home, CSIDL_COMMON_APPDATA, TRUE);
  if (CreateDirectoryW(dir)) ::chmod(win32::PathToUtf8(dir.str()).c_str(), 0700);
}
