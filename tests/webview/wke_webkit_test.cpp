// The web view control on the headless window layer with a scripted engine: loading by
// attribute, outcomes to the host and the event set, and the 31 s time-out counted in frames.
#include <gtest/gtest.h>

#include "uikit/webview/wke_webkit.h"
#include "webview_test_util.h"
#include "win32/headless.h"

using namespace SOUI;
using namespace webview_test;

namespace {

// Collects what the control sends its host: it counts WM_TIMER messages and records each
// UM_WKE_LOAD_RESULT, with the outcome code from wParam and the sending control from lParam. It
// returns TRUE for these results, so the base class never sees them.
class Host : public SHostWnd {
 public:
  explicit Host(const SStringW& layout) : SHostWnd(layout) {}
  BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& res, DWORD id) override {
    if (msg == WM_TIMER) ++timers;
    if (msg == UM_WKE_LOAD_RESULT) {
      outcomes.push_back(static_cast<int>(static_cast<INT_PTR>(wp)));
      senders.push_back(lp);
      return TRUE;
    }
    return SHostWnd::ProcessWindowMessage(h, msg, wp, lp, res, id);
  }
  std::vector<int> outcomes;
  std::vector<LPARAM> senders;
  int timers = 0;
};

class WkeWebkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::SelectBackend(win32::BackendKind::Headless);
    // The headless backend may not be selectable while another backend is active, and these tests
    // depend on it.
    if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
    App();
    UseFakeEngine();
  }
  // The window is destroyed before the host object is released. Pumping then lets the deferred
  // destruction run. The real engine is restored last, so later tests do not get fake views.
  void TearDown() override {
    if (host_ && host_->IsWindow()) host_->DestroyWindow();
    host_.reset();
    Pump();
    UseRealEngine();
  }

  SWkeWebkit* Make(const std::string& attrs) {
    // The counter gives every layout its own resource name (T_WKE_1, T_WKE_2, ...), so Res().Add
    // never reuses a name.
    static int n = 0;
    const std::wstring name = L"T_WKE_" + std::to_wstring(++n);
    const std::string xml = "<SOUI width=\"300\" height=\"200\"><root><wkeWebkit name=\"wke\" pos=\"0,0,-0,-0\" " +
                            attrs + "/></root></SOUI>";
    Res().Add(L"LAYOUT", name.c_str(), xml);
    host_ = std::make_unique<Host>(SStringW(L"LAYOUT:" + name));
    host_->Create(nullptr, WS_POPUP, 0, 0, 0, 300, 200);
    SWkeWebkit* wke = host_->GetRoot()->FindChildByName2<SWkeWebkit>(L"wke");
    // Each EVT_WKE_NOTIFY code the control fires is recorded in notes_, in the order it is fired.
    if (wke) wke->GetEventSet()->SubscribeEvent(EVT_WKE_NOTIFY, [this](EventArgs* e) {
      notes_.push_back(static_cast<EventWkeNotify*>(e)->nCode);
      return false;
    });
    return wke;
  }

  std::unique_ptr<Host> host_;
  std::vector<int> notes_;
};

TEST_F(WkeWebkitTest, SameUrlReloadsUnlessChangeLoadIsOn) {
  struct Case { const char* attrs; size_t loadsAfterSameUrl; };
  // The first case has url_changeLoad on, so setting the same URL again adds no load and the count
  // stays at 1. The second case reloads, giving 2. A different URL loads in both cases.
  for (const Case& c : {Case{"url=\"https://a.test/p\" url_changeLoad=\"1\"", 1}, Case{"url=\"https://a.test/p\"", 2}}) {
    SCOPED_TRACE(c.attrs);
    SWkeWebkit* wke = Make(c.attrs);
    ASSERT_NE(wke, nullptr);
    FakeView* view = LastView();
    ASSERT_EQ(view->loads.size(), 1u);  // loaded when the view was made
    wke->SetAttribute(L"url", L"https://a.test/p");
    EXPECT_EQ(view->loads.size(), c.loadsAfterSameUrl);
    wke->SetAttribute(L"url", L"https://a.test/q");
    EXPECT_EQ(view->loads.back(), L"https://a.test/q");
    EXPECT_TRUE(wke->IsFocusable());
    EXPECT_NE(view->cookiePath.find(L"/Lumapack/cookie.dat"), std::wstring::npos);
    host_->DestroyWindow();
  }
}

TEST_F(WkeWebkitTest, OutcomesArePostedToTheHostAndFired) {
  SWkeWebkit* wke = Make("url=\"https://a.test/p\"");
  ASSERT_NE(wke, nullptr);
  FakeView* view = LastView();
  EXPECT_TRUE(wke->IsCounterRunning());

  // Finish(false) stops the counter, but it posts no outcome and fires no event.
  view->Finish(false);  // a finish without success says nothing
  Pump();
  EXPECT_TRUE(host_->outcomes.empty());
  EXPECT_TRUE(notes_.empty());
  EXPECT_FALSE(wke->IsCounterRunning());

  view->loads.clear();
  wke->LoadUrl();
  view->Fail();
  Pump();
  ASSERT_EQ(host_->outcomes, std::vector<int>{kWkeLoadFailed});
  EXPECT_EQ(host_->senders[0], reinterpret_cast<LPARAM>(wke));
  EXPECT_EQ(notes_, std::vector<int>{EventWkeNotify::LoadFailed});

  notes_.clear();
  wke->LoadUrl();
  view->Finish(true);
  Pump();
  EXPECT_EQ(host_->outcomes.back(), kWkeLoaded);
  EXPECT_EQ(notes_, std::vector<int>{EventWkeNotify::LoadSucceeded});

  notes_.clear();
  view->cb.urlBegin(L"x");
  view->cb.urlEnd(L"x");
  view->cb.paintUpdated();
  view->cb.urlChanged(L"x");
  view->cb.createView();
  // The callbacks urlBegin, urlEnd, paintUpdated, urlChanged and createView are fired in that
  // order. The test pins their notify codes as 3, 4, 5, 6 and 0.
  EXPECT_EQ(notes_, (std::vector<int>{3, 4, 5, 6, 0}));
}

