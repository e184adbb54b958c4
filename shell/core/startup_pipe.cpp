/*
 * Serves progress lines to a startup animation reader over a Unix stream socket at a named path.
 * The process-wide instance binds and listens once. The first write then accepts a waiting client
 * of the same user. Each write sends a text line such as "progress:N\n", "state:...\n" or
 * "exit:\n". If the listener could not be made, every write does nothing.
 */
#include "shell/startup_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "win32/files.h"
#include "win32/local_socket.h"
#include "win32/named.h"

namespace {

// Send buffer size requested for an accepted reader.
constexpr int kPipeBufferBytes = 10240;

// A server answers at path.
bool IsLive(const sockaddr_un& addr) {
  win32::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

StartupAnimationPipe& StartupAnimationPipe::Instance() {
  static StartupAnimationPipe* pipe = new StartupAnimationPipe(DefaultPath());  // lives until the process ends
  return *pipe;
}

std::wstring StartupAnimationPipe::DefaultPath() { return win32::NamedObjectPath(L"Lumapack", L".pipe"); }

// The listener is non-blocking, so accept4 in TakeClient returns at once when no reader waits.
StartupAnimationPipe::StartupAnimationPipe(const std::wstring& path) : path_(win32::PathToUtf8(path)) {
  sockaddr_un addr;
  if (!win32::MakeLocalAddress(path_, addr)) return;
  win32::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return;
  // A failed bind is retried only when the name is taken by a socket that no server answers on.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    struct stat st {};
    // One instance: a live server keeps the name; a socket left by an ended process is replaced.
    if (errno != EADDRINUSE || IsLive(addr) || ::lstat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    ::unlink(path_.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  }
  ::chmod(path_.c_str(), 0600);
  // On failure listen_ stays empty, which turns TakeClient and all writes into no-ops.
  if (::listen(fd.get(), 1) != 0) {
    ::unlink(path_.c_str());
    return;
  }
  listen_ = std::move(fd);
}

// Only the instance that holds the listener removes the name, so a failed instance never removes a
// live server's socket.
StartupAnimationPipe::~StartupAnimationPipe() {
  if (listen_.valid()) ::unlink(path_.c_str());
}

bool StartupAnimationPipe::TakeClient() {
  if (client_.valid()) return true;
  if (!listen_.valid()) return false;
  for (;;) {
    win32::UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) return false;  // nobody waiting
    ucred cred {};
    socklen_t len = sizeof cred;
    // A peer of another user, or one whose credentials cannot be read, is closed and the next
    // waiting one is tried.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) continue;
    const int size = kPipeBufferBytes;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    client_ = std::move(fd);
    return true;
  }
}

void StartupAnimationPipe::WriteLine(const std::string& line) {
  if (!TakeClient()) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(client_.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Partial sends continue from done. On error the rest of the line is lost, and the next write
    // tries to accept a new reader.
    if (n <= 0) {
      client_.reset();  // the reader went away; a later client may connect
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void StartupAnimationPipe::WriteProgress(int value) {
  // A negative value is sent as 0; for example, -5 gives "progress:0\n".
  WriteLine("progress:" + std::to_string(value < 0 ? 0 : value) + "\n");
}

void StartupAnimationPipe::WriteState(std::string text) { WriteLine("state:" + text + "\n"); }

void StartupAnimationPipe::Finish() {
  // Nothing here starts the animation program, so there is no process to wait for.
  WriteLine("exit:\n");
}
