// The window base and part controls: routing order, results, timers, the dispatcher's message,
// "src" loading and the tooltip manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ui_event_dispatcher.h"
#include "uikit/dlg_base_wnd.h"
#include "uikit/tooltip.h"
#include "uikit_test_util.h"

using namespace SOUI;
using uikit_test::UiTest;

namespace {

// Logs each routed call as "tag:event" into one shared log, so the order across parts shows. A
// claiming recorder marks only custom messages handled; its 77 result never reaches the sender in
// these tests.
class Recorder : public ISCtrlPartHandler {
 public:
  Recorder(SHostWnd* host, SCtrlPart* part, std::string tag, std::vector<std::string>* log, bool claim = false)
      : ISCtrlPartHandler(host, part), tag_(std::move(tag)), log_(log), claim_(claim) {}
  void OnInitDialog() override { log_->push_back(tag_ + ":init"); }
  void OnCommand(UINT code, int id, HWND) override {
    log_->push_back(tag_ + ":cmd" + std::to_string(id) + "/" + std::to_string(code));
  }
  LRESULT OnCustomMessage(UINT msg, WPARAM, LPARAM) override {
    log_->push_back(tag_ + ":" + std::to_string(msg));
    if (claim_) SetMsgHandled(TRUE);
    return 77;
  }
  void OnCopyData(WPARAM, LPARAM) override { log_->push_back(tag_ + ":copy"); }
  void OnTimer(UINT_PTR id) override {
    log_->push_back(tag_ + ":timer" + std::to_string(id));
    // Forwarded to the base after logging, so a part's own timer handling still runs.
    ISCtrlPartHandler::OnTimer(id);
  }

 private:
  std::string tag_;
  std::vector<std::string>* log_;
  bool claim_;
};

class WindowBase : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (IsSkipped()) return;
    // Both classes are registered on the shared application before any layout in these tests uses
    // them.
    uikit_test::App().RegisterWindowClass<SCaptionEx>(true);
    uikit_test::App().RegisterWindowClass<SCtrlPart>(true);
  }
};

// A main-window-like host with three parts: caption bar, bottom bar, a page.
struct ThreeParts {
  SDlgBaseWnd wnd{L"LAYOUT:XML_MODALDLG"};
  std::vector<std::string> log;
  std::vector<std::unique_ptr<Recorder>> handlers;
  std::vector<SCtrlPart*> parts;
  // Parts are registered in the order caption, bottom, page, which is also the routing order; with
  // lastClaims only the part at index 1, bottom, claims.
  explicit ThreeParts(bool lastClaims = false) {
    wnd.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 400, 300);
    const char* tags[] = {"caption", "bottom", "page"};
    for (int i = 0; i < 3; ++i) {
      auto* part = new SCtrlPart();
      wnd.GetRoot()->InsertChild(part);
      handlers.push_back(std::make_unique<Recorder>(&wnd, part, tags[i], &log, lastClaims && i == 1));
      wnd.RegisterPart(part, handlers.back().get());
      parts.push_back(part);
    }
  }
};

