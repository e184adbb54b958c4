// Windows of this user's other processes. Each process lists its top-level windows in
// <runtime>/windows (one small file per window: class, NUL, title, all UTF-8) and answers
// requests on <runtime>/windows/<pid>.sock. A peer of another uid is refused. Requests are
// run on the UI thread as cross-thread sends, so they are served in every loop.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "win32/folders.h"
#include "win32/local_socket.h"
#include "win32/src/window/remote_wire.h"
#include "win32/src/window/window_state.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

namespace win32::detail {

namespace {

constexpr int kTimeoutMs = 5000;
// A client has this long to send its whole request: a trickling client cannot hold a slot.
constexpr int kRequestDeadlineMs = 2000;
// How long a request waits for the UI thread before it is answered with 0.
constexpr int kUiWaitMs = 4000;
// Connections served at once; more are closed at once.
constexpr int kMaxClients = 32;
// Pause after a failing poll or accept (out of descriptors), so the loop never spins.
constexpr int kRetryPauseMs = 100;

std::string RegistryDir() {
  const std::wstring runtime = win32::GetRuntimeFolder();
  if (runtime.empty()) return {};
  const std::string dir = win32::WideToUtf8Str(runtime) + "/windows";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    // A link, a stale file or a folder of another owner in the user's own runtime folder: the
    // link is removed itself (never followed), the rest moved aside, and the registry is made
    // afresh, so second starts still find this process.
    const bool cleared = S_ISDIR(st.st_mode)
                             ? ::rename(dir.c_str(), (dir + ".stale-" + std::to_string(::getpid())).c_str()) == 0
                             : ::unlink(dir.c_str()) == 0;
    if (!cleared || ::mkdir(dir.c_str(), 0700) != 0) return {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  }
  return dir;
}

std::string SocketPath(const std::string& dir, pid_t pid) { return dir + "/" + std::to_string(pid) + ".sock"; }
std::string EntryPath(const std::string& dir, pid_t pid, std::uintptr_t id) {
  return dir + "/" + std::to_string(pid) + "-" + std::to_string(id) + ".win";
}

using Clock = std::chrono::steady_clock;

// Reads n bytes before the deadline.
bool ReadAllBy(int fd, void* buf, std::size_t n, Clock::time_point deadline) {
  auto* p = static_cast<char*>(buf);
  while (n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    const int rc = ::poll(&pfd, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// ---- Server -----------------------------------------------------------------------------------

struct Server {
  std::mutex mutex;
  std::string dir;  // where the socket lives; a new runtime folder means a new socket
  int listenFd = -1;
  int wakeWrite = -1;
  bool exitHookSet = false;
};
Server& Srv() {
  static auto* s = new Server;
  return *s;
}

LRESULT Execute(const Request& req, const std::string& payload) {
  const HWND hwnd = MakeHandle(static_cast<std::uintptr_t>(req.id));
  if (req.op == kPing) return Find(hwnd) ? 1 : 0;
  if (req.op == kCopyData) {
    COPYDATASTRUCT cds;
    cds.dwData = static_cast<ULONG_PTR>(req.dwData);
    cds.cbData = static_cast<DWORD>(payload.size());
    cds.lpData = payload.empty() ? nullptr : const_cast<char*>(payload.data());
    return RunOnUiThread(
        hwnd, [&] { return SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)); }, kUiWaitMs);
  }
  if (req.op == kSend) {
    // Only messages whose parameters are plain values cross; WM_COPYDATA has its own request,
    // and program messages carry pointers into their sender's memory.
    if (req.msg == WM_COPYDATA || !CrossesProcesses(req.msg)) return 0;
    return RunOnUiThread(
        hwnd,
        [&] { return SendMessageW(hwnd, req.msg, static_cast<WPARAM>(req.wParam), static_cast<LPARAM>(req.lParam)); },
        kUiWaitMs);
  }
  const int arg = static_cast<int>(req.lParam);
  auto onUi = [&](auto call) { return RunOnUiThread(hwnd, [&] { return static_cast<LRESULT>(call()); }, kUiWaitMs); };
  switch (req.op) {
    case kOpShow: return onUi([&] { return ShowWindow(hwnd, arg); });
    case kOpIsIconic: return onUi([&] { return IsIconic(hwnd); });
    case kOpIsVisible: return onUi([&] { return IsWindowVisible(hwnd); });
    case kOpForeground: return onUi([&] { return SetForegroundWindow(hwnd); });
    case kOpRaise: return onUi([&] { return BringWindowToTop(hwnd); });
    default: return 0;
  }
}

void ServeConnection(int fd) {
  win32::UniqueFd conn(fd);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !PeerAllowed(cred.uid, ::geteuid())) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
  Request req{};
  if (!ReadAllBy(fd, &req, sizeof req, deadline) || req.magic != kMagic || req.length > kMaxPayload) return;
  std::string payload(req.length, '\0');
  if (req.length && !ReadAllBy(fd, payload.data(), req.length, deadline)) return;
  Reply reply{};
  reply.ok = Find(MakeHandle(static_cast<std::uintptr_t>(req.id))) ? 1 : 0;
  if (reply.ok) reply.result = Execute(req, payload);
  SendAllBytes(fd, &reply, sizeof reply);
}

std::atomic<int>& ActiveClients() {
  static std::atomic<int> count{0};
  return count;
}

// Sleeps up to ms; true when the wake pipe asks the loop to end.
bool PauseOrWoken(int wakeRead, int ms) {
  pollfd pfd{wakeRead, POLLIN, 0};
  return ::poll(&pfd, 1, ms) > 0;
}

void ListenLoop(int listenFd, int wakeRead) {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (PauseOrWoken(wakeRead, kRetryPauseMs)) break;
      continue;
    }
    if (fds[1].revents) break;
    const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && PauseOrWoken(wakeRead, kRetryPauseMs)) break;
      continue;
    }
    // Each connection has its own thread, so a slow client or a busy UI thread holds up no
    // other client; the number of them is bounded.
    if (ActiveClients().fetch_add(1) >= kMaxClients) {
      ActiveClients().fetch_sub(1);
      ::close(c);
      continue;
    }
    try {
      std::thread([c] {
        ServeConnection(c);
        ActiveClients().fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      ActiveClients().fetch_sub(1);
      ::close(c);
    }
  }
  ::close(listenFd);
  ::close(wakeRead);
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The process that a registry file names: "<pid>.sock", "<pid>-<id>.win" or its ".tmp".
pid_t RegistryFilePid(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  if (end == name || pid <= 0 || pid > 0x3FFFFFFF) return 0;
  if (std::strcmp(end, ".sock") == 0) return static_cast<pid_t>(pid);
  if (*end != '-') return 0;
  const char* dot = std::strchr(end, '.');
  if (!dot || (std::strcmp(dot, ".win") != 0 && std::strcmp(dot, ".win.tmp") != 0)) return 0;
  return static_cast<pid_t>(pid);
}

void RemoveOwnFiles() {
  Server& srv = Srv();
  std::lock_guard lock(srv.mutex);
  if (srv.dir.empty()) return;
  ::unlink(SocketPath(srv.dir, ::getpid()).c_str());
  const std::string prefix = std::to_string(::getpid()) + "-";
  if (DIR* d = ::opendir(srv.dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
        ::unlink((srv.dir + "/" + e->d_name).c_str());
    }
    ::closedir(d);
  }
}

bool OwnSocketThere(const std::string& dir) {
  struct stat st {};
  return ::lstat(SocketPath(dir, ::getpid()).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Starts (or moves) this process's socket; returns the registry folder, empty on failure.
std::string EnsureServer() {
  Server& srv = Srv();
  {
    std::lock_guard lock(srv.mutex);
    const std::string dir = RegistryDir();
    if (!dir.empty() && srv.dir == dir && srv.listenFd >= 0 && OwnSocketThere(dir)) return dir;
  }
  // A new registry folder for this process: clear what crashed instances left there first.
  const std::string dir = PruneWindowRegistry();
  if (dir.empty()) return {};
  std::lock_guard lock(srv.mutex);
  if (srv.dir == dir && srv.listenFd >= 0 && OwnSocketThere(dir)) return dir;
  if (srv.wakeWrite >= 0) {
    // The runtime folder changed (tests do that), or the registry was made afresh: retire the
    // old listener.
    [[maybe_unused]] auto r = ::write(srv.wakeWrite, "x", 1);
    ::close(srv.wakeWrite);
    srv.wakeWrite = -1;
    srv.listenFd = -1;
  }
  const std::string path = SocketPath(dir, ::getpid());
  sockaddr_un addr;
  if (!MakeLocalAddress(path, addr)) return {};
  win32::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), 8) != 0) return {};
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  srv.dir = dir;
  srv.listenFd = fd.release();
  srv.wakeWrite = pipeFds[1];
  std::thread(ListenLoop, srv.listenFd, pipeFds[0]).detach();
  if (!srv.exitHookSet) {
    srv.exitHookSet = true;
    std::atexit(RemoveOwnFiles);
  }
  return dir;
}

