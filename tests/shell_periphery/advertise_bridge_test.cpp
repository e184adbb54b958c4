/*
 * Tests the loader of the advertisement module, the builder of the adStatus script, and the bridge
 * CBLLAdvertiseUI between the module's manager and a window. The loader refuses a relative folder.
 * A missing module or export ends in one system-modal box and exit code 0, checked through hooks
 * and in a child process. Status text is escaped into a single-quoted script literal. While it
 * lives, the bridge is the manager's callback: it forwards clicks after updating the partner's
 * user, and it sends scripts to a sink or, from another thread, by WM_COPYDATA to the window.
 */
#include "shell/periphery/advertise_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "periphery_env.h"
#include "support/headless_window.h"
#include "support/message_pump.h"
#include "support/temp_env.h"
#include "win32/text.h"
#include "win32/window.h"

namespace {

std::wstring Folder(const std::string& path) { return win32::Utf8ToWideStr(path); }

struct BoxRecord {
  std::wstring text, caption;
  UINT type = 0;
  int count = 0;
};

// Installs a message-box hook for its lifetime and removes it on destruction. The hook answers
// IDOK, expects no owner and keeps the last box with a count, so each case's own capture starts at
// zero.
class MessageBoxCapture {
 public:
  MessageBoxCapture() {
    win32::SetMessageBoxHook([this](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
      EXPECT_EQ(owner, nullptr);
      box_.text = text;
      box_.caption = caption;
      box_.type = type;
      ++box_.count;
      return IDOK;
    });
  }
  ~MessageBoxCapture() { win32::SetMessageBoxHook(nullptr); }
  const BoxRecord& box() const { return box_; }

 private:
  BoxRecord box_;
};

}  // namespace

TEST(AdvertiseLoader, LoadsOurModuleByAbsolutePath) {
  CBLLAdvertiseMgrLoader loader;
  ASSERT_EQ(loader.Load(Folder(periphery_test::ProgramFolder())), CBLLAdvertiseMgrLoader::LoadResult::kLoaded);
  EXPECT_NE(loader.GetManager(), nullptr);
  EXPECT_EQ(loader.GetManager(), loader.GetManager());
  loader.Unload();
  EXPECT_FALSE(loader.IsLoaded());
  // A relative folder is never searched.
  EXPECT_EQ(loader.Load(L"bin"), CBLLAdvertiseMgrLoader::LoadResult::kNoModule);
}

TEST(AdvertiseLoader, MissingModuleOrExportEndsWithTheMessage) {
  struct Case {
    std::string folder;
    const wchar_t* text;
  };
  periphery_test::TempDir empty;
  // Going by its expected message, the partial folder holds the module without the export the
  // loader needs.
  const Case cases[] = {
      {empty.path(), L"error:can't load promobox,please reinstall"},
      {periphery_test::BinaryDir() + "/tests/shell_periphery/partial", L"error:can't get promobox function,,please reinstall"},
  };
  for (const Case& c : cases) {
    MessageBoxCapture capture;
    CBLLAdvertiseMgrLoader loader;
    int exitCode = -1;
    AdvertiseStartHooks hooks;
    // translate passes the text through, so the box shows the message as written, and exitProcess
    // records the code instead of ending the test.
    hooks.translate = [](const std::wstring& text) { return text; };
    hooks.exitProcess = [&](int code) { exitCode = code; };
    EXPECT_FALSE(EnsureAdvertisementModule(loader, Folder(c.folder), hooks));
    EXPECT_EQ(exitCode, 0) << c.folder;
    EXPECT_EQ(capture.box().count, 1);
    EXPECT_EQ(capture.box().text, c.text);
    EXPECT_EQ(capture.box().caption, L"提示");
    EXPECT_EQ(capture.box().type & MB_SYSTEMMODAL, static_cast<UINT>(MB_SYSTEMMODAL));
    EXPECT_FALSE(loader.IsLoaded());
  }
  MessageBoxCapture capture;
  CBLLAdvertiseMgrLoader loader;
  // Without hooks and with the program folder, the module is found and no box is shown.
  EXPECT_TRUE(EnsureAdvertisementModule(loader, Folder(periphery_test::ProgramFolder())));
  EXPECT_EQ(capture.box().count, 0);
}

