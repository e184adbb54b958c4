// The bottom bar's banner on the headless window layer: it loads only from a configured host
// and shows only a loaded page; the advertisement bridge's script requests and clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "resources/named_ids.h"
#include "shell/main/main_window.h"
#include "shell/periphery/update_check.h"
#include "shell/webdlg/web_pages.h"
#include "shell_app.h"
#include "shell_env.h"
#include "soui/soui.h"
#include "support/message_pump.h"
#include "uikit/controls/register.h"
#include "uikit/modal_stack.h"
#include "uikit/webview/wke_webkit.h"
#include "win32/headless.h"
#include "win32/text.h"

using namespace SOUI;

namespace {

using shelltest::App;
using shelltest::Pump;
using shelltest::PumpUntil;
using shelltest::PrepareHeadlessMainWindow;
using shelltest::ReleaseHeadlessMainWindow;

// An engine view whose load outcome the test decides.
class FakeView : public lpweb::WebView {
 public:
  // The bar's callbacks are kept so Finish can fire them as a real engine would.
  void SetCallbacks(lpweb::WebViewCallbacks callbacks) override { cb = std::move(callbacks); }
  void SetCookieJarPath(const std::wstring&) override {}
  void SetBackgroundColor(std::uint32_t) override {}
  // Each load is only recorded; nothing completes until the test calls Finish.
  void LoadUrl(const std::wstring& url) override { loads.push_back(url); }
  void StopLoading() override {}
  bool IsLoadingSucceeded() const override { return succeeded; }
  // Reports the most recent load, or an empty string before any load.
  std::wstring CurrentUrl() const override { return loads.empty() ? std::wstring() : loads.back(); }
  int ContentsWidth() const override { return 300; }
  int ContentsHeight() const override { return 30; }
  void Place(HWND, const RECT&, bool) override {}
  void SetFocus() override {}
  void KillFocus() override {}
  void SetDragStripHeight(int) override {}
  void RunScript(const std::wstring& script) override { scripts.push_back(script); }

  // On failure loadFailed fires before loadingFinished; on success only loadingFinished fires,
  // with IsLoadingSucceeded already true.
  void Finish(bool ok) {
    succeeded = ok;
    if (!ok && cb.loadFailed) cb.loadFailed();
    if (cb.loadingFinished) cb.loadingFinished();
  }

  lpweb::WebViewCallbacks cb;
  std::vector<std::wstring> loads;
  std::vector<std::wstring> scripts;
  bool succeeded = false;
};

// The advertisement module's manager as the bar sees it.
class FakeManager : public IBLLAdvertiseMgr {
 public:
  // Kept so tests can call the bar's status callback directly.
  void RegisterCallback(IBLLAdvertiseMgrInterface* cb) override { callback = cb; }
  void HandleClick(const wchar_t* a, const wchar_t* b, const wchar_t* c) override { clicks.push_back({a, b, c}); }
  // Every SetUserId is recorded, including ones that come with a click that is not forwarded.
  void SetUserId(const wchar_t* id) override { users.push_back(id); }
  IBLLAdvertiseMgrInterface* callback = nullptr;
  std::vector<std::vector<std::wstring>> clicks;
  std::vector<std::wstring> users;
};

// Lends the fixture's manager without owning it.
class FakeLoader : public CBLLAdvertiseMgrLoader {
 public:
  explicit FakeLoader(FakeManager* m) : manager_(m) {}
  IBLLAdvertiseMgr* GetManager() override { return manager_; }

 private:
  FakeManager* manager_;
};

const wchar_t* kBannerUrl =
    L"https://ad.test/Index/Ad/newClientAd?data=%7B%22theme%22%3A%22default%22%2C%22dev%22%3A%22soui%22%7D";

class BottomBarTest : public shelltest::ShellEnv {
 protected:
  // The ad loader factory and the services pointer refer to this fixture's members, so TearDown
  // clears both before the fixture is destroyed.
  void SetUp() override {
    ShellEnv::SetUp();
    // Skipped tests still run TearDown, which has to cope with a main window that was never
    // prepared.
    if (!PrepareHeadlessMainWindow()) GTEST_SKIP() << "another backend is active";
    SetWebServicesForTesting(&services);
    SPartBottom::s_adLoaderFactory = [this] { return std::make_unique<FakeLoader>(&manager); };
  }
  void TearDown() override {
    // Releases the main window first, while the factories and services it may still use are set,
    // then undoes SetUp in reverse and pumps away anything the teardown queued.
    ReleaseHeadlessMainWindow();
    SPartBottom::s_adLoaderFactory = nullptr;
    lpweb::SetWebViewFactory(nullptr);
    SetWebServicesForTesting(nullptr);
    Pump();
    ShellEnv::TearDown();
  }

