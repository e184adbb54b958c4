// The message box: end codes, rows, the text-area limits, buttons, the minimum width, centring
// and the owner stack.
#include <gtest/gtest.h>

#include "soui/controls.h"
#include "uikit/measure_text.h"
#include "uikit/tip_china.h"
#include "uikit_test_util.h"

using namespace SOUI;
using uikit_test::Pump;
using uikit_test::UiTest;

namespace {

// Its helpers find a named child under a dialog's root and give the centre of a child's window
// rect, which the tests click.
class TipChina : public uikit_test::OwnedTest {
 protected:
  static SWindow* Find(SDlgBase& d, const wchar_t* name) { return d.GetRoot()->FindChildByName(name); }
  static CPoint Centre(SWindow* w) { return w->GetWindowRect().CenterPoint(); }
};

// Each way out and its code; the main window is disabled while the box runs and enabled after.
TEST_F(TipChina, EveryWayOutGivesItsCode) {
  struct Case {
    const char* what;
    std::function<void(SDlgBase&)> act;
    INT_PTR code;
  };
  // Expected codes: the ok button and Enter give 1; the no button, N and a close request give 2;
  // the close button and Escape give 8; a recall through the owner stack gives 100.
  const std::vector<Case> cases = {
      {"ok button", [](SDlgBase& d) { win32::headless::Click(d.m_hWnd, Centre(Find(d, L"btn_ok")).x, Centre(Find(d, L"btn_ok")).y); }, 1},
      {"no button", [](SDlgBase& d) { win32::headless::Click(d.m_hWnd, Centre(Find(d, L"btn_no")).x, Centre(Find(d, L"btn_no")).y); }, 2},
      {"close button", [](SDlgBase& d) { win32::headless::Click(d.m_hWnd, Centre(Find(d, L"btn_close")).x, Centre(Find(d, L"btn_close")).y); }, 8},
      {"enter", [](SDlgBase& d) { win32::headless::Key(d.m_hWnd, VK_RETURN); }, 1},
      {"escape", [](SDlgBase& d) { win32::headless::Key(d.m_hWnd, VK_ESCAPE); }, 8},
      {"n", [](SDlgBase& d) { win32::headless::Key(d.m_hWnd, 'N'); }, 2},
      {"close request", [](SDlgBase& d) { win32::headless::CloseRequest(d.m_hWnd); }, 2},
      {"owner stack", [](SDlgBase& d) { CModalDlgStack::Pop(&d); d.Recall(); }, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh box is built for each case, so no state carries from one way out to the next.
    SDlgTipChina box(L"提示", L"是否从列表中移除所有文件？", L"", L"", L"确定", L"取消");
    bool disabled = false;
    // The hook runs while the box is modal. It records whether the main window is disabled, then
    // pumps messages before and after the case's action so the action is handled before DoModal
    // returns.
    SDlgBase::SetModalHook([&](SDlgBase& d) {
      disabled = !IsWindowEnabled(main.m_hWnd);
      Pump();
      c.act(d);
      Pump();
    });
    EXPECT_EQ(box.DoModal(CModalDlgStack::GetOwnerWnd()), c.code);
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));
    // Whatever the way out, the box leaves the owner stack empty.
    EXPECT_TRUE(CModalDlgStack::Instance().Stack().empty());
  }
}

