// The command socket between two processes, its frames, and the WM_COPYDATA payload.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/child_body.h"
#include "support/headless_window.h"
#include "support/message_pump.h"
#include "support/temp_env.h"
#include "shell/command_handover.h"
#include "shell/page_interfaces.h"
#include "shell/shell_command.h"
#include "win32/files.h"
#include "win32/folders.h"
#include "win32/process.h"
#include "win32/text.h"

namespace {

using namespace std::chrono_literals;

// How long a wait for something that must happen may take: a backstop of minutes for a slow
// machine that is busy besides. Passing runs end their waits long before.
constexpr std::chrono::milliseconds kPatience = 300s;
// A receive limit no wait of these tests comes near: a client given it holds its place for as
// long as the test runs, unless the server serves others beside it.
constexpr int kFarLimitMs = 3600 * 1000;

constexpr const char* kHelperArgsVar = "LP_SHELL_SEND_ARGS";

// Runs this test program as a second instance that sends args; its exit code.
int RunSecondInstance(const std::vector<std::wstring>& args) {
  std::wstring joined;
  for (std::size_t i = 0; i < args.size(); ++i) joined += (i ? L"\x1f" : L"") + args[i];
  ::setenv(kHelperArgsVar, win32::WideToUtf8Str(joined).c_str(), 1);
  win32::SpawnOptions options;
  options.wait = true;
  options.search_path = false;
  int exitCode = -1;
  ::setenv(testsupport::kChildBodyVar, "second_instance", 1);
  const bool started = win32::SpawnProcess({win32::GetProgramFile()}, options, &exitCode);
  ::unsetenv(testsupport::kChildBodyVar);
  ::unsetenv(kHelperArgsVar);
  return started ? exitCode : -1;
}

// The second instance's side, a child body run by RunSecondInstance.
LP_CHILD_BODY(second_instance) {
  const char* joined = ::getenv(kHelperArgsVar);
  if (joined == nullptr) return 2;
  std::vector<std::wstring> args;
  std::wstring rest = win32::Utf8ToWideStr(joined);
  for (std::size_t pos; (pos = rest.find(L'\x1f')) != std::wstring::npos; rest.erase(0, pos + 1))
    args.push_back(rest.substr(0, pos));
  args.push_back(rest);
  std::_Exit(SendFilesToRunningInstance(args) == 1 ? 0 : 3);
  return 3;
}

class CommandSocketTest : public ::testing::Test {
 protected:
  // Declared first: the runtime and data folders point at a scratch folder before the window is made.
  testsupport::ScopedXdgEnv env;
  CommandSocketTest()
      : window([this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
          if (msg == WM_LP_SHELL_COMMAND) {
            ++posted;
            seen.push_back(pending.Get());
          }
          return 0;
        }) {}

  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    return testsupport::PumpUntil(done, limit);
  }
  void MakeListFile(const std::wstring& name) {
    const std::string folder = win32::PathToUtf8(GetListFileFolder());
    std::filesystem::create_directories(folder);
    std::ofstream(folder + win32::WideToUtf8Str(name)) << "x";
  }
  bool ListFileExists(const std::wstring& name) { return PathFileExistsW((GetListFileFolder() + name).c_str()); }

  CPendingShellCommand pending;
  int posted = 0;
  std::vector<std::vector<std::wstring>> seen;
  testsupport::HeadlessWindow window;
};

TEST_F(CommandSocketTest, SecondProcessHandsOverOneTwoAndThreeArguments) {
  CCommandSocketServer server(pending, window.hwnd);
  ASSERT_TRUE(server.Setup());
  pending.SetReady();
  const std::vector<std::vector<std::wstring>> commands = {
      {L"compressimage"},
      {L"compressvideo", L"AbCdEfGh12345678"},
      {L"compresspdf", L"AbCdEfGh12345679", L"第三个 参数"},
  };
  for (std::size_t i = 0; i < commands.size(); ++i) {
    ASSERT_EQ(RunSecondInstance(commands[i]), 0) << i;
    ASSERT_TRUE(WaitFor([&] { return posted == static_cast<int>(i + 1); })) << i;
    EXPECT_EQ(seen.back(), commands[i]);
  }
  EXPECT_EQ(server.RefusedPeers(), 0);
}

