/*
 * Finds the user's folders by the XDG variables, with fallbacks to the password database and the
 * home folder. It also locates the running program and files installed beside it or under an
 * install prefix, and prepares a private runtime folder. SHGetSpecialFolderPathW and
 * GetModuleFileNameW hand these results out in the Win32 buffer form.
 */
#include "win32/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "win32/error.h"
#include "win32/src/caller_buffer.h"
#include "win32/files.h"
#include "win32/text.h"

namespace win32 {
namespace {

std::wstring EnvPath(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return {};  // relative values are invalid by the XDG rules
  return Utf8ToWideStr(v);
}

std::wstring StripTrailingSep(std::wstring p) {
  while (p.size() > 1 && p.back() == kPathSep) p.pop_back();
  return p;
}

bool IsFolder(const std::wstring& p) { return !p.empty() && PathIsDirectoryW(p.c_str()); }

// mkdir -p with mode for the levels it makes.
bool MakeFolders(const std::string& path, mode_t mode) {
  // Each prefix ending before a '/', and then the whole path, is made in turn, with EEXIST
  // ignored. The final stat confirms that a folder is there. Example: "/a/b" tries "/a" and then
  // "/a/b".
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::wstring GetHomeFolder() {
  std::wstring home = EnvPath("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = Utf8ToWideStr(pw->pw_dir);
  }
  return home.empty() ? std::wstring(kPathSepStr) : StripTrailingSep(home);
}

std::wstring GetDataHomeFolder() {
  const std::wstring xdg = EnvPath("XDG_DATA_HOME");
  return xdg.empty() ? PathJoin(GetHomeFolder(), L".local/share") : StripTrailingSep(xdg);
}

std::wstring GetDesktopFolder() {
  const std::wstring home = GetHomeFolder();
  std::wstring config = EnvPath("XDG_CONFIG_HOME");
  if (config.empty()) config = PathJoin(home, L".config");
  std::ifstream in(PathToUtf8(PathJoin(config, L"user-dirs.dirs")));
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    const auto at = line.find_first_not_of(" \t");
    // Only the first XDG_DESKTOP_DIR line counts. If its folder does not exist, the loop breaks
    // and the Desktop fallback below is used.
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
    std::string v = line.substr(at + key.size());
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::wstring dir;
    // Only a "$HOME" prefix or an absolute path is accepted, so "$HOME/Desk" becomes home +
    // "/Desk". Any other form leaves dir empty, which IsFolder rejects.
    if (v.rfind("$HOME", 0) == 0) dir = home + Utf8ToWideStr(v.substr(5));
    else if (!v.empty() && v[0] == '/') dir = Utf8ToWideStr(v);
    dir = StripTrailingSep(dir);
    if (IsFolder(dir)) return dir;
    break;
  }
  const std::wstring desktop = PathJoin(home, L"Desktop");
  return IsFolder(desktop) ? desktop : home;
}

std::wstring GetProgramFile() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(n);
  return Utf8ToWideStr(buf);
}

std::wstring GetProgramFolder() { return PathParent(GetProgramFile()); }

std::wstring FindInstalledPart(const std::wstring& fromFolder, const std::wstring& name, InstallKind kind) {
  std::wstring from = fromFolder;
  while (from.size() > 1 && from.back() == L'/') from.pop_back();
  // The file beside fromFolder wins when it exists. Otherwise, when fromFolder ends in an install
  // subfolder, the name is looked for under the kind's subfolder of that prefix. Example: from
  // "/usr/bin" with kProgram, the prefix is "/usr" and the lookup is "/usr/bin/name".
  const std::wstring beside = from + L"/" + name;
  if (PathFileExistsW(beside.c_str())) return beside;
  std::wstring prefix;
  for (const wchar_t* place : {L"/bin", L"/lib/lumapack", L"/share/lumapack"}) {
    const std::wstring tail = place;
    if (from.size() > tail.size() && from.compare(from.size() - tail.size(), tail.size(), tail) == 0) {
      prefix = from.substr(0, from.size() - tail.size());
      break;
    }
  }
  // A folder outside any install layout, or a name not found there, gives the beside path even
  // though nothing exists at it.
  if (prefix.empty()) return beside;
  const wchar_t* sub = kind == InstallKind::kProgram ? L"/bin/" : kind == InstallKind::kModule ? L"/lib/lumapack/" : L"/share/lumapack/";
  const std::wstring installed = prefix + sub + name;
  return PathFileExistsW(installed.c_str()) ? installed : beside;
}

namespace {

// Longest runtime folder path whose sockets still fit an AF_UNIX address.
constexpr std::size_t kMaxRuntimePathBytes = 60;

// Creates the folder (0700) when missing; usable when it is a real folder of ours. lstat: a
// link planted by someone else must not redirect our objects.
bool UsablePrivateFolder(const std::string& p) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // The folder must be owned by the effective user. Any group or other bits are removed with
  // chmod, and a failed chmod makes the folder unusable.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(p.c_str(), 0700) == 0;
}

}  // namespace

