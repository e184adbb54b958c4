/*
 * Builds the program's message box from the layout XML_TIP. The constructors and chained setters
 * only collect the title, lines, icon skin and button texts. On WM_INITDIALOG the named controls
 * are looked up, and InitContent turns each line into a row sized to its measured text. The window
 * is then resized to that content, the base dialog runs, and EnsureMinWidth, centring and
 * FixHostSize settle the final size. Button clicks end the dialog with IDOK, IDCANCEL or IDCLOSE,
 * and the ok and no callbacks can keep it open by returning false.
 */
#include "uikit/tip_china.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/file_ops.h"
#include "foundation/window_helpers.h"
#include "uikit/dlg_base_wnd.h"
#include "uikit/measure_text.h"

namespace SOUI {

SDlgTipChina::SDlgTipChina() : SDlgBase(L"LAYOUT:XML_TIP") {}

SDlgTipChina::SDlgTipChina(SStringW title, SStringW okText, SStringW noText)
    : SDlgBase(L"LAYOUT:XML_TIP"), m_strTitle(std::move(title)), m_strOkText(std::move(okText)),
      m_strNoText(std::move(noText)) {}

SDlgTipChina::SDlgTipChina(SStringW title, SStringW line1, SStringW line2, SStringW iconSkin, SStringW okText,
                           SStringW noText)
    : SDlgBase(L"LAYOUT:XML_TIP"), m_strTitle(std::move(title)), m_strIconSkin(std::move(iconSkin)),
      m_strOkText(std::move(okText)), m_strNoText(std::move(noText)) {
  // Empty lines stay in the vector, but AddRow skips them, so they produce no row.
  AddText(std::move(line1));
  AddText(std::move(line2));
}

SDlgTipChina::~SDlgTipChina() = default;

SDlgTipChina& SDlgTipChina::AddText(SStringW line) {
  m_vecText.push_back(std::move(line));
  return *this;
}

SDlgTipChina& SDlgTipChina::SetTitle(SStringW title) {
  m_strTitle = std::move(title);
  return *this;
}

SDlgTipChina& SDlgTipChina::SetOkText(SStringW text) {
  m_strOkText = std::move(text);
  return *this;
}

bool SDlgTipChina::IsScrolling() const {
  // -1 means no row limit; for example, with m_nMaxRows 3, five lines scroll and three lines do
  // not.
  return m_nMaxRows != -1 && static_cast<int>(m_vecText.size()) > m_nMaxRows;
}

void SDlgTipChina::AddRow(const SStringW& line, std::vector<SWindow*>& rows) {
  // Empty lines and a missing "wnd_tip" add nothing and leave `rows` untouched; callers loop over
  // `rows`, so they need no check of their own.
  if (line.IsEmpty() || !m_pWndTip) return;
  SStringW xml;
  xml.Format(m_bEditRows ? L"<edit class=\"cls_tip_txt\" %s/>" : L"<window class=\"cls_tip_txt\" %s/>",
             m_bCenterText ? L"align=\"center\"" : L"align=\"left\"");
  SWindow* row = m_pWndTip->CreateChildren(xml);
  if (!row) return;
  // The row is sized to its measured text below: no inner inset that would cut the text.
  if (m_bEditRows) row->SetAttribute(L"inset", L"0,0,0,0");
  row->SetWindowText(line);
  row->SetToolTipText(line);
  rows.push_back(row);
}

void SDlgTipChina::SetButtonText(SWindow* btn, const SStringW& text) {
  if (!btn) return;
  btn->SetWindowText(text);
  btn->SetToolTipText(text);
  btn->RequestRelayout();
  // An empty text hides the button, so a box built with an empty noText shows a single button.
  btn->SetVisible(!text.IsEmpty(), true);
}

void SDlgTipChina::InitContent() {
  if (m_pTitle) m_pTitle->SetWindowText(m_strTitle);
  if (m_hWnd) ::SetWindowTextW(m_hWnd, m_strTitle.c_str());
  if (m_pImgTip) {
    m_pImgTip->SetAttribute(L"skin", m_strIconSkin);
    // Without an icon skin, the image's extend margins are zeroed so that the empty image takes no
    // extra room.
    if (m_strIconSkin.IsEmpty()) m_pImgTip->SetAttribute(L"extend", L"0,0,0,0");
  }
  if (!m_pWndTip) return;
  if (m_bCenterText) m_pWndTip->SetAttribute(L"gravity", L"center");

  // The number of rows counted into the visible height: m_nMaxRows when it is 1 or more, otherwise
  // every line.
  int left = m_nMaxRows >= 1 ? m_nMaxRows : static_cast<int>(m_vecText.size());
  int widest = 0;
  struct Row {
    SWindow* wnd;
    SStringW line;
    CSize text;
  };
  std::vector<Row> made;
  for (const SStringW& line : m_vecText) {
    std::vector<SWindow*> rows;
    AddRow(line, rows);
    for (SWindow* row : rows) {
      const CRect pad = row->GetPaddingPx();
      const CSize t = MeasureWindowText(row, line);
      // The widest value includes padding, so the limit test below compares whole row widths
      // against m_nMaxTextWidth.
      widest = std::max<int>(widest, t.cx + pad.left + pad.right);
      made.push_back(Row{row, line, t});
    }
  }
  // Example: with the default limit of 800, a row of 790 text plus 20 padding gives 810, so every
  // row is measured again with word wrap at 800 minus its padding.
  const bool limited = widest > m_nMaxTextWidth;
  // Each row gets the size of its text: wrapped at the limit when the area is limited, so a
  // long line shows whole on several lines instead of being cut.
  int height = 0, total = 0;
  for (Row& r : made) {
    const CRect pad = r.wnd->GetPaddingPx();
    CSize t = r.text;
    if (limited) t = MeasureTextSize(r.wnd->GetFont(), r.line, m_nMaxTextWidth - pad.left - pad.right, DT_WORDBREAK);
    // When limited, the width is capped at the limit; otherwise INT32_MAX makes the cap have no
    // effect.
    const int w = std::min<int>(t.cx + pad.left + pad.right, limited ? m_nMaxTextWidth : INT32_MAX);
    const int h = t.cy + pad.top + pad.bottom;
    SStringW size;
    size.Format(L"%dpx,%dpx", w, h);
    r.wnd->SetAttribute(L"size", size);
    // Only the first `left` rows add to the visible height. For example, a limit of 2 rows with
    // heights 20, 40 and 20 gives height 60 and total 80.
    if (left > 0) {
      height += h;
      --left;
    }
    total += h;
  }
  if (IsScrolling() || limited) {
    SStringW w, h, size;
    // -1 leaves that dimension to the content; only a limited dimension gets a fixed pixel value.
    w.Format(L"%d", limited ? m_nMaxTextWidth : -1);
    h.Format(L"%d", IsScrolling() ? height : -1);
    // The limits are pixels, not scaled.
    if (limited) w += L"px";
    if (IsScrolling()) h += L"px";
    size.Format(L"%s,%s", w.c_str(), h.c_str());
    m_pWndTip->SetAttribute(L"size", size);
    // The view is as high as all the rows, so the rows past the limit scroll into sight.
    SStringW view;
    view.Format(L"-2,%dpx", total);
    // When not scrolling, the view size goes back to "-2,-1", so a later InitContent on an open
    // box drops an earlier view height.
    m_pWndTip->SetAttribute(L"viewSize", IsScrolling() ? view : SStringW(L"-2,-1"));
  }
  // A box with no rows, because there are no lines or only empty ones, still gets one row of 28
  // spaces.
  if (m_pWndTip->GetChildrenCount() == 0) {
    std::vector<SWindow*> rows;
    AddRow(SStringW(L' ', 28), rows);
  }
  SetButtonText(m_pBtnOk, m_strOkText);
  SetButtonText(m_pBtnNo, m_strNoText);
}

void SDlgTipChina::EnsureMinWidth() {
  UpdateLayoutIfNeeded();
  const int scale = GetScale();
  const CRect pad = GetRoot()->GetPaddingPx();
  // m_nMinWidth is unscaled. At scale 150 the default 320 becomes 480, plus the root's horizontal
  // padding; adding 0.5 before floor rounds to the nearest pixel.
  const int minWidth = static_cast<int>(std::floor(m_nMinWidth * scale / 100.0 + 0.5)) + pad.left + pad.right;
  CRect rc = GetWindowRect();
  if (rc.Width() >= minWidth) return;
  // Before the move, the content and text area are switched to width "-2", so the relayout after
  // it does not keep their measured width.
  if (SWindow* content = GetRoot()->FindChildByName(L"wnd_content")) content->SetAttribute(L"width", L"-2");
  if (m_pWndTip) m_pWndTip->SetAttribute(L"width", L"-2");
  ::MoveWindow(m_hWnd, rc.left, rc.top, minWidth, rc.Height(), TRUE);
  UpdateLayoutIfNeeded();
}

void SDlgTipChina::FixHostSize() {
  const CRect rc = GetWindowRect();
  SStringW w, h;
  w.Format(L"%d", rc.Width());
  h.Format(L"%d", rc.Height());
  // Written as the window's own attributes: later relayouts keep this size.
  GetRoot()->SetAttribute(L"width", w + L"px");
  GetRoot()->SetAttribute(L"height", h + L"px");
  if (m_pBkgnd) m_pBkgnd->SetAttribute(L"size", L"-2,-2");
}

BOOL SDlgTipChina::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  // An id of 0 restricts this to the main message map.
  if (msg == WM_INITDIALOG && id == 0) {
    SWindow* root = GetRoot();
    m_pTitle = root->FindChildByName(L"title_name");
    m_pBtnOk = root->FindChildByName(L"btn_ok");
    m_pBtnNo = root->FindChildByName(L"btn_no");
    m_pBtnClose = root->FindChildByName(L"btn_close");
    m_pImgTip = root->FindChildByName2<SImageWnd>(L"img_tip");
    m_pBkgnd = root->FindChildByName(L"wnd_bkgnd");
    m_pWndTip = root->FindChildByName2<SScrollView>(L"wnd_tip");
    // The rows are sized in pixels of their measured text: take the monitor's scale first, so
    // they are measured in the font the box shows (the base's own scaling then has nothing to do).
    if (IsDpiScalingOn()) SetScale(SnapScale(GetWindowDpiPercent(m_hWnd)), nullptr);
    InitContent();
    // The window follows its new content before the base scales it.
    const CSize d = root->GetDesiredSize(-1, -1);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, d.cx, d.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The base runs after the content is built and the window resized. EnsureMinWidth follows it
    // because it reads the window rectangle the base leaves.
    SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
    EnsureMinWidth();
    CenterWindow(::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : nullptr);
    m_bInited = 1;
    if (m_bTopMost) {
      BringWindowToFront(m_hWnd);
      ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    // Runs last, so the pixel size written onto the root is the one after the minimum width and
    // centring have been applied.
    FixHostSize();
    result = 1;
    return TRUE;
  }
  return SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

bool SDlgTipChina::_HandleEvent(EventArgs* evt) {
  if (evt->GetID() == EVT_CMD && evt->Sender()) {
    const SStringW& name = evt->Sender()->GetName();
    // The close button ends the box at once, without consulting either callback.
    if (name == L"btn_close") {
      EndDialog(IDCLOSE);
      return true;
    }
    if (name == L"btn_no") {
      // No callback, or a callback that returns true, closes with IDCANCEL; false keeps the box
      // open. The event counts as handled either way.
      if (!m_fnOnNo || m_fnOnNo()) EndDialog(IDCANCEL);
      return true;
    }
    if (name == L"btn_ok") {
      if (!m_fnOnOk || m_fnOnOk()) EndDialog(IDOK);
      return true;
    }
  }
  return SDlgBase::_HandleEvent(evt);
}

// Each reported failure builds and runs a fresh modal box; nothing is kept between failures.
void InstallOpenFolderFailureBox() {
  SetOpenOutputFolderFailureHandler([](HWND, const SStringW& folder) {
    SDlgTipChina box(TR(L"提示", L"text"), TR(L"确认", L"text"), TR(L"取消", L"text"));
    box.AddText(folder).AddText(TR(L"该目录不存在", L"text"));
    // The answer changes nothing: the box only tells.
    box.DoModal(CModalDlgStack::GetOwnerWnd());
  });
}

}  // namespace SOUI