// The real thing: a process without the module shows the box and ends with 0.
TEST(AdvertiseLoader, MissingModuleEndsTheProcess) {
  periphery_test::TempDir dir;
  ::setenv("LP_CHILD_OUT", (dir / "out").c_str(), 1);
  // The child writes each box it shows to the file named by LP_CHILD_OUT, as box:<text>|<caption>.
  EXPECT_EQ(periphery_test::RunChild("admissing"), 0);
  EXPECT_EQ(periphery_test::ReadFile(dir / "out"), "box:error:can't load promobox,please reinstall|提示\n");
}

TEST(AdvertiseScript, StatusIsAnEscapedStringLiteral) {
  struct Case {
    const wchar_t* status;
    const wchar_t* script;
  };
  const Case cases[] = {
      {L"ready", L"adStatus('ready')"},
      {L"it's", L"adStatus('it\\'s')"},
      {L"');alert(1);('", L"adStatus('\\');alert(1);(\\'')"},
      {L"a\\b\"c", L"adStatus('a\\\\b\\\"c')"},
      {L"l1\nl2\r\u2028", L"adStatus('l1\\nl2\\r\\u2028')"},
      {L"</script>", L"adStatus('\\x3C/script\\x3E')"},
      {L"\x01中文", L"adStatus('\\u0001中文')"},
      {L"", L"adStatus('')"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildAdStatusScript(c.status), c.script);
}

namespace {

// Records the callback the bridge registers, each click as its three parts joined by |, and the
// user id last set.
class FakeManager : public IBLLAdvertiseMgr {
 public:
  void RegisterCallback(IBLLAdvertiseMgrInterface* callback) override { callback_ = callback; }
  void HandleClick(const wchar_t* a, const wchar_t* b, const wchar_t* c) override {
    clicks_.push_back(std::wstring(a) + L"|" + b + L"|" + c);
  }
  void SetUserId(const wchar_t* userId) override { userId_ = userId; }

  IBLLAdvertiseMgrInterface* callback_ = nullptr;
  std::vector<std::wstring> clicks_;
  std::wstring userId_;
};

class FakeLoader : public CBLLAdvertiseMgrLoader {
 public:
  explicit FakeLoader(FakeManager* manager) : manager_(manager) {}
  IBLLAdvertiseMgr* GetManager() override { return manager_; }

 private:
  FakeManager* manager_;
};

// Counts UpdateAdUser calls and sets user u42 through the bridge it is given.
class FakePartner : public IBLLAdvertiseUI {
 public:
  void UpdateAdUser(CBLLAdvertiseUI* bridge) override {
    ++updates_;
    bridge->SetUserId(L"u42");
  }
  int updates_ = 0;
};

}  // namespace

TEST(AdvertiseBridge, StatusAndClicksTravelBothWays) {
  FakeManager manager;
  FakePartner partner;
  // The handle is only passed in and compared in the sink; no window is made for it.
  HWND window = reinterpret_cast<HWND>(0x10);
  std::vector<std::wstring> scripts;
  {
    CBLLAdvertiseUI bridge(nullptr, window, &partner, std::make_unique<FakeLoader>(&manager));
    // Construction registers the bridge as the manager's callback, and the destructor clears it,
    // as checked after the block.
    EXPECT_EQ(manager.callback_, &bridge);
    bridge.SetScriptSink([&](HWND target, const std::wstring& script) {
      EXPECT_EQ(target, window);
      scripts.push_back(script);
    });
    manager.callback_->OnAdStatus(L"show'x");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], L"adStatus('show\\'x')");

    std::function<void(const std::wstring&, const std::wstring&, const std::wstring&)> adClick;
    // The binder gets the script name, its argument count and the handler, which the test keeps
    // and calls directly.
    EXPECT_TRUE(bridge.BindScripts([&](const char* name, int args, auto handler) {
      EXPECT_STREQ(name, "adClick");
      EXPECT_EQ(args, 1);
      adClick = handler;
      return true;
    }));
    ASSERT_TRUE(adClick);
    adClick(L"", L"b", L"c");  // the user is updated, no click is passed on
    EXPECT_EQ(partner.updates_, 1);
    EXPECT_EQ(manager.userId_, L"u42");
    EXPECT_TRUE(manager.clicks_.empty());
    adClick(L"a", L"b", L"c");
    EXPECT_EQ(partner.updates_, 2);
    ASSERT_EQ(manager.clicks_.size(), 1u);
    EXPECT_EQ(manager.clicks_[0], L"a|b|c");
  }
  EXPECT_EQ(manager.callback_, nullptr);

  // Without a window nothing is sent.
  CBLLAdvertiseUI quiet(nullptr, nullptr, &partner, std::make_unique<FakeLoader>(&manager));
  quiet.SetScriptSink([&](HWND, const std::wstring& script) { scripts.push_back(script); });
  // With no window the status is dropped even though a sink is set, so scripts stays at one.
  quiet.OnAdStatus(L"x");
  EXPECT_EQ(scripts.size(), 1u);
}

