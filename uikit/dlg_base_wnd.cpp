/*
 * Provides the part mechanism and the plain host window it shares with the dialog base. A part
 * loads a layout named by its src attribute and forwards window messages to an ISCtrlPartHandler.
 * A host registers each part with its handler, which runs the handler's OnInitDialog at once.
 * Later, RouteToParts offers copy-data, command, timer and user messages to the parts in order
 * until one handler marks the message handled. The helpers also install the tooltip manager as a
 * message filter and grow windows back after a display change.
 */
#include "uikit/dlg_base_wnd.h"

#include <algorithm>

#include "foundation/ui_event_dispatcher.h"
#include "uikit/theme.h"
#include "uikit/tooltip.h"

namespace SOUI {

// --- parts ---------------------------------------------------------------------------------------

void ISCtrlPartHandler::OnTimer(UINT_PTR) { SetMsgHandled(FALSE); }

SWindow* ISCtrlPartHandler::FindChildByName(const SStringW& name) const {
  return m_pPart ? m_pPart->FindChildByName(name, -1) : nullptr;
}

void ISCtrlPartHandler::SetMsgHandled(BOOL handled) {
  if (m_pPart) m_pPart->SetMsgHandled(handled);
}

// Only a non-empty src is handled here; every other attribute goes straight to the base.
bool SCtrlPart::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n != L"src" || v.IsEmpty()) return SCaptionEx::OnAttribute(n, v, loading);
  if (SWindow* first = GetChild(1)) DestroyChild(first);
  m_strSrc = v;
  SStringW type = L"LAYOUT", name = v;
  // With exactly one colon the value splits into type and name, as in LAYOUT:part_a. With two or
  // more colons, the text before the first colon becomes the name and the type stays LAYOUT. With
  // none, the whole value is a LAYOUT name.
  const int colon = v.Find(L':');
  if (colon >= 0 && v.Find(L':', colon + 1) < 0) {
    type = v.Left(colon);
    name = v.Mid(colon + 1);
  } else if (colon >= 0) {
    name = v.Left(colon);
  }
  pugi::xml_document doc;
  SApplication* app = SApplication::getSingletonPtr();
  if (app && app->LoadXmlDocment(doc, type + L":" + name)) {
    pugi::xml_node root = doc.document_element();
    // Children are created only when the loaded document's root is named include.
    if (std::string_view(root.name()) == "include") CreateChildren(root);
  }
  RequestRelayout();
  SCaptionEx::OnAttribute(n, v, loading);
  return true;
}

bool SCtrlPart::RouteToHandler(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // WM_INITDIALOG is accepted here though IsRoutedMessage excludes it; it arrives through
  // RegisterPart's direct send.
  if (!(msg == WM_COPYDATA || msg == WM_COMMAND || msg == WM_TIMER || msg == WM_INITDIALOG || msg >= WM_USER))
    return false;
  // The flag is cleared before the handler runs, so a message counts as handled only if the
  // handler marks it.
  SetMsgHandled(FALSE);
  if (!m_pHandler) return false;
  result = 0;
  switch (msg) {
    case WM_COPYDATA: m_pHandler->OnCopyData(wp, lp); break;
    case WM_COMMAND: m_pHandler->OnCommand(HIWORD(wp), LOWORD(wp), reinterpret_cast<HWND>(lp)); break;
    case WM_TIMER: m_pHandler->OnTimer(wp); break;
    case WM_INITDIALOG: m_pHandler->OnInitDialog(); break;
    default: result = m_pHandler->OnCustomMessage(msg, wp, lp); break;
  }
  return IsMsgHandled() != FALSE;
}

bool SCtrlPart::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (RouteToHandler(msg, wp, lp, result)) return true;
  result = 0;
  // Control timers of the part itself still reach it as the toolkit delivers them.
  return SCaptionEx::ProcessSwndMessage(msg, wp, lp, result);
}

// Returns how many of the two classes registered, 0 to 2.
int RegisterWindowBaseControls(SApplication& app, bool replace) {
  int n = 0;
  n += app.RegisterWindowClass<SCaptionEx>(replace) ? 1 : 0;
  n += app.RegisterWindowClass<SCtrlPart>(replace) ? 1 : 0;
  return n;
}

bool IsRoutedMessage(UINT msg) {
  return msg == WM_COPYDATA || msg == WM_COMMAND || msg == WM_TIMER || (msg >= WM_USER && msg != WM_MARSHAL_EVENT);
}

void RouteToParts(const std::vector<SCtrlPart*>& parts, UINT msg, WPARAM wp, LPARAM lp) {
  // A handler may register or unregister parts; walk a copy.
  const std::vector<SCtrlPart*> copy = parts;
  // Parts removed during the walk are skipped, parts added are not visited, and the first part
  // that handles the message ends the walk.
  for (SCtrlPart* part : copy) {
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) continue;
    LRESULT r = 0;
    if (part->RouteToHandler(msg, wp, lp, r)) break;
  }
}

bool IsDpiScalingOn() {
  SApplication* app = SApplication::getSingletonPtr();
  return app && app->GetDefaultUnit() == SLayoutUnit::dp;
}

