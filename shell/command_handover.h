#pragma once
// Handing a shell command from a second start to the running instance. The running
// instance listens on a command socket (an AF_UNIX stream socket in the runtime folder,
// named by a number published in the shared block "LumapackSocketSharedMemory"); a frame
// is the UTF-16LE text "//||" + the arguments joined by "\n" + "||//", answered with the one
// byte kCommandTaken once the running instance holds the command. The fallback is
// WM_COPYDATA with dwData 1824 and the arguments as consecutive NUL-terminated UTF-16
// strings. Either way the command lands in the main window's CPendingShellCommand.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/single_instance.h"
#include "win32/unique_fd.h"
#include "win32/window.h"

inline constexpr const wchar_t* kSocketBlockName = L"LumapackSocketSharedMemory";
inline constexpr ULONG_PTR kCopyDataShellCommand = 1824;
inline constexpr std::size_t kMaxCommandFrameBytes = 64 * 1024;
// The running instance's answer to a frame it stored; a connection closed without it means
// the command was not taken (the instance is closing).
inline constexpr char kCommandTaken = 0x06;

// The main window's pending shell command, shared by the command-socket thread and the UI
// thread. The ready flag is set once when the main window can dispatch commands.
class CPendingShellCommand {
 public:
  std::vector<std::wstring> Get() const;
  // Stores command and returns the one it replaced.
  std::vector<std::wstring> Exchange(std::vector<std::wstring> command);
  // Stores command and hands the replaced one to dropReplaced before a reader can see the new one.
  void Replace(std::vector<std::wstring> command,
               const std::function<void(const std::vector<std::wstring>&)>& dropReplaced);
  void Set(std::vector<std::wstring> command) { Exchange(std::move(command)); }
  void Clear() { Exchange({}); }

  void SetReady() { ready_.store(true); }
  bool IsReady() const { return ready_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::wstring> command_;
  std::atomic<bool> ready_{false};
};

// Collects received bytes and cuts complete frames out of them. Bytes outside frames are
// dropped as frames and markers are met; a frame longer than kMaxCommandFrameBytes is
// dropped whole.
class CCommandFrameReader {
 public:
  // A chunk adds its whole UTF-16 code units; an odd last byte is dropped.
  void Append(const char* bytes, std::size_t count);
  // The contents of the complete frames, in order of arrival.
  std::vector<std::wstring> TakeFrames();
  std::size_t PendingUnits() const { return buffer_.size(); }
  // What waits for the rest of a frame.
  const std::u16string& Pending() const { return buffer_; }

 private:
  std::u16string buffer_;
};

// The frame bytes for a list of arguments.
std::string BuildCommandFrame(const std::vector<std::wstring>& args);

// The command socket of the running instance with its thread.
class CCommandSocketServer {
 public:
  // Reads the peer's uid from a connected socket; false when it cannot be read.
  using PeerUidReader = std::function<bool(int fd, uid_t& uid)>;

  // Commands go to pending; 1345 is posted to mainWnd when pending is ready.
  CCommandSocketServer(CPendingShellCommand& pending, HWND mainWnd);
  ~CCommandSocketServer();
  CCommandSocketServer(const CCommandSocketServer&) = delete;
  CCommandSocketServer& operator=(const CCommandSocketServer&) = delete;

  // Socket, shared block, listen, thread. False leaves no socket and no block behind.
  bool Setup();
  // Ends the thread (also while it waits for a connection or data) and removes the socket.
  void Stop();

  // Tests replace how the peer's uid is learned (tests run as one user).
  void SetPeerUidReader(PeerUidReader reader) { peerUid_ = std::move(reader); }
  // A connection that sends nothing for this long is closed.
  void SetReceiveTimeoutMs(int ms) { receiveTimeoutMs_ = ms; }
  std::int32_t SocketNumber() const { return number_; }
  // Connections refused because of their peer's uid.
  int RefusedPeers() const { return refused_.load(); }
  // Failed waits for or accepts of a connection; each is followed by a pause.
  int FailedWaits() const { return failedWaits_.load(); }
  // Tests make the listening socket fail: a socket that never listened makes poll report an error.
  int ListeningFdForTest() const { return listen_.get(); }

 private:
  void CommandSocketThread();
  std::wstring PendingListName() const;
  void StoreFrame(const std::wstring& content);

  static constexpr int kRetryPauseMs = 100;
  // Clients served at once; more wait in the listen queue.
  static constexpr std::size_t kMaxClients = 16;

  CPendingShellCommand& pending_;
  HWND mainWnd_;
  PeerUidReader peerUid_;
  int receiveTimeoutMs_ = 5000;
  win32::UniqueFd listen_;
  win32::UniqueFd wakeRead_;
  win32::UniqueFd wakeWrite_;
  std::unique_ptr<SharedMemoryBlock> block_;
  std::string socketPath_;
  std::int32_t number_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  std::atomic<int> failedWaits_{0};
};

// The path of the command socket that number names; empty when the runtime folder is unusable.
std::wstring CommandSocketPath(std::int32_t number);

// Client side: 1 when the running instance answered that it took the command; 0 when there
// is no block or no socket, the connection failed, or it closed without taking the command.
int SendFilesToRunningInstance(const std::vector<std::wstring>& args);

// WM_COPYDATA payload: each argument as UTF-16LE code units and one NUL, back to back.
std::string EncodeCopyDataPayload(const std::vector<std::wstring>& args);
// The strings of a payload. Never reads beyond cbData; stops at an empty string; a last
// string without its NUL ends at cbData.
std::vector<std::wstring> DecodeCopyDataPayload(const void* data, DWORD cbData);
// The main window's WM_COPYDATA: false (not handled, go on to the parts) unless dwData is
// 1824. Otherwise two or more strings become the pending command, fewer empty it; the
// caller then dispatches.
bool StoreCopyDataCommand(const COPYDATASTRUCT* data, CPendingShellCommand& pending);
// Sends args to the running window by WM_COPYDATA.
LRESULT SendCommandByCopyData(HWND target, const std::vector<std::wstring>& args);

// A second start's hand-over to the running window: exactly one argument goes by
// WM_COPYDATA at once; two or more try the command socket first and fall back to
// WM_COPYDATA. False when the command reached neither (the window answers TRUE when it
// takes a WM_COPYDATA command).
bool HandOverToRunningInstance(const std::vector<std::wstring>& args, HWND running);