TEST(AdvertiseBridge, RealModuleTakesClicksQuietly) {
  auto loader = std::make_unique<CBLLAdvertiseMgrLoader>();
  ASSERT_EQ(loader->Load(Folder(periphery_test::ProgramFolder())), CBLLAdvertiseMgrLoader::LoadResult::kLoaded);
  FakePartner partner;
  CBLLAdvertiseUI bridge(nullptr, nullptr, &partner, std::move(loader));
  ASSERT_NE(bridge.Manager(), nullptr);
  // The real manager takes the click without a sink, and the partner's user is updated once.
  bridge.OnAdClick(L"a", L"b", L"c");
  EXPECT_EQ(partner.updates_, 1);
}

namespace {

struct ReceivedScript {
  // dwData starts at 99, so a received 0 can be told apart from no message at all.
  ULONG_PTR dwData = 99;
  DWORD cbData = 0;
  std::int32_t code = 0;
  bool textEmpty = false;
  std::wstring script;
  bool onUiThread = false;
  int count = 0;
};
// These are globals because ScriptTargetProc is a plain window procedure with no object to report
// to.
ReceivedScript g_received;
std::thread::id g_uiThread;

LRESULT ScriptTargetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const auto* request = static_cast<const AdScriptRequest*>(data->lpData);
    g_received.dwData = data->dwData;
    g_received.cbData = data->cbData;
    g_received.code = request->code;
    // The request's text field must be all zeros; only script and code are filled.
    g_received.textEmpty = std::all_of(std::begin(request->text), std::end(request->text), [](char16_t c) { return c == 0; });
    g_received.script = win32::Utf16ToWide(request->script);
    g_received.onUiThread = std::this_thread::get_id() == g_uiThread;
    ++g_received.count;
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

// The default way out: WM_COPYDATA to the bottom bar's window, served on the UI thread
// while the manager's thread waits.
TEST(AdvertiseBridge, StatusFromAnotherThreadArrivesByCopyData) {
  testsupport::ScopedXdgEnv env("lp-periphery-");
  testsupport::HeadlessWindow target(ScriptTargetProc, [](UINT msg) { return msg == WM_COPYDATA; });
  HWND window = target.hwnd;
  ASSERT_NE(window, nullptr);
  // Recorded before the worker starts, so onUiThread compares against this thread.
  g_uiThread = std::this_thread::get_id();

  FakeManager manager;
  CBLLAdvertiseUI bridge(nullptr, window, nullptr, std::make_unique<FakeLoader>(&manager));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    manager.callback_->OnAdStatus(L"on'中");
    done = true;
  });
  // PumpUntil serves the WM_COPYDATA on this thread while the worker is still inside OnAdStatus.
  // done turns true only after that call returns.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return done.load(); }));
  worker.join();
  DestroyWindow(window);
  ASSERT_EQ(g_received.count, 1);
  EXPECT_EQ(g_received.dwData, 0u);
  // The message is the whole AdScriptRequest, tagged by dwData 0 and kAdScriptRequestCode.
  EXPECT_EQ(g_received.cbData, sizeof(AdScriptRequest));
  EXPECT_EQ(g_received.code, kAdScriptRequestCode);
  EXPECT_TRUE(g_received.textEmpty);
  EXPECT_EQ(g_received.script, L"adStatus('on\\'中')");
  EXPECT_TRUE(g_received.onUiThread);
}