  void UseFakeEngine() {
    // Ownership goes to the caller; views keeps raw pointers so tests can reach each view made.
    lpweb::SetWebViewFactory([this] {
      auto v = std::make_unique<FakeView>();
      views.push_back(v.get());
      return v;
    });
  }
  // The banner needs both the switch and a host, as the address cases below show.
  void ConfigureBanner() {
    services.adEnabled = true;
    services.adBase = L"https://ad.test";
  }
  SDlgMain* Open() {
    // The pump runs the work the window queued at start-up, including the banner's first load.
    SDlgMain* w = SDlgMain::GetInstance();
    Pump();
    return w;
  }
  static SWkeWebkit* Banner(SDlgMain* w) { return w->m_pBottom ? w->m_pBottom->m_pAdView : nullptr; }
  FakeView* BannerView(SDlgMain* w) {
    SWkeWebkit* b = Banner(w);
    // Null when there is no banner view or the view is not a FakeView, for example under the
    // headless engine.
    return b ? dynamic_cast<FakeView*>(b->GetWebView()) : nullptr;
  }

  CServicesConfig services;
  FakeManager manager;
  std::vector<FakeView*> views;
};

TEST_F(BottomBarTest, BannerAddressNeedsTheSwitchAndAWebHost) {
  const struct {
    bool enabled;
    const wchar_t* base;
    std::wstring url;
  } cases[] = {
      {false, L"", L""},
      {true, L"", L""},
      {false, L"https://ad.test", L""},
      {true, L"https://ad.test", kBannerUrl},
      {true, L"https://ad.test/", kBannerUrl},
  };
  // An address is built only when the switch is on and the base is not empty; a trailing slash on
  // the base gives the same address.
  for (const auto& c : cases) {
    services.adEnabled = c.enabled;
    services.adBase = c.base;
    EXPECT_EQ(SPartBottom::BuildClientAdUrl(), c.url) << c.enabled << " " << win32::WideToUtf8Str(c.base);
  }
}

TEST_F(BottomBarTest, WithoutABannerHostNothingLoadsAndTheBannerStaysHidden) {
  UseFakeEngine();
  SDlgMain* w = Open();
  SWkeWebkit* banner = Banner(w);
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->IsVisible());
  // Not even a view is made: the engine would start its processes for a page never shown.
  EXPECT_TRUE(views.empty());
  // The banner window exists but holds no view.
  EXPECT_EQ(banner->GetWebView(), nullptr);
  // The rest of the bar is there as always.
  EXPECT_EQ(win32::WideToUtf8Str(w->GetRoot()->FindChildByName(L"version")->GetWindowText().c_str()),
            "版本号：v3.5.5");
}

TEST_F(BottomBarTest, BannerShowsALoadedPageAndHidesAFailedOne) {
  ConfigureBanner();
  UseFakeEngine();
  SDlgMain* w = Open();
  FakeView* view = BannerView(w);
  ASSERT_NE(view, nullptr);
  // Exactly one load is started at open, with the built address.
  ASSERT_EQ(view->loads.size(), 1u);
  EXPECT_EQ(view->loads[0], kBannerUrl);
  SWkeWebkit* banner = Banner(w);
  EXPECT_FALSE(banner->IsVisible());  // until the page has loaded
  view->Finish(true);
  EXPECT_TRUE(PumpUntil([&] { return banner->IsVisible(); }));
  // A later failed load hides a banner that was shown, while the web button stays in view.
  view->Finish(false);
  EXPECT_TRUE(PumpUntil([&] { return !banner->IsVisible(); }));
  EXPECT_NE(w->GetRoot()->FindChildByName(L"btn_web"), nullptr);
  EXPECT_TRUE(w->GetRoot()->FindChildByName(L"btn_web")->IsVisible());
}

TEST_F(BottomBarTest, HeadlessBannerLoadFailsAndTheBannerStaysHidden) {
  ConfigureBanner();
  // No fake engine here, so the headless engine's own load runs and fails.
  SDlgMain* w = Open();
  SWkeWebkit* banner = Banner(w);
  ASSERT_NE(banner, nullptr);
  std::vector<int> codes;
  banner->SubscribeEvent(EVT_WKE_NOTIFY, [&](EventArgs* e) {
    codes.push_back(static_cast<EventWkeNotify*>(e)->nCode);
    return false;
  });
  // A reload reports its outcome like the first load did.
  banner->SetAttribute(L"url", SStringW(kBannerUrl));
  // Waits for the failure to arrive as a notify event, then checks that LoadFailed is among the
  // codes.
  EXPECT_TRUE(PumpUntil([&] { return !codes.empty(); }));
  EXPECT_NE(std::find(codes.begin(), codes.end(), int(EventWkeNotify::LoadFailed)), codes.end());
  Pump();
  EXPECT_FALSE(banner->IsVisible());
  EXPECT_TRUE(w->GetRoot()->FindChildByName(L"version")->IsVisible());
}

