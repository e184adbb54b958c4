#include "shell/command_handover.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/text_conv.h"
#include "shell/page_interfaces.h"
#include "shell/shell_command.h"
#include "win32/files.h"
#include "win32/local_socket.h"
#include "win32/named.h"
#include "win32/text.h"

namespace {

constexpr std::u16string_view kFrameStart = u"//||";
constexpr std::u16string_view kFrameEnd = u"||//";

bool ReadPeerUid(int fd, uid_t& uid) {
  ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  uid = cred.uid;
  return true;
}

enum class Wait { kReadable, kWoken, kTimeout, kError };

// Waits until fd is readable or the wake pipe is written.
Wait WaitReadable(int fd, int wakeFd, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int rc = ::poll(fds, 2, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Wait::kError;
    if (rc == 0) return Wait::kTimeout;
    if (fds[1].revents != 0) return Wait::kWoken;
    return fds[0].revents & POLLIN ? Wait::kReadable : Wait::kError;
  }
}

// The list name of an unfinished frame whose name arrived whole, else empty.
std::wstring ListNameOfCutFrame(const std::u16string& pending) {
  const std::size_t start = pending.find(kFrameStart);
  if (start == std::u16string::npos) return {};
  const std::vector<std::wstring> parts =
      SplitString(win32::Utf16ToWide(std::u16string_view(pending).substr(start + kFrameStart.size())), L"\n");
  return parts.size() >= 2 && IsValidListFileName(parts[1]) ? parts[1] : std::wstring();
}

// Deletes the command sockets of instances that ended without removing theirs (a crash).
void PruneStaleCommandSockets() {
  const std::wstring any = CommandSocketPath(1);
  if (any.empty()) return;
  const std::string folder = win32::PathToUtf8(win32::PathParent(any));
  const std::string prefix = "LumapackCommandSocket-";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || pid > INT32_MAX || std::strcmp(end, ".sock") != 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  for (const std::string& path : stale) ::unlink(path.c_str());
}

}  // namespace

// ---- Pending command ---------------------------------------------------------------------------

std::vector<std::wstring> CPendingShellCommand::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return command_;
}

std::vector<std::wstring> CPendingShellCommand::Exchange(std::vector<std::wstring> command) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(command_, command);
  return command;
}

void CPendingShellCommand::Replace(std::vector<std::wstring> command,
                                   const std::function<void(const std::vector<std::wstring>&)>& dropReplaced) {
  // Under the lock: whoever reads the new command also sees the replaced one's list gone.
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(command_, command);
  dropReplaced(command);
}

// ---- Frames ------------------------------------------------------------------------------------

void CCommandFrameReader::Append(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count; i += 2)
    buffer_.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
}

std::vector<std::wstring> CCommandFrameReader::TakeFrames() {
  std::vector<std::wstring> frames;
  for (;;) {
    const std::size_t start = buffer_.find(kFrameStart);
    if (start == std::u16string::npos) {
      // What follows an extracted frame waits for the next chunk.
      if (!frames.empty()) break;
      const std::size_t end = buffer_.find(kFrameEnd);
      if (end == std::u16string::npos) buffer_.clear();
      else buffer_.erase(0, end + kFrameEnd.size());
      break;
    }
    const std::size_t end = buffer_.find(kFrameEnd, start + kFrameStart.size());
    if (end == std::u16string::npos) break;
    const std::size_t from = start + kFrameStart.size();
    frames.push_back(win32::Utf16ToWide(std::u16string_view(buffer_).substr(from, end - from)));
    buffer_.erase(0, end + kFrameEnd.size());
  }
  // An unfinished frame may not grow without bound.
  if (buffer_.size() * 2 > kMaxCommandFrameBytes) buffer_.clear();
  return frames;
}

std::string BuildCommandFrame(const std::vector<std::wstring>& args) {
  return win32::WideToUtf16LEBytes(L"//||" + JoinStrings(args, L"\n") + L"||//");
}

std::wstring CommandSocketPath(std::int32_t number) {
  if (number <= 0) return L"";
  return win32::NamedObjectPath(L"LumapackCommandSocket-" + std::to_wstring(number), L".sock");
}

// ---- Server ------------------------------------------------------------------------------------

CCommandSocketServer::CCommandSocketServer(CPendingShellCommand& pending, HWND mainWnd)
    : pending_(pending), mainWnd_(mainWnd), peerUid_(&ReadPeerUid) {}

CCommandSocketServer::~CCommandSocketServer() { Stop(); }

