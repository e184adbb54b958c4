// Toasts (life, fading, replacing rows, centring), the tooltips (delay, auto-hide, placement,
// monitor edges, clicks) and the busy overlay.
#include <gtest/gtest.h>

#include "soui/render.h"
#include "uikit/busy_overlay.h"
#include "uikit/modal_stack.h"
#include "uikit/toast.h"
#include "uikit/tooltip.h"
#include "uikit_test_util.h"
#include "win32/text.h"

using namespace SOUI;
using uikit_test::Advance;
using uikit_test::Pump;
using uikit_test::UiTest;

namespace {

// Adds nothing to UiTest: each toast test gets the headless backend, one monitor and an empty
// owner stack.
class Toasts : public UiTest {};

TEST_F(Toasts, OpaqueForEightyTicksFadingForTwentyHiddenAfterAHundred) {
  SDlgToastOwn toast;
  ASSERT_TRUE(toast.CreateHidden());
  EXPECT_FALSE(IsWindowVisible(toast.m_hWnd));
  toast.ShowToast(L"配置成功", L"");
  EXPECT_TRUE(IsWindowVisible(toast.m_hWnd));
  EXPECT_EQ(toast.m_fLife, 1000.0f);
  // 800 ms is eighty 10 ms steps of Advance; the toast is still at full alpha here.
  Advance(800);
  EXPECT_EQ(toast.CurrentAlpha(), 255);
  EXPECT_TRUE(IsWindowVisible(toast.m_hWnd));
  Advance(10);
  EXPECT_LT(toast.CurrentAlpha(), 255);
  // Clock now at 800 + 10 + 180 = 990 ms: 10 of the 200 fading milliseconds remain, and integer
  // maths gives 255 * 10 / 200 = 12.
  Advance(180);
  // At 10 ms left: 10 / 200 of full opacity.
  EXPECT_EQ(toast.CurrentAlpha(), static_cast<BYTE>(255 * 10 / 200));
  EXPECT_TRUE(IsWindowVisible(toast.m_hWnd));
  // The painted pixels carry the fading alpha: the corner skin's centre is far from opaque.
  const CRect rc = toast.GetClientRect();
  // Checked against 40 rather than an exact value, since the skin's own alpha is multiplied with
  // the fade.
  EXPECT_LT(GetAValue(uikit_test::Pixel(toast.m_hWnd, rc.Width() / 2, rc.Height() / 2)), 40);
  // ...and only they: the window itself stays opaque, so the fade is not applied twice.
  EXPECT_EQ(win32::headless::WindowOpacity(toast.m_hWnd), 1.0);
  // At 1000 ms the window hides, and m_fLife still reads 1000 afterwards.
  Advance(10);
  EXPECT_FALSE(IsWindowVisible(toast.m_hWnd));
  EXPECT_EQ(toast.m_fLife, 1000.0f);
  toast.DestroyWindow();
}

// The second toast comes 500 ms into the first: it is still visible 900 ms later and hidden after
// 1000 ms, so its life counts from the second call.
TEST_F(Toasts, ASecondToastReplacesTheRowsAndRestartsTheSecond) {
  SDlgToastOwn toast;
  ASSERT_TRUE(toast.CreateHidden());
  toast.ShowToast(L"第一条", L"");
  Advance(500);
  toast.ShowToast(L"第二条", L"");
  ASSERT_EQ(toast.m_vecRows.size(), 1u);
  EXPECT_EQ(toast.m_vecRows[0]->GetWindowText(), SStringW(L"第二条"));
  // Counting the layout box's children as well shows the old row left the window, not only
  // m_vecRows.
  SWindow* box = toast.GetRoot()->FindChildByName(L"toast_wnd_tip");
  EXPECT_EQ(box->GetChildrenCount(), 1);
  Advance(900);
  EXPECT_TRUE(IsWindowVisible(toast.m_hWnd));
  Advance(100);
  EXPECT_FALSE(IsWindowVisible(toast.m_hWnd));
  // An empty text leaves no row.
  toast.ShowToast(L"", L"");
  EXPECT_EQ(box->GetChildrenCount(), 0);
  toast.DestroyWindow();
}

// Main window at 100,100 with size 800 x 500 has its centre at 500,350; AddTopWindow makes it the
// window the toast centres on.
TEST_F(Toasts, CentredOnTheOwnerOrOnTheDesktopWhenTheMainWindowIsMinimised) {
  SHostWnd main(L"LAYOUT:XML_MODALDLG");
  main.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 800, 500);
  CModalDlgStack::AddTopWindow(main.m_hWnd);
  SDlgToastOwn toast;
  ASSERT_TRUE(toast.CreateHidden());
  toast.ShowToast(L"配置成功", L"");
  CPoint c = toast.GetWindowRect().CenterPoint();
  EXPECT_NEAR(c.x, 500, 1);
  EXPECT_NEAR(c.y, 350, 1);
  // Minimising and pumping first, so the next toast sees the minimised state and centres on the
  // monitor's work area.
  win32::headless::Minimize(main.m_hWnd);
  Pump();
  toast.ShowToast(L"配置成功", L"");
  c = toast.GetWindowRect().CenterPoint();
  win32::headless::Monitor m;
  EXPECT_NEAR(c.x, (m.work.left + m.work.right) / 2, 1);
  EXPECT_NEAR(c.y, (m.work.top + m.work.bottom) / 2, 1);
  toast.DestroyWindow();
  main.DestroyWindow();
}

