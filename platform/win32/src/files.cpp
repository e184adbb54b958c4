/*
 * Implements the Win32 file and folder calls on POSIX. Wide paths become UTF-8, stat results
 * become attribute bits and FILETIME values, and errno becomes the thread's last error. A
 * directory search is a heap FindState handed out as the HANDLE: FindFirstFileW opens the folder
 * and returns the first match, FindNextFileW reads on from the same stream, and FindClose deletes
 * the state. Paths under the registered private data folder are created with owner-only modes.
 */
#include "win32/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/error.h"
#include "win32/folders.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

namespace win32 {

std::string PathToUtf8(std::wstring_view path) { return WideToUtf8Str(path); }

namespace {

bool StatOf(LPCWSTR path, struct stat& st) {
  if (!path || !*path) { SetLastError(ERROR_PATH_NOT_FOUND); return false; }
  if (::stat(PathToUtf8(path).c_str(), &st) != 0) { SetLastErrorFromErrno(errno); return false; }
  return true;
}

// Anything that is neither a folder nor a regular file counts as SYSTEM. A dot-name other than .
// and .. is HIDDEN, and a file with no write bit for anyone is READONLY. NORMAL is set only when
// no other bit was. Example: a regular file .bashrc with mode 0444 gets HIDDEN | READONLY.
DWORD AttributesOf(const struct stat& st, std::string_view name) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  else if (!S_ISREG(st.st_mode)) a |= FILE_ATTRIBUTE_SYSTEM;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  if ((st.st_mode & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a;
}

FILETIME ToFileTime(const struct timespec& ts) {
  // 100 ns ticks since 1601-01-01.
  constexpr std::uint64_t kEpochDelta = 116444736000000000ULL;
  // Example: tv_sec 1 and tv_nsec 250 give kEpochDelta + 10000000 + 2, since the 50 ns below one
  // tick are dropped. The 64-bit result is then split into its low and high DWORDs.
  const std::uint64_t t = kEpochDelta + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ULL + ts.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(t & 0xffffffffu), static_cast<DWORD>(t >> 32)};
}

struct FindState {
  DIR* dir = nullptr;
  std::string folder;   // UTF-8, ends in '/' or is empty
  std::string pattern;  // UTF-8 fnmatch pattern
  ~FindState() { if (dir) ::closedir(dir); }
};

void FillFindData(const std::string& full, const std::string& name, const struct stat& st, WIN32_FIND_DATAW* data) {
  (void)full;
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = AttributesOf(st, name);
  const std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xffffffffu);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftCreationTime = ToFileTime(st.st_ctim);
  // cFileName holds at most MAX_PATH - 1 characters and a NUL, while fullName keeps the name
  // uncut.
  data->fullName = Utf8ToWideStr(name);
  const std::size_t n = std::min<std::size_t>(data->fullName.size(), MAX_PATH - 1);
  std::wmemcpy(data->cFileName, data->fullName.data(), n);
  data->cFileName[n] = 0;
}

// Next matching entry of the search; false at the end.
bool NextEntry(FindState& s, WIN32_FIND_DATAW* data) {
  while (dirent* e = ::readdir(s.dir)) {
    // The entry name alone is matched, with flags 0. A leading dot is therefore matched by
    // wildcards, and . and .. come back whenever the pattern matches them.
    if (::fnmatch(s.pattern.c_str(), e->d_name, 0) != 0) continue;
    const std::string full = s.folder + e->d_name;
    struct stat st {};
    // stat follows links, and lstat describes a link whose target is gone. An entry that neither
    // call can read is skipped instead of ending the search.
    if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
    FillFindData(full, e->d_name, st, data);
    return true;
  }
  return false;
}

}  // namespace

namespace {

// Function-local: the name is set from other files' static initialisers.
struct PrivateFolder {
  std::mutex mutex;
  std::wstring name;
};
// Allocated on first use and never deleted. No destruction order at exit can then leave a late
// caller holding a destroyed mutex.
PrivateFolder& Private() {
  static auto* p = new PrivateFolder;
  return *p;
}

}  // namespace

void SetPrivateDataFolderName(std::wstring_view name) {
  std::lock_guard<std::mutex> lock(Private().mutex);
  Private().name = name;
}

bool IsInPrivateDataFolder(std::string_view path) {
  std::wstring name;
  {
    std::lock_guard<std::mutex> lock(Private().mutex);
    // The name is copied under the lock, so the comparison below runs without holding it.
    name = Private().name;
  }
  if (name.empty() || path.empty() || path.front() != '/') return false;
  // The data home is read each time: tests and users may point it elsewhere while running.
  std::string root = PathToUtf8(GetDataHomeFolder()) + "/" + PathToUtf8(name);
  // Repeated separators ("a//b") name the same folder.
  std::string p;
  // Example: "/h//d/x/" becomes "/h/d/x" before the comparison. The root itself is built as is.
  for (char c : path)
    if (c != '/' || p.empty() || p.back() != '/') p += c;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // A path matches when it is the root itself or lies below it. The '/' check keeps a sibling such
  // as root + "2" from counting. No "." or ".." is resolved.
  return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/');
}