TEST_F(WindowBase, RoutedMessagesReachEveryPartInOrderAndReturnZero) {
  ThreeParts t;
  // Each part receives init as it is registered, in registration order.
  EXPECT_EQ(t.log, (std::vector<std::string>{"caption:init", "bottom:init", "page:init"}));
  t.log.clear();
  // Every part sees the custom message, yet the window returns 0, not the handlers' 77.
  EXPECT_EQ(SendMessageW(t.wnd.m_hWnd, 1133, 0, 0), 0);
  EXPECT_EQ(t.log, (std::vector<std::string>{"caption:1133", "bottom:1133", "page:1133"}));
  t.log.clear();
  SendMessageW(t.wnd.m_hWnd, WM_COMMAND, MAKEWPARAM(14, 0), 0);
  SendMessageW(t.wnd.m_hWnd, WM_TIMER, 38, 0);
  COPYDATASTRUCT cds{};
  SendMessageW(t.wnd.m_hWnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  EXPECT_EQ(t.log, (std::vector<std::string>{"caption:cmd14/0", "bottom:cmd14/0", "page:cmd14/0", "caption:timer38",
                                              "bottom:timer38", "page:timer38", "caption:copy", "bottom:copy",
                                              "page:copy"}));
  // The dispatcher's message never reaches a part, known event or not.
  t.log.clear();
  // wParam 5 is the event code; the dispatcher's message returns 0 and no part logs it.
  EXPECT_EQ(SendMessageW(t.wnd.m_hWnd, WM_MARSHAL_EVENT, 5, 0), 0);
  EXPECT_TRUE(t.log.empty());
  // Unregistering drops the part from the routing.
  t.wnd.UnregisterPart(t.parts[1]);
  SendMessageW(t.wnd.m_hWnd, 1500, 0, 0);
  EXPECT_EQ(t.log, (std::vector<std::string>{"caption:1500", "page:1500"}));
  t.wnd.DestroyWindow();
}

// Bottom claims 2053, so page never sees it, and the sender still gets 0.
TEST_F(WindowBase, AClaimingPartStopsTheRoutingAndTheWindowStillReturnsZero) {
  ThreeParts t(true);
  t.log.clear();
  EXPECT_EQ(SendMessageW(t.wnd.m_hWnd, 2053, 0, 0), 0);
  EXPECT_EQ(t.log, (std::vector<std::string>{"caption:2053", "bottom:2053"}));
  t.wnd.DestroyWindow();
}

// The attribute name and value match without regard to case, and the value is stored as given.
// Loading again replaces the children instead of adding to them, and a value without a colon loads
// as LAYOUT.
TEST_F(WindowBase, SrcReplacesTheIncludedContentAndDefaultsToLayout) {
  auto* part = new SCtrlPart();
  SHostWnd host;
  host.Create(nullptr, WS_POPUP, 0, 0, 0, 400, 300);
  host.GetRoot()->InsertChild(part);
  part->SetAttribute(L"src", L"layout:part_main_caption_own");
  EXPECT_EQ(part->GetChildrenCount() > 0, true);
  const int first = part->GetChildrenCount();
  part->SetAttribute(L"SRC", L"LAYOUT:PART_MAIN_CAPTION_OWN");
  EXPECT_EQ(part->GetChildrenCount(), first);
  EXPECT_EQ(part->m_strSrc, SStringW(L"LAYOUT:PART_MAIN_CAPTION_OWN"));
  // No colon: the type is LAYOUT.
  part->SetAttribute(L"src", L"part_main_caption_own");
  EXPECT_EQ(part->GetChildrenCount(), first);
  // A name that is no resource leaves the part empty.
  part->SetAttribute(L"src", L"layout:no_such_layout");
  // After an unknown name the count is one below the loaded one; the part still matches both class
  // names.
  EXPECT_EQ(part->GetChildrenCount(), first - 1);
  EXPECT_TRUE(part->IsClass(L"captionex"));
  EXPECT_TRUE(part->IsClass(L"caption"));
  host.DestroyWindow();
}

// The window's tooltip is its manager; the common tip window itself has neither, and the manager
// is gone once the window is destroyed.
TEST_F(WindowBase, WindowsGetTheProgramTooltipManagerAndTooltipWindowsNone) {
  SDlgBaseWnd wnd(L"LAYOUT:XML_MODALDLG");
  wnd.Create(nullptr, WS_POPUP, 0, 0, 0, 400, 300);
  ASSERT_NE(wnd.GetMgrTooltip(), nullptr);
  EXPECT_EQ(wnd.GetToolTip(), wnd.GetMgrTooltip());
  STooltipCmn* common = wnd.GetMgrTooltip()->CommonTip();
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->GetMgrTooltip(), nullptr);
  EXPECT_EQ(common->GetToolTip(), nullptr);
  wchar_t title[64] = {};
  GetWindowTextW(common->m_hWnd, title, 64);
  EXPECT_EQ(std::wstring(title), L"template_stooltipcmn");
  wnd.DestroyWindow();
  EXPECT_EQ(wnd.GetMgrTooltip(), nullptr);
}

// Skipped when the layout sets no minimum size. The window is shrunk to half its minimum; the
// lParam size, width minimum + 100 and height minimum - 10, lets the width grow back to the
// minimum but caps the height at the screen's minimum - 10.
TEST_F(WindowBase, DisplayChangeGrowsBackToTheMinimumWithinTheScreen) {
  SOUI::SHostAttr attr;
  SDlgBaseWnd wnd(L"LAYOUT:XML_MAINWND");
  wnd.Create(nullptr, WS_POPUP, 0, 0, 0, 0, 0);
  const CSize minSize = wnd.GetMinSize();
  if (minSize.cx == 0 || minSize.cy == 0) GTEST_SKIP() << "the main window layout has no minimum size";
  SetWindowPos(wnd.m_hWnd, nullptr, 0, 0, minSize.cx / 2, minSize.cy / 2, SWP_NOZORDER | SWP_NOMOVE);
  SendMessageW(wnd.m_hWnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(minSize.cx + 100, minSize.cy - 10));
  const CRect rc = wnd.GetWindowRect();
  EXPECT_EQ(rc.Width(), minSize.cx);
  EXPECT_EQ(rc.Height(), minSize.cy - 10);
  wnd.DestroyWindow();
}

}  // namespace