bool CCommandSocketServer::Setup() {
  if (listen_.valid()) return true;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);

  auto fail = [this] {
    listen_.reset();
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
    socketPath_.clear();
    block_.reset();
    number_ = 0;
    return false;
  };

  PruneStaleCommandSockets();
  win32::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const std::int32_t number = static_cast<std::int32_t>(::getpid());
  const std::string path = win32::PathToUtf8(CommandSocketPath(number));
  sockaddr_un addr;
  if (!win32::MakeLocalAddress(path, addr)) return false;
  // Only one instance runs, so whatever holds this name was left by a process that ended (a
  // link is removed itself, never followed).
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  listen_ = std::move(fd);
  socketPath_ = path;
  ::chmod(path.c_str(), 0600);
  number_ = number;

  block_ = std::make_unique<SharedMemoryBlock>(kSocketBlockName, 4);
  if (!block_->Create() || !block_->WriteInt32(number_)) return fail();
  if (::listen(listen_.get(), 5) != 0) return fail();

  stop_.store(false);
  thread_ = std::thread([this] { CommandSocketThread(); });
  return true;
}

void CCommandSocketServer::Stop() {
  stop_.store(true);
  if (wakeWrite_.valid()) {
    const char byte = 1;
    (void)!::write(wakeWrite_.get(), &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  listen_.reset();
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
  socketPath_.clear();
  block_.reset();
  number_ = 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// One client of the command socket. Each has its own accumulator: bytes left by a client cut
// mid-frame would otherwise merge with the next client's frame and lose its command.
struct Client {
  win32::UniqueFd fd;
  CCommandFrameReader reader;
  Clock::time_point idleUntil;  // closed when silent this long
  Clock::time_point endBy;      // and served no longer than this in all
};

}  // namespace

void CCommandSocketServer::CommandSocketThread() {
  // Clients are served side by side, so one that trickles bytes or stays silent holds up no
  // other hand-over; their number is bounded, and each has a deadline.
  std::vector<Client> clients;
  auto finish = [this](Client& client) {
    // A command cut off before its end marker is never dispatched: its list file goes.
    const std::wstring orphan = ListNameOfCutFrame(client.reader.Pending());
    if (!orphan.empty() && orphan != PendingListName()) DeleteListFile(orphan);
    client.fd.reset();
  };
  while (!stop_.load()) {
    std::vector<pollfd> fds;
    fds.push_back({wakeRead_.get(), POLLIN, 0});
    // At the bound, new clients wait in the listen queue until a slot frees.
    fds.push_back({clients.size() < kMaxClients ? listen_.get() : -1, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd.get(), POLLIN, 0});
    int timeoutMs = -1;
    const auto now = Clock::now();
    for (const Client& c : clients) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(c.idleUntil, c.endBy) - now);
      timeoutMs = timeoutMs < 0 ? static_cast<int>(std::max<long long>(left.count(), 0))
                                : std::min(timeoutMs, static_cast<int>(std::max<long long>(left.count(), 0)));
    }
    const int rc = ::poll(fds.data(), fds.size(), timeoutMs);
    if (stop_.load() || (rc > 0 && fds[0].revents != 0)) break;
    if (rc < 0) {
      if (errno == EINTR) continue;
      // A failing poll returns at once: without a pause the loop would take a whole core.
      ++failedWaits_;
      WaitReadable(-1, wakeRead_.get(), kRetryPauseMs);
      continue;
    }
    // Data first, then deadlines, then new clients.
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const short revents = fds[i + 2].revents;
      if (revents == 0) continue;
      Client& c = clients[i];
      char buffer[1024];
      const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        finish(c);
        continue;
      }
      c.idleUntil = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs_);
      c.reader.Append(buffer, static_cast<std::size_t>(n));
      for (const auto& content : c.reader.TakeFrames()) {
        StoreFrame(content);
        // The sender learns that the command is held here; without this answer it looks for
        // another way (a closing instance stops this thread and answers nothing).
        ::send(c.fd.get(), &kCommandTaken, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      }
    }
    const auto after = Clock::now();
    for (Client& c : clients)
      if (c.fd && (after >= c.idleUntil || after >= c.endBy)) finish(c);
    std::erase_if(clients, [](const Client& c) { return !c.fd; });

    const short listenEvents = fds[1].fd >= 0 ? fds[1].revents : 0;
    if (listenEvents & (POLLERR | POLLNVAL | POLLHUP)) {
      ++failedWaits_;
      WaitReadable(-1, wakeRead_.get(), kRetryPauseMs);
      continue;
    }
    if (!(listenEvents & POLLIN)) continue;
    win32::UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      // Out of descriptors or memory: retry after a pause rather than spin. A client that
      // gave up before being accepted (ECONNABORTED) needs no pause.
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
        ++failedWaits_;
        WaitReadable(-1, wakeRead_.get(), kRetryPauseMs);
      }
      continue;
    }
    uid_t uid = 0;
    if (!peerUid_ || !peerUid_(conn.get(), uid) || uid != ::geteuid()) {
      ++refused_;
      continue;
    }
    const auto start = Clock::now();
    clients.push_back(Client{std::move(conn), CCommandFrameReader(),
                             start + std::chrono::milliseconds(receiveTimeoutMs_),
                             start + std::chrono::milliseconds(receiveTimeoutMs_) * 4});
  }
}

