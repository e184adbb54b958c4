/*
 * Runs short-lived toast windows. Show resets life to 1000 and starts a 10 ms timer, and each tick
 * subtracts m_fTick. During the last 200 of life the alpha attribute falls linearly toward 0, and
 * then the window hides. SDlgToastOwn rebuilds its icon and text rows in Layout, resizes to the
 * content and centres on the modal owner window.
 */
#include "uikit/toast.h"

#include <algorithm>

#include "uikit/modal_stack.h"

namespace SOUI {

namespace {
constexpr UINT_PTR kTimerFade = 1;
}

void SDlgToastBase::SetAlpha(BYTE alpha) {
  // Repeating the same value causes no attribute write and no repaint.
  if (alpha == m_byAlpha) return;
  m_byAlpha = alpha;
  SStringW a;
  a.Format(L"%d", static_cast<int>(alpha));
  GetRoot()->SetAttribute(L"alpha", a);
  // The fade is painted into the toast's own pixels only: a window opacity on top would apply
  // it a second time under a compositing manager.
  GetRoot()->Invalidate();
}

void SDlgToastBase::Show() {
  // A life of 1000 at 10 per 10 ms tick is about 100 ticks, nominally one second.
  m_fLife = 1000;
  m_fTick = 10;
  // A toast shown again starts opaque.
  SetAlpha(255);
  ::SetTimer(m_hWnd, kTimerFade, 10, nullptr);
  // Layout runs before showing, so the window already has its content size when it appears.
  Layout();
  ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

BOOL SDlgToastBase::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (msg == WM_TIMER && wp == kTimerFade) {
    m_fLife -= m_fTick;
    if (m_fLife <= 0) {
      ::ShowWindow(m_hWnd, SW_HIDE);
      ::KillTimer(m_hWnd, kTimerFade);
      m_fLife = 1000;
    } else if (m_fLife <= 200) {
      // Alpha is life/200 of 255: for example, life 100 gives 127 and life 10 gives 12.
      SetAlpha(static_cast<BYTE>((1.0f - (200.0f - m_fLife) / 200.0f) * 255));
    }
  }
  return SDlgBaseWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

SDlgToastOwn::SDlgToastOwn() : SDlgToastBase(L"LAYOUT:dlg_toast_own") {}

bool SDlgToastOwn::CreateHidden() {
  if (!Create(nullptr, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_LAYERED, 0, 0, 0, 0)) return false;
  ::ShowWindow(m_hWnd, SW_HIDE);
  return true;
}

void SDlgToastOwn::SetLines(const SStringW& text) {
  m_vecLines.clear();
  // An empty text leaves no lines, so the toast shows only its icon.
  if (!text.IsEmpty()) m_vecLines.push_back(text);
}

SDlgToastOwn& SDlgToastOwn::ShowToast(SStringW text, SStringW iconSkin) {
  SetLines(text);
  m_strIconSkin = std::move(iconSkin);
  Show();
  return *this;
}

void SDlgToastOwn::Layout() {
  if (m_pImgTip) m_pImgTip->SetAttribute(L"skin", m_strIconSkin);
  // Rows from the previous Layout are destroyed first, so repeated ShowToast calls do not pile up
  // rows.
  for (SWindow* row : m_vecRows)
    if (m_pWndTip) m_pWndTip->DestroyChild(row);
  m_vecRows.clear();
  for (const SStringW& line : m_vecLines) {
    if (!m_pWndTip) break;
    SWindow* row = m_pWndTip->CreateChildren(SStringW(L"<text class=\"toast_owm_txt\"/>"));
    if (!row) continue;
    row->SetWindowText(line);
    m_vecRows.push_back(row);
  }
  // Before the window exists, only the content is rebuilt; sizing and centring wait for a later
  // call.
  if (!IsWindow()) return;
  // The window takes the size of its content.
  const CSize d = GetRoot()->GetDesiredSize(-1, -1);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, std::max<int>(1, d.cx), std::max<int>(1, d.cy),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateLayoutIfNeeded();
  CenterWindow(CModalDlgStack::GetOwnerWnd());
}

BOOL SDlgToastOwn::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (msg == WM_INITDIALOG && id == 0) {
    m_pWndTip = GetRoot()->FindChildByName(L"toast_wnd_tip");
    m_pImgTip = GetRoot()->FindChildByName2<SImageWnd>(L"toast_img_tip");
    // Layout depends on the two controls found just above, so it must run after those lookups.
    Layout();
    SDlgToastBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
    result = 1;
    return TRUE;
  }
  return SDlgToastBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

}  // namespace SOUI
