// A confirmed close stops the instance taking hand-overs before its window hides: the command
// socket closes, the single-instance guard is let go and the window leaves the list other
// processes search, so a start from the file manager becomes a new instance. A command taken
// in just before the close goes to a new instance instead of being lost.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/single_instance.h"
#include "shell/command_handover.h"
#include "shell/main/main_window.h"
#include "shell/shell_command.h"
#include "shell_app.h"
#include "shell_env.h"
#include "win32/folders.h"
#include "win32/headless.h"
#include "win32/local_socket.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

using namespace SOUI;
namespace fs = std::filesystem;

namespace {

// A page whose batch is still stopping when the close comes.
class StillStoppingPage : public SPartModuleEmpty {
 public:
  using SPartModuleEmpty::SPartModuleEmpty;
  bool StopAndClear() override { return false; }
};

// Whether the window is in the list other processes search (an entry per window, named by
// the process and the window's number).
bool Published(HWND window) {
  const fs::path entry = fs::path(win32::WideToUtf8Str(win32::GetRuntimeFolder())) / "windows" /
                         (std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(window)) + ".win");
  return fs::exists(entry);
}

// Whether the guard could be taken now, as a new start takes it.
bool GuardFree() {
  CSingleExe probe;
  probe.name = L"MUTEX_Lumapack";
  probe.activate = false;
  const bool free = probe.Check();
  probe.CloseMutex();
  return free;
}

class CloseHandOverTest : public shelltest::ShellEnv {
 protected:
  void SetUp() override {
    ShellEnv::SetUp();
    if (!shelltest::PrepareHeadlessMainWindow()) GTEST_SKIP() << "another backend is active";
    fs::create_directories(ListDir());
    ResetModulePageFactories();
    RegisterModulePageFactory(kModuleAudio, [](SDlgMain* host, SCtrlPart* part, int id) -> ICompressPart* {
      return new StillStoppingPage(host, part, id);
    });
    win32::headless::EnableCrossProcess(true);
    SDlgMain::s_bOpenCommandSocket = true;
    CSingleExe& guard = CSingleExe::Instance();
    guard.name = L"MUTEX_Lumapack";
    guard.activate = false;
    ASSERT_TRUE(guard.Check()) << "the test holds the guard as the first instance does";
  }
  void TearDown() override {
    shelltest::ReleaseHeadlessMainWindow();
    CSingleExe::Instance().CloseMutex();
    CSingleExe::Instance().Reset();
    win32::headless::EnableCrossProcess(false);
    ResetModulePageFactories();
    shelltest::Pump();
    ShellEnv::TearDown();
  }

  SDlgMain* Open() {
    SDlgMain* w = SDlgMain::GetInstance();
    w->messageBox = [this](const std::wstring&, const std::vector<std::wstring>& lines, const std::wstring&,
                           const std::wstring&) {
      questions.push_back(lines.empty() ? L"" : lines.front());
      return 1;
    };
    w->failureReport = [](const std::wstring&, const LoadFailureMap&) {};
    return w;
  }

  std::vector<std::wstring> questions;
};

}  // namespace

