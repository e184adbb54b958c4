/*
 * Routes each host window's tooltips. Each SMgrTooltip owns a common STooltipCmn window under key
 * 0 and maps control handles to other tip windows registered with SetToolTip. UpdateTip picks the
 * window for the control the host reports, falling back to the common one. Mouse messages flow
 * through PreTranslateMessage or RelayEvent into every mapped tip, whose show timer, auto-hide
 * timer and placement hooks decide when and where it appears. A process-wide list of live managers
 * lets a tip window remove itself from every map when it is destroyed.
 */
#include "uikit/tooltip.h"

#include <algorithm>
#include <vector>

namespace SOUI {

namespace {
// The live managers, so that a tip window can withdraw itself from their maps.
std::vector<SMgrTooltip*>& Managers() {
  // A function-local static, so the list exists before any manager registers. Managers add
  // themselves in the constructor and remove themselves in the destructor.
  static std::vector<SMgrTooltip*> managers;
  return managers;
}
constexpr UINT_PTR kTimerShow = 1;
constexpr UINT_PTR kTimerAutoHide = 2;
constexpr DWORD kTipStyle = 0x82000003;    // popup, clip children
constexpr DWORD kTipExStyle = 0x08000088;  // no activation, tool window, topmost
}  // namespace

// --- manager -------------------------------------------------------------------------------------

SMgrTooltip::SMgrTooltip(SHostWnd* host) : host_(host) {
  // Created with delete-on-destroy, so the window's final message frees the object; the destructor
  // therefore goes through Dispose rather than delete.
  auto* common = new STooltipCmn();
  common->m_bDeleteOnDestroy = true;
  common->CreateTipWindow();
  m_mapTips[0] = common;
  Managers().push_back(this);
}

SMgrTooltip::~SMgrTooltip() {
  // Removed from the list first, so the common tip's destructor, run during Dispose, no longer
  // reaches this manager's map.
  std::erase(Managers(), this);
  auto it = m_mapTips.find(0);
  if (it != m_mapTips.end()) {
    // Only the common window is disposed; windows added through SetToolTip are not owned here and
    // stay alive after clear.
    STipWndBase::Dispose(static_cast<STooltipCmn*>(it->second));
  }
  m_mapTips.clear();
}

STooltipCmn* SMgrTooltip::CommonTip() const {
  auto it = m_mapTips.find(0);
  return it == m_mapTips.end() ? nullptr : static_cast<STooltipCmn*>(it->second);
}

BOOL SMgrTooltip::PreTranslateMessage(MSG* msg) {
  // Only the host's own input concerns its tips.
  if (!msg || msg->hwnd != host_->m_hWnd) return FALSE;
  // The first tip that returns TRUE stops the loop; STipWndBase always returns FALSE, so each such
  // tip sees the message.
  for (auto& [id, tip] : m_mapTips)
    if (tip->PreTranslateMessage(msg)) return TRUE;
  return FALSE;
}

void SMgrTooltip::UpdateTip(const RECT& rc, const SStringW& text) {
  // The control the tip belongs to, as the host found it (a list row's child included).
  const SWND id = host_->GetTipOwner();
  auto it = m_mapTips.find(id);
  ISTipWnd* tip = it != m_mapTips.end() ? it->second : m_mapTips[0];
  // Tells the tip which host's client coordinates the rectangle is in; tips of other ISTipWnd
  // kinds are skipped by the cast.
  if (auto* base = dynamic_cast<STipWndBase*>(tip)) base->SetTipHost(host_->m_hWnd);
  tip->UpdateTipEx(id, CRect(rc), text, host_->GetScale());
}

void SMgrTooltip::ClearTip() {
  for (auto& [id, tip] : m_mapTips) tip->ClearTip();
}

void SMgrTooltip::RelayEvent(const MSG* msg) {
  for (auto& [id, tip] : m_mapTips) tip->RelayEvent(msg);
}

SStringW SMgrTooltip::CurrentText() const {
  for (auto& [id, tip] : m_mapTips)
    if (!tip->CurrentText().IsEmpty()) return tip->CurrentText();
  return SStringW();
}

void SMgrTooltip::SetToolTip(SWindow* ctrl, ISTipWnd* tip) {
  if (!ctrl || !tip) return;
  // A second call for the same control replaces the mapping; the map does not take ownership of
  // `tip`.
  m_mapTips[ctrl->GetSwnd()] = tip;
}

// --- tip windows ---------------------------------------------------------------------------------

STipWndBase::STipWndBase(const SStringW& layout, int showDelay, int maxTextWidth)
    : SDlgBaseWnd(layout), m_nShowDelay(showDelay), m_nMaxTextWidth(maxTextWidth) {
  m_bOwnTooltip = false;
}

STipWndBase::~STipWndBase() {
  // Erases every entry that points at this window, across all managers, so no map keeps a pointer
  // to the deleted object.
  for (SMgrTooltip* mgr : Managers())
    std::erase_if(mgr->m_mapTips, [this](const auto& entry) { return entry.second == this; });
}

bool STipWndBase::CreateTipWindow() {
  if (!Create(nullptr, kTipStyle, kTipExStyle, 0, 0, 0, 0)) return false;
  ::ShowWindow(m_hWnd, SW_HIDE);
  return true;
}

void STipWndBase::OnFinalMessage(HWND) {
  // Frees only objects flagged for it; tip windows with the flag off must be deleted by their
  // owner, for example through Dispose.
  if (m_bDeleteOnDestroy) delete this;
}

void STipWndBase::Dispose(STipWndBase* tip) {
  if (tip == nullptr) return;
  // Read before DestroyWindow, because when the flag is set and a window exists, destruction
  // deletes the object. In every other case the object is deleted here.
  const bool windowDeletes = tip->m_bDeleteOnDestroy && tip->IsWindow();
  if (tip->IsWindow()) tip->DestroyWindow();
  if (!windowDeletes) delete tip;
}

BOOL STipWndBase::PreTranslateMessage(MSG* msg) {
  if (IsWindow()) RelayEvent(msg);
  return FALSE;
}

void STipWndBase::UpdateTipEx(SWND id, const CRect& rc, const SStringW& text, int scale) {
  m_tipId = id;
  m_rcTrigger = rc;
  m_strText = text;
  m_nTipScale = scale;
  // A visible tip is refitted and moved at once; a hidden one only stores the values for the show
  // timer.
  if (IsWindow() && ::IsWindowVisible(m_hWnd)) Show();
}

void STipWndBase::Hide() {
  if (IsWindow()) ::ShowWindow(m_hWnd, SW_HIDE);
  m_rcTrigger.SetRectEmpty();
  m_strText.Empty();
  // Cancels a pending auto-hide. A pending show timer survives, but Show then returns early on the
  // emptied text.
  if (IsWindow()) ::KillTimer(m_hWnd, kTimerAutoHide);
}

void STipWndBase::ClearTip() {
  m_tipId = 0;
  Hide();
}

void STipWndBase::RelayEvent(const MSG* msg) {
  // Only mouse messages from WM_MOUSEMOVE to WM_MBUTTONUP matter; the point is read in the client
  // coordinates of the message's window.
  if (!msg || msg->message < WM_MOUSEMOVE || msg->message > WM_MBUTTONUP || !IsWindow()) return;
  const CPoint pt(GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam));
  switch (msg->message) {
    case WM_MOUSEMOVE: {
      // Leaving the trigger rectangle hides the tip; a tip without a trigger (empty or zero
      // height) is not hidden by movement.
      if (HasTrigger() && !m_rcTrigger.PtInRect(pt)) {
        Hide();
        return;
      }
      // Each move while hidden restarts the show timer, so the tip appears only after the cursor
      // rests for m_nShowDelay ms (300 for the common tip, 0 for the page tip).
      if (::IsWindowVisible(m_hWnd) || m_strText.IsEmpty()) return;
      ::KillTimer(m_hWnd, kTimerShow);
      ::SetTimer(m_hWnd, kTimerShow, static_cast<UINT>(m_nShowDelay), nullptr);
      // The first window that relays a move becomes the host, but only when SetTipHost or
      // UpdateTipEx has not already set one.
      if (!m_hTipHost) m_hTipHost = msg->hwnd;
      const CPoint to = PlaceFor(pt);
      ::SetWindowPos(m_hWnd, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
    // Double clicks leave the tip as it is; every other button message in the range hides it.
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      return;
    default:
      Hide();
      return;
  }
}

void STipWndBase::FitToText() {
  if (!m_pTxt) return;
  m_pTxt->SetWindowText(m_strText);
  // The text wraps at the layout's widest tip.
  m_pTxt->SetAttribute(L"width", L"-1");
  const int maxPx = DpToPx(m_nMaxTextWidth, GetScale());
  if (m_pTxt->GetDesiredSize(-1, -1).cx > maxPx) {
    SStringW w;
    w.Format(L"%dpx", maxPx);
    m_pTxt->SetAttribute(L"width", w);
  }
  const CSize d = GetRoot()->GetDesiredSize(-1, -1);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, std::max<int>(1, d.cx), std::max<int>(1, d.cy),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateLayoutIfNeeded();
}

void STipWndBase::Show() {
  if (m_strText.IsEmpty() || !IsWindow()) return;
  // The scale changes only when the stored host scale differs, so repeated shows at the same scale
  // skip rescaling.
  if (m_nTipScale != GetScale()) SetScale(m_nTipScale);
  FitToText();
  // FitToText has set the size; FinalRect then decides the position from that size.
  const CRect rc = FinalRect(GetWindowRect());
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, rc.left, rc.top, rc.Width(), rc.Height(),
                 SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);
  ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
  GetRoot()->Invalidate();
}

BOOL STipWndBase::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  // m_pTxt is found on WM_INITDIALOG; before that, FitToText does nothing.
  if (msg == WM_INITDIALOG) m_pTxt = GetRoot()->FindChildByName(L"txt_tip");
  if (msg == WM_TIMER && wp == kTimerShow) {
    ::KillTimer(m_hWnd, kTimerShow);
    Show();
    ::SetTimer(m_hWnd, kTimerAutoHide, static_cast<UINT>(m_nAutoHide), nullptr);
    result = 0;
    return TRUE;
  }
  if (msg == WM_TIMER && wp == kTimerAutoHide) {
    Hide();
    result = 0;
    return TRUE;
  }
  return SDlgBaseWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

STooltipCmn::STooltipCmn() : STipWndBase(L"LAYOUTGLOBAL:dlg_tooltip", 300, 500) {}

BOOL STooltipCmn::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (msg == WM_CREATE) {
    const BOOL done = STipWndBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
    ::SetWindowTextW(hWnd, L"template_stooltipcmn");
    return done;
  }
  return STipWndBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

CPoint STooltipCmn::PlaceFor(CPoint mouse) {
  POINT pt = mouse;
  if (m_hTipHost) ::ClientToScreen(m_hTipHost, &pt);
  // The tip goes 24 px below the cursor in screen coordinates; without a host window, the client
  // point is used as it is.
  return CPoint(pt.x, pt.y + 24);
}

CRect STooltipCmn::FinalRect(const CRect& rc) {
  // Shifted onto the nearest monitor at its right and bottom edges only.
  CRect out = rc;
  MONITORINFO mi;
  mi.cbSize = sizeof(mi);
  if (GetMonitorInfoW(MonitorFromRect(&rc, MONITOR_DEFAULTTONEAREST), &mi)) {
    // Only overflow past the right or bottom edge is corrected; a tip that extends past the left
    // or top edge stays there.
    if (out.right > mi.rcMonitor.right) out.OffsetRect(mi.rcMonitor.right - out.right, 0);
    if (out.bottom > mi.rcMonitor.bottom) out.OffsetRect(0, mi.rcMonitor.bottom - out.bottom);
  }
  return out;
}

STooltip::STooltip() : STipWndBase(L"LAYOUT:dlg_tooltip", 0, 400) {}

void STooltip::UpdateTipEx(SWND id, const CRect& rc, const SStringW& text, int scale) {
  SStringW t = text;
  // A literal backslash followed by n in the text becomes a real newline.
  t.Replace(L"\\n", L"\n");
  // The host is taken from the control itself, so the trigger rectangle is converted with that
  // control's own host window.
  if (SWindow* ctrl = SWindowFromHandle(id)) m_hTipHost = ctrl->GetHostHwnd();
  STipWndBase::UpdateTipEx(id, rc, t, scale);
}

CRect STooltip::AboveTrigger(const CSize& size) const {
  CRect trig = m_rcTrigger;
  if (m_hTipHost) {
    POINT tl = trig.TopLeft(), br = trig.BottomRight();
    ::ClientToScreen(m_hTipHost, &tl);
    ::ClientToScreen(m_hTipHost, &br);
    trig.SetRect(tl.x, tl.y, br.x, br.y);
  }
  // Example: a trigger from 100 to 200 and a 60 x 30 tip give centre 150 and left 120, so the tip
  // spans 120 to 180 and its bottom sits 2 px above the control's top.
  const int cx = trig.left + trig.Width() / 2;
  const int left = cx - size.cx / 2, bottom = trig.top - 2;
  return CRect(left, bottom - size.cy, left + size.cx, bottom);
}

CPoint STooltip::PlaceFor(CPoint) {
  // The mouse point is ignored: the tip goes above its control wherever the cursor is.
  const CRect rc = AboveTrigger(GetWindowRect().Size());
  return rc.TopLeft();
}

// Unlike the common tip, this placement is not kept on the monitor.
CRect STooltip::FinalRect(const CRect& rc) { return AboveTrigger(rc.Size()); }

}  // namespace SOUI