TEST_F(TipChina, CallbacksThatSayNoKeepTheBoxOpen) {
  // Uses the shorter constructor; the rows come from AddText.
  SDlgTipChina box(L"提示", L"确定", L"取消");
  box.AddText(L"正在执行转换操作中！").AddText(L"请在转换完成后再执行此操作。");
  int okCalls = 0;
  // The ok callback refuses its first call and accepts its second, and the no callback always
  // refuses. A refusal keeps the box open, so only the second ok click ends it with 1.
  box.m_fnOnOk = [&] { return ++okCalls > 1; };
  box.m_fnOnNo = [] { return false; };
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    const CPoint ok = Centre(Find(d, L"btn_ok")), no = Centre(Find(d, L"btn_no"));
    // Clicks far apart in time, so none of them is a double click.
    win32::headless::Click(d.m_hWnd, no.x, no.y);
    uikit_test::Advance(600, 600);
    win32::headless::Click(d.m_hWnd, ok.x, ok.y);
    uikit_test::Advance(600, 600);
    EXPECT_FALSE(d.IsEnded());
    win32::headless::Click(d.m_hWnd, ok.x, ok.y);
    Pump();
    if (!d.IsEnded()) d.EndDialog(-1);  // never hang the suite
  });
  EXPECT_EQ(box.DoModal(CModalDlgStack::GetOwnerWnd()), 1);
  // Two ok calls show that the first, refused click did reach the callback.
  EXPECT_EQ(okCalls, 2);
}

TEST_F(TipChina, RowsTitleIconAndButtons) {
  // The empty last text hides the no button, as checked below.
  SDlgTipChina box(L"标题一", L"第一行", L"", L"", L"确定", L"");
  box.AddText(L"第三行");
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    // The empty second line makes no row.
    SWindow* tip = Find(d, L"wnd_tip");
    // Children are counted from 1 here: child 1 is the first line and child 2 is the line added
    // with AddText.
    ASSERT_EQ(tip->GetChildrenCount(), 2);
    EXPECT_EQ(tip->GetChild(1)->GetWindowText(), SStringW(L"第一行"));
    // The first row is an edit control, and the later row carries its text as a tooltip.
    EXPECT_TRUE(tip->GetChild(1)->IsClass(L"edit"));
    EXPECT_EQ(tip->GetChild(2)->GetToolTipText(), SStringW(L"第三行"));
    EXPECT_EQ(Find(d, L"title_name")->GetWindowText(), SStringW(L"标题一"));
    wchar_t title[32] = {};
    // The host window's own title matches the title label.
    GetWindowTextW(d.m_hWnd, title, 32);
    EXPECT_EQ(std::wstring(title), L"标题一");
    EXPECT_TRUE(Find(d, L"btn_ok")->IsVisible());
    EXPECT_FALSE(Find(d, L"btn_no")->IsVisible());
    EXPECT_EQ(Find(d, L"img_tip")->GetAttribute(L"extend"), SStringW(L"0,0,0,0"));
    EXPECT_EQ(Find(d, L"wnd_bkgnd")->GetAttribute(L"size"), SStringW(L"-2,-2"));
    d.EndDialog(1);
  });
  box.DoModal(CModalDlgStack::GetOwnerWnd());
}

TEST_F(TipChina, NoButtonsAndNoLinesLeaveCloseAndABlankRow) {
  // A default box has no button texts and no lines. Both buttons hide, and a single row of 28
  // spaces keeps the text area taller than 10 pixels.
  SDlgTipChina box;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    EXPECT_FALSE(Find(d, L"btn_ok")->IsVisible());
    EXPECT_FALSE(Find(d, L"btn_no")->IsVisible());
    SWindow* tip = Find(d, L"wnd_tip");
    ASSERT_EQ(tip->GetChildrenCount(), 1);
    EXPECT_EQ(tip->GetChild(1)->GetWindowText(), SStringW(L' ', 28));
    EXPECT_GT(tip->GetWindowRect().Height(), 10);
    // With no buttons shown, Escape remains a way out and gives 8.
    win32::headless::Key(d.m_hWnd, VK_ESCAPE);
    Pump();
  });
  EXPECT_EQ(box.DoModal(CModalDlgStack::GetOwnerWnd()), 8);
}