// The host sits at 100,100 on screen; its control covers client x 100 to 220 and y 100 to 140, as
// the page tip test's centre 100 + 160 and top 100 + 100 confirm.
class Tooltips : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (IsSkipped()) return;
    host.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 600, 400);
    ctrl = new SWindow();
    host.GetRoot()->InsertChild(ctrl);
    ctrl->SetAttribute(L"pos", L"100,100,@120,@40");
    ctrl->SetToolTipText(L"关闭");
    host.UpdateLayoutIfNeeded();
  }
  void TearDown() override {
    host.DestroyWindow();
    UiTest::TearDown();
  }
  // Pumping after each move lets the hover processing run before the test takes its next step.
  void MoveTo(int x, int y) {
    win32::headless::MouseMove(host.m_hWnd, x, y);
    Pump();
  }
  SDlgBaseWnd host{L"LAYOUT:XML_MODALDLG"};
  SWindow* ctrl = nullptr;
};

TEST_F(Tooltips, CommonTipAppearsAfterItsDelayBelowTheCursorAndHidesAfterFiveSeconds) {
  STooltipCmn* tip = host.GetMgrTooltip()->CommonTip();
  ASSERT_NE(tip, nullptr);
  // The first move enters the control and the second moves within it; the tip is hidden at 290 ms
  // and shown by 310 ms.
  MoveTo(130, 110);
  MoveTo(140, 120);
  Advance(290);
  EXPECT_FALSE(IsWindowVisible(tip->m_hWnd));
  Advance(20);
  ASSERT_TRUE(IsWindowVisible(tip->m_hWnd));
  const CRect rc = tip->GetWindowRect();
  // Placed at the cursor's screen point: 100 + 140 across, and 24 px below 100 + 120.
  EXPECT_EQ(rc.left, 100 + 140);
  EXPECT_EQ(rc.top, 100 + 120 + 24);
  EXPECT_EQ(tip->CurrentText(), SStringW(L"关闭"));
  // 300 + 4980 = 5280 ms, about 4990 ms after showing: still visible; 20 ms later, past five
  // seconds, it is hidden.
  Advance(4980, 10);  // shown 10 ms ago
  EXPECT_TRUE(IsWindowVisible(tip->m_hWnd));
  Advance(20);
  EXPECT_FALSE(IsWindowVisible(tip->m_hWnd));
}

