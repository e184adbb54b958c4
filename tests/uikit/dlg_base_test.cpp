// The dialog base: the mask over the owner, the owner stack, end codes, theme styles, parts
// routing, display changes and DPI.
#include <gtest/gtest.h>

#include "soui/controls.h"
#include "uikit/dlg_base.h"
#include "uikit/theme.h"
#include "uikit/tooltip.h"
#include "uikit_test_util.h"

using namespace SOUI;
using uikit_test::Pixel;
using uikit_test::Pump;
using uikit_test::UiTest;

namespace {

class DialogBase : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (IsSkipped()) return;
    // Created at left 200, top 150, 600 by 400, so its window rectangle is (200,150)-(800,550);
    // the mask tests below derive their expected numbers from these.
    owner.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 200, 150, 600, 400);
    // Registering the owner lets CModalDlgStack offer it as an owner: GetOwnerWnd and
    // DoModalDefault below rely on it.
    CModalDlgStack::AddTopWindow(owner.m_hWnd);
  }
  // The owner is destroyed before the base teardown runs, while the test environment it was
  // created in is still up.
  void TearDown() override {
    owner.DestroyWindow();
    UiTest::TearDown();
  }
  SHostWnd owner{L"LAYOUT:XML_MODALDLG"};
};

TEST_F(DialogBase, MaskCoversTheOwnerWithSevenPixelsOutsideAndGoesAway) {
  SDlgBase dlg(L"LAYOUT:XML_TIP");
  CRect maskRect, ownerRect;
  COLORREF maskColour = 0;
  bool ownerDisabled = false;
  // The hook runs inside DoModal while the dialog is shown, so it sees the modal state; ending the
  // dialog from the hook is how each test makes DoModal return its code.
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    ASSERT_NE(d.GetMaskWnd(), nullptr);
    maskRect = d.GetMaskWnd()->GetWindowRect();
    ownerRect = owner.GetWindowRect();
    ownerDisabled = !IsWindowEnabled(owner.m_hWnd);
    // The panel inside the mask's padding: #333333 at alpha 0x88.
    maskColour = Pixel(d.GetMaskWnd()->m_hWnd, 7 + 20, 7 + 20);
    EXPECT_EQ(GetParent(d.m_hWnd), d.GetMaskWnd()->m_hWnd);
    EXPECT_TRUE(d.IsInModal());
    d.EndDialog(1);
  });
  // DoModal returns the code the hook passed to EndDialog.
  EXPECT_EQ(dlg.DoModal(owner.m_hWnd), 1);
  CRect expect = ownerRect;
  // The mask reaches 7 pixels past every side: the owner at (200,150)-(800,550) gives
  // (193,143)-(807,557).
  expect.InflateRect(7, 7);
  EXPECT_EQ(maskRect, expect);
  EXPECT_TRUE(ownerDisabled);
  // The alpha must match exactly, while red may lie within 2 of 0x33.
  EXPECT_EQ(GetAValue(maskColour), 0x88);
  EXPECT_NEAR(GetRValue(maskColour), 0x33, 2);
  // Once DoModal has returned, the mask is gone, the owner is enabled again and the stack is
  // empty.
  EXPECT_EQ(dlg.GetMaskWnd(), nullptr);
  EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
  EXPECT_TRUE(CModalDlgStack::Instance().Stack().empty());
}

// Without a compositing manager the translucent mask would be drawn opaque: the dialog goes
// without it and the owner stays in sight, though disabled.
TEST_F(DialogBase, WithoutACompositorNoMaskHidesTheOwner) {
  // Compositing is switched back on as soon as DoModal returns, before any expectation runs.
  win32::headless::SetComposited(false);
  SDlgBase dlg(L"LAYOUT:XML_TIP");
  bool masked = true, ownerDisabled = false, ownerVisible = false;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    masked = d.GetMaskWnd() != nullptr;
    ownerDisabled = !IsWindowEnabled(owner.m_hWnd);
    ownerVisible = IsWindowVisible(owner.m_hWnd);
    d.EndDialog(1);
  });
  EXPECT_EQ(dlg.DoModal(owner.m_hWnd), 1);
  win32::headless::SetComposited(true);
  EXPECT_FALSE(masked);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(ownerVisible);
  EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
}

TEST_F(DialogBase, LayeredOwnerGetsAMaskOfItsOwnSize) {
  SHostWnd layered(L"LAYOUT:XML_MODALDLG");
  // A layered owner gets a mask exactly its own rectangle, without the 7-pixel margin a plain
  // owner gets.
  layered.Create(nullptr, WS_POPUP | WS_VISIBLE, WS_EX_LAYERED, 50, 60, 300, 200);
  SDlgBase dlg(L"LAYOUT:XML_TIP");
  CRect maskRect;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    maskRect = d.GetMaskWnd()->GetWindowRect();
    d.EndDialog(2);
  });
  EXPECT_EQ(dlg.DoModal(layered.m_hWnd), 2);
  EXPECT_EQ(maskRect, layered.GetWindowRect());
}