TEST_F(BottomBarTest, BridgeStatusRunsInTheBannerAndForeignRequestsDoNot) {
  ConfigureBanner();
  UseFakeEngine();
  SDlgMain* w = Open();
  FakeView* view = BannerView(w);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(manager.callback, nullptr);

  // From the UI thread and from another thread alike.
  manager.callback->OnAdStatus(L"it's <b>");
  // A call from another thread must still reach the view; PumpUntil lets the UI thread run it, and
  // join follows so the worker finishes before the checks.
  std::thread worker([&] { manager.callback->OnAdStatus(L"two"); });
  EXPECT_TRUE(PumpUntil([&] { return view->scripts.size() == 2; }));
  worker.join();
  ASSERT_EQ(view->scripts.size(), 2u);
  // Text with a quote and markup goes through BuildAdStatusScript, while plain text yields the
  // simple call.
  EXPECT_EQ(view->scripts[0], BuildAdStatusScript(L"it's <b>"));
  EXPECT_EQ(view->scripts[1], L"adStatus('two')");

  // A request that the bridge did not send (as one from another process would arrive) is not run.
  const std::u16string text = u"adStatus('forged')";
  AdScriptRequest request;
  request.script = text.c_str();
  // The script text lives in text for the whole synchronous send.
  COPYDATASTRUCT data{0, sizeof(request), &request};
  ::SendMessageW(w->m_hWnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  Pump();
  // The forged request adds no script, so the count stays at two.
  EXPECT_EQ(view->scripts.size(), 2u);
}

TEST_F(BottomBarTest, BannerClicksReachTheManagerWithTheUser) {
  ConfigureBanner();
  UseFakeEngine();
  SetWebUserId(L"u7");
  SDlgMain* w = Open();
  FakeView* view = BannerView(w);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(lpweb::CallGlobalFunction(view, "adClick", {L"a", L"b", L"c"}));
  // An empty first argument still sets the user but sends no click to the manager.
  ASSERT_TRUE(lpweb::CallGlobalFunction(view, "adClick", {L"", L"b", L"c"}));
  EXPECT_EQ(manager.users, (std::vector<std::wstring>{L"u7", L"u7"}));
  ASSERT_EQ(manager.clicks.size(), 1u);
  EXPECT_EQ(manager.clicks[0], (std::vector<std::wstring>{L"a", L"b", L"c"}));
  // Once the bar is gone its page function reaches nothing.
  w->UnregisterPart(w->m_pPartBottom);
  w->m_pBottom.reset();
  lpweb::CallGlobalFunction(view, "adClick", {L"late", L"b", L"c"});
  EXPECT_EQ(manager.clicks.size(), 1u);
  // Clears the user so later tests start without one.
  SetWebUserId(L"");
}

}  // namespace

namespace {

// The upgrade button follows the version the update checks read: shown after the start-up
// check announced a newer one, hidden again when a manual check reads an older one.
TEST_F(BottomBarTest, UpgradeButtonFollowsTheAnnouncedVersion) {
  std::wstring announced = L"356";
  // Replaces the real check with one that reads announced through the fake fetch, so the test sets
  // which version the check sees.
  SPartCaption::s_updateCheck = [&announced](HWND owner, bool manual) {
    UpdateCheckHooks hooks;
    hooks.fetchInfo = [&announced](UpdateInfo& info) {
      info.latestVersion = announced;
      return true;
    };
    hooks.programVersion = L"3.5.5";
    // The same answer is given to every prompt the check shows.
    hooks.ask = [](HWND, const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) { return 2; };
    return CheckForUpdate(owner, L"", manual, hooks);
  };
  SDlgMain* w = Open();
  // Waits for the start-up check to finish before the button is read.
  PumpUntil([&] { return w->m_pending.IsReady(); });
  ASSERT_NE(w->m_pBottom->m_pBtnUpdate, nullptr);
  EXPECT_EQ(GetLatestVersionText(), L"356");
  // 356 counts as newer than program 3.5.5, so the button shows.
  EXPECT_TRUE(w->m_pBottom->m_pBtnUpdate->IsVisible());
  // The command sent next runs the check again, and this time it reads the lower version.
  announced = L"355";
  ::SendMessageW(w->m_hWnd, WM_COMMAND, MAKEWPARAM(4, 0), 0);
  Pump();
  EXPECT_FALSE(w->m_pBottom->m_pBtnUpdate->IsVisible());
  // Restores a hook that runs no check, since the lambda above refers to a local that is about to
  // go out of scope.
  SPartCaption::s_updateCheck = [](HWND, bool) { return false; };
}

}  // namespace