TEST_F(CloseHandOverTest, AConfirmedCloseHandsNothingMoreToTheClosingInstance) {
  SDlgMain* w = Open();
  ASSERT_TRUE(shelltest::PumpUntil([&] { return w->m_pending.IsReady(); }));
  ASSERT_NE(w->m_pSocket, nullptr);
  EXPECT_TRUE(Published(w->m_hWnd));
  EXPECT_FALSE(GuardFree());
  w->ActivateModule(kModuleAudio, 0, {});
  ASSERT_EQ(w->m_pSwitch->CurrentModuleId(), kModuleAudio);

  // A file-manager entry whose command the socket took just before the close: it is held,
  // its dispatch not yet run.
  WriteBytes(ListDir() / "Pending000000001", "x");
  ASSERT_EQ(SendFilesToRunningInstance({L"compressimage", L"Pending000000001"}), 1);
  ASSERT_EQ(w->m_pending.Get(), (std::vector<std::wstring>{L"compressimage", L"Pending000000001"}));
  WriteBytes(ListDir() / "Stale00000000001", "x");

  struct AtHandOn {
    std::vector<std::wstring> command;
    bool windowVisible = false;
    int socketAnswer = -1;
    bool guardFree = false;
    bool published = true;
    bool listThere = false;
  };
  std::vector<AtHandOn> handedOn;
  w->startNewInstance = [&](const std::vector<std::wstring>& command) {
    AtHandOn a;
    a.command = command;
    a.windowVisible = ::IsWindowVisible(w->m_hWnd) != FALSE;
    a.socketAnswer = SendFilesToRunningInstance({L"compressvideo", L"Later00000000001"});
    a.guardFree = GuardFree();
    a.published = Published(w->m_hWnd);
    a.listThere = fs::exists(ListDir() / "Pending000000001");
    handedOn.push_back(a);
    return true;
  };

  w->SendMessage(WM_CLOSE);
  ASSERT_EQ(questions, std::vector<std::wstring>{L"是否关闭客户端?"});
  ASSERT_TRUE(w->IsWindow()) << "the page is still stopping";
  // Everything was in place before the window hid.
  ASSERT_EQ(handedOn.size(), 1u);
  EXPECT_EQ(handedOn[0].command, (std::vector<std::wstring>{L"compressimage", L"Pending000000001"}));
  EXPECT_TRUE(handedOn[0].windowVisible);
  EXPECT_EQ(handedOn[0].socketAnswer, 0);
  EXPECT_TRUE(handedOn[0].guardFree);
  EXPECT_FALSE(handedOn[0].published);
  EXPECT_TRUE(handedOn[0].listThere);
  EXPECT_FALSE(::IsWindowVisible(w->m_hWnd));
  // The handed-on list stays for the new instance; the rest of the list folder went.
  EXPECT_TRUE(fs::exists(ListDir() / "Pending000000001"));
  EXPECT_FALSE(fs::exists(ListDir() / "Stale00000000001"));

  // WM_COPYDATA from a start that found the window earlier is answered "not taken".
  const std::string payload = EncodeCopyDataPayload({L"compressgif", L"CopyData00000001"});
  COPYDATASTRUCT cds{kCopyDataShellCommand, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
  EXPECT_EQ(w->SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 0);
  EXPECT_TRUE(w->m_pending.Get().empty());

  // The dispatch the socket had asked for runs into a closed door: nothing is loaded and
  // the handed-on list is not consumed here.
  shelltest::Pump();
  EXPECT_TRUE(fs::exists(ListDir() / "Pending000000001"));
  EXPECT_FALSE(::IsWindowVisible(w->m_hWnd));

  // The page's own close later ends the window without asking again or handing on twice.
  w->m_pSwitch->CurrentPage()->closeReady = true;
  w->SendMessage(WM_CLOSE);
  EXPECT_FALSE(w->IsWindow());
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_EQ(handedOn.size(), 1u);
}

// Without a way to start a new instance, a command held at the close is dropped with its list
// rather than left behind.
TEST_F(CloseHandOverTest, AHeldCommandThatCannotBeHandedOnLeavesNoList) {
  SDlgMain* w = Open();
  ASSERT_TRUE(shelltest::PumpUntil([&] { return w->m_pending.IsReady(); }));
  w->ActivateModule(kModuleAudio, 0, {});
  WriteBytes(ListDir() / "Pending000000002", "x");
  ASSERT_EQ(SendFilesToRunningInstance({L"compressimage", L"Pending000000002"}), 1);
  w->startNewInstance = [](const std::vector<std::wstring>&) { return false; };
  w->SendMessage(WM_CLOSE);
  EXPECT_FALSE(fs::exists(ListDir() / "Pending000000002"));
  EXPECT_TRUE(GuardFree());
}

// A list the next instance's file-manager entry wrote after the close was confirmed is not
// deleted when the closing window finally goes.
TEST_F(CloseHandOverTest, TheFinalCloseLeavesTheNextInstancesListsAlone) {
  SDlgMain* w = Open();
  ASSERT_TRUE(shelltest::PumpUntil([&] { return w->m_pending.IsReady(); }));
  w->ActivateModule(kModuleAudio, 0, {});
  w->SendMessage(WM_CLOSE);
  ASSERT_TRUE(w->IsWindow());
  WriteBytes(ListDir() / "NextInstance0001", "x");
  w->m_pSwitch->CurrentPage()->closeReady = true;
  w->SendMessage(WM_CLOSE);
  EXPECT_FALSE(w->IsWindow());
  EXPECT_TRUE(fs::exists(ListDir() / "NextInstance0001"));
}

// The client side: a running instance that closes the connection without its answer did not
// take the command, and the sender says so.
TEST(CommandSocketAnswer, AConnectionClosedWithoutTheAnswerIsNotTaken) {
  testsupport::ScopedXdgEnv env("lp_answer_", false);
  const std::int32_t number = static_cast<std::int32_t>(::getpid());
  const std::string path = win32::WideToUtf8Str(CommandSocketPath(number));
  ASSERT_FALSE(path.empty());
  fs::create_directories(fs::path(path).parent_path());
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    ::unlink(path.c_str());
    win32::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    ASSERT_TRUE(win32::MakeLocalAddress(path, addr));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    SharedMemoryBlock block(kSocketBlockName, 4);
    ASSERT_TRUE(block.Create());
    ASSERT_TRUE(block.WriteInt32(number));
    // The instance reads the whole frame, then closes, with or without its answer.
    std::thread instance([&] {
      win32::UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) return;
      const std::string frame = BuildCommandFrame({L"compressimage", L"AbCdEfGh12345678"});
      std::string got;
      char buffer[256];
      while (got.size() < frame.size()) {
        const ssize_t n = ::recv(conn.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      if (answer) ::send(conn.get(), &kCommandTaken, 1, MSG_NOSIGNAL);
    });
    EXPECT_EQ(SendFilesToRunningInstance({L"compressimage", L"AbCdEfGh12345678"}), answer ? 1 : 0);
    instance.join();
  }
  ::unlink(path.c_str());
}