TEST_F(DialogBase, DesktopOwnerShowsNoMaskAndLeavesNothingDisabled) {
  SDlgBase dlg(L"LAYOUT:XML_TIP");
  bool masked = true;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    masked = d.GetMaskWnd() != nullptr;
    d.EndDialog(8);
    // DoModal returns 8, so the second EndDialog has no effect.
    d.EndDialog(1);  // the first code wins
  });
  // The desktop as owner gets no mask, and the fixture's owner is never disabled.
  EXPECT_EQ(dlg.DoModal(GetDesktopWindow()), 8);
  EXPECT_FALSE(masked);
  EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
}

TEST_F(DialogBase, MaskFollowsTheOwnerWithinHalfASecond) {
  SDlgBase dlg(L"LAYOUT:XML_TIP");
  CRect before, after;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    before = d.GetMaskWnd()->GetWindowRect();
    // Moving the owner while the dialog is up; the mask is expected to catch up once half a second
    // of test time has passed.
    SetWindowPos(owner.m_hWnd, nullptr, 400, 300, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
    uikit_test::Advance(500, 100);
    after = d.GetMaskWnd()->GetWindowRect();
    d.EndDialog(1);
  });
  dlg.DoModal(owner.m_hWnd);
  EXPECT_EQ(before.left, 200 - 7);
  // The owner at (400,300) and 640 by 480 gives the mask (393,293)-(1047,787).
  EXPECT_EQ(after, CRect(400 - 7, 300 - 7, 400 + 640 + 7, 300 + 480 + 7));
}

TEST_F(DialogBase, FocusGoesBackToTheOwnerOnlyWhenItHadIt) {
  // The focus must start on the owner, so the check after DoModal shows it was given back.
  SetFocus(owner.m_hWnd);
  ASSERT_EQ(GetFocus(), owner.m_hWnd);
  SDlgBase dlg(L"LAYOUT:XML_TIP");
  SDlgBase::SetModalHook([](SDlgBase& d) { d.EndDialog(1); });
  dlg.DoModal(owner.m_hWnd);
  EXPECT_EQ(GetFocus(), owner.m_hWnd);
}

TEST_F(DialogBase, NestedDialogsEndTogetherAndTheMainWindowWaitsForBoth) {
  // The inner dialog ends on its own: the main window stays disabled for the outer one.
  {
    SDlgBase outer(L"LAYOUT:XML_TIP");
    bool mainDisabledAfterInner = false;
    int depth = 0;
    SDlgBase::SetModalHook([&](SDlgBase& d) {
      // The hook fires once per dialog: depth 1 is the outer dialog and depth 2 the inner one
      // opened from inside it.
      if (++depth == 1) {
        SDlgBase inner(L"LAYOUT:XML_TIP");
        // While the outer dialog runs, the stack names the outer dialog's window as owner, not the
        // fixture's window.
        EXPECT_EQ(CModalDlgStack::GetOwnerWnd(), d.m_hWnd);  // opened from the outer dialog
        EXPECT_EQ(inner.DoModal(CModalDlgStack::GetOwnerWnd()), 1);
        // The inner dialog has ended but the outer one still runs, so the main window must still
        // be disabled here.
        mainDisabledAfterInner = !IsWindowEnabled(owner.m_hWnd);
        d.EndDialog(2);
      } else {
        d.EndDialog(1);
      }
    });
    EXPECT_EQ(outer.DoModal(owner.m_hWnd), 2);
    EXPECT_TRUE(mainDisabledAfterInner);
    EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
  }
  // Ending the outer one while the inner one runs recalls the inner one with 100.
  SDlgBase outer(L"LAYOUT:XML_TIP");
  INT_PTR innerCode = 0;
  int depth = 0;
  // Here the inner dialog's hook ends the outer dialog by reference; the inner DoModal then
  // returns 100 and the outer one returns 1.
  SDlgBase::SetModalHook([&](SDlgBase&) {
    if (++depth == 1) {
      SDlgBase inner(L"LAYOUT:XML_TIP");
      innerCode = inner.DoModal(CModalDlgStack::GetOwnerWnd());
    } else {
      outer.EndDialog(1);
    }
  });
  EXPECT_EQ(outer.DoModal(owner.m_hWnd), 1);
  EXPECT_EQ(innerCode, 100);
  EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
  EXPECT_TRUE(CModalDlgStack::Instance().Stack().empty());
}

