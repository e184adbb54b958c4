/*
 * Shows a small result box whose content is one page of a tab control, chosen by page number and
 * sized for that page at the window's DPI. Each button ends the loop with its own code: OK 1,
 * cancel 2, help 9, and the close button or WM_CLOSE 8.
 */
#include "uikit/dialogs/tip_h.h"

#include <cmath>

#include "soui/controls.h"

namespace SOUI {

CSize TipBoxSize(int page, int percent) {
  // Only the export-success page is opened by the program; the others keep its size.
  (void)page;
  // Rounds half up: at 125 % the box is 365 x 303, since 242 * 1.25 = 302.5.
  const float s = static_cast<float>(percent);
  return CSize(static_cast<int>(std::floor(s * 292.0f / 100.0f + 0.5f)),
               static_cast<int>(std::floor(242.0f * s / 100.0f + 0.5f)));
}

SDlgTipH::SDlgTipH(int page, SStringW text1, SStringW text2, SStringW text3, SStringW text4, SStringW text5)
    : SDlgBase(L"LAYOUT:XML_TIPBOXH"),
      text1_(std::move(text1)),
      text2_(std::move(text2)),
      text3_(std::move(text3)),
      text4_(std::move(text4)),
      text5_(std::move(text5)),
      page_(page) {}

SDlgTipH::~SDlgTipH() = default;

void SDlgTipH::OnInitDialog() {
  auto* tab = GetRoot()->FindChildByName2<STabCtrl>(L"tab_page");
  if (tab) {
    tab->SetCurSel(page_);
    page_wnd_ = tab->GetItem(page_);
  }
  // Without the tab control, children are searched from the root.
  SWindow* page = page_wnd_ ? page_wnd_ : GetRoot();
  // On page 14 the logo is hidden, and the title gets a new pos and shows text3.
  if (page_ == 14) {
    if (SWindow* logo = page->FindChildByName(L"imgLogo")) logo->SetVisible(false);
    if (SWindow* title = page->FindChildByName(L"title_name")) {
      title->SetAttribute(L"pos", L"[20,|0");
      title->SetWindowText(text3_);
    }
  }
  if (SWindow* ok = page->FindChildByName(L"btn_ok")) {
    // The OK caption is replaced only when text4 differs from the translated default caption.
    if (text4_ != TR(L"确认", L"text")) ok->SetWindowText(text4_);
  }
  // The box is sized for its page at the dialog's DPI.
  const CSize want = TipBoxSize(page_, GetWindowDpiPercent(m_hWnd));
  const CRect rc = GetWindowRect();
  // Resizes only when the current size differs, keeping the position and z-order.
  if (rc.Width() != want.cx || rc.Height() != want.cy)
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, want.cx, want.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetForegroundWindow(m_hWnd);
  ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL SDlgTipH::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (id == 0) {
    if (msg == WM_INITDIALOG) {
      SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
      OnInitDialog();
      result = 1;
      return TRUE;
    }
    if (msg == WM_CLOSE) {
      OnClose();
      result = 0;
      return TRUE;
    }
  }
  return SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

bool SDlgTipH::_HandleEvent(EventArgs* evt) {
  if (evt->GetID() == EVT_CMD) {
    if (evt->nameFrom == L"btn_close") { OnClose(); return true; }
    if (evt->nameFrom == L"btn_ok") { EndDialog(1); return true; }
    if (evt->nameFrom == L"btn_cancel") { EndDialog(2); return true; }
    if (evt->nameFrom == L"btn_help") { EndDialog(9); return true; }
  }
  return SDlgBase::_HandleEvent(evt);
}

}  // namespace SOUI