TEST_F(WkeWebkitTest, ALoadWithNoOutcomeTimesOutAfter3100FramesAndItsLateOutcomeIsIgnoredOnce) {
  SWkeWebkit* wke = Make("url=\"https://slow.test/\"");
  ASSERT_NE(wke, nullptr);
  FakeView* view = LastView();
  // This stops 100 ms short of the limit. The next 200 ms carries the clock 100 ms past it.
  Advance(kWkeLoadTimeoutMs - 100);
  EXPECT_TRUE(host_->outcomes.empty());
  EXPECT_EQ(view->stops, 0);
  Advance(200);
  ASSERT_EQ(host_->outcomes, std::vector<int>{kWkeLoadTimedOut});
  EXPECT_EQ(notes_, std::vector<int>{EventWkeNotify::LoadTimedOut});
  EXPECT_EQ(view->stops, 1);
  EXPECT_FALSE(wke->IsCounterRunning());

  // The load stopped by the time-out still reports an outcome. The control drops the first one,
  // and only the second Fail reaches the host.
  view->Fail();  // the stopped load's outcome: failure and finish, the first one ignored
  Pump();
  EXPECT_EQ(host_->outcomes.size(), 1u);
  view->Fail();
  Pump();
  EXPECT_EQ(host_->outcomes.back(), kWkeLoadFailed);
}

// The host's frames run only while a load is counted: an idle view keeps no timer going.
TEST_F(WkeWebkitTest, OnlyACountedLoadKeepsTheHostsFramesRunning) {
  // A FILE: URL starts no counter, so no frames run and no WM_TIMER arrives.
  ASSERT_NE(Make("url=\"FILE:///tmp/page.html\""), nullptr);
  Advance(1000);
  EXPECT_EQ(host_->timers, 0);
  SWkeWebkit* wke = Make("url=\"https://a.test/\"");
  ASSERT_NE(wke, nullptr);
  FakeView* view = LastView();
  Advance(200);
  // Over 200 ms in 10 ms steps, a counted load must drive more than 5 host frames.
  EXPECT_GT(host_->timers, 5);
  view->Finish(true);
  Pump();
  EXPECT_FALSE(wke->IsCounterRunning());
  const int counted = host_->timers;
  Advance(1000);
  EXPECT_EQ(host_->timers, counted);
}

TEST_F(WkeWebkitTest, LocalPagesNeverTimeOut) {
  SWkeWebkit* wke = Make("url=\"FILE:///tmp/page.html\"");
  ASSERT_NE(wke, nullptr);
  EXPECT_FALSE(wke->IsCounterRunning());
  Advance(kWkeLoadTimeoutMs + 1000);
  EXPECT_TRUE(host_->outcomes.empty());
}

TEST_F(WkeWebkitTest, TheNativeViewFollowsTheControlAndItsViewIsForgottenWithIt) {
  SWkeWebkit* wke = Make("url=\"https://a.test/\" caption_height=\"30\"");
  ASSERT_NE(wke, nullptr);
  FakeView* view = LastView();
  // The 20 ms advance lets layout place the native view. Its width of 300 comes from the layout's
  // width, and its strip height comes from caption_height.
  Advance(20);
  EXPECT_TRUE(view->shown);
  EXPECT_EQ(view->placed.right - view->placed.left, 300);
  EXPECT_EQ(view->strip, 30);
  wke->SetVisible(false, true);
  Advance(20);
  EXPECT_FALSE(view->shown);

  lpweb::WebView* handle = wke->GetWebView();
  EXPECT_EQ(SWkeWebkit::FromWebView(handle), wke);
  host_->DestroyWindow();
  // The control tree is freed only when the host object is destroyed. After that, FromWebView must
  // no longer map the handle to the control.
  host_.reset();  // the tree goes with the host object
  Pump();
  EXPECT_EQ(SWkeWebkit::FromWebView(handle), nullptr);
  EXPECT_EQ(LastView(), nullptr);  // the view went with the control
}

TEST_F(WkeWebkitTest, WithoutAnEngineEveryLoadFails) {
  // In headless mode the real engine gives no view, so the first load posts kWkeLoadFailed as soon
  // as the loop runs.
  UseRealEngine();  // headless: no engine
  SWkeWebkit* wke = Make("url=\"https://a.test/\"");
  ASSERT_NE(wke, nullptr);
  Pump();
  EXPECT_EQ(host_->outcomes, std::vector<int>{kWkeLoadFailed});
}

}  // namespace