std::wstring RuntimeFolderPath() {
  const std::wstring base = EnvPath("XDG_RUNTIME_DIR");
  if (!base.empty()) return PathJoin(StripTrailingSep(base), L"Lumapack");
  // Without a per-user runtime folder: one in the user's own cache folder, where no other user
  // can plant files; the shared temporary folder only when that path is too long for sockets.
  std::wstring cache = EnvPath("XDG_CACHE_HOME");
  cache = cache.empty() ? PathJoin(GetHomeFolder(), L".cache") : StripTrailingSep(cache);
  const std::wstring own = PathJoin(cache, L"Lumapack-run");
  // A cache of "/.cache", as from a home of "/", or a path too long for socket names falls back to
  // a per-uid folder in /tmp. UsablePrivateFolder still checks that folder's owner.
  if (cache != kPathSepStr + std::wstring(L".cache") && PathToUtf8(own).size() <= kMaxRuntimePathBytes) return own;
  return L"/tmp/Lumapack-" + std::to_wstring(::getuid());
}

std::wstring GetRuntimeFolder() {
  const std::wstring folder = RuntimeFolderPath();
  const std::string p = PathToUtf8(folder);
  // The cache folder itself may be missing in a fresh home; its parents are the user's.
  if (folder.find(L"/Lumapack-run") != std::wstring::npos) MakeFolders(PathToUtf8(PathParent(folder)), 0700);
  return UsablePrivateFolder(p) ? folder : std::wstring();
}

}  // namespace win32

BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int csidl, BOOL create) {
  if (!path) return FALSE;
  path[0] = 0;
  std::wstring folder;
  // The low byte selects the folder, which leaves CSIDL_FLAG_CREATE in the high bits as the
  // creation request. All three application-data ids map to the same XDG data folder.
  switch (csidl & 0xff) {
    case CSIDL_COMMON_APPDATA:
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
      folder = win32::GetDataHomeFolder();
      if ((create || (csidl & CSIDL_FLAG_CREATE)) && !win32::MakeFolders(win32::PathToUtf8(folder), 0700)) return FALSE;
      break;
    case CSIDL_DESKTOP:
      folder = win32::GetDesktopFolder();
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // The folder must fit MAX_PATH in UTF-16 units with its NUL. On failure the caller's buffer
  // keeps the empty string written above.
  if (folder.empty() || win32::Utf16Length(folder) >= MAX_PATH) return FALSE;
  folder.copy(path, folder.size());
  path[folder.size()] = 0;
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  // Only the running program, with a null module, is supported. A longer path is cut to size - 1
  // characters.
  if (module || !buffer || size == 0) { SetLastError(ERROR_INVALID_PARAMETER); return 0; }
  const std::wstring file = win32::GetProgramFile();
  if (file.empty()) { SetLastError(ERROR_FILE_NOT_FOUND); return 0; }
  return static_cast<DWORD>(win32::detail::CopyToCallerBuffer(file, buffer, size));
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