// A short tip stands on one line, as wide as its text, at every scale.
TEST_F(Tooltips, ShortTipsStandOnOneLineAtEveryScale) {
  STooltipCmn* tip = host.GetMgrTooltip()->CommonTip();
  ASSERT_NE(tip, nullptr);
  // At each scale the pointer first goes to 10,10 and waits 600 ms so the previous tip closes,
  // then two moves inside the scaled control and 400 ms pass the delay.
  for (int scale : {100, 150, 200}) {
    for (const wchar_t* text : {L"关闭", L"最小化", L"是否关闭客户端?"}) {
      SCOPED_TRACE(scale);
      host.SetScale(scale);
      host.UpdateLayoutIfNeeded();
      ctrl->SetToolTipText(text);
      MoveTo(10, 10);
      Advance(600);
      MoveTo(130 * scale / 100, 110 * scale / 100);
      MoveTo(131 * scale / 100, 111 * scale / 100);
      Advance(400);
      ASSERT_TRUE(IsWindowVisible(tip->m_hWnd)) << win32::WideToUtf8Str(text);
      SWindow* label = tip->GetRoot()->FindChildByName(L"txt_tip");
      ASSERT_NE(label, nullptr);
      // The label's own font gives a one-line size: a width at least that wide and a height below
      // two lines show the text did not wrap.
      const CSize line = MeasureTextSize(label->GetFont(), text);
      const CRect txt = label->GetWindowRect();
      EXPECT_GE(txt.Width(), line.cx) << win32::WideToUtf8Str(text);
      EXPECT_LT(txt.Height(), 2 * line.cy) << win32::WideToUtf8Str(text);
      EXPECT_GE(tip->GetWindowRect().Width(), line.cx);
    }
  }
  host.SetScale(100);
}

// Relayed directly to the tip: a double-click leaves it shown, a right-button press hides it and
// clears its text.
TEST_F(Tooltips, ClicksHideDoubleClicksDoNotAndLeavingTheControlHides) {
  STooltipCmn* tip = host.GetMgrTooltip()->CommonTip();
  MoveTo(130, 110);
  MoveTo(140, 120);
  Advance(310);
  ASSERT_TRUE(IsWindowVisible(tip->m_hWnd));
  MSG dbl{host.m_hWnd, WM_LBUTTONDBLCLK, 0, MAKELPARAM(140, 120), 0, {}};
  tip->RelayEvent(&dbl);
  EXPECT_TRUE(IsWindowVisible(tip->m_hWnd));
  MSG down{host.m_hWnd, WM_RBUTTONDOWN, 0, MAKELPARAM(140, 120), 0, {}};
  tip->RelayEvent(&down);
  EXPECT_FALSE(IsWindowVisible(tip->m_hWnd));
  EXPECT_TRUE(tip->CurrentText().IsEmpty());

  // Shown again, then the pointer leaves the control's rectangle.
  MoveTo(300, 300);
  MoveTo(130, 110);
  MoveTo(140, 120);
  Advance(310);
  ASSERT_TRUE(IsWindowVisible(tip->m_hWnd));
  MoveTo(400, 300);
  // Leaving the control hides the tip at once, without a clock step.
  EXPECT_FALSE(IsWindowVisible(tip->m_hWnd));
}

