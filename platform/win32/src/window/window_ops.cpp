// Window state, geometry, activation, painting, input delivery, monitors and DPI.
#include <algorithm>
#include <cairo.h>
#include <cstdlib>

#include "win32/src/window/window_state.h"

namespace win32::detail {

namespace {

// Holds the top-level window the pointer was last reported over. OnMouseMove sets it, OnMouseLeave
// clears it, and SetCursor targets it when nothing holds capture.
HWND g_pointerWindow = nullptr;

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Width and height are each truncated to 16 bits, as WM_SIZE packs them.
LPARAM SizeParam(const RECT& r) {
  return MAKELPARAM(static_cast<WORD>(Width(r)), static_cast<WORD>(Height(r)));
}

int SizeState(const Window& w) {
  // Minimized is checked first, because a window minimized from maximized keeps its maximized flag
  // for the restore.
  return w.iconic ? SIZE_MINIMIZED : (w.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED);
}

void InvalidateAll(const std::shared_ptr<Window>& w) {
  // The whole client area is given in client coordinates, and for a child InvalidateRect forwards
  // it to the root.
  RECT all{0, 0, Width(w->rect), Height(w->rect)};
  InvalidateRect(w->hwnd, &all, FALSE);
}

// Moves/resizes in the table and tells the window; the backend is told unless it reported it.
void ApplyRect(const std::shared_ptr<Window>& w, const RECT& rc, bool tellBackend) {
  const RECT old = w->rect;
  // An unchanged rectangle sends nothing and tells nobody.
  if (old == rc) return;
  w->rect = rc;
  if (tellBackend && w->IsTopLevel()) B().MoveNative(w->hwnd, rc);
  // WM_MOVE and WM_SIZE are decided separately. Going from 0,0,100,100 to 10,0,110,100 is a move
  // without a size, so no WM_SIZE and no repaint follow.
  const bool moved = old.left != rc.left || old.top != rc.top;
  const bool sized = Width(old) != Width(rc) || Height(old) != Height(rc);
  if (moved) CallProc(w, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(rc.left), static_cast<WORD>(rc.top)));
  if (sized) {
    CallProc(w, WM_SIZE, static_cast<WPARAM>(SizeState(*w)), SizeParam(rc));
    // The WM_SIZE handler may have destroyed the window, so the repaint and DPI check look at dead
    // first.
    if (!w->dead) InvalidateAll(w);
  }
  // Only a move can carry the window onto a monitor with another DPI, which CheckDpi then reports.
  if (moved && !w->dead) CheckDpi(w);
}

// Picks the monitor whose rectangle overlaps rc the most and returns its work area. With no
// overlap anywhere, every area is 0, and the first monitor wins because 0 beats -1. For example,
// rc spanning 1800..2000 over monitors 0..1920 and 1920..3840 overlaps 120 and 80 pixels wide, so
// the first monitor wins.
RECT WorkAreaFor(const RECT& rc) {
  auto mons = B().Monitors();
  if (mons.empty()) return RECT{0, 0, 1920, 1080};
  int best = 0;
  long bestArea = -1;
  for (std::size_t i = 0; i < mons.size(); ++i) {
    const RECT& m = mons[i].rect;
    const long w = std::max(0L, static_cast<long>(std::min(m.right, rc.right) - std::max(m.left, rc.left)));
    const long h = std::max(0L, static_cast<long>(std::min(m.bottom, rc.bottom) - std::max(m.top, rc.top)));
    if (w * h > bestArea) {
      bestArea = w * h;
      best = static_cast<int>(i);
    }
  }
  return mons[best].work;
}

void Activate(HWND hwnd) {
  State& s = S();
  if (s.active == hwnd) return;
  HWND old = s.active;
  // s.active changes before either message is sent, so GetActiveWindow inside WM_ACTIVATE already
  // reports the new window. Focus follows only if the handlers left activation where it is.
  s.active = hwnd;
  if (auto o = Find(old)) CallProc(o, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  if (auto w = Find(hwnd)) {
    CallProc(w, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    if (s.active == hwnd) SetFocus(hwnd);
  }
}

// Brings the root of the top modal window forward and activates it; InputAllowed does this when
// input hits a disabled window.
void RaiseTopModal() {
  HWND top = win32::TopModalWindow();
  if (!top) return;
  B().RaiseNative(GetAncestor(top, GA_ROOT), true);
  Activate(GetAncestor(top, GA_ROOT));
}

std::shared_ptr<Window> Target(HWND hwnd, int& x, int& y) {
  State& s = S();
  // While another window holds capture, the point goes from hwnd's client space through the screen
  // into the capture window's space. For example, with hwnd at 100,100 and capture at 300,100, the
  // point 50,10 becomes 150,110 on screen and -150,10 for the capture window.
  if (s.capture && s.capture != hwnd) {
    POINT pt{x, y};
    ClientToScreen(hwnd, &pt);
    ScreenToClient(s.capture, &pt);
    x = pt.x;
    y = pt.y;
    return Find(s.capture);
  }
  return Find(hwnd);
}

}  // namespace

bool InputAllowed(HWND hwnd) {
  // Input is refused if the window or any parent is disabled, and the refusal raises the top modal
  // window. A handle not in the table is allowed.
  auto w = Find(hwnd);
  while (w) {
    if (!w->enabled) {
      RaiseTopModal();
      return false;
    }
    w = w->parent ? Find(w->parent) : nullptr;
  }
  return true;
}

WORD MouseKeyFlags() {
  State& s = S();
  WORD f = 0;
  // The MK_ flags of mouse messages come from the 0x80 down bit of the key table.
  if (s.keys[VK_LBUTTON] & 0x80) f |= MK_LBUTTON;
  if (s.keys[VK_RBUTTON] & 0x80) f |= MK_RBUTTON;
  if (s.keys[VK_MBUTTON] & 0x80) f |= MK_MBUTTON;
  if (s.keys[VK_SHIFT] & 0x80) f |= MK_SHIFT;
  if (s.keys[VK_CONTROL] & 0x80) f |= MK_CONTROL;
  return f;
}

std::optional<std::uint64_t> PostInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::optional<DWORD> time) {
  // Yields the queue sequence number of the posted message, or none if PostQueued posts nothing.
  // OnMouseButton keeps it to find the press later.
  return PostQueued(hwnd, msg, wParam, lParam, time);
}

void CancelPresses(HWND within, bool dropQueuedClicks) {
  State& s = S();
  // A null within covers every window. Otherwise a window counts when it lies inside within or is
  // within itself.
  const auto inside = [&](HWND h) { return h && (!within || IsWithin(s, h, within)); };
  const auto isButton = [](UINT m) { return m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK; };
  std::vector<HWND> holders;
  {
    std::lock_guard lock(s.mutex);
    std::vector<std::uint64_t> unread;
    for (Press& p : s.presses) {
      if (!inside(p.window)) continue;
      if (std::find(holders.begin(), holders.end(), p.window) == holders.end()) holders.push_back(p.window);
      // The sequence of each cancelled press's queued down message is kept, so that message can be
      // removed from the queue if it has not been read yet.
      unread.push_back(p.postSeq);
      // Clearing the window is what makes OnMouseButton swallow the matching release.
      p.window = nullptr;
    }
    // Removes the cancelled presses' down messages. With dropQueuedClicks, every queued button
    // message for windows inside within goes too.
    std::erase_if(s.posted, [&](const PostedMessage& m) {
      return (isButton(m.msg.message) && std::find(unread.begin(), unread.end(), m.seq) != unread.end()) ||
             (dropQueuedClicks && isButton(m.msg.message) && inside(m.msg.hwnd));
    });
    if (inside(s.capture) && std::find(holders.begin(), holders.end(), s.capture) == holders.end())
      holders.push_back(s.capture);
  }
  // As the system this layer stands in for tells a window whose press it cancels.
  for (HWND h : holders)
    if (auto w = Find(h)) CallProc(w, WM_CANCELMODE, 0, 0);
  bool captured = false;
  {
    std::lock_guard lock(s.mutex);
    // Capture is read again because a WM_CANCELMODE handler may already have released it, and
    // DefWindowProcW does so.
    captured = inside(s.capture);
  }
  if (captured) ReleaseCapture();
}

void OnMouseMove(HWND hwnd, int x, int y) {
  auto w = Target(hwnd, x, y);
  if (!w) return;
  auto top = Find(hwnd);
  // pointerInside and g_pointerWindow follow the native window under the pointer, even when
  // capture redirects the message elsewhere.
  if (top) top->pointerInside = true;
  g_pointerWindow = hwnd;
  // Walks the target and its parents; unlike InputAllowed, a disabled one does not raise the modal
  // window.
  for (auto p = w; p; p = p->parent ? Find(p->parent) : nullptr)
    if (!p->enabled) return;  // moves over a disabled window are dropped silently
  // Coordinates are packed as 16-bit halves, so negative values from capture translation keep only
  // their low bits.
  PostInput(w->hwnd, WM_MOUSEMOVE, MouseKeyFlags(), MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
}

void OnMouseButton(HWND hwnd, int button, bool down, int x, int y, DWORD time) {
  State& s = S();
  auto w = Target(hwnd, x, y);
  if (!w) return;
  static const UINT vks[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  static const UINT downs[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  // Buttons 0, 1 and 2 are left, right and middle, and any other value clamps to the nearest.
  button = std::clamp(button, 0, 2);
  // A refused press sets no key bit, so its release is dropped by the check that follows.
  if (down && !InputAllowed(w->hwnd)) return;
  if (!down && !(s.keys[vks[button]] & 0x80)) return;  // the press went nowhere
  if (!down && !s.presses[button].window) {
    // The press was cancelled (its window disabled, hidden or covered by a modal loop): a
    // press and its release are one click, so this release is none.
    s.keys[vks[button]] &= static_cast<std::uint8_t>(~0x80);
    return;
  }
  UINT msg = downs[button];
  if (down) {
    // A press activates its top-level window before the window sees it. A window manager would
    // do it too, but without one the keyboard stays with the window that had it.
    const HWND root = GetAncestor(hwnd, GA_ROOT);
    // Activation happens before the press is queued. Its handlers may destroy the window, which
    // ends the press there.
    auto r = Find(root);
    // Hidden roots and WS_EX_NOACTIVATE roots are not activated or raised.
    if (r && root != s.active && r->visible && !(r->exStyle & WS_EX_NOACTIVATE)) {
      B().RaiseNative(root, true);
      Activate(root);
      if (w->dead) return;
    }
    s.keys[vks[button]] |= 0x80;
    // Measured between the presses' own times: a press the loop serves late is no later for it.
    // The difference wraps as the 32-bit clock does.
    const bool twice = s.lastDownWindow == w->hwnd && s.lastDownButton == msg && !s.lastDownWasDouble &&
                       static_cast<DWORD>(time - s.lastDownTime) <= GetDoubleClickTime() &&
                       std::abs(x - s.lastDownPoint.x) <= 2 && std::abs(y - s.lastDownPoint.y) <= 2;
    if (twice) msg += 2;  // WM_xBUTTONDBLCLK
    // Remembering a double click stops a third quick press from becoming another double; it starts
    // a new pair instead. For example, left presses at times 1000 and 1300 within 2 pixels, with a
    // 500 ms double-click time, make the second one WM_LBUTTONDBLCLK.
    s.lastDownWasDouble = twice;
    s.lastDownWindow = w->hwnd;
    s.lastDownButton = downs[button];
    s.lastDownTime = time;
    s.lastDownPoint = POINT{x, y};
  } else {
    s.keys[vks[button]] &= static_cast<std::uint8_t>(~0x80);
    s.presses[button].window = nullptr;
    // Each button's up message follows its down message, hence +1.
    msg += 1;
  }
  WORD flags = MouseKeyFlags();
  const auto seq = PostInput(w->hwnd, msg, flags, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)), time);
  // Only a press that was actually queued is recorded. Its sequence lets CancelPresses remove it
  // while unread.
  if (down && seq) s.presses[button] = Press{w->hwnd, *seq};
}

// Wheel messages carry screen coordinates, unlike button messages. The delta is the signed 16-bit
// high word of wParam, so -120 becomes 0xFF88.
void OnMouseWheel(HWND hwnd, int x, int y, int delta, bool horizontal) {
  auto w = Target(hwnd, x, y);
  if (!w || !InputAllowed(w->hwnd)) return;
  POINT pt{x, y};
  ClientToScreen(w->hwnd, &pt);
  PostInput(w->hwnd, horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL,
            MAKEWPARAM(MouseKeyFlags(), static_cast<WORD>(static_cast<short>(delta))),
            MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
}

void OnMouseLeave(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return;
  // Only a pending TrackMouseEvent request yields WM_MOUSELEAVE. The request is used up, so
  // another leave needs new tracking.
  w->pointerInside = false;
  if (g_pointerWindow == hwnd) g_pointerWindow = nullptr;
  if (w->trackLeave) {
    w->trackLeave = false;
    PostInput(hwnd, WM_MOUSELEAVE, 0, 0);
  }
}

void OnKey(HWND hwnd, UINT vk, bool down) {
  State& s = S();
  vk &= 0xFF;
  // Keys go to the focused window when it lies inside this top-level window, otherwise to the
  // top-level window itself. The code is cut to 8 bits to index the 256-entry key table.
  HWND target = s.focus && GetAncestor(s.focus, GA_ROOT) == hwnd ? s.focus : hwnd;
  // A key goes up wherever its release is delivered, even to a window that is gone (a box
  // closed by the key's own press): a key left down would reach every window made later.
  const bool alive = Find(target) != nullptr;
  if (down && alive && !InputAllowed(target)) return;
  const bool wasDown = (s.keys[vk] & 0x80) != 0;
  auto set = [&](UINT k) {
    // Bit 0x80 means down and bit 0x01 is the toggle, flipped only by a fresh press and not by
    // auto-repeat. For example, a state of 0x00 becomes 0x81 on press, stays 0x81 on repeat and
    // becomes 0x01 on release.
    if (down) s.keys[k] = static_cast<std::uint8_t>((s.keys[k] | 0x80) ^ (wasDown ? 0 : 1));
    else s.keys[k] &= static_cast<std::uint8_t>(~0x80);
  };
  set(vk);
  // The side-specific keys also drive the generic VK_SHIFT, VK_CONTROL and VK_MENU entries that
  // MouseKeyFlags and the Alt test read.
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) set(VK_SHIFT);
  if (vk == VK_LCONTROL || vk == VK_RCONTROL) set(VK_CONTROL);
  if (vk == VK_LMENU || vk == VK_RMENU) set(VK_MENU);
  // A release with no matching press is swallowed, as is anything for a target no longer in the
  // table.
  if (!alive || (!down && !wasDown)) return;
  // Alt without Ctrl makes the system variants, while Ctrl+Alt stays an ordinary key message.
  const bool alt = (s.keys[VK_MENU] & 0x80) != 0 && !(s.keys[VK_CONTROL] & 0x80);
  UINT msg = down ? WM_KEYDOWN : WM_KEYUP;
  // WM_SYSKEYDOWN and WM_SYSKEYUP lie four above their plain messages.
  if (alt || vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU || vk == 0x79 /*F10*/) msg += 4;  // WM_SYS*
  // lParam carries a repeat count of 1; bit 30 means the key was already down, and bit 31 marks a
  // release, which always sets both bits.
  LPARAM lp = 1;
  if (wasDown) lp |= (1L << 30);
  if (!down) lp |= (1L << 31) | (1L << 30);
  PostInput(target, msg, vk, lp);
}

void OnChar(HWND hwnd, char32_t ch) {
  State& s = S();
  // Characters follow the same target rule as keys. A code point above 0xFFFF goes whole in wParam
  // rather than as a surrogate pair.
  HWND target = s.focus && GetAncestor(s.focus, GA_ROOT) == hwnd ? s.focus : hwnd;
  if (!Find(target) || !InputAllowed(target)) return;
  PostInput(target, WM_CHAR, static_cast<WPARAM>(ch), 1);
}

void OnCloseRequest(HWND hwnd) {
  if (!Find(hwnd) || !InputAllowed(hwnd)) return;
  // A close from the window system becomes a posted WM_CLOSE, refused while the window or a parent
  // is disabled.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

void OnFocus(HWND hwnd, bool in) {
  State& s = S();
  if (in) {
    Activate(hwnd);
    return;
  }
  // Focus-out matters only for the active window; focus-in simply activates.
  if (s.active != hwnd) return;
  s.active = nullptr;
  // Keys released while another window has the focus are never reported: forget them, or an
  // Alt held for Alt+Tab would stay down.
  // Mouse buttons stay: a press on the window taking the focus may come first.
  for (int vk = 0; vk < 256; ++vk)
    if (vk != VK_LBUTTON && vk != VK_RBUTTON && vk != VK_MBUTTON) s.keys[vk] &= 0x01;
  if (auto w = Find(hwnd)) CallProc(w, WM_ACTIVATE, WA_INACTIVE, 0);
  // s.focus is cleared before WM_KILLFOCUS, so GetFocus in the handler already reports no focus.
  if (s.focus && GetAncestor(s.focus, GA_ROOT) == hwnd) {
    HWND old = s.focus;
    s.focus = nullptr;
    if (auto f = Find(old)) CallProc(f, WM_KILLFOCUS, 0, 0);
  }
}

void OnConfigure(HWND hwnd, const RECT& rect) {
  auto w = Find(hwnd);
  // Geometry reported for a minimized window is ignored, so rect keeps the normal placement.
  if (!w || w->iconic || w->rect == rect) return;
  RECT rc = rect;
  const bool sized = Width(rc) != Width(w->rect) || Height(rc) != Height(w->rect);
  // The window system has already moved it: the rectangle is for information only.
  CallProc(w, sized ? WM_SIZING : WM_MOVING, sized ? 8 /*WMSZ_BOTTOMRIGHT*/ : 0, reinterpret_cast<LPARAM>(&rc));
  if (w->dead) return;
  RECT target = rect;
  // A maximized window takes the size given without the minimum clamp.
  if (sized && !w->maximized) {
    // A user resize stops at the window's minimum tracking size.
    MINMAXINFO mmi{};
    // minWidth and minHeight come from SetWindowMinSize, and the procedure may change them through
    // WM_GETMINMAXINFO. Negative minima count as 0.
    mmi.ptMinTrackSize = POINT{w->minWidth, w->minHeight};
    mmi.ptMaxTrackSize = POINT{32767, 32767};
    CallProc(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    if (w->dead) return;
    // For example, a minimum width of 300 and a reported window 200 wide at left 10 gives right
    // 310.
    target.right = target.left + std::clamp<LONG>(Width(target), std::max<LONG>(mmi.ptMinTrackSize.x, 0), mmi.ptMaxTrackSize.x);
    target.bottom = target.top + std::clamp<LONG>(Height(target), std::max<LONG>(mmi.ptMinTrackSize.y, 0), mmi.ptMaxTrackSize.y);
  }
  // The backend is told only when the clamp changed the rectangle; otherwise it already has it.
  ApplyRect(w, target, !(target == rect));
}

void OnStateChange(HWND hwnd, int sizeState) {
  auto w = Find(hwnd);
  if (!w || SizeState(*w) == sizeState) return;
  const WPARAM sc = sizeState == SIZE_MINIMIZED ? SC_MINIMIZE : sizeState == SIZE_MAXIMIZED ? SC_MAXIMIZE : SC_RESTORE;
  // With DefWindowProcW, this WM_SYSCOMMAND runs ShowWindow, which makes the change itself. The
  // state is forced below only if it still differs, and then without telling the backend.
  CallProc(w, WM_SYSCOMMAND, sc, 0);
  if (w->dead || SizeState(*w) == sizeState) return;
  // The window system decided; follow it.
  w->iconic = sizeState == SIZE_MINIMIZED;
  // Minimizing keeps the maximized flag, so the later restore can return to maximized.
  if (sizeState != SIZE_MINIMIZED) w->maximized = sizeState == SIZE_MAXIMIZED;
  CallProc(w, WM_SIZE, static_cast<WPARAM>(sizeState), SizeParam(w->rect));
}

void OnDisplayChange() {
  // Every top-level window gets WM_DISPLAYCHANGE with 32 bits per pixel and the first monitor's
  // size, then a DPI check. order is copied under the lock, so procedures may create or destroy
  // windows during the loop.
  auto mons = B().Monitors();
  const RECT r = mons.empty() ? RECT{0, 0, 1920, 1080} : mons[0].rect;
  std::vector<HWND> order;
  {
    std::lock_guard lock(S().mutex);
    order = S().order;
  }
  for (HWND h : order) {
    auto w = Find(h);
    if (w && w->IsTopLevel()) {
      CallProc(w, WM_DISPLAYCHANGE, 32, MAKELPARAM(static_cast<WORD>(Width(r)), static_cast<WORD>(Height(r))));
      CheckDpi(w);
    }
  }
}

void CheckDpi(const std::shared_ptr<Window>& w) {
  if (!w->IsTopLevel() || w->dead) return;
  const UINT dpi = GetDpiForWindow(w->hwnd);
  const UINT old = w->dpi;
  w->dpi = dpi;
  // The first check after creation may only record the DPI. For example, 800x600 moving from 96 to
  // 144 DPI suggests 1200x900 at the same corner, with 64-bit products keeping the multiplication
  // from overflowing.
  if (old == 0 || old == dpi) return;
  // The suggested rectangle keeps the corner and scales the size, as Windows suggests it.
  RECT suggested = w->rect;
  suggested.right = suggested.left + static_cast<LONG>(static_cast<long long>(Width(w->rect)) * dpi / old);
  suggested.bottom = suggested.top + static_cast<LONG>(static_cast<long long>(Height(w->rect)) * dpi / old);
  // Both words of wParam carry the same DPI.
  CallProc(w, WM_DPICHANGED, MAKEWPARAM(static_cast<WORD>(dpi), static_cast<WORD>(dpi)),
           reinterpret_cast<LPARAM>(&suggested));
}

// Paints from GTK's draw callback go through here. The context and area are set for BeginPaint and
// cleared after WM_PAINT, so a later paint makes its own context.
void PaintWithContext(HWND hwnd, void* cr, const RECT& area) {
  auto w = Find(hwnd);
  if (!w) return;
  w->paintCr = cr;
  w->invalidRect = area;
  w->invalid = true;
  CallProc(w, WM_PAINT, 0, 0);
  w->paintCr = nullptr;
  w->invalid = false;
}

}  // namespace win32::detail

using namespace win32::detail;

BOOL ShowWindow(HWND hwnd, int cmd) {
  // Returns the visibility before the call in every path, and remote handles are forwarded.
  if (IsRemoteHandle(hwnd)) return win32::detail::RemoteCall(hwnd, kOpShow, cmd);
  auto w = Find(hwnd);
  if (!w) return FALSE;
  const BOOL wasVisible = w->visible ? TRUE : FALSE;
  Backend& b = B();
  // Whether to activate is decided from the command before any handler runs.
  const bool activate = cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE &&
                        cmd != SW_HIDE && cmd != SW_MINIMIZE && !(w->exStyle & WS_EX_NOACTIVATE);
  if (cmd == SW_HIDE) {
    if (!w->visible) return wasVisible;
    CallProc(w, WM_SHOWWINDOW, FALSE, 0);
    w->visible = false;
    // Presses are cancelled before the native hide, while the handle is still valid for
    // WM_CANCELMODE.
    CancelPresses(hwnd, true);  // a hidden window takes no click
    if (w->dead) return wasVisible;
    if (w->IsTopLevel()) b.ShowNative(hwnd, false);
    // Hiding the active window deactivates it just as focus-out would.
    if (S().active == hwnd) OnFocus(hwnd, false);
    return wasVisible;
  }
  if (!w->visible) {
    CallProc(w, WM_SHOWWINDOW, TRUE, 0);
    if (w->dead) return wasVisible;
    w->visible = true;
    if (w->IsTopLevel()) b.ShowNative(hwnd, true);
    InvalidateAll(w);
  }
  // The target starts as the current state, so commands such as SW_SHOW or SW_SHOWNA keep it.
  int state = SizeState(*w);
  switch (cmd) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      state = SIZE_MINIMIZED;
      break;
    case SW_MAXIMIZE:
      state = SIZE_MAXIMIZED;
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
      // SW_RESTORE on a window minimized from maximized returns to maximized, while SW_SHOWNORMAL
      // and SW_SHOWDEFAULT always restore.
      state = w->iconic ? (w->maximized && cmd == SW_RESTORE ? SIZE_MAXIMIZED : SIZE_RESTORED) : SIZE_RESTORED;
      break;
    default:
      break;
  }
  if (state != SizeState(*w)) {
    if (state == SIZE_MINIMIZED) {
      w->iconic = true;
      if (w->IsTopLevel()) b.SetNativeState(hwnd, SIZE_MINIMIZED);
      // The minimized WM_SIZE carries a size of 0.
      CallProc(w, WM_SIZE, SIZE_MINIMIZED, 0);
      if (S().active == hwnd) OnFocus(hwnd, false);
    } else if (state == SIZE_MAXIMIZED) {
      w->iconic = false;
      // restoreRect is saved only on the way into maximized, so maximizing twice keeps the first
      // placement.
      if (!w->maximized) w->restoreRect = w->rect;
      w->maximized = true;
      if (w->IsTopLevel()) b.SetNativeState(hwnd, SIZE_MAXIMIZED);
      const RECT work = WorkAreaFor(w->rect);
      // Told to the backend too: without a window manager nothing else would resize it.
      if (!(w->rect == work)) ApplyRect(w, work, true);
      else CallProc(w, WM_SIZE, SIZE_MAXIMIZED, SizeParam(w->rect));
    } else {
      // wasMax is false when leaving minimized, so only a window maximized on screen moves back to
      // restoreRect.
      const bool wasMax = w->maximized && !w->iconic;
      w->iconic = false;
      w->maximized = false;
      if (w->IsTopLevel()) b.SetNativeState(hwnd, SIZE_RESTORED);
      if (wasMax && !(w->restoreRect == w->rect)) ApplyRect(w, w->restoreRect, true);
      else CallProc(w, WM_SIZE, SIZE_RESTORED, SizeParam(w->rect));
      InvalidateAll(w);
    }
  }
  if (w->dead) return wasVisible;
  // A minimized window is neither raised nor activated.
  if (activate && w->IsTopLevel() && !w->iconic) {
    b.RaiseNative(hwnd, true);
    Activate(hwnd);
  }
  return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
  if (hwnd == kDesktop()) return TRUE;
  if (IsRemoteHandle(hwnd)) return RemoteCall(hwnd, kOpIsVisible, 0);
  auto w = Find(hwnd);
  // A child is visible only if it and every ancestor are, and a chain that leaves the table
  // reports invisible.
  while (w) {
    if (!w->visible) return FALSE;
    if (!w->parent) return TRUE;
    w = Find(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) {
  if (IsRemoteHandle(hwnd)) return RemoteCall(hwnd, kOpIsIconic, 0);
  auto w = Find(hwnd);
  return w && w->iconic ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  auto w = Find(hwnd);
  // A maximized window that is minimized does not count as zoomed.
  return w && w->maximized && !w->iconic ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  // Returns whether the window was disabled before. WM_ENABLE is sent only on a change.
  const BOOL wasDisabled = w->enabled ? FALSE : TRUE;
  const bool now = enable != FALSE;
  if (w->enabled != now) {
    w->enabled = now;
    if (!now) {
      CancelPresses(hwnd, true);  // nor does a disabled one, nor what is inside it
      State& s = S();
      // Disabling also releases capture held anywhere inside the same top-level window.
      if (s.capture && GetAncestor(s.capture, GA_ROOT) == GetAncestor(hwnd, GA_ROOT)) ReleaseCapture();
    }
    CallProc(w, WM_ENABLE, now ? TRUE : FALSE, 0);
  }
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = Find(hwnd);
  return w && w->enabled ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (IsRemoteHandle(hwnd)) {
    // Remote handles support only raising, and a call without z-order change reports success
    // without a remote call.
    if (flags & SWP_NOZORDER) return TRUE;
    return RemoteCall(hwnd, kOpRaise, 0);
  }
  auto w = Find(hwnd);
  if (!w) return FALSE;
  Backend& b = B();
  if (!(flags & SWP_NOZORDER) && w->IsTopLevel()) {
    if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
      w->topmost = insertAfter == HWND_TOPMOST;
      b.SetNativeTopmost(hwnd, w->topmost);
    }
    // Any insert-after handle except HWND_BOTTOM raises the window to the top, and no other
    // position is used.
    if (insertAfter != HWND_BOTTOM) b.RaiseNative(hwnd, !(flags & SWP_NOACTIVATE));
  }
  RECT rc = w->rect;
  if (!(flags & SWP_NOMOVE)) {
    // A move keeps the size, because right and bottom are computed from the old width and height
    // before left and top change.
    rc.right = x + Width(rc);
    rc.bottom = y + Height(rc);
    rc.left = x;
    rc.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    // Negative sizes become zero.
    rc.right = rc.left + std::max(cx, 0);
    rc.bottom = rc.top + std::max(cy, 0);
  }
  if (!(rc == w->rect)) {
    // Moving or resizing a maximized window drops it to the restored state without changing
    // restoreRect.
    if (w->maximized && !w->iconic) {
      w->maximized = false;
      if (w->IsTopLevel()) b.SetNativeState(hwnd, SIZE_RESTORED);
    }
    ApplyRect(w, rc, true);
  }
  // ApplyRect's callbacks may destroy the window; the call still reports success.
  if (w->dead) return TRUE;
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  // Find is checked again because the show and hide handlers may have destroyed the window.
  if ((flags & SWP_FRAMECHANGED) && Find(hwnd)) InvalidateAll(w);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // MoveWindow never changes z-order or activation.
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  if (hwnd == kDesktop()) {
    // For the desktop, the result is the union of all monitor rectangles, or 1920x1080 at the
    // origin when there are none.
    auto mons = B().Monitors();
    *rect = mons.empty() ? RECT{0, 0, 1920, 1080} : mons[0].rect;
    for (auto& m : mons) {
      rect->left = std::min(rect->left, m.rect.left);
      rect->top = std::min(rect->top, m.rect.top);
      rect->right = std::max(rect->right, m.rect.right);
      rect->bottom = std::max(rect->bottom, m.rect.bottom);
    }
    return TRUE;
  }
  auto w = Find(hwnd);
  if (!w) return FALSE;
  RECT rc = w->rect;
  // A child's rect is stored relative to its parent. It is offset by the parent's screen origin,
  // which is found recursively through ClientToScreen.
  if (w->parent) {
    POINT pt{0, 0};
    ClientToScreen(w->parent, &pt);
    rc = RECT{rc.left + pt.x, rc.top + pt.y, rc.right + pt.x, rc.bottom + pt.y};
  }
  *rect = rc;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  RECT wr;
  if (!GetWindowRect(hwnd, &wr)) return FALSE;
  *rect = RECT{0, 0, Width(wr), Height(wr)};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  RECT wr;
  if (!pt || !GetWindowRect(hwnd, &wr)) return FALSE;
  // The client origin is the window's top-left corner on screen.
  pt->x += wr.left;
  pt->y += wr.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  RECT wr;
  if (!pt || !GetWindowRect(hwnd, &wr)) return FALSE;
  pt->x -= wr.left;
  pt->y -= wr.top;
  return TRUE;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (IsRemoteHandle(hwnd)) return RemoteCall(hwnd, kOpForeground, 0);
  auto w = Find(hwnd);
  if (!w) return FALSE;
  // Activation always goes to the top-level root, even when a child is named.
  HWND root = GetAncestor(hwnd, GA_ROOT);
  B().RaiseNative(root, true);
  Activate(root);
  return TRUE;
}

// Foreground and active are the same window here.
HWND GetForegroundWindow() { return S().active; }
HWND GetActiveWindow() { return S().active; }

HWND SetActiveWindow(HWND hwnd) {
  HWND old = S().active;
  // The previous active window is returned even when hwnd is unknown and nothing changes.
  if (Find(hwnd)) Activate(GetAncestor(hwnd, GA_ROOT));
  return old;
}

void SwitchToThisWindow(HWND hwnd, BOOL) {
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

BOOL BringWindowToTop(HWND hwnd) {
  if (IsRemoteHandle(hwnd)) return RemoteCall(hwnd, kOpRaise, 0);
  if (!Find(hwnd)) return FALSE;
  // Raises the window without activating it.
  B().RaiseNative(GetAncestor(hwnd, GA_ROOT), false);
  return TRUE;
}

HWND SetFocus(HWND hwnd) {
  State& s = S();
  HWND old = s.focus;
  // Null clears focus, and an unknown window changes nothing. Focus is set before WM_KILLFOCUS,
  // and WM_SETFOCUS is skipped if the kill-focus handler moved focus again.
  if (hwnd && !Find(hwnd)) return nullptr;
  if (old == hwnd) return old;
  s.focus = hwnd;
  if (auto o = Find(old)) CallProc(o, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (auto w = Find(hwnd); w && s.focus == hwnd) CallProc(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return S().focus; }

HWND WindowFromPoint(POINT pt) {
  std::vector<HWND> order;
  {
    std::lock_guard lock(S().mutex);
    order = S().order;
  }
  // Newer top-level windows are checked first, rectangles are half-open, and children are never
  // returned.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    auto w = Find(*it);
    if (!w || !w->IsTopLevel() || !w->visible || w->iconic) continue;
    if (pt.x >= w->rect.left && pt.x < w->rect.right && pt.y >= w->rect.top && pt.y < w->rect.bottom) return *it;
  }
  return nullptr;
}

// ---- Painting -------------------------------------------------------------------------------

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
  // A null handle invalidates every window, and children pass their share to their roots.
  if (!hwnd) {
    std::vector<HWND> order;
    {
      std::lock_guard lock(S().mutex);
      order = S().order;
    }
    for (HWND h : order) InvalidateRect(h, nullptr, FALSE);
    return TRUE;
  }
  auto w = Find(hwnd);
  if (!w) return FALSE;
  // A child's area is moved into root client coordinates. For example, a child 10,20 inside its
  // root with rect 0,0,5,5 gives 10,20,15,25.
  if (w->parent) {
    // Children paint through their top-level window.
    RECT wr;
    GetWindowRect(hwnd, &wr);
    HWND root = GetAncestor(hwnd, GA_ROOT);
    RECT rr;
    GetWindowRect(root, &rr);
    RECT r{wr.left - rr.left, wr.top - rr.top, wr.right - rr.left, wr.bottom - rr.top};
    if (rect) r = RECT{r.left + rect->left, r.top + rect->top, r.left + rect->right, r.top + rect->bottom};
    return InvalidateRect(root, &r, FALSE);
  }
  RECT r = rect ? *rect : RECT{0, 0, Width(w->rect), Height(w->rect)};
  // The area is clipped to the client area, and an area empty after clipping changes nothing.
  r.left = std::max(0L, static_cast<long>(r.left));
  r.top = std::max(0L, static_cast<long>(r.top));
  r.right = std::min(static_cast<long>(Width(w->rect)), static_cast<long>(r.right));
  r.bottom = std::min(static_cast<long>(Height(w->rect)), static_cast<long>(r.bottom));
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  // Successive areas merge into their bounding box until painting clears the invalid flag.
  if (w->invalid) {
    w->invalidRect.left = std::min(w->invalidRect.left, r.left);
    w->invalidRect.top = std::min(w->invalidRect.top, r.top);
    w->invalidRect.right = std::max(w->invalidRect.right, r.right);
    w->invalidRect.bottom = std::max(w->invalidRect.bottom, r.bottom);
  } else {
    w->invalid = true;
    w->invalidRect = r;
  }
  B().Invalidate(hwnd, r);
  return TRUE;
}

// The rect argument is ignored, and the whole window becomes valid.
BOOL ValidateRect(HWND hwnd, const RECT*) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  w->invalid = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  auto w = Find(hwnd);
  if (!w || !w->invalid) {
    if (rect) *rect = RECT{};
    return FALSE;
  }
  if (rect) *rect = w->invalidRect;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  // Headless paints immediately, and only visible top-level windows. Other backends flush pending
  // drawing.
  if (B().Kind() == win32::BackendKind::Headless) {
    if (w->invalid && w->visible && w->IsTopLevel()) {
      CallProc(w, WM_PAINT, 0, 0);
      w->invalid = false;
    }
  } else {
    B().Flush(hwnd);
  }
  return TRUE;
}

// A DC is the window id shifted left with the low bit set, so it is never null and DcWindow
// reverses it. For example, id 5 gives DC 11.
static HDC MakeDc(HWND hwnd) { return reinterpret_cast<HDC>((HandleId(hwnd) << 1) | 1); }
static HWND DcWindow(HDC hdc) { return MakeHandle(reinterpret_cast<std::uintptr_t>(hdc) >> 1); }

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  auto w = Find(hwnd);
  if (!w || !ps) return nullptr;
  *ps = PAINTSTRUCT{};
  ps->hdc = MakeDc(hwnd);
  ps->rcPaint = w->invalid ? w->invalidRect : RECT{};
  if (w->paintCr) {
    ps->cr = static_cast<_cairo*>(w->paintCr);  // the window system's context (GTK draw)
  } else if (auto* surface = static_cast<cairo_surface_t*>(B().PaintSurface(hwnd))) {
    // A context made on the backend surface is clipped to the invalid area.
    cairo_t* cr = cairo_create(surface);
    const RECT& r = ps->rcPaint;
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr);
    ps->cr = cr;
    // inPaint marks a context this call created, so EndPaint destroys and flushes only that one.
    w->inPaint = true;
  }
  w->invalid = false;
  return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  auto w = Find(hwnd);
  if (!ps) return FALSE;
  if (w && w->inPaint && ps->cr) {
    cairo_destroy(ps->cr);
    w->inPaint = false;
    B().Flush(hwnd);
  }
  return TRUE;
}

// A DC is made from any handle without a check, and releasing it has nothing to free.
HDC GetDC(HWND hwnd) { return MakeDc(hwnd); }
int ReleaseDC(HWND, HDC) { return 1; }

int GetDeviceCaps(HDC hdc, int index) {
  HWND hwnd = hdc ? DcWindow(hdc) : nullptr;
  // DPI comes from the monitor nearest the window, or from the primary for a null DC or an unknown
  // window. Monitor handles are index plus one.
  HMONITOR mon = hwnd && Find(hwnd) ? MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)
                                    : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO mi;
  GetMonitorInfoW(mon, &mi);
  auto mons = B().Monitors();
  const std::size_t i = reinterpret_cast<std::uintptr_t>(mon) - 1;
  const int dpi = i < mons.size() ? mons[i].dpi : 96;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return dpi;
    case HORZRES: return mi.rcMonitor.right - mi.rcMonitor.left;
    case VERTRES: return mi.rcMonitor.bottom - mi.rcMonitor.top;
    default: return 0;
  }
}