// These modes go to mkdir and open, so the umask still clears bits from them. Paths in the private
// folder get no group or other bits at all.
unsigned FolderCreationMode(std::string_view path) { return IsInPrivateDataFolder(path) ? 0700 : 0777; }
unsigned FileCreationMode(std::string_view path) { return IsInPrivateDataFolder(path) ? 0600 : 0666; }

bool CreateNewFileExclusive(std::wstring_view path) {
  if (path.empty()) { SetLastError(ERROR_PATH_NOT_FOUND); return false; }
  const std::string p = PathToUtf8(path);
  // O_EXCL makes the call fail with ERROR_ALREADY_EXISTS when anything, even a link, is at the
  // path. The descriptor closes at once, leaving an empty file behind.
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FileCreationMode(p)));
  if (!fd) { SetLastErrorFromErrno(errno); return false; }
  return true;
}

bool DeleteTree(std::wstring_view path) {
  const std::string p = PathToUtf8(path);
  struct stat st {};
  // errno may still be 0 for an empty path, so ENOENT is used then. A link to a folder is not a
  // folder to lstat, so it is unlinked as a file.
  if (p.empty() || ::lstat(p.c_str(), &st) != 0) { SetLastErrorFromErrno(errno ? errno : ENOENT); return false; }
  if (!S_ISDIR(st.st_mode)) return ::unlink(p.c_str()) == 0;
  // Depth first, links removed as entries (FTW_PHYS), never crossing into another file system.
  const int rc = ::nftw(
      p.c_str(),
      [](const char* name, const struct stat*, int type, struct FTW*) -> int {
        // With FTW_DEPTH each folder comes after its contents, so rmdir finds it empty. The first
        // failure returns -1, which stops the walk. Entries removed before that stay removed.
        const int r = (type == FTW_DP || type == FTW_D) ? ::rmdir(name) : ::unlink(name);
        return r == 0 ? 0 : -1;
      },
      32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  if (rc != 0) { SetLastErrorFromErrno(errno); return false; }
  return true;
}

bool GetFileSizeOf(std::wstring_view path, std::uint64_t& size) {
  struct stat st {};
  if (path.empty() || ::stat(PathToUtf8(path).c_str(), &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Exactly one separator joins the parts, so PathJoin(L"/a/", L"//b") gives L"/a/b". With an empty
// folder, the name loses its leading separators.
std::wstring PathJoin(std::wstring_view folder, std::wstring_view name) {
  std::wstring out(folder);
  if (!out.empty() && out.back() != kPathSep) out += kPathSep;
  while (!name.empty() && name.front() == kPathSep) name.remove_prefix(1);
  out += name;
  return out;
}

std::wstring PathFileName(std::wstring_view path) {
  const auto pos = path.rfind(kPathSep);
  return std::wstring(pos == std::wstring_view::npos ? path : path.substr(pos + 1));
}

// L"/x" gives L"/", L"a/b" gives L"a", and a name without a separator gives an empty string. A
// trailing separator is not stripped first, so L"/a/" gives L"/a".
std::wstring PathParent(std::wstring_view path) {
  const auto pos = path.rfind(kPathSep);
  if (pos == std::wstring_view::npos) return {};
  if (pos == 0) return kPathSepStr;
  return std::wstring(path.substr(0, pos));
}

bool PathHasTrailingSep(std::wstring_view path) { return !path.empty() && path.back() == kPathSep; }

// Appends to out without clearing it. EINTR retries, and any other error returns false with the
// bytes read so far kept in out.
bool ReadToEnd(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace win32

using win32::PathToUtf8;

BOOL PathFileExistsW(LPCWSTR path) {
  struct stat st {};
  return win32::StatOf(path, st) ? TRUE : FALSE;
}

BOOL PathIsDirectoryW(LPCWSTR path) {
  struct stat st {};
  return win32::StatOf(path, st) && S_ISDIR(st.st_mode) ? TRUE : FALSE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  struct stat st {};
  if (!win32::StatOf(path, st)) return INVALID_FILE_ATTRIBUTES;
  // The hidden bit comes from the last path component only, so a file inside a dot-folder is not
  // hidden.
  const std::string name = PathToUtf8(win32::PathFileName(path));
  return win32::AttributesOf(st, name);
}

BOOL CreateDirectoryW(LPCWSTR path, void*) {
  if (!path || !*path) { SetLastError(ERROR_PATH_NOT_FOUND); return FALSE; }
  const std::string p = PathToUtf8(path);
  // Only the last level is made, so a missing parent fails with ENOENT, which maps to
  // ERROR_FILE_NOT_FOUND.
  if (::mkdir(p.c_str(), win32::FolderCreationMode(p)) != 0) { win32::SetLastErrorFromErrno(errno); return FALSE; }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  if (!path || ::rmdir(PathToUtf8(path).c_str()) != 0) { win32::SetLastErrorFromErrno(path ? errno : EINVAL); return FALSE; }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  if (!path) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
  const std::string p = PathToUtf8(path);
  struct stat st {};
  // DeleteFileW never removes a folder.
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) { SetLastError(ERROR_ACCESS_DENIED); return FALSE; }
  if (::unlink(p.c_str()) != 0) { win32::SetLastErrorFromErrno(errno); return FALSE; }
  return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
  if (!from || !to) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
  win32::UniqueFd in(::open(PathToUtf8(from).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) { win32::SetLastErrorFromErrno(errno); return FALSE; }
  struct stat st {};
  // A folder is refused as ERROR_ACCESS_DENIED, and so is any fstat failure.
  if (::fstat(in.get(), &st) != 0 || S_ISDIR(st.st_mode)) { SetLastError(ERROR_ACCESS_DENIED); return FALSE; }
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0);
  const std::string target = PathToUtf8(to);
  // A new file takes the source's permission bits, masked by the private-folder mode, and & 0777
  // drops the setuid, setgid and sticky bits. An existing target keeps its own mode, because
  // O_TRUNC does not change it.
  win32::UniqueFd out(::open(target.c_str(), flags, st.st_mode & win32::FileCreationMode(target) & 0777));
  if (!out) { win32::SetLastErrorFromErrno(errno); return FALSE; }
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) { if (errno == EINTR) continue; win32::SetLastErrorFromErrno(errno); return FALSE; }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, n - done);
      if (w < 0) { if (errno == EINTR) continue; win32::SetLastErrorFromErrno(errno); return FALSE; }
      done += w;
    }
  }
  // release takes the descriptor out of UniqueFd so it is closed only here. The close result is
  // checked because a delayed write error can be reported there.
  if (::close(out.release()) != 0) { win32::SetLastErrorFromErrno(errno); return FALSE; }
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!from || !to) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
  const std::string f = PathToUtf8(from), t = PathToUtf8(to);
  struct stat st {};
  // Without MOVEFILE_REPLACE_EXISTING, anything at the target, even a dangling link, refuses the
  // move.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::lstat(t.c_str(), &st) == 0) { SetLastError(ERROR_ALREADY_EXISTS); return FALSE; }
  if (::rename(f.c_str(), t.c_str()) == 0) return TRUE;
  // Across file systems rename fails with EXDEV. With MOVEFILE_COPY_ALLOWED the file is copied
  // over any target and the source is unlinked, and a failed copy leaves the last error set by
  // CopyFileW.
  if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
    if (CopyFileW(from, to, FALSE) && ::unlink(f.c_str()) == 0) return TRUE;
    return FALSE;
  }
  win32::SetLastErrorFromErrno(errno);
  return FALSE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !*pattern || !data) { SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE; }
  const std::wstring p(pattern);
  const auto slash = p.rfind(win32::kPathSep);
  auto state = std::make_unique<win32::FindState>();
  // The folder keeps its trailing separator so NextEntry can append names. A pattern without a
  // separator searches the current folder.
  state->folder = slash == std::wstring::npos ? std::string() : PathToUtf8(p.substr(0, slash + 1));
  state->pattern = PathToUtf8(slash == std::wstring::npos ? p : p.substr(slash + 1));
  if (state->pattern.empty()) { SetLastError(ERROR_FILE_NOT_FOUND); return INVALID_HANDLE_VALUE; }
  state->dir = ::opendir(state->folder.empty() ? "." : state->folder.c_str());
  if (!state->dir) { win32::SetLastErrorFromErrno(errno); return INVALID_HANDLE_VALUE; }
  if (!win32::NextEntry(*state, data)) { SetLastError(ERROR_FILE_NOT_FOUND); return INVALID_HANDLE_VALUE; }
  return state.release();
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  if (!find || find == INVALID_HANDLE_VALUE || !data) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
  if (!win32::NextEntry(*static_cast<win32::FindState*>(find), data)) { SetLastError(ERROR_NO_MORE_FILES); return FALSE; }
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) return FALSE;
  delete static_cast<win32::FindState*>(find);
  return TRUE;
}
