/*
 * Refuses unusable source paths using only stat and lstat, never opening them. Reading is left to
 * the win32 layer's regular-file open.
 */
#include "foundation/source_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win32/files.h"
#include "win32/regular_file.h"

namespace {

constexpr wchar_t kReplacementChar = 0xFFFD;

}  // namespace

bool IsLostNonUtf8Name(std::wstring_view path) {
  if (path.find(kReplacementChar) == std::wstring_view::npos) return false;
  struct stat st {};
  // lstat rather than stat: a dangling link whose name holds U+FFFD still exists and is not taken
  // for a lost name.
  return ::lstat(win32::PathToUtf8(path).c_str(), &st) != 0 && errno == ENOENT;
}

std::wstring SourceRefusalReason(std::wstring_view path) {
  if (path.empty()) return {};
  struct stat st {};
  // stat never opens the entry, so a FIFO cannot block here.
  if (::stat(win32::PathToUtf8(path).c_str(), &st) != 0) {
    // Saved because IsLostNonUtf8Name calls lstat, which may overwrite errno. Other errors, such
    // as EACCES, give no reason and leave the path to the module.
    const int err = errno;
    if (IsLostNonUtf8Name(path)) return kSourceNameNotUtf8;
    return err == ENOENT || err == ENOTDIR ? kSourceMissing : std::wstring();
  }
  return S_ISREG(st.st_mode) ? std::wstring() : kSourceNotRegularFile;
}

int OpenSourceForReading(const std::string& utf8Path) { return win32::OpenRegularFileForReading(utf8Path); }

int OpenSourceForReading(std::wstring_view path) { return OpenSourceForReading(win32::PathToUtf8(path)); }
