#pragma once
// Opens a source to read it without ever waiting on what is not a regular file. A plain open of
// a FIFO waits for a writer and a device may never answer, so the open is non-blocking and the
// entry it reached is checked before anything reads it. Reading through the descriptor (or its
// /proc/self/fd name) reads that same file, whatever is put under the path afterwards. Header
// only, so that the helper programs use it without the rest of the layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace win32 {

// The descriptor of a regular file (links followed) opened for reading, in blocking mode and
// closed on exec; -1 with errno on failure, EINVAL for a FIFO, a device, a socket or a folder.
inline int OpenRegularFileForReading(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  int flags = 0;
  int failure = 0;
  if (::fstat(fd, &st) != 0) failure = errno;
  else if (!S_ISREG(st.st_mode)) failure = EINVAL;
  else if ((flags = ::fcntl(fd, F_GETFL)) < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) failure = errno;
  if (failure == 0) return fd;
  ::close(fd);
  errno = failure;
  return -1;
}
inline int OpenRegularFileForReading(const std::string& path) { return OpenRegularFileForReading(path.c_str()); }

// The same, as a stdio stream opened "rb"; nullptr with errno on failure.
inline std::FILE* OpenRegularFileStream(const char* path) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int failure = errno;
    ::close(fd);
    errno = failure;
  }
  return file;
}

// A name under which this process opens the file of fd again, as long as fd stays open.
inline std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The descriptor a name made by FdPath stands for; -1 for any other name. A child handed such
// a name must get the descriptor itself: in the child the name reaches its own table.
inline int FdOfPath(const std::string& path) {
  constexpr char kPrefix[] = "/proc/self/fd/";
  constexpr std::size_t kLength = sizeof kPrefix - 1;
  if (path.size() <= kLength || path.size() > kLength + 9 || path.compare(0, kLength, kPrefix) != 0) return -1;
  int fd = 0;
  for (std::size_t i = kLength; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return -1;
    fd = fd * 10 + (path[i] - '0');
  }
  return fd;
}

}  // namespace win32
