/*
 * Parses accelerator text into modifier bits and a virtual key, and ties the "edit2" editing state
 * to focus. Gaining focus sets the checked state, adds a loop message filter, fires the state
 * event and registers the accelerator. Losing focus undoes each of these. While editing, an
 * outside press or the accelerator removes the focus. Destruction removes any filter or
 * accelerator still held. The chat edit fires its Enter event before the rich edit handles the
 * key.
 */
#include "uikit/controls/edit_ex.h"

#include <cwctype>

#include "win32/window.h"

namespace SOUI {

DWORD ParseAccelerator(const SStringW& text) {
  if (text.GetLength() == 0 || text.GetLength() > 99) return 0;
  std::wstring s = SStringW(text).MakeLower().c_str();
  DWORD mods = 0, vk = 0;
  size_t start = 0;
  // Using <= lets a trailing '+' produce an empty final part, which is rejected. So "ctrl+" gives
  // 0.
  while (start <= s.size()) {
    const size_t plus = s.find(L'+', start);
    const std::wstring part = s.substr(start, plus == std::wstring::npos ? std::wstring::npos : plus - start);
    if (part == L"ctrl") mods |= 0x2;
    else if (part == L"alt") mods |= 0x4;
    else if (part == L"shift") mods |= 0x1;
    else if (part == L"enter" || part == L"return") vk = VK_RETURN;
    else if (part == L"esc" || part == L"escape") vk = VK_ESCAPE;
    else if (part == L"tab") vk = VK_TAB;
    else if (part == L"space") vk = VK_SPACE;
    else if (part.size() >= 2 && part[0] == L'f' && std::iswdigit(part[1])) {
      // F1 to F24; any other number (however long) makes no accelerator rather than throwing
      // while a layout loads.
      if (part.size() > 3) return 0;
      int n = 0;
      for (std::size_t i = 1; i < part.size(); ++i) {
        if (!std::iswdigit(part[i])) return 0;
        n = n * 10 + (part[i] - L'0');
      }
      if (n < 1 || n > 24) return 0;
      // Example: "f12" gives n = 12 and VK_F1 + 11. "f0" and "f25" give 0.
      vk = VK_F1 + n - 1;
    }
    else if (part.size() == 1) vk = std::towupper(part[0]);
    else return 0;
    if (plus == std::wstring::npos) break;
    start = plus + 1;
  }
  // Only modifiers, with no key, gives 0. Example: "Ctrl+Shift+S" gives mods 0x3 and vk 0x53, so
  // 0x00030053.
  return vk ? ((mods << 16) | vk) : 0;
}

SCtrlEditEx::SCtrlEditEx() {
  GetEventSet()->AddEvent(EVT_EDIT_STATE_CHANGED, L"on_richedit_edit_end");
}

SCtrlEditEx::~SCtrlEditEx() {
  // This removes the filter only if OnDestroy has not already done so.
  if (filtering_) SMessageLoop::Instance().RemoveMessageFilter(this);
  UnregisterAccel();
}

void SCtrlEditEx::OnDestroy() {
  // Clearing the flag keeps the destructor from removing the filter a second time.
  if (filtering_) SMessageLoop::Instance().RemoveMessageFilter(this);
  filtering_ = false;
  UnregisterAccel();
  SEdit::OnDestroy();
}

BOOL SCtrlEditEx::PreTranslateMessage(MSG* msg) {
  // A double click is a press too: right after a drop-down closes, the next press arrives as one.
  if (!editing_ || (msg->message != WM_LBUTTONDOWN && msg->message != WM_LBUTTONDBLCLK)) return FALSE;
  // The press's coordinates are relative to its own window's client area, and the control's
  // rectangle is relative to the host's. Both are converted to screen coordinates before
  // comparing.
  POINT pt{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
  if (msg->hwnd) ::ClientToScreen(msg->hwnd, &pt);
  CRect rc = GetWindowRect();
  POINT tl{rc.left, rc.top};
  if (HWND host = GetHostHwnd()) ::ClientToScreen(host, &tl);
  rc.MoveToXY(tl.x, tl.y);
  // Removing the focus runs OnKillFocus, which ends the editing state.
  if (!rc.PtInRect(pt) && IsFocused()) KillFocus();
  return FALSE;  // the press still goes where it was meant
}

bool SCtrlEditEx::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"accel") {
    // The old registration is removed before accel_key_ changes, because UnregisterAccel rebuilds
    // the accelerator from the current key.
    UnregisterAccel();
    accel_key_ = ParseAccelerator(v);
    if (editing_) RegisterAccel();
    return true;
  }
  if (n == L"cuecolor") {
    if (v.GetLength() == 0) return false;  // refused; the colour stays
    cue_color_ = ParseColor(v);
    if (!loading) Invalidate();
    return true;
  }
  if (n == L"colortextdisable") {
    // Slot 3 of the text colours is used for disabled text.
    color_text_[3] = ParseColor(v);
    if (!loading) Invalidate();
    return true;
  }
  return SEdit::OnAttribute(n, v, loading);
}