HWND RemoteHandle(pid_t pid, std::uint64_t id) {
  return MakeHandle((std::uintptr_t{1} << 62) | (static_cast<std::uintptr_t>(pid) << 32) |
                    static_cast<std::uintptr_t>(id & 0xFFFFFFFFu));
}
pid_t HandlePid(HWND hwnd) { return static_cast<pid_t>((HandleId(hwnd) >> 32) & 0x3FFFFFFF); }
std::uint64_t HandleLocalId(HWND hwnd) { return HandleId(hwnd) & 0xFFFFFFFFu; }

// One request to a remote window; false when its process cannot be reached.
bool Call(HWND hwnd, Request req, const std::string& payload, Reply* reply) {
  const std::string dir = RegistryDir();
  if (dir.empty()) return false;
  const pid_t pid = HandlePid(hwnd);
  sockaddr_un addr;
  if (!MakeLocalAddress(SocketPath(dir, pid), addr)) return false;
  win32::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  // The listener must belong to us as well.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !PeerAllowed(cred.uid, ::geteuid()) ||
      cred.pid != pid)
    return false;
  req.magic = kMagic;
  req.id = HandleLocalId(hwnd);
  req.length = static_cast<std::uint32_t>(payload.size());
  if (!SendAllBytes(fd.get(), &req, sizeof req) || !SendAllBytes(fd.get(), payload.data(), payload.size())) return false;
  Reply r{};
  if (OnUiThread()) {
    // The UI thread keeps serving sends from its own workers while it waits.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    pollfd pfd{fd.get(), POLLIN, 0};
    while (::poll(&pfd, 1, 10) == 0) {
      ServeSentMessages();
      if (std::chrono::steady_clock::now() >= end) return false;
    }
  }
  if (!ReadAllBy(fd.get(), &r, sizeof r, Clock::now() + std::chrono::milliseconds(kTimeoutMs))) return false;
  if (reply) *reply = r;
  return true;
}

}  // namespace

