// The dispatch of a pending command and the second start's hand-over, on a real window.
#include <gtest/gtest.h>

#include <memory>

#include "support/headless_window.h"
#include "support/message_pump.h"
#include "shell/command_handover.h"
#include "shell/page_interfaces.h"
#include "shell/shell_command.h"
#include "shell_env.h"
#include "shellext/launcher.h"

namespace {

// Each case below leaves its trace in calls: the window handler and every hook push one entry, so
// the order of the entries is the order in which the dispatch touched the window and the hooks.
class DispatchTest : public shelltest::ShellEnv {
 protected:
  void SetUp() override {
    ShellEnv::SetUp();
    window = std::make_unique<testsupport::HeadlessWindow>([this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_LP_LOAD_FILES) {
        // The WPARAM of WM_LP_LOAD_FILES carries a heap vector whose ownership passes to the
        // receiver, so the unique_ptr frees it. The entry reads load:<lParam>:<count>, for example
        // load:5:2 for two files sent with lParam 5.
        std::unique_ptr<std::vector<std::wstring>> files(reinterpret_cast<std::vector<std::wstring>*>(w));
        calls.push_back(L"load:" + std::to_wstring(l) + L":" + std::to_wstring(files->size()));
      } else if (msg == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        // A command that StoreCopyDataCommand refuses answers 0 and leaves no entry. A stored one
        // answers TRUE, which the sender takes as success.
        if (!StoreCopyDataCommand(cds, pending)) return 0;
        calls.push_back(L"copydata");
        return TRUE;
      }
      return 0;
    }, [](UINT msg) { return msg == WM_COPYDATA || msg >= WM_USER; });
    hooks.mainWnd = window->hwnd;
    hooks.raiseWindow = [this] { calls.push_back(L"raise"); };
    hooks.showReport = [this](const ShellImportReport& r) { calls.push_back(L"report:" + r.message); };
    hooks.currentModuleId = [this] { return current; };
    // Returning allowSwitch decides the refusal case: with false the trace ends at confirm:5, with
    // no detach and no load.
    hooks.confirmSwitch = [this](int target) {
      calls.push_back(L"confirm:" + std::to_wstring(target));
      return allowSwitch;
    };
    hooks.detachCurrentPart = [this] { calls.push_back(L"detach"); };
  }
  void TearDown() override {
    window.reset();
    ShellEnv::TearDown();
  }
  // Writes one encoded line per path into a file named name under ListDir and returns that name,
  // which is the argument RunShellCommand looks up. An empty paths list still writes an empty
  // file.
  std::wstring List(const std::vector<std::wstring>& paths, const char* name = "AbCdEfGh12345678") {
    std::string text;
    for (const auto& p : paths) text += shellext::EncodeListLine(p);
    WriteBytes(ListDir() / name, text);
    return win32::Utf8ToWideStr(name);
  }
  // The predicate is never true, so this serves messages for the whole 20 ms, which gives a posted
  // load time to arrive.
  void Pump() { testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(20)); }

  std::unique_ptr<testsupport::HeadlessWindow> window;
  ShellCommandHooks hooks;
  CPendingShellCommand pending;
  std::vector<std::wstring> calls;
  int current = 0;
  bool allowSwitch = true;
};

TEST_F(DispatchTest, Steps) {
  struct Case {
    const char* what;
    int current;
    bool allow;
    std::vector<std::wstring> paths;
    std::vector<std::wstring> calls;
  };
  const std::vector<std::wstring> two = {L"/p/a.gif", L"/p/b.gif"};
  const std::vector<std::wstring> dups = {L"/p/a.gif", L"/p/a.gif", L"/p/a.gif", L"/p/a.gif"};
  // In the last case four copies of one path load as one file (load:5:1). The report, shown before
  // the raise, counts the three dropped copies.
  const Case cases[] = {
      {"home page", 0, true, two, {L"raise", L"load:5:2"}},
      {"same module asks nothing", 5, false, two, {L"raise", L"load:5:2"}},
      {"other module agrees", 1, true, two, {L"raise", L"confirm:5", L"detach", L"load:5:2"}},
      {"other module refuses", 1, false, two, {L"raise", L"confirm:5"}},
      {"empty list", 1, true, {}, {L"raise"}},
      {"three duplicates", 0, true, dups, {L"report:3 个文件导入失败，请检查失败原因", L"raise", L"load:5:1"}},
  };
  for (const auto& c : cases) {
    calls.clear();
    current = c.current;
    allowSwitch = c.allow;
    RunShellCommand({L"compressgif", List(c.paths)}, hooks);
    Pump();
    EXPECT_EQ(calls, c.calls) << c.what;
    // The list file is gone after every case, also when the switch is refused or the list is
    // empty.
    EXPECT_TRUE(shelltest::fs::is_empty(ListDir())) << c.what;
  }
  calls.clear();
  List(two);
  EXPECT_FALSE(RunShellCommand({L"compresshere", L"AbCdEfGh12345678"}, hooks));
  EXPECT_FALSE(RunShellCommand({L"compressgif", L"../AbCdEfGh12345"}, hooks));
  EXPECT_TRUE(calls.empty());  // ignored commands do not even raise the window
}

TEST_F(DispatchTest, SecondStartHandOver) {
  // One argument goes by WM_COPYDATA and empties the pending command.
  pending.Set({L"old", L"OldOldOldOld1234"});
  EXPECT_TRUE(HandOverToRunningInstance({L"compressimage"}, window->hwnd));
  EXPECT_TRUE(pending.Get().empty());
  // Two arguments without a command socket fall back to WM_COPYDATA.
  EXPECT_TRUE(HandOverToRunningInstance({L"compressimage", L"AbCdEfGh12345678"}, window->hwnd));
  EXPECT_EQ(pending.Get(), (std::vector<std::wstring>{L"compressimage", L"AbCdEfGh12345678"}));
  EXPECT_EQ(calls, (std::vector<std::wstring>{L"copydata", L"copydata"}));
  // With the socket they go over it.
  CCommandSocketServer server(pending, window->hwnd);
  ASSERT_TRUE(server.Setup());
  EXPECT_TRUE(HandOverToRunningInstance({L"compressvideo", L"AbCdEfGh12345678"}, window->hwnd));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return pending.Get()[0] == L"compressvideo"; }));
  EXPECT_EQ(calls.size(), 2u);
  server.Stop();
  EXPECT_FALSE(HandOverToRunningInstance({L"compressvideo", L"AbCdEfGh12345678"}, nullptr));
  EXPECT_FALSE(HandOverToRunningInstance({}, window->hwnd));
}

}  // namespace