// ---- Input state ------------------------------------------------------------------------------

HWND SetCapture(HWND hwnd) {
  State& s = S();
  HWND old = s.capture;
  // An unknown window leaves capture unchanged. The native grab is taken on the root, and the
  // previous holder gets WM_CAPTURECHANGED naming the new one.
  if (!Find(hwnd)) return old;
  s.capture = hwnd;
  B().SetNativeCapture(GetAncestor(hwnd, GA_ROOT), true);
  if (old && old != hwnd)
    if (auto o = Find(old)) CallProc(o, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  State& s = S();
  HWND old = s.capture;
  s.capture = nullptr;
  // Always returns TRUE, even with nothing captured.
  if (old) {
    B().SetNativeCapture(GetAncestor(old, GA_ROOT), false);
    if (auto o = Find(old)) CallProc(o, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

HWND GetCapture() { return S().capture; }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
  if (!tme) return FALSE;
  auto w = Find(tme->hwndTrack);
  if (!w) return FALSE;
  if (!(tme->dwFlags & TME_LEAVE)) return TRUE;  // hover tracking is the toolkit's own
  if (tme->dwFlags & TME_CANCEL) {
    w->trackLeave = false;
    return TRUE;
  }
  HWND root = GetAncestor(tme->hwndTrack, GA_ROOT);
  auto r = Find(root);
  // If the pointer is already outside the root, WM_MOUSELEAVE is posted at once. When a child
  // asks, the root is marked as well.
  if (r && r->pointerInside) w->trackLeave = true;
  else PostMessageW(tme->hwndTrack, WM_MOUSELEAVE, 0, 0);
  if (r && r != w && w->trackLeave) r->trackLeave = true;
  return TRUE;
}

SHORT GetKeyState(int vk) {
  const std::uint8_t k = S().keys[vk & 0xFF];
  // Bit 0x8000 reports down and bit 1 the toggle.
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

// Only the down bit is reported.
SHORT GetAsyncKeyState(int vk) { return static_cast<SHORT>(GetKeyState(vk) & 0x8000); }

BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  *pt = B().CursorPos();
  return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  // Only integer resource ids are accepted, and the id itself becomes the cursor handle.
  if (!IS_INTRESOURCE(name)) return nullptr;
  return reinterpret_cast<HCURSOR>(reinterpret_cast<ULONG_PTR>(name));
}

HCURSOR SetCursor(HCURSOR cursor) {
  State& s = S();
  const ULONG_PTR old = s.cursor;
  s.cursor = reinterpret_cast<ULONG_PTR>(cursor);
  // The cursor is stored either way. It is applied to the capture holder's root, else to the
  // window last under the pointer.
  HWND target = s.capture ? GetAncestor(s.capture, GA_ROOT) : g_pointerWindow;
  if (target && Find(target)) B().SetNativeCursor(target, s.cursor);
  return reinterpret_cast<HCURSOR>(old);
}

UINT GetDoubleClickTime() {
  // The window system's setting, read each time so that a change on the desktop counts at once.
  // Other threads must not be the ones to start the window system.
  if (Backend* b = S().live.load()) return b->DoubleClickTimeMs();
  // With no live backend yet, the backend's default constant is used.
  return Backend::kDefaultDoubleClickTimeMs;
}

namespace {
void TellImeCaret() {
  State& s = S();
  if (!Find(s.caretWindow)) return;
  HWND root = GetAncestor(s.caretWindow, GA_ROOT);
  POINT origin{0, 0};
  ClientToScreen(s.caretWindow, &origin);
  POINT rootOrigin{0, 0};
  ClientToScreen(root, &rootOrigin);
  // The caret is kept in the caret window's client coordinates and shifted into the root's client
  // space for the input method.
  const int dx = origin.x - rootOrigin.x, dy = origin.y - rootOrigin.y;
  B().SetImeCursor(root, RECT{s.caret.left + dx, s.caret.top + dy, s.caret.right + dx, s.caret.bottom + dy});
}
}  // namespace

BOOL CreateCaret(HWND hwnd, HANDLE, int width, int height) {
  State& s = S();
  if (!Find(hwnd)) return FALSE;
  s.caretWindow = hwnd;
  // The size is at least 1x1 and the position starts at 0,0. The input method hears nothing until
  // SetCaretPos.
  s.caret = RECT{0, 0, std::max(width, 1), std::max(height, 1)};
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  State& s = S();
  if (!Find(s.caretWindow)) return FALSE;
  // Moving keeps the caret's size.
  const int w = s.caret.right - s.caret.left, h = s.caret.bottom - s.caret.top;
  s.caret = RECT{x, y, x + w, y + h};
  TellImeCaret();
  return TRUE;
}

BOOL GetCaretPos(POINT* pt) {
  State& s = S();
  if (!pt || !Find(s.caretWindow)) return FALSE;
  *pt = POINT{s.caret.left, s.caret.top};
  return TRUE;
}

BOOL DestroyCaret() {
  State& s = S();
  // Reports whether a caret existed; its rectangle is left as it was.
  const bool had = s.caretWindow != nullptr;
  s.caretWindow = nullptr;
  return had ? TRUE : FALSE;
}

// ---- Monitors and DPI -------------------------------------------------------------------------

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  // Tracks the monitor of largest overlap and, separately, the one nearest the rectangle's centre
  // by squared distance. For example, a centre at x 2000 against a 0..1920 monitor gives dx =
  // 2000-1920+1 = 81.
  auto mons = B().Monitors();
  if (mons.empty() || !rect) return nullptr;
  int best = -1;
  long bestArea = 0;
  long bestDist = -1;
  int nearest = 0;
  for (std::size_t i = 0; i < mons.size(); ++i) {
    const RECT& m = mons[i].rect;
    const long w = std::min(m.right, rect->right) - std::max(m.left, rect->left);
    const long h = std::min(m.bottom, rect->bottom) - std::max(m.top, rect->top);
    if (w > 0 && h > 0 && w * h > bestArea) {
      bestArea = w * h;
      best = static_cast<int>(i);
    }
    const long cx = (rect->left + rect->right) / 2, cy = (rect->top + rect->bottom) / 2;
    const long dx = cx < m.left ? m.left - cx : (cx >= m.right ? cx - m.right + 1 : 0);
    const long dy = cy < m.top ? m.top - cy : (cy >= m.bottom ? cy - m.bottom + 1 : 0);
    if (bestDist < 0 || dx * dx + dy * dy < bestDist) {
      bestDist = dx * dx + dy * dy;
      nearest = static_cast<int>(i);
    }
  }
  if (best < 0) {
    if (flags == MONITOR_DEFAULTTONULL) return nullptr;
    // With no overlap, MONITOR_DEFAULTTONULL gives null, MONITOR_DEFAULTTONEAREST gives the
    // nearest, and anything else gives the first monitor.
    best = flags == MONITOR_DEFAULTTONEAREST ? nearest : 0;
  }
  // Handles are index plus one, so null never names a monitor.
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(best + 1));
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
  // A point is treated as a 1x1 rectangle.
  RECT r{pt.x, pt.y, pt.x + 1, pt.y + 1};
  return MonitorFromRect(&r, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) {
    // An unknown window gives the first monitor unless null was asked for, and an empty rectangle
    // shrinks to 1x1 at its corner.
    return flags == MONITOR_DEFAULTTONULL ? nullptr : reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(1));
  }
  if (r.right <= r.left || r.bottom <= r.top) r = RECT{r.left, r.top, r.left + 1, r.top + 1};
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  if (!info) return FALSE;
  auto mons = B().Monitors();
  const std::size_t i = reinterpret_cast<std::uintptr_t>(monitor) - 1;
  if (!monitor || i >= mons.size()) return FALSE;
  info->rcMonitor = mons[i].rect;
  info->rcWork = mons[i].work;
  // Index 0 is the primary monitor.
  info->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

UINT GetDpiForWindow(HWND hwnd) {
  HMONITOR m = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  auto mons = B().Monitors();
  const std::size_t i = reinterpret_cast<std::uintptr_t>(m) - 1;
  // Falls back to 96 when the monitor list is empty.
  return i < mons.size() ? static_cast<UINT>(mons[i].dpi) : 96;
}

HRESULT GetDpiForMonitor(HMONITOR monitor, int, UINT* dpiX, UINT* dpiY) {
  auto mons = B().Monitors();
  const std::size_t i = reinterpret_cast<std::uintptr_t>(monitor) - 1;
  if (!monitor || i >= mons.size() || !dpiX || !dpiY) return E_INVALIDARG;
  *dpiX = *dpiY = static_cast<UINT>(mons[i].dpi);
  return S_OK;
}

UINT GetDpiForSystem() {
  auto mons = B().Monitors();
  // The system DPI is the first monitor's DPI.
  return mons.empty() ? 96 : static_cast<UINT>(mons[0].dpi);
}

int GetSystemMetrics(int index) {
  auto mons = B().Monitors();
  const RECT prim = mons.empty() ? RECT{0, 0, 1920, 1080} : mons[0].rect;
  RECT virt;
  // The virtual screen is the desktop's union rectangle, while the double-click and drag areas are
  // fixed at 4.
  GetWindowRect(kDesktop(), &virt);
  switch (index) {
    case SM_CXSCREEN: return Width(prim);
    case SM_CYSCREEN: return Height(prim);
    case SM_CXVIRTUALSCREEN: return Width(virt);
    case SM_CYVIRTUALSCREEN: return Height(virt);
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    case SM_CMONITORS: return static_cast<int>(mons.size());
    default: return 0;
  }
}

namespace win32 {

bool SetWindowMinSize(HWND hwnd, int width, int height) {
  auto w = Find(hwnd);
  if (!w || !w->IsTopLevel()) return false;
  // Stored for the WM_GETMINMAXINFO clamp in OnConfigure and passed on to the backend.
  w->minWidth = width;
  w->minHeight = height;
  B().SetNativeMinSize(hwnd, width, height);
  return true;
}

bool SetWindowOpacity(HWND hwnd, double opacity) {
  auto w = Find(hwnd);
  if (!w || !w->IsTopLevel()) return false;
  // Opacity is clamped to the range 0 to 1.
  B().SetNativeOpacity(hwnd, std::clamp(opacity, 0.0, 1.0));
  return true;
}

bool SetWindowTranslucent(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w || !w->IsTopLevel()) return false;
  B().SetNativeTranslucent(hwnd);
  return true;
}

void* GetNativeWindowWidget(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w || !w->IsTopLevel()) return nullptr;
  return B().NativeWidget(hwnd);
}

bool SetWindowIconPng(HWND hwnd, const std::string& pngBytes) {
  auto w = Find(hwnd);
  if (!w || !w->IsTopLevel()) return false;
  // The PNG bytes go to the backend unchanged.
  B().SetNativeIcon(hwnd, pngBytes);
  return true;
}

}  // namespace win32