void GrowBackToMinSize(SHostWnd* host, LPARAM lp) {
  const CSize minSize = host->GetMinSize();
  // Nothing happens without a minimum size or a window, or when the height already meets the
  // minimum, even if the width is short.
  if (minSize.cx == 0 || minSize.cy == 0 || !host->IsWindow()) return;
  const CRect rc = host->GetWindowRect();
  if (rc.Height() >= minSize.cy) return;
  int w = rc.Width();
  // Width grows only if it is also short, and both sizes are capped by the screen size in lParam.
  // With a 400 x 300 minimum on a 1920 x 1080 screen, a 350 x 200 window becomes 400 x 300 and a
  // 500 x 200 window becomes 500 x 300.
  if (w < minSize.cx) w = std::min<int>(minSize.cx, LOWORD(lp));
  const int h = std::min<int>(minSize.cy, HIWORD(lp));
  ::SetWindowPos(host->m_hWnd, nullptr, rc.left, rc.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  ::InvalidateRect(host->m_hWnd, nullptr, FALSE);
}

void InstallMgrTooltip(SHostWnd* host, std::unique_ptr<SMgrTooltip>& slot) {
  // A second call with a filled slot does nothing.
  if (slot) return;
  // The toolkit's own tooltip, if the host made one, gives way.
  host->DestroyToolTip();
  slot = std::make_unique<SMgrTooltip>(host);
  host->SetToolTip(slot.get());
  SMessageLoop::Instance().AddMessageFilter(slot.get());
}

void RemoveMgrTooltip(SHostWnd* host, std::unique_ptr<SMgrTooltip>& slot) {
  if (!slot) return;
  SMessageLoop::Instance().RemoveMessageFilter(slot.get());
  // The host's tooltip is cleared only if it is still this manager; a second call, as from
  // WM_DESTROY and then the destructor, finds the slot empty and returns.
  if (host->GetToolTip() == slot.get()) host->SetToolTip(nullptr);
  slot.reset();
}

// --- window base ---------------------------------------------------------------------------------

SDlgBaseWnd::SDlgBaseWnd(const SStringW& layout) : SHostWnd(layout), m_pThemePool(MakeRef<SStylePool>()) {
  // The program installs its own tooltip manager on WM_CREATE.
  SetCreateToolTip(false);
}

SDlgBaseWnd::~SDlgBaseWnd() {
  RemoveMgrTooltip(this, m_pMgrTooltip);
  if (SApplication* app = SApplication::getSingletonPtr()) app->PopStylePool(m_pThemePool.get());
}

BOOL SDlgBaseWnd::InitFromXml(pugi::xml_node soui) {
  ApplyThemeStyles(soui, m_pThemePool.get());
  return SHostWnd::InitFromXml(soui);
}

void SDlgBaseWnd::RegisterPart(SCtrlPart* part, ISCtrlPartHandler* handler) {
  if (!part) return;
  m_arrParts.push_back(part);
  part->SetHandler(handler);
  // Sent synchronously, so the handler's OnInitDialog runs before RegisterPart returns.
  part->SSendMessage(WM_INITDIALOG, 0, 0);
}

void SDlgBaseWnd::UnregisterPart(SCtrlPart* part) {
  auto it = std::find(m_arrParts.begin(), m_arrParts.end(), part);
  if (it != m_arrParts.end()) m_arrParts.erase(it);
}

BOOL SDlgBaseWnd::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (id != 0) return FALSE;
  result = 0;
  switch (msg) {
    case WM_INITDIALOG:
      // Pending dispatcher events are flushed before the base handles WM_INITDIALOG.
      CUIEventDispatcher::Instance().FlushPending();
      break;
    case WM_CREATE: {
      const BOOL done = SHostWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
      if (m_bOwnTooltip) InstallMgrTooltip(this, m_pMgrTooltip);
      return done;
    }
    case WM_DESTROY:
      RemoveMgrTooltip(this, m_pMgrTooltip);
      break;
    case WM_DISPLAYCHANGE:
      GrowBackToMinSize(this, lp);
      return TRUE;
    case WM_MARSHAL_EVENT:
      CUIEventDispatcher::Instance().HandleMarshalEvent(m_hWnd, wp, lp);
      return TRUE;
    default:
      if (msg == WM_TIMER || IsRoutedMessage(msg)) {
        // Timers of the toolkit's own controls stay with the toolkit.
        if (msg == WM_TIMER && win32::IsControlTimerId(wp)) break;
        // Non-timer routed messages end here with TRUE and never reach SHostWnd.
        RouteToParts(m_arrParts, msg, wp, lp);
        if (msg != WM_TIMER) return TRUE;
        // Window timers also reach the toolkit (its animation frame).
      }
      break;
  }
  if (SHostWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id)) {
    // Unlike SDlgBase, the DPI handler also runs after the base has handled WM_INITDIALOG.
    if (msg == WM_INITDIALOG && IsDpiScalingOn()) ProcessDpiMessage(hWnd, msg, wp, lp, result);
    return TRUE;
  }
  if ((msg == WM_INITDIALOG || msg == WM_DPICHANGED) && IsDpiScalingOn())
    return ProcessDpiMessage(hWnd, msg, wp, lp, result);
  return FALSE;
}

}  // namespace SOUI