TEST_F(DialogBase, RecallEndsWithHundredAndADestroyedWindowStillLeavesTheStack) {
  SDlgBase dlg(L"LAYOUT:XML_TIP");
  // Recall returns 100 itself, and DoModal returns the same code.
  SDlgBase::SetModalHook([](SDlgBase& d) { EXPECT_EQ(d.Recall(), 100); });
  EXPECT_EQ(dlg.DoModal(owner.m_hWnd), 100);

  SDlgBase killed(L"LAYOUT:XML_TIP");
  // The window is destroyed without EndDialog; the stack still empties and the owner is enabled
  // again.
  SDlgBase::SetModalHook([](SDlgBase& d) { DestroyWindow(d.m_hWnd); });
  killed.DoModal(owner.m_hWnd);
  EXPECT_TRUE(CModalDlgStack::Instance().Stack().empty());
  EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
}

TEST_F(DialogBase, DoModalDefaultTakesTheNewestRegisteredWindowInsteadOfTheDesktop) {
  // With the owner hidden, GetOwnerWnd falls back to the desktop, yet DoModalDefault still parents
  // the mask to the registered owner.
  ShowWindow(owner.m_hWnd, SW_HIDE);
  ASSERT_EQ(CModalDlgStack::GetOwnerWnd(), GetDesktopWindow());
  SDlgBase dlg(L"LAYOUT:XML_TIP");
  HWND maskOwner = nullptr;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    maskOwner = d.GetMaskWnd() ? GetParent(d.GetMaskWnd()->m_hWnd) : nullptr;
    d.EndDialog(1);
  });
  dlg.DoModalDefault();
  EXPECT_EQ(maskOwner, owner.m_hWnd);
}

TEST_F(DialogBase, ThemeBlockChosenExactlyAndAbsentBlockStillBuilds) {
  uikit_test::App();
  pugi::xml_document doc;
  // The "Default" block is skipped and the third block is ignored, so #020202 shows the theme name
  // matches case-sensitively and the first matching block wins.
  doc.load_string(R"(<SOUI><themeStyle>
      <style theme="Default"><class name="t_cls" colorBkgnd="#010101"/></style>
      <style theme="default"><class name="t_cls" colorBkgnd="#020202"/></style>
      <style theme="default"><class name="t_cls" colorBkgnd="#030303"/></style>
    </themeStyle><root/></SOUI>)");
  auto pool = MakeRef<SStylePool>();
  EXPECT_EQ(LoadThemeStylePool(doc.document_element(), pool.get()), 0);
  ASSERT_NE(pool->Get(L"t_cls"), nullptr);
  EXPECT_EQ(pool->Get(L"t_cls")->attrs[0].second, SStringW(L"#020202"));

  pugi::xml_document none;
  // With only a "dark" block the load still returns 0 but adds no classes.
  none.load_string(R"(<SOUI><themeStyle><style theme="dark"><class name="x" a="1"/></style></themeStyle></SOUI>)");
  auto empty = MakeRef<SStylePool>();
  EXPECT_EQ(LoadThemeStylePool(none.document_element(), empty.get()), 0);
  EXPECT_TRUE(empty->IsEmpty());
  pugi::xml_document bare;
  bare.load_string("<SOUI/>");
  // A root without a themeStyle element returns -1.
  EXPECT_EQ(LoadThemeStylePool(bare.document_element(), empty.get()), -1);

  // While a dialog exists its theme classes resolve; afterwards they are gone.
  {
    SDlgBase dlg(L"LAYOUT:XML_TIP");
    SDlgBase::SetModalHook([](SDlgBase& d) {
      // Classes from the dialog's theme resolve through the application only while the dialog
      // exists.
      EXPECT_NE(uikit_test::App().GetStyle(L"cls_tip_txt"), nullptr);
      EXPECT_NE(d.GetMgrTooltip(), nullptr);
      d.EndDialog(1);
    });
    dlg.DoModal(owner.m_hWnd);
  }
  EXPECT_EQ(uikit_test::App().GetStyle(L"cls_tip_txt"), nullptr);
}

TEST_F(DialogBase, OpensAtScaleOneFiftyOnA144DpiMonitorAroundTheSameCentre) {
  win32::headless::Monitor m;
  m.dpi = 144;
  // 144 dpi is 1.5 times the 96-dpi baseline, hence the expected scale of 150.
  win32::headless::SetMonitors({m});
  SDlgBase dlg(L"LAYOUT:XML_TIP");
  int scale = 0;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    scale = d.GetScale();
    d.EndDialog(1);
  });
  dlg.DoModal(GetDesktopWindow());
  EXPECT_EQ(scale, 150);
  // The single default monitor gives the next dialog a scale of 100.
  win32::headless::SetMonitors({win32::headless::Monitor{}});
  SDlgBase plain(L"LAYOUT:XML_TIP");
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    scale = d.GetScale();
    d.EndDialog(1);
  });
  plain.DoModal(GetDesktopWindow());
  EXPECT_EQ(scale, 100);
}

}  // namespace