bool PeerAllowed(unsigned peerUid, unsigned ownUid) { return peerUid == ownUid; }

bool CrossesProcesses(UINT msg) { return msg == WM_COPYDATA || msg == WM_SYSCOMMAND || msg == WM_CLOSE; }

std::string PruneWindowRegistry() {
  const std::string dir = RegistryDir();
  if (dir.empty()) return {};
  if (DIR* d = ::opendir(dir.c_str())) {
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = RegistryFilePid(e->d_name);
      if (pid != 0 && pid != ::getpid() && !ProcessAlive(pid)) stale.push_back(dir + "/" + e->d_name);
    }
    ::closedir(d);
    for (const std::string& path : stale) ::unlink(path.c_str());
  }
  return dir;
}

void PublishWindow(const std::shared_ptr<Window>& w) {
  const std::string dir = EnsureServer();
  if (dir.empty()) return;
  const std::string path = EntryPath(dir, ::getpid(), w->id);
  const std::string tmp = path + ".tmp";
  std::string content = win32::WideToUtf8Str(w->className);
  content.push_back('\0');
  content += win32::WideToUtf8Str(w->title);
  win32::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return;
  if (::write(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ::unlink(tmp.c_str());
    return;
  }
  fd.reset();
  if (::rename(tmp.c_str(), path.c_str()) == 0) w->published = true;
}

void UnpublishWindow(const std::shared_ptr<Window>& w) {
  w->published = false;
  std::string dir;
  {
    std::lock_guard lock(Srv().mutex);
    dir = Srv().dir;
  }
  if (!dir.empty()) ::unlink(EntryPath(dir, ::getpid(), w->id).c_str());
}

HWND FindRemoteWindow(const wchar_t* className, const wchar_t* title) {
  if (!S().crossProcess) return nullptr;
  const std::string dir = RegistryDir();
  if (dir.empty()) return nullptr;
  struct Entry {
    pid_t pid;
    std::uint64_t id;
    std::string path;
  };
  std::vector<Entry> entries;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      long pid = 0;
      unsigned long long id = 0;
      char tail[8] = {};
      if (std::sscanf(e->d_name, "%ld-%llu.%4s", &pid, &id, tail) != 3 || std::strcmp(tail, "win") != 0) continue;
      if (pid == ::getpid()) continue;
      entries.push_back(Entry{static_cast<pid_t>(pid), id, dir + "/" + e->d_name});
    }
    ::closedir(d);
  }
  const std::string cls = className ? win32::WideToUtf8Str(className) : std::string();
  const std::string ttl = title ? win32::WideToUtf8Str(title) : std::string();
  for (const Entry& e : entries) {
    if (!ProcessAlive(e.pid)) {
      // Left behind by a process that died.
      ::unlink(e.path.c_str());
      ::unlink(SocketPath(dir, e.pid).c_str());
      continue;
    }
    win32::UniqueFd fd(::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) continue;
    char buf[4096];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) continue;
    const std::string content(buf, static_cast<std::size_t>(n));
    const std::size_t nul = content.find('\0');
    if (nul == std::string::npos) continue;
    if (className && strcasecmp(content.substr(0, nul).c_str(), cls.c_str()) != 0) continue;
    if (title && content.substr(nul + 1) != ttl) continue;
    return RemoteHandle(e.pid, e.id);
  }
  return nullptr;
}

