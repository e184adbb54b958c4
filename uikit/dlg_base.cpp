/*
 * Implements the modal dialog base: it applies theme styles on load, keeps each running dialog on
 * CModalDlgStack, and while the loop runs can cover the owner with a translucent mask that follows
 * it on a 500 ms timer. ProcessWindowMessage runs the test hook, installs the tooltip manager,
 * routes command, copy-data, timer and user messages to m_arrParts, and gives DPI messages the
 * base left unhandled to the DPI handler.
 */
#include "uikit/dlg_base.h"

#include "uikit/theme.h"
#include "win32/window.h"
#include "uikit/tooltip.h"

namespace SOUI {

namespace {
// Private: runs the test hook inside the loop. Never routed to parts.
constexpr UINT kMsgRunModalHook = 0x8000 + 0x4C50;
// Static inside a function so SetModalHook works before any dialog is built; an empty hook
// disables both the post and the call.
SDlgBase::ModalHook& Hook() {
  static SDlgBase::ModalHook hook;
  return hook;
}
}  // namespace

void SDlgBase::SetModalHook(ModalHook hook) { Hook() = std::move(hook); }

SDlgBase::SDlgBase(const SStringW& layout) : SHostDialog(layout), m_pThemePool(MakeRef<SStylePool>()) {
  SetCreateToolTip(false);
}

SDlgBase::~SDlgBase() {
  RemoveMgrTooltip(this, m_pMgrTooltip);
  if (SApplication* app = SApplication::getSingletonPtr()) app->PopStylePool(m_pThemePool.get());
  if (m_pMask && m_pMask->IsWindow()) m_pMask->DestroyWindow();
  m_pMask.reset();
  // A dialog that goes away never stays on the owner stack.
  CModalDlgStack::Pop(this);
}

BOOL SDlgBase::InitFromXml(pugi::xml_node soui) {
  ApplyThemeStyles(soui, m_pThemePool.get());
  return SHostDialog::InitFromXml(soui);
}

int SDlgBase::Recall() {
  EndDialog(100);
  return 100;
}

// The owner may fill the query; if it does not, the defaults hold: radii stay -1 and, for an owner
// without WS_EX_LAYERED, the rectangle grows by 7 on every side, so an 800 x 600 owner gets an 814
// x 614 mask.
CRect SDlgBase::MaskArea(HWND owner, CPoint* radii) {
  MaskRectQuery q;
  ::SendMessageW(owner, WM_QUERY_MASK_RECT, reinterpret_cast<WPARAM>(&q), reinterpret_cast<LPARAM>(&q.nRadiusX));
  if (radii) *radii = CPoint(q.nRadiusX, q.nRadiusY);
  CRect rc;
  ::GetWindowRect(owner, &rc);
  if (q.bHasMargins) {
    rc.InflateRect(q.nMarginLeft, q.nMarginTop, q.nMarginRight, q.nMarginBottom);
  } else if (!(::GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_LAYERED) && q.bOwnerLayered == 0) {
    // The mask's 7-pixel padding falls outside the owner, so its panel covers the owner exactly.
    rc.InflateRect(7, 7);
  }
  return rc;
}

INT_PTR SDlgBase::DoModal(HWND owner) {
  CModalDlgStack::Push(this);
  // Whatever way the dialog ends, it leaves the owner stack.
  struct StackGuard {
    SDlgBase* self;
    ~StackGuard() { CModalDlgStack::Pop(self); }
  } stackGuard{this};
  // Focus goes back to the owner afterwards only if the owner had it now.
  const HWND focusBefore = ::GetFocus();
  HWND loopOwner = owner;
  // The mask is a translucent layer: without a compositing manager it would be drawn opaque
  // and black out the owner, so the dialog then goes without it.
  if (m_bShowMask && win32::IsDesktopComposited() && owner && ::IsWindow(owner) && owner != ::GetDesktopWindow()) {
    m_hMaskOwner = owner;
    CPoint radii;
    const CRect area = MaskArea(owner, &radii);
    m_pMask = std::make_shared<SDlgBaseWnd>(L"LAYOUTGLOBAL:dlg_mask");
    // Created as a non-activating tool popup over the mask area; if creation fails the mask is
    // dropped and the loop runs on the owner.
    if (m_pMask->Create(owner, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, area.left, area.top, area.Width(),
                        area.Height())) {
      ::SetWindowPos(m_pMask->m_hWnd, nullptr, area.left, area.top, area.Width(), area.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
      // Corner radii are applied only when the owner set at least one of them.
      if (radii.x != -1 || radii.y != -1) {
        if (SWindow* bg = m_pMask->GetRoot()->FindChildByName(L"bg_mask")) {
          SStringW round;
          round.Format(L"%d,%d", radii.x, radii.y);
          bg->SetAttribute(L"round", round);
        }
      }
      ::ShowWindow(m_pMask->m_hWnd, SW_SHOWNOACTIVATE);
      ::EnableWindow(owner, FALSE);
      ::EnableWindow(m_pMask->m_hWnd, FALSE);
      // With the owner and the mask both disabled, the loop runs owned by the mask.
      loopOwner = m_pMask->m_hWnd;
    } else {
      m_pMask.reset();
    }
  }
  m_bInModal = true;
  const INT_PTR code = SHostDialog::DoModal(loopOwner);
  m_bInModal = false;
  // Only the mask path re-enables the owner here, since only that path disabled it.
  if (m_pMask) {
    if (m_pMask->IsWindow()) {
      ::ShowWindow(m_pMask->m_hWnd, SW_HIDE);
      m_pMask->DestroyWindow();
    }
    m_pMask.reset();
    if (::IsWindow(owner)) {
      ::SetForegroundWindow(owner);
      ::EnableWindow(owner, TRUE);
      if (focusBefore == owner) ::SetFocus(owner);
    }
  }
  return code;
}

INT_PTR SDlgBase::DoModalDefault() {
  // A desktop owner is replaced by the last of the stack's top windows when there is one.
  HWND owner = CModalDlgStack::GetOwnerWnd();
  const auto& tops = CModalDlgStack::Instance().TopWindows();
  if (owner == ::GetDesktopWindow() && !tops.empty()) owner = tops.back();
  return DoModal(owner);
}

void SDlgBase::EndDialog(INT_PTR code) {
  // The follow timer stops with the dialog, and popping here takes the dialog off the stack before
  // the loop returns.
  if (m_pMask && IsWindow()) ::KillTimer(m_hWnd, IDT_MASK_FOLLOW);
  CModalDlgStack::Pop(this);
  SHostDialog::EndDialog(code);
}

BOOL SDlgBase::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (id != 0) return FALSE;
  result = 0;
  switch (msg) {
    case kMsgRunModalHook:
      // The hook is skipped once the dialog has ended, and the layout is brought up to date first
      // so the hook sees placed controls.
      if (Hook() && !IsEnded()) {
        UpdateLayoutIfNeeded();
        Hook()(*this);
      }
      return TRUE;
    case WM_CREATE: {
      const BOOL done = SHostDialog::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
      if (m_bOwnTooltip) InstallMgrTooltip(this, m_pMgrTooltip);
      return done;
    }
    case WM_DESTROY:
      RemoveMgrTooltip(this, m_pMgrTooltip);
      break;
    // The follow timer starts whether or not a mask exists; the hook message is posted so it
    // arrives once the loop is pumping.
    case WM_INITDIALOG:
      ::SetTimer(m_hWnd, IDT_MASK_FOLLOW, 500, nullptr);
      if (Hook()) ::PostMessageW(m_hWnd, kMsgRunModalHook, 0, 0);
      break;
    case WM_DISPLAYCHANGE:
      GrowBackToMinSize(this, lp);
      return TRUE;
    case WM_COPYDATA:
    case WM_COMMAND:
      RouteToParts(m_arrParts, msg, wp, lp);
      return TRUE;
    case WM_TIMER:
      // The mask is moved only when the owner's area has changed, so a moved or resized owner is
      // followed within about 500 ms.
      if (wp == IDT_MASK_FOLLOW && m_pMask) {
        if (m_pMask->IsWindow() && ::IsWindow(m_hMaskOwner)) {
          const CRect area = MaskArea(m_hMaskOwner);
          if (!(area == m_pMask->GetWindowRect()))
            ::SetWindowPos(m_pMask->m_hWnd, nullptr, area.left, area.top, area.Width(), area.Height(),
                           SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return TRUE;
      }
      // Control timers stay with the toolkit; other timers reach the parts and then the base
      // dialog.
      if (!win32::IsControlTimerId(wp)) RouteToParts(m_arrParts, msg, wp, lp);
      break;
    default:
      if (msg >= WM_USER && IsRoutedMessage(msg)) {
        RouteToParts(m_arrParts, msg, wp, lp);
        return TRUE;
      }
      break;
  }
  // DPI handling runs only for messages the base dialog did not handle, and only with dp as the
  // default unit.
  if (SHostDialog::ProcessWindowMessage(hWnd, msg, wp, lp, result, id)) return TRUE;
  if ((msg == WM_INITDIALOG || msg == WM_DPICHANGED) && IsDpiScalingOn())
    return ProcessDpiMessage(hWnd, msg, wp, lp, result);
  return FALSE;
}

}  // namespace SOUI