TEST_F(CommandSocketTest, PeerOfAnotherUserIsRefused) {
  CCommandSocketServer server(pending, window.hwnd);
  server.SetPeerUidReader([](int, uid_t& uid) {
    uid = ::geteuid() + 1;
    return true;
  });
  ASSERT_TRUE(server.Setup());
  pending.SetReady();
  // It got through to connect, but the refused command was not taken, and the sender knows.
  EXPECT_EQ(RunSecondInstance({L"compressimage", L"AbCdEfGh12345678"}), 3);
  ASSERT_TRUE(WaitFor([&] { return server.RefusedPeers() == 1; }));
  WaitFor([] { return false; }, 100ms);
  EXPECT_EQ(posted, 0);
  EXPECT_TRUE(pending.Get().empty());
}

TEST_F(CommandSocketTest, WithoutRunningInstanceTheClientFails) {
  EXPECT_EQ(SendFilesToRunningInstance({L"compressimage", L"AbCdEfGh12345678"}), 0);
  {
    CCommandSocketServer server(pending, window.hwnd);
    ASSERT_TRUE(server.Setup());
    EXPECT_EQ(SendFilesToRunningInstance({L"compressimage", L"AbCdEfGh12345678"}), 1);
  }
  // The block went with the server: the next start falls back to WM_COPYDATA.
  EXPECT_EQ(SendFilesToRunningInstance({L"compressimage", L"AbCdEfGh12345678"}), 0);
}

TEST_F(CommandSocketTest, CommandsBeforeReadyAreStoredAndReplacedListsDeleted) {
  CCommandSocketServer server(pending, window.hwnd);
  ASSERT_TRUE(server.Setup());
  MakeListFile(L"FirstList1234567");
  MakeListFile(L"SecondList123456");
  ASSERT_EQ(SendFilesToRunningInstance({L"compressimage", L"FirstList1234567"}), 1);
  ASSERT_TRUE(WaitFor([&] { return pending.Get().size() == 2; }));
  // The same command again keeps its list; a newer one deletes the replaced list.
  ASSERT_EQ(SendFilesToRunningInstance({L"compressimage", L"FirstList1234567"}), 1);
  ASSERT_EQ(SendFilesToRunningInstance({L"compressgif", L"SecondList123456"}), 1);
  ASSERT_TRUE(WaitFor([&] { return pending.Get() == std::vector<std::wstring>{L"compressgif", L"SecondList123456"}; }));
  EXPECT_FALSE(ListFileExists(L"FirstList1234567"));
  EXPECT_TRUE(ListFileExists(L"SecondList123456"));
  // Nothing was posted while the window was not ready.
  WaitFor([] { return false; }, 50ms);
  EXPECT_EQ(posted, 0);
  // A replaced command with a hostile name deletes nothing.
  std::ofstream(win32::PathToUtf8(GetListFileFolder()) + "../victim") << "x";
  pending.Set({L"compressimage", L"../victim"});
  ASSERT_EQ(SendFilesToRunningInstance({L"compressgif", L"SecondList123456"}), 1);
  ASSERT_TRUE(WaitFor([&] { return pending.Get().size() == 2 && pending.Get()[1] == L"SecondList123456"; }));
  EXPECT_TRUE(PathFileExistsW((GetListFileFolder() + L"../victim").c_str()));
}

// A raw client of the command socket.
win32::UniqueFd ConnectRaw(const std::string& path) {
  win32::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}
std::string SocketPathOf(const CCommandSocketServer& server) {
  return win32::PathToUtf8(CommandSocketPath(server.SocketNumber()));
}
win32::UniqueFd ConnectRaw(const CCommandSocketServer& server) { return ConnectRaw(SocketPathOf(server)); }

