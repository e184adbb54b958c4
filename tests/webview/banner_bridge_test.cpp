// The banner's side of the advertisement bridge: status texts reach the banner page as a
// script through the host window, and the page's "adClick" answers only the banner's page.
#include <gtest/gtest.h>

#include "shell/webdlg/banner_bridge.h"
#include "shell/webdlg/web_pages.h"
#include "webview_test_util.h"
#include "win32/headless.h"

using namespace SOUI;
using namespace webview_test;

namespace {

// A host window that is also the advert UI sink: it counts banner scripts it accepts in ran and
// UpdateAdUser callbacks in userUpdates, so the test can tell which path each call took.
class BarHost : public SHostWnd, public IBLLAdvertiseUI {
 public:
  BarHost() : SHostWnd(L"LAYOUT:T_BANNER") {}
  BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& res, DWORD id) override {
    if (msg == WM_COPYDATA) {
      // Every WM_COPYDATA stops here and never reaches the base handler; ran grows only when
      // RunBannerScriptRequest accepts the record, so ran being 1 after OnAdStatus shows the
      // status went through this window.
      ran += RunBannerScriptRequest(Banner(), reinterpret_cast<const COPYDATASTRUCT*>(lp)) ? 1 : 0;
      res = 0;
      return TRUE;
    }
    return SHostWnd::ProcessWindowMessage(h, msg, wp, lp, res, id);
  }
  void UpdateAdUser(CBLLAdvertiseUI*) override { ++userUpdates; }
  // The banner view is looked up by its layout name on each call, so it is only valid while the
  // window exists.
  SWkeWebkit* Banner() { return GetRoot()->FindChildByName2<SWkeWebkit>(L"ui_ad"); }
  int ran = 0;
  int userUpdates = 0;
};

class BannerBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::SelectBackend(win32::BackendKind::Headless);
    if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
    App();
    Res().Add(L"LAYOUT", L"T_BANNER",
              R"(<SOUI width="400" height="60"><root><wkeWebkit name="ui_ad" pos="0,0,-0,-0" url="https://ad.test/banner"/></root></SOUI>)");
    // The fake engine must be in place before the window is created, so that the banner's view is
    // a FakeView that LastView can return.
    UseFakeEngine();
    // The layout's banner address lies under this base, which lets the banner's page answer the
    // adClick binding.
    services_.adBase = L"https://ad.test/";
    SetWebServicesForTesting(&services_);
  }
  void TearDown() override {
    // The services and engine are process-wide settings, so they are restored for the next test.
    SetWebServicesForTesting(nullptr);
    UseRealEngine();
  }
  CServicesConfig services_;
};

TEST_F(BannerBridgeTest, StatusTextsRunInTheBannerAndClicksComeBackFromItsPageOnly) {
  BarHost bar;
  bar.Create(nullptr, WS_POPUP, 0, 0, 0, 400, 60);
  FakeView* view = LastView();
  ASSERT_NE(view, nullptr);
  // The bridge gets the banner, the host's window handle and the host as the UI sink that receives
  // UpdateAdUser.
  CBLLAdvertiseUI bridge(bar.Banner(), bar.m_hWnd, &bar, nullptr);
  ASSERT_TRUE(bridge.BindScripts(MakeBannerScriptBinder(bar.Banner())));

  // The text holds a quote and a closing script tag; the view must receive exactly what
  // BuildAdStatusScript makes of it, so any escaping there is what actually runs.
  bridge.OnAdStatus(L"it's </script>");
  EXPECT_EQ(bar.ran, 1);
  ASSERT_EQ(view->scripts.size(), 1u);
  EXPECT_EQ(view->scripts[0], BuildAdStatusScript(L"it's </script>"));

  // Another record on the same channel is not a script request.
  AdScriptRequest other;
  // A record with some other code on the same channel is refused.
  other.code = 20003;
  COPYDATASTRUCT data{0, sizeof(other), &other};
  EXPECT_FALSE(RunBannerScriptRequest(bar.Banner(), &data));
  // Four bytes are too short for an AdScriptRequest, so the record is refused.
  data.cbData = 4;
  EXPECT_FALSE(RunBannerScriptRequest(bar.Banner(), &data));

  // The banner's own view, still on its page, reaches UpdateAdUser even with empty arguments.
  EXPECT_TRUE(lpweb::CallGlobalFunction(view, "adClick", {L"", L"", L""}));
  EXPECT_EQ(bar.userUpdates, 1);
  view->pageUrl = L"https://elsewhere.test/";
  lpweb::CallGlobalFunction(view, "adClick", {L"a", L"b", L"c"});
  FakeView stranger;
  stranger.pageUrl = L"https://ad.test/banner";
  lpweb::CallGlobalFunction(&stranger, "adClick", {L"a", L"b", L"c"});
  // Neither the banner view after it left the ad page nor a stranger view on the right address
  // counts, so userUpdates stays at 1.
  EXPECT_EQ(bar.userUpdates, 1);
  bar.DestroyWindow();
}

}  // namespace