std::wstring CCommandSocketServer::PendingListName() const {
  const std::vector<std::wstring> command = pending_.Get();
  return command.size() >= 2 ? command[1] : std::wstring();
}

void CCommandSocketServer::StoreFrame(const std::wstring& content) {
  std::vector<std::wstring> command = SplitString(content, L"\n");
  const std::wstring newList = command.size() >= 2 ? command[1] : L"";
  // The replaced command will never be dispatched: its list file goes. A repeat of the
  // same list keeps it.
  pending_.Replace(std::move(command), [&](const std::vector<std::wstring>& replaced) {
    if (replaced.size() >= 2 && replaced[1] != newList) DeleteListFile(replaced[1]);
  });
  if (pending_.IsReady()) PostMessageW(mainWnd_, WM_LP_SHELL_COMMAND, 0, 0);
}

// ---- Client ------------------------------------------------------------------------------------

int SendFilesToRunningInstance(const std::vector<std::wstring>& args) {
  std::int32_t number = 0;
  {
    SharedMemoryBlock block(kSocketBlockName, 4);
    if (!block.Open() || !block.ReadInt32(number)) return 0;
  }
  sockaddr_un addr;
  if (!win32::MakeLocalAddress(win32::PathToUtf8(CommandSocketPath(number)), addr)) return 0;
  win32::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return 0;
  int rc;
  while ((rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return 0;
  // Hand nothing to a socket that another user put there.
  uid_t uid = 0;
  if (!ReadPeerUid(fd.get(), uid) || uid != ::geteuid()) return 0;
  const std::string frame = BuildCommandFrame(args);
  if (!win32::SendAllBytes(fd.get(), frame.data(), frame.size())) return 0;
  // The running instance answers once it holds the command. A closing instance closes the
  // connection instead, and the command must then find another way. The wait is bounded by
  // what a stuck instance may cost a start from the file manager.
  constexpr int kAnswerWaitMs = 10000;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd pfd{fd.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    char answer = 0;
    const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && answer == kCommandTaken ? 1 : 0;
  }
}

// ---- WM_COPYDATA -------------------------------------------------------------------------------

std::string EncodeCopyDataPayload(const std::vector<std::wstring>& args) {
  std::string bytes;
  for (const auto& arg : args) {
    bytes += win32::WideToUtf16LEBytes(arg);
    bytes.append(2, '\0');
  }
  return bytes;
}

std::vector<std::wstring> DecodeCopyDataPayload(const void* data, DWORD cbData) {
  std::vector<std::wstring> strings;
  if (data == nullptr) return strings;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::size_t units = cbData / 2;
  auto unitAt = [bytes](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  std::size_t i = 0;
  while (i < units) {
    std::u16string text;
    while (i < units && unitAt(i) != 0) text.push_back(unitAt(i++));
    if (text.empty()) break;
    strings.push_back(win32::Utf16ToWide(text));
    ++i;  // behind the NUL
  }
  return strings;
}

bool StoreCopyDataCommand(const COPYDATASTRUCT* data, CPendingShellCommand& pending) {
  if (data == nullptr || data->dwData != kCopyDataShellCommand) return false;
  std::vector<std::wstring> strings = DecodeCopyDataPayload(data->lpData, data->cbData);
  if (strings.size() >= 2) pending.Set(std::move(strings));
  else pending.Clear();
  return true;
}

LRESULT SendCommandByCopyData(HWND target, const std::vector<std::wstring>& args) {
  std::string payload = EncodeCopyDataPayload(args);
  COPYDATASTRUCT cds;
  cds.dwData = kCopyDataShellCommand;
  cds.cbData = static_cast<DWORD>(payload.size());
  cds.lpData = payload.data();
  return SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

bool HandOverToRunningInstance(const std::vector<std::wstring>& args, HWND running) {
  if (args.size() >= 2 && SendFilesToRunningInstance(args) == 1) return true;
  if (args.empty() || running == nullptr) return false;
  // The main window answers TRUE when it took the command.
  return SendCommandByCopyData(running, args) != 0;
}
