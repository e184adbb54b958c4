#include "foundation/source_check.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win32/files.h"
#include "win32/unique_fd.h"

namespace {

constexpr wchar_t kReplacementChar = 0xFFFD;
constexpr std::size_t kMaxNameBytes = 255;

}  // namespace

bool IsLostNonUtf8Name(std::wstring_view path) {
  if (path.find(kReplacementChar) == std::wstring_view::npos) return false;
  struct stat st {};
  return ::lstat(win32::PathToUtf8(path).c_str(), &st) != 0 && errno == ENOENT;
}

std::wstring SourceRefusalReason(std::wstring_view path) {
  if (path.empty()) return {};
  struct stat st {};
  // stat never opens the entry, so a FIFO cannot block here.
  if (::stat(win32::PathToUtf8(path).c_str(), &st) != 0) {
    return IsLostNonUtf8Name(path) ? kSourceNameNotUtf8 : std::wstring();
  }
  return S_ISREG(st.st_mode) ? std::wstring() : kSourceNotRegularFile;
}

int OpenSourceForReading(const std::string& utf8Path) {
  win32::UniqueFd fd(::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

int OpenSourceForReading(std::wstring_view path) { return OpenSourceForReading(win32::PathToUtf8(path)); }

bool FitsFileSystemLimits(std::wstring_view path) {
  const std::string p = win32::PathToUtf8(path);
  if (p.size() >= PATH_MAX) return false;
  const auto slash = p.rfind('/');
  return p.size() - (slash == std::string::npos ? 0 : slash + 1) <= kMaxNameBytes;
}