void SCtrlEditEx::OnSetFocus(SWND old) {
  SEdit::OnSetFocus(old);
  editing_ = true;
  ModifyState(WndState_Check, 0, true);
  // The flag keeps the filter from being added twice on repeated focus.
  if (!filtering_) {
    SMessageLoop::Instance().AddMessageFilter(this);
    filtering_ = true;
  }
  SEvtEditStateChanged e(this);
  e.bEditing = true;
  FireEvent(e);
  RegisterAccel();
}

void SCtrlEditEx::OnKillFocus(SWND next) {
  SEdit::OnKillFocus(next);
  // A control that is not editing fires no second state event on a repeated focus loss.
  if (!editing_) return;
  editing_ = false;
  ModifyState(0, WndState_Check, true);
  if (filtering_) {
    SMessageLoop::Instance().RemoveMessageFilter(this);
    filtering_ = false;
  }
  SEvtEditStateChanged e(this);
  e.bEditing = false;
  FireEvent(e);
  UnregisterAccel();
}

namespace {
SAccelerator ToAccelerator(DWORD key) {
  SAccelerator acc;
  // This reverses the packing done by ParseAccelerator: the key is in the low word and the
  // modifier bits are in the high word.
  acc.vk = key & 0xFFFF;
  const DWORD mods = key >> 16;
  acc.shift = (mods & 0x1) != 0;
  acc.ctrl = (mods & 0x2) != 0;
  acc.alt = (mods & 0x4) != 0;
  return acc;
}
}  // namespace

void SCtrlEditEx::RegisterAccel() {
  // Nothing happens without a key, or when the accelerator is already registered.
  if (!accel_key_ || accel_host_) return;
  // The host's manager compares the modifier keys too, so "ctrl+s" only answers with Ctrl down.
  accel_host_ = dynamic_cast<SwndContainerImpl*>(GetContainer());
  // Only an SwndContainerImpl container accepts the accelerator. Otherwise accel_host_ stays null
  // and the key does nothing.
  if (accel_host_) accel_host_->RegisterAccelerator(ToAccelerator(accel_key_), this);
}

void SCtrlEditEx::UnregisterAccel() {
  if (!accel_host_) return;
  accel_host_->UnregisterAccelerator(ToAccelerator(accel_key_), this);
  accel_host_ = nullptr;
}

bool SCtrlEditEx::OnAcceleratorPressed(const SAccelerator&) {
  if (editing_ && IsFocused()) KillFocus();
  return true;
}

void SCtrlEditEx::OnEnable(bool enable) { SEdit::OnEnable(enable); Invalidate(); }

void SCtrlEditEx::OnPaint(IRenderTarget* rt) {
  const COLORREF saved = cue_color_;
  if (IsDisabled(true)) {
    // While disabled, the cue colour's alpha is cut to 70%, so 255 becomes 178. The saved colour
    // is restored after painting, so the stored value never changes.
    const int a = static_cast<int>(GetAValue(cue_color_) * 0.7);
    cue_color_ = RGBA(GetRValue(saved), GetGValue(saved), GetBValue(saved), a);
  }
  SEdit::OnPaint(rt);
  cue_color_ = saved;
}

SChatEdit::SChatEdit() {
  GetEventSet()->AddEvent(EVT_CHATEDIT_KEY_RETURN, L"on_chatedit_key_return");
}

void SChatEdit::OnKeyDown(UINT vk, UINT repeat, UINT flags) {
  // The event fires before the rich edit's own handling, and Enter still reaches the rich edit.
  if (vk == VK_RETURN) {
    EventArgs e(this, EVT_CHATEDIT_KEY_RETURN);
    FireEvent(e);
  }
  SRichEdit::OnKeyDown(vk, repeat, flags);
}

}  // namespace SOUI