LRESULT RemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* ok) {
  if (!CrossesProcesses(msg)) {
    if (ok) *ok = false;
    return 0;
  }
  Request req{};
  std::string payload;
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!cds || cds->cbData > kMaxPayload) {
      if (ok) *ok = false;
      return 0;
    }
    req.op = kCopyData;
    req.dwData = cds->dwData;
    if (cds->cbData && cds->lpData) payload.assign(static_cast<const char*>(cds->lpData), cds->cbData);
  } else {
    req.op = kSend;
    req.msg = msg;
    req.wParam = wParam;
    req.lParam = lParam;
  }
  Reply reply{};
  const bool reached = Call(hwnd, req, payload, &reply) && reply.ok;
  if (ok) *ok = reached;
  return reached ? static_cast<LRESULT>(reply.result) : 0;
}

DWORD RemoteProcessId(HWND hwnd) { return RemoteIsWindow(hwnd) ? static_cast<DWORD>(HandlePid(hwnd)) : 0; }

BOOL RemoteCall(HWND hwnd, int op, int arg) {
  Request req{};
  req.op = static_cast<std::uint32_t>(op);
  req.lParam = arg;
  Reply reply{};
  if (!Call(hwnd, req, {}, &reply) || !reply.ok) return FALSE;
  return reply.result ? TRUE : FALSE;
}

bool RemoteIsWindow(HWND hwnd) {
  if (!ProcessAlive(HandlePid(hwnd))) return false;
  Request req{};
  req.op = kPing;
  Reply reply{};
  return Call(hwnd, req, {}, &reply) && reply.ok && reply.result;
}

}  // namespace win32::detail

using namespace win32::detail;

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  // Own windows first.
  std::vector<HWND> order;
  {
    std::lock_guard lock(S().mutex);
    order = S().order;
  }
  for (HWND h : order) {
    auto w = Find(h);
    if (!w || !w->IsTopLevel()) continue;
    if (className && strcasecmp(win32::WideToUtf8Str(w->className).c_str(), win32::WideToUtf8Str(className).c_str()))
      continue;
    if (windowName && w->title != windowName) continue;
    return h;
  }
  return FindRemoteWindow(className, windowName);
}
