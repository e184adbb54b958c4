#include "foundation/data_folder.h"

#include <sys/stat.h>

#include "win32/files.h"
#include "win32/folders.h"

namespace {
constexpr const wchar_t* kProductFolder = L"Lumapack";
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

void CreateDataFolders() {
  const SOUI::SStringW dir = GetAppDataDir();
  if (dir.IsEmpty() || PathFileExistsW(dir)) return;
  // The data home may be missing on a fresh account; the XDG rules create it 0700.
  wchar_t home[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, home, CSIDL_COMMON_APPDATA, TRUE);
  if (CreateDirectoryW(dir)) ::chmod(win32::PathToUtf8(dir.str()).c_str(), 0700);
}