TEST_F(TipChina, TextAreaIsLimitedAboveEightHundredPixelsOnly) {
  // Doubled, this line is wide enough that the text area is capped at 800 pixels and the row wraps
  // onto at least two lines.
  const SStringW longLine(L"检测到程序不完整，请重新下载安装！输出目录剩余空间不足，继续处理可能导致部分任务失败。当前路径下无法创建文件，推荐导出至桌面。");
  SDlgTipChina box(L"提示", longLine + longLine, L"", L"", L"确定", L"取消");
  int width = 0, height = 0, lineHeight = 0;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    SWindow* tip = Find(d, L"wnd_tip");
    width = tip->GetWindowRect().Width();
    height = tip->GetChild(1)->GetWindowRect().Height();
    // The height of one character in the row's font is the line height that the wrapped row is
    // compared with.
    lineHeight = MeasureWindowText(tip->GetChild(1), L"提").cy;
    d.EndDialog(1);
  });
  box.DoModal(CModalDlgStack::GetOwnerWnd());
  EXPECT_EQ(width, 800);
  EXPECT_GE(height, 2 * lineHeight);  // the long line wraps

  // A line exactly at the limit leaves the layout's size alone.
  SDlgTipChina exact(L"提示", L"短", L"", L"", L"确定", L"取消");
  SStringW sizeAttr = L"?";
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    sizeAttr = Find(d, L"wnd_tip")->GetAttribute(L"size");
    d.EndDialog(1);
  });
  exact.m_nMaxTextWidth = 0;  // measured below
  {
    // The row's width for "短" decides the limit.
    SDlgTipChina probe(L"提示", L"短", L"", L"", L"确定", L"");
    SDlgBase::SetModalHook([&](SDlgBase& d) {
      SWindow* row = Find(d, L"wnd_tip")->GetChild(1);
      const CRect pad = row->GetPaddingPx();
      // The limit is the text width of the short line plus the row's left and right padding, so
      // the line exactly fills it.
      exact.m_nMaxTextWidth = MeasureWindowText(row, L"短").cx + pad.left + pad.right;
      d.EndDialog(1);
    });
    probe.DoModal(CModalDlgStack::GetOwnerWnd());
  }
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    sizeAttr = Find(d, L"wnd_tip")->GetAttribute(L"size");
    d.EndDialog(1);
  });
  // At exactly the limit, the box must not write a pixel size onto the text area.
  exact.DoModal(CModalDlgStack::GetOwnerWnd());
  EXPECT_NE(sizeAttr, SStringW(L"1px,-1"));
  EXPECT_EQ(sizeAttr.Find(L"px"), -1);
}

TEST_F(TipChina, RowLimitMakesTheTextScroll) {
  SDlgTipChina box(L"提示", L"确定", L"");
  for (int i = 0; i < 12; ++i) box.AddText(L"一行文字");
  // Twelve rows with a limit of three: the text area stays within three row heights plus two
  // pixels, and the scroll view's content is taller than its window.
  box.m_nMaxRows = 3;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    auto* tip = static_cast<SScrollView*>(Find(d, L"wnd_tip"));
    EXPECT_TRUE(static_cast<SDlgTipChina&>(d).IsScrolling());
    EXPECT_EQ(tip->GetChildrenCount(), 12);
    const int rowH = tip->GetChild(1)->GetWindowRect().Height();
    EXPECT_LE(tip->GetWindowRect().Height(), 3 * rowH + 2);
    EXPECT_GT(tip->GetViewSize().cy, tip->GetWindowRect().Height());
    d.EndDialog(1);
  });
  box.DoModal(CModalDlgStack::GetOwnerWnd());
}

TEST_F(TipChina, CentredTextAndCentredOverTheOwner) {
  SDlgTipChina box(L"提示", L"居中的一行", L"", L"", L"确定", L"取消");
  // Centred text sets center gravity on the text area and center alignment on each row. The box is
  // also centred over the main window, within one pixel.
  box.m_bCenterText = 1;
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    EXPECT_EQ(Find(d, L"wnd_tip")->GetAttribute(L"gravity"), SStringW(L"center"));
    EXPECT_EQ(Find(d, L"wnd_tip")->GetChild(1)->GetAttribute(L"align"), SStringW(L"center"));
    const CPoint me = d.GetWindowRect().CenterPoint(), owner = main.GetWindowRect().CenterPoint();
    EXPECT_NEAR(me.x, owner.x, 1);
    EXPECT_NEAR(me.y, owner.y, 1);
    d.EndDialog(1);
  });
  box.DoModal(CModalDlgStack::GetOwnerWnd());
}

