#pragma once
// A folder in which this process cannot create a file, for permission failures. A user's own
// folder without write permission serves, but root writes there anyway; root gets the sysfs
// folder, where creating a file is refused. Empty when the machine offers neither.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace testsupport {

// `scratch` is a writable folder of the test; a folder below it is made read-only when that
// binds this process. The caller gives write permission back with RestoreWritable.
inline std::string UnwritableFolder(const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) {
    const fs::path ro = scratch / "read-only";
    fs::create_directories(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    return ro.string();
  }
  const std::string probe = "/sys/.lp-permission-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
  }
  return errno == EACCES || errno == EPERM || errno == EROFS ? std::string("/sys") : std::string();
}

inline void RestoreWritable(const std::filesystem::path& scratch) {
  std::error_code ec;
  std::filesystem::permissions(scratch / "read-only", std::filesystem::perms::owner_all, ec);
}

}  // namespace testsupport