// True when the server closed its end of fd within limit (a read then finds the end).
bool ClosedByServerWithin(int fd, std::chrono::milliseconds limit) {
  pollfd pfd{fd, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Stops server from a thread of its own; false when Stop had not returned within limit. Past
// the limit a client connects now and then, which ends any wait of the server's thread, so a
// failing check ends the test instead of hanging it.
bool StopWithin(CCommandSocketServer& server, std::chrono::milliseconds limit) {
  const std::string path = SocketPathOf(server);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server.Stop();
    stopped = true;
  });
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!stopped && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  const bool inTime = stopped;
  while (!stopped) {
    win32::UniqueFd nudge(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    (void)::connect(nudge.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    std::this_thread::sleep_for(10ms);
  }
  stopper.join();
  return inTime;
}

// Stop wakes the thread while it waits for a connection (no limit at all) and while it waits
// for a silent client's data (a limit of an hour): only the wake can end those waits. Nothing
// is left: the client finds the server's end closed, the socket file is gone, and a second
// start finds no running instance.
TEST_F(CommandSocketTest, StopWakesTheThreadInAcceptAndInReceive) {
  for (bool withSilentClient : {false, true}) {
    SCOPED_TRACE(withSilentClient);
    std::atomic<int> accepted{0};
    CCommandSocketServer server(pending, window.hwnd);
    server.SetPeerUidReader([&accepted](int, uid_t& uid) {
      uid = ::geteuid();
      ++accepted;
      return true;
    });
    server.SetReceiveTimeoutMs(kFarLimitMs);
    ASSERT_TRUE(server.Setup());
    const std::string path = SocketPathOf(server);
    win32::UniqueFd client;
    if (withSilentClient) {
      client = ConnectRaw(server);
      // Accepted: the thread now serves it and waits for its data.
      ASSERT_TRUE(WaitFor([&] { return accepted == 1; }));
    }
    ASSERT_TRUE(StopWithin(server, kPatience));
    EXPECT_FALSE(std::filesystem::exists(path));
    if (withSilentClient) {
      EXPECT_TRUE(ClosedByServerWithin(client.get(), 0ms));
    }
    EXPECT_EQ(SendFilesToRunningInstance({L"compressimage", L"AbCdEfGh12345678"}), 0);
  }
}

// Sends the bytes of frame one at a time, a pause between them, on a thread of its own, until
// told to stop, the bytes run out or the server closes the connection.
class Trickler {
 public:
  Trickler(win32::UniqueFd fd, std::string bytes, std::chrono::milliseconds pause)
      : fd_(std::move(fd)), thread_([this, bytes = std::move(bytes), pause] {
          for (std::size_t i = 0; i < bytes.size() && !stop_; ++i) {
            if (::send(fd_.get(), bytes.data() + i, 1, MSG_NOSIGNAL) != 1) {
              cut_ = true;
              return;
            }
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~Trickler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The server closed the connection while bytes were still to come.
  bool Cut() const { return cut_; }
  int Fd() const { return fd_.get(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  win32::UniqueFd fd_;
  std::thread thread_;
};

// A silent client and one that trickles a byte at a time are served beside a second start:
// with their limits an hour away, its command is dispatched while both are still connected, so
// neither held it up (served one after the other, it would wait for their limits). With short
// limits the server closes the silent client at its limit, and the trickling one at four times
// it although it keeps sending; its cut command is never dispatched.
TEST_F(CommandSocketTest, SilentAndTricklingClientsHoldUpNoHandOver) {
  // The frame without the last byte of its end marker: it never completes.
  std::string trickled = BuildCommandFrame({L"compressimage", L"TrickleList12345"});
  trickled.pop_back();
  pending.SetReady();
  {
    CCommandSocketServer server(pending, window.hwnd);
    server.SetReceiveTimeoutMs(kFarLimitMs);
    ASSERT_TRUE(server.Setup());
    // Both connect before the second start does.
    win32::UniqueFd silent = ConnectRaw(server);
    Trickler trickler(ConnectRaw(server), trickled, 100ms);
    ASSERT_EQ(RunSecondInstance({L"compressaudio", L"AbCdEfGh12345678"}), 0);
    ASSERT_TRUE(WaitFor([&] { return posted == 1; }));
    EXPECT_EQ(seen.back(), (std::vector<std::wstring>{L"compressaudio", L"AbCdEfGh12345678"}));
    EXPECT_FALSE(ClosedByServerWithin(silent.get(), 0ms));
    EXPECT_FALSE(ClosedByServerWithin(trickler.Fd(), 0ms));
    EXPECT_FALSE(trickler.Cut());
    trickler.Stop();
    ASSERT_TRUE(StopWithin(server, kPatience));
  }
  {
    CCommandSocketServer server(pending, window.hwnd);
    server.SetReceiveTimeoutMs(500);
    ASSERT_TRUE(server.Setup());
    win32::UniqueFd silent = ConnectRaw(server);
    // A byte every 100 ms is well within the 500 ms limit; its 75 bytes would take 7.5 s.
    Trickler trickler(ConnectRaw(server), trickled, 100ms);
    EXPECT_TRUE(ClosedByServerWithin(silent.get(), kPatience));
    EXPECT_TRUE(WaitFor([&] { return trickler.Cut(); }));
    trickler.Stop();
    ASSERT_TRUE(StopWithin(server, kPatience));
  }
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(pending.Get(), (std::vector<std::wstring>{L"compressaudio", L"AbCdEfGh12345678"}));
}

TEST_F(CommandSocketTest, AConnectionCutMidFrameLeavesNothingForTheNext) {
  CCommandSocketServer server(pending, window.hwnd);
  ASSERT_TRUE(server.Setup());
  pending.SetReady();
  MakeListFile(L"CutList123456789");
  MakeListFile(L"NextList12345678");
  const std::string cut = BuildCommandFrame({L"compressaudio", L"CutList123456789", L"more"});
  const std::string next = BuildCommandFrame({L"compressvideo", L"NextList12345678"});
  struct Case {
    std::size_t cutAt;  // bytes of the cut frame that arrive
    bool cutListGoes;   // its list name arrived whole, so its list file is orphaned
  };
  for (const Case c : {Case{12, false}, Case{(4 + 13 + 1 + 10) * 2, false}, Case{cut.size() - 2, true}}) {
    posted = 0;
    {
      win32::UniqueFd first = ConnectRaw(server);
      ASSERT_EQ(::send(first.get(), cut.data(), c.cutAt, MSG_NOSIGNAL), static_cast<ssize_t>(c.cutAt));
    }
    win32::UniqueFd second = ConnectRaw(server);
    ASSERT_EQ(::send(second.get(), next.data(), next.size(), MSG_NOSIGNAL), static_cast<ssize_t>(next.size()));
    ASSERT_TRUE(WaitFor([&] { return posted == 1; })) << c.cutAt;
    EXPECT_EQ(seen.back(), (std::vector<std::wstring>{L"compressvideo", L"NextList12345678"})) << c.cutAt;
    EXPECT_EQ(ListFileExists(L"CutList123456789"), !c.cutListGoes) << c.cutAt;
    EXPECT_TRUE(ListFileExists(L"NextList12345678")) << c.cutAt;
    pending.Clear();
  }
}

TEST_F(CommandSocketTest, SocketsOfEndedInstancesArePrunedAtSetup) {
  pid_t gone = 0;
  {
    win32::SpawnOptions options;
    options.wait = true;
    int code = 0;
    ASSERT_TRUE(win32::SpawnProcess({L"/bin/true"}, options, &code, &gone));
    ASSERT_GT(gone, 0);
  }
  const std::string stale = win32::PathToUtf8(CommandSocketPath(gone));
  const std::string living = win32::PathToUtf8(CommandSocketPath(::getppid()));
  for (const auto& path : {stale, living}) std::ofstream(path) << "x";
  ASSERT_TRUE(std::filesystem::exists(stale));
  CCommandSocketServer server(pending, window.hwnd);
  ASSERT_TRUE(server.Setup());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(living));
  std::filesystem::remove(living);
}

// The lowest descriptor number that is free: with the soft limit there, every new descriptor fails.
int LowestFreeDescriptor() {
  const int probe = ::dup(0);
  ::close(probe);
  return probe;
}

// A failing accept or wait is followed by a pause, never retried at once: however slow the
// machine, the failures counted in a while are at most one more than the pauses that fit in
// it, and the process's CPU time stays small.
TEST_F(CommandSocketTest, FailingAcceptPausesInsteadOfSpinning) {
  constexpr auto kServerPause = 100ms;  // the server's pause after a failure
  CCommandSocketServer server(pending, window.hwnd);
  ASSERT_TRUE(server.Setup());
  for (const bool outOfDescriptors : {true, false}) {
    SCOPED_TRACE(outOfDescriptors);
    const int before = server.FailedWaits();
    // A waiting client makes the listening socket readable while no descriptor is left for
    // it: its socket is made first, the limit lowered, and only then does it connect.
    win32::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto wall0 = std::chrono::steady_clock::now();
    timespec cpu0 {}, cpu1 {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    if (outOfDescriptors) {
      rlimit low = saved;
      low.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor());
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
      sockaddr_un addr {};
      addr.sun_family = AF_UNIX;
      const std::string path = win32::PathToUtf8(CommandSocketPath(server.SocketNumber()));
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    } else {
      // A listening socket that was shut down reports readable and then fails every accept.
      ASSERT_EQ(::shutdown(server.ListeningFdForTest(), SHUT_RDWR), 0);
    }
    // Plain sleeps, not the message loop: the CPU time is the server thread's alone.
    const auto end = wall0 + kPatience;
    while (server.FailedWaits() - before < 3 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const int failures = server.FailedWaits() - before;
    const auto wall = std::chrono::steady_clock::now() - wall0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const double cpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    ASSERT_GE(failures, 3);
    EXPECT_LE(failures, wall / kServerPause + 1);
    EXPECT_LT(cpuMs, 150.0);
  }
  ASSERT_TRUE(StopWithin(server, kPatience));
}

std::string Bytes(const std::wstring& text) { return win32::WideToUtf16LEBytes(text); }

TEST(CommandFrames, Extraction) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::wstring> frames;
    std::size_t leftUnits;
  };
  const Case cases[] = {
      {"two frames in one read", {Bytes(L"//||a\nb||////||c\nd||//")}, {L"a\nb", L"c\nd"}, 0},
      {"split after the start marker", {Bytes(L"//||compress"), Bytes(L"image\nX||//")}, {L"compressimage\nX"}, 0},
      {"split inside the start marker is lost", {Bytes(L"//"), Bytes(L"||a||//")}, {}, 0},
      {"text before the start is dropped", {Bytes(L"junk//||a||//tail")}, {L"a"}, 4},
      {"lone end marker drops what precedes it", {Bytes(L"junk||//more")}, {}, 4},
      {"no marker empties", {Bytes(L"nothing here")}, {}, 0},
      {"empty frame", {Bytes(L"//||||//")}, {L""}, 0},
      {"odd chunk gives whole units only", {Bytes(L"//||ab") + "x", Bytes(L"||//")}, {L"ab"}, 0},
      {"rest after a frame waits", {Bytes(L"//||a||//x||//"), Bytes(L"y")}, {L"a"}, 1},
  };
  for (const auto& c : cases) {
    CCommandFrameReader reader;
    std::vector<std::wstring> frames;
    for (const auto& chunk : c.chunks) {
      reader.Append(chunk.data(), chunk.size());
      for (auto& f : reader.TakeFrames()) frames.push_back(f);
    }
    EXPECT_EQ(frames, c.frames) << c.what;
    EXPECT_EQ(reader.PendingUnits(), c.leftUnits) << c.what;
  }
}

TEST(CommandFrames, OddByteShiftsTheRestOfTheChunkOnly) {
  // A chunk of 5 bytes keeps 2 units; the next chunk starts aligned again.
  CCommandFrameReader reader;
  const std::string start = Bytes(L"//||");
  reader.Append(start.data(), start.size());
  const std::string body = Bytes(L"ab") + "!";
  reader.Append(body.data(), body.size());
  const std::string end = Bytes(L"c||//");
  reader.Append(end.data(), end.size());
  EXPECT_EQ(reader.TakeFrames(), std::vector<std::wstring>{L"abc"});
}

TEST(CommandFrames, UnfinishedFrameIsCapped) {
  CCommandFrameReader reader;
  const std::string start = Bytes(L"//||");
  reader.Append(start.data(), start.size());
  const std::string filler = Bytes(std::wstring(1000, L'x'));
  for (int i = 0; i < 40; ++i) {
    reader.Append(filler.data(), filler.size());
    EXPECT_TRUE(reader.TakeFrames().empty());
    EXPECT_LE(reader.PendingUnits() * 2, kMaxCommandFrameBytes);
  }
  const std::string frame = BuildCommandFrame({L"compressgif", L"AbCdEfGh12345678"});
  reader.Append(frame.data(), frame.size());
  EXPECT_EQ(reader.TakeFrames(), std::vector<std::wstring>{L"compressgif\nAbCdEfGh12345678"});
}

TEST(CommandFrames, FrameBytesAreUtf16WithoutTerminator) {
  const std::string frame = BuildCommandFrame({L"compressimage", L"AbCdEfGh12345678"});
  EXPECT_EQ(frame, Bytes(L"//||compressimage\nAbCdEfGh12345678||//"));
  EXPECT_EQ(frame.size(), 2u * (4 + 13 + 1 + 16 + 4));
}

TEST(CopyDataPayload, RoundTripAndLimits) {
  const std::vector<std::vector<std::wstring>> lists = {
      {L"compressimage"}, {L"compressimage", L"AbCdEfGh12345678"}, {L"a", L"照片😀", L"c"}};
  for (const auto& args : lists) {
    const std::string payload = EncodeCopyDataPayload(args);
    std::size_t units = 0;
    for (const auto& a : args) units += win32::Utf16Length(a) + 1;
    EXPECT_EQ(payload.size(), 2 * units);
    EXPECT_EQ(DecodeCopyDataPayload(payload.data(), static_cast<DWORD>(payload.size())), args);
  }

  struct Case {
    const char* what;
    std::string bytes;
    DWORD cbData;
    std::vector<std::wstring> strings;
  };
  const std::string two = EncodeCopyDataPayload({L"verb", L"name"});
  const std::string noFinalNul = two.substr(0, two.size() - 2);
  const Case cases[] = {
      {"without a final NUL", noFinalNul, static_cast<DWORD>(noFinalNul.size()), {L"verb", L"name"}},
      // cbData ends inside the second string; the bytes behind it must not be read.
      {"cbData cuts a string", two, 14, {L"verb", L"na"}},
      {"odd cbData", two, 15, {L"verb", L"na"}},
      {"empty string stops", EncodeCopyDataPayload({L"a"}) + std::string(2, '\0') + Bytes(L"b"), 12, {L"a"}},
      {"nothing", two, 0, {}},
  };
  for (const auto& c : cases) {
    // Copy exactly cbData bytes into a buffer of that size, so reading past it would be caught.
    std::vector<char> exact(c.bytes.begin(), c.bytes.begin() + c.cbData);
    EXPECT_EQ(DecodeCopyDataPayload(exact.data(), c.cbData), c.strings) << c.what;
  }
  EXPECT_TRUE(DecodeCopyDataPayload(nullptr, 8).empty());
}

TEST(CopyDataPayload, StoresOnlyShellCommands) {
  CPendingShellCommand pending;
  pending.Set({L"old", L"OldList123456789"});
  std::string payload = EncodeCopyDataPayload({L"compressimage", L"AbCdEfGh12345678"});
  COPYDATASTRUCT cds;
  cds.dwData = 20002;
  cds.cbData = static_cast<DWORD>(payload.size());
  cds.lpData = payload.data();
  EXPECT_FALSE(StoreCopyDataCommand(&cds, pending));
  EXPECT_EQ(pending.Get().size(), 2u);
  EXPECT_EQ(pending.Get()[0], L"old");

  cds.dwData = kCopyDataShellCommand;
  EXPECT_TRUE(StoreCopyDataCommand(&cds, pending));
  EXPECT_EQ(pending.Get(), (std::vector<std::wstring>{L"compressimage", L"AbCdEfGh12345678"}));

  std::string one = EncodeCopyDataPayload({L"compressimage"});
  cds.cbData = static_cast<DWORD>(one.size());
  cds.lpData = one.data();
  EXPECT_TRUE(StoreCopyDataCommand(&cds, pending));
  EXPECT_TRUE(pending.Get().empty());
}

}  // namespace