TEST_F(TipChina, MinimumWidthFollowsTheScale) {
  // For each dpi, the minimum width is 320 scaled by dpi*100/96 percent, plus the root's padding.
  // At 96 the scale is 100, giving 320 plus padding; at 144 it is 150, giving 480 plus padding.
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    win32::headless::Monitor m;
    m.dpi = dpi;
    win32::headless::SetMonitors({m});
    SDlgTipChina box(L"提示", L"短", L"", L"", L"", L"");
    int width = 0, pad = 0;
    SDlgBase::SetModalHook([&](SDlgBase& d) {
      width = d.GetWindowRect().Width();
      const CRect p = d.GetRoot()->GetPaddingPx();
      pad = p.left + p.right;
      d.EndDialog(1);
    });
    box.DoModal(GetDesktopWindow());
    EXPECT_GE(width, 320 * (dpi * 100 / 96) / 100 + pad);
  }
  // Restores a single default monitor so later tests don't run with the changed dpi.
  win32::headless::SetMonitors({win32::headless::Monitor{}});
}

// At every scale each row holds its whole text and the text area needs no scroll bar.
TEST_F(TipChina, RowsHoldTheirWholeTextAtEveryScale) {
  for (int dpi : {96, 144, 192}) {
    SCOPED_TRACE(dpi);
    win32::headless::Monitor m;
    m.dpi = dpi;
    win32::headless::SetMonitors({m});
    SDlgTipChina box(L"提示", L"是否关闭客户端?", L"", L"", L"确定", L"取消");
    box.AddText(L"/home/user/图片/输出/该目录不存在");
    int rows = 0;
    SDlgBase::SetModalHook([&](SDlgBase& d) {
      // The dialog's scale follows the monitor's dpi: 96, 144 and 192 give 100, 150 and 200.
      EXPECT_EQ(d.GetScale(), dpi * 100 / 96);
      auto* tip = static_cast<SScrollView*>(Find(d, L"wnd_tip"));
      // Neither scroll bar may appear, since the two rows must fit without scrolling.
      EXPECT_FALSE(tip->HasScrollBar(true));
      EXPECT_FALSE(tip->HasScrollBar(false));
      const CRect view = tip->GetWindowRect();
      for (SWindow* row : tip->Children()) {
        ++rows;
        CRect inner = row->GetClientRect();
        inner.DeflateRect(row->GetPaddingPx());
        // Each row's client rect, minus its padding, must hold the measured text in both
        // directions and stay inside the text area's window rect.
        const CSize t = MeasureWindowText(row, row->GetWindowText());
        EXPECT_GE(inner.Width(), t.cx);
        EXPECT_GE(inner.Height(), t.cy);
        EXPECT_LE(row->GetWindowRect().right, view.right);
        EXPECT_LE(row->GetWindowRect().bottom, view.bottom);
      }
      d.EndDialog(1);
    });
    box.DoModal(CModalDlgStack::GetOwnerWnd());
    // The constructor's line and the AddText line give two rows; the empty texts add none.
    EXPECT_EQ(rows, 2);
  }
  win32::headless::SetMonitors({win32::headless::Monitor{}});
}

TEST_F(TipChina, MeasureWindowTextOfNothingIsZero) {
  // A null window or an empty text measures as zero. Otherwise the width grows with the text while
  // the height of one line stays the same.
  EXPECT_EQ(MeasureWindowText(nullptr, L"文字"), CSize());
  SWindow w;
  EXPECT_EQ(MeasureWindowText(&w, L""), CSize());
  const CSize one = MeasureWindowText(&w, L"文字"), two = MeasureWindowText(&w, L"文字文字");
  EXPECT_GT(one.cx, 0);
  EXPECT_GT(two.cx, one.cx);
  EXPECT_EQ(one.cy, two.cy);
}

}  // namespace