TEST_F(Tooltips, CommonTipIsShiftedOntoTheMonitorAtTheRightAndBottomOnly) {
  STooltipCmn* tip = host.GetMgrTooltip()->CommonTip();
  win32::headless::Monitor m;
  // The host is placed so that the cursor point 140,120 lands at 10 px from the monitor's right
  // edge and the tip would overflow both the right and the bottom edge.
  SetWindowPos(host.m_hWnd, nullptr, m.rect.right - 150, m.rect.bottom - 130, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
  MoveTo(130, 110);
  MoveTo(140, 120);
  Advance(310);
  ASSERT_TRUE(IsWindowVisible(tip->m_hWnd));
  CRect rc = tip->GetWindowRect();
  EXPECT_EQ(rc.right, m.rect.right);
  EXPECT_EQ(rc.bottom, m.rect.bottom);
  // Near the left and top edges nothing moves it.
  tip->ClearTip();
  // The cursor at 102,102 lands at -18,-8 on screen; the tip keeps left -18 and top -8 + 24 = 16,
  // unclamped.
  SetWindowPos(host.m_hWnd, nullptr, -120, -110, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
  MoveTo(300, 300);
  MoveTo(101, 101);
  MoveTo(102, 102);
  Advance(310);
  rc = tip->GetWindowRect();
  EXPECT_EQ(rc.left, -120 + 102);
  EXPECT_EQ(rc.top, -110 + 102 + 24);
}

// A page tip shows after only 20 ms, turns the two-character escape into a real line break and
// keeps the common tip hidden. It sits centred on the control's middle, 100 + 100 + 60, with its
// bottom 2 px above the control's top at 200.
TEST_F(Tooltips, PageTipIsCentredAboveItsControlWithLineBreaks) {
  STooltip page;
  ASSERT_TRUE(page.CreateTipWindow());
  host.GetMgrTooltip()->SetToolTip(ctrl, &page);
  ctrl->SetToolTipText(L"a\\nb");
  MoveTo(130, 110);
  MoveTo(140, 120);
  Advance(20);
  ASSERT_TRUE(IsWindowVisible(page.m_hWnd));
  EXPECT_EQ(page.CurrentText(), SStringW(L"a\nb"));
  EXPECT_FALSE(IsWindowVisible(host.GetMgrTooltip()->CommonTip()->m_hWnd));
  const CRect rc = page.GetWindowRect();
  EXPECT_NEAR((rc.left + rc.right) / 2, 100 + 160, 1);
  EXPECT_EQ(rc.bottom, 100 + 100 - 2);
  // Two lines are taller than one.
  SWindow* txt = page.GetRoot()->FindChildByName(L"txt_tip");
  ASSERT_NE(txt, nullptr);
  const int twoLines = txt->GetWindowRect().Height();
  ctrl->SetToolTipText(L"ab");
  // Leaving and re-entering shows the new one-line text in the same label window.
  MoveTo(400, 300);
  MoveTo(130, 110);
  MoveTo(140, 120);
  Advance(20);
  EXPECT_LT(txt->GetWindowRect().Height(), twoLines);
  page.DestroyWindow();
}

// Destroying the page tip at the end of the scope removes its entry from m_mapTips, 2 down to 1,
// so the control falls back to the common tip and its usual delay.
TEST_F(Tooltips, APageTipThatGoesAwayLeavesItsControlToTheCommonTip) {
  {
    STooltip page;
    ASSERT_TRUE(page.CreateTipWindow());
    host.GetMgrTooltip()->SetToolTip(ctrl, &page);
    EXPECT_EQ(host.GetMgrTooltip()->m_mapTips.size(), 2u);
  }
  EXPECT_EQ(host.GetMgrTooltip()->m_mapTips.size(), 1u);
  MoveTo(130, 110);
  MoveTo(140, 120);
  Advance(310);
  EXPECT_TRUE(IsWindowVisible(host.GetMgrTooltip()->CommonTip()->m_hWnd));
}

class BusyOverlay : public UiTest {};

// The overlay is created hidden and sized to its owner's window rectangle. A click after showing
// it without activation leaves it visible.
TEST_F(BusyOverlay, CoversItsOwnerAndIgnoresClicks) {
  SHostWnd main(L"LAYOUT:XML_MODALDLG");
  main.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 40, 30, 1000, 600);
  SDlgMoDal overlay;
  ASSERT_TRUE(overlay.CreateOver(main.m_hWnd));
  EXPECT_FALSE(IsWindowVisible(overlay.m_hWnd));
  EXPECT_EQ(overlay.GetWindowRect(), main.GetWindowRect());
  ShowWindow(overlay.m_hWnd, SW_SHOWNOACTIVATE);
  win32::headless::Click(overlay.m_hWnd, 500, 300);
  Pump();
  EXPECT_TRUE(IsWindowVisible(overlay.m_hWnd));
  // The dark panel: #000000 at alpha 0x55.
  const COLORREF c = uikit_test::Pixel(overlay.m_hWnd, 20, 20);
  EXPECT_EQ(GetAValue(c), 0x55);
  EXPECT_NE(overlay.GetRoot()->FindChildByName(L"gif_loading"), nullptr);
  overlay.DestroyWindow();
  main.DestroyWindow();
}

}  // namespace
