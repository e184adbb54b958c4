/*
 * Unix-domain socket helpers: one builds a local address from a non-empty path that still fits
 * with its terminator, and one sends a whole buffer across partial sends.
 */
#include "win32/local_socket.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

namespace win32 {

bool MakeLocalAddress(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool SendAllBytes(int fd, const void* bytes, std::size_t n) {
  auto* p = static_cast<const char*>(bytes);
  while (n) {
    // MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE; EINTR retries, and
    // zero counts as failure.
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace win32
