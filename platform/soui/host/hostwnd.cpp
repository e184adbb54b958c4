// Host windows on the window layer: painting, input, timers, modal dialogs, drop-downs,
// menus and tooltips.
#include <cstring>
#include <map>

#include "soui/host.h"
#include "win32/text.h"

namespace SOUI {
namespace {

// Maps each live host window to its host object so the shared window procedure can find it.
std::map<HWND, SHostWnd*>& HostMap() {
  static std::map<HWND, SHostWnd*> m;
  return m;
}
// The host inside Create, so messages sent during CreateWindowExW, before the handle is returned,
// reach it.
SHostWnd* g_creating = nullptr;
constexpr UINT_PTR kTimelineTimer = 0x7ffffff0;

// Registers the class once per process; a name already registered is left as it is, with whatever
// procedure it has.
void EnsureClass(const SStringW& name, WNDPROC proc) {
  WNDCLASSEXW wc;
  if (GetClassInfoExW(nullptr, name.c_str(), &wc)) return;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name.c_str();
  RegisterClassExW(&wc);
}

SStringW HostClass() {
  SApplication* app = SApplication::getSingletonPtr();
  return app ? app->HostClassName() : SStringW(L"SOUIHOST");
}

LPCWSTR CursorOf(const SStringW& name) {
  if (name.CompareNoCase(L"hand") == 0) return IDC_HAND;
  if (name.CompareNoCase(L"ibeam") == 0) return IDC_IBEAM;
  if (name.CompareNoCase(L"wait") == 0) return IDC_WAIT;
  if (name.CompareNoCase(L"sizewe") == 0) return IDC_SIZEWE;
  if (name.CompareNoCase(L"sizens") == 0) return IDC_SIZENS;
  if (name.CompareNoCase(L"sizeall") == 0) return IDC_SIZEALL;
  if (name.CompareNoCase(L"no") == 0) return IDC_NO;
  return IDC_ARROW;
}

}  // namespace

// Routes the window's drag and drop to the registered control under the pointer.
class SHostWnd::HostDropTarget : public IDropTarget {
 public:
  explicit HostDropTarget(SHostWnd* host) : host_(host) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *ppv = static_cast<IDropTarget*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }   // lives as long as its host
  ULONG Release() override { return 1; }
  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    // The data is kept for the per-control DragEnter calls, and current_ is reset so DragOver sees
    // a change and enters the control under the pointer.
    data_ = data;
    current_ = 0;
    return DragOver(keys, pt, effect);
  }
  HRESULT DragOver(DWORD keys, POINTL pt, DWORD* effect) override {
    const SWND target = TargetAt(pt);
    // Moving onto another control sends the old one DragLeave and the new one DragEnter with a
    // copy of the effect, so only DragOver's answer reaches the caller.
    if (target != current_) {
      if (IDropTarget* old = host_->DropTargetOf(current_)) old->DragLeave();
      current_ = target;
      if (IDropTarget* now = host_->DropTargetOf(current_)) {
        DWORD e = *effect;
        now->DragEnter(data_, keys, pt, &e);
      }
    }
    IDropTarget* t = host_->DropTargetOf(current_);
    if (!t) {
      *effect = DROPEFFECT_NONE;
      return S_OK;
    }
    return t->DragOver(keys, pt, effect);
  }
  HRESULT DragLeave() override {
    if (IDropTarget* t = host_->DropTargetOf(current_)) t->DragLeave();
    current_ = 0;
    data_ = nullptr;
    return S_OK;
  }
  HRESULT Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    DWORD e = *effect;
    // DragOver runs first with its effect discarded, so the control under the drop point has been
    // entered before it gets Drop; the state is then reset for the next drag.
    DragOver(keys, pt, &e);
    IDropTarget* t = host_->DropTargetOf(current_);
    current_ = 0;
    data_ = nullptr;
    if (!t) {
      *effect = DROPEFFECT_NONE;
      return S_OK;
    }
    return t->Drop(data, keys, pt, effect);
  }

 private:
  SWND TargetAt(POINTL spt) const {
    POINT pt{spt.x, spt.y};
    // Layout is brought up to date so the hit test uses current rectangles; the walk then goes up
    // from the hit window to the nearest one with a registered target.
    ScreenToClient(host_->m_hWnd, &pt);
    host_->UpdateLayoutIfNeeded();
    for (SWindow* w = host_->GetRoot()->SwndFromPoint(CPoint(pt), true); w; w = w->GetParent())
      if (host_->DropTargetOf(w->GetSwnd())) return w->GetSwnd();
    return 0;
  }
  SHostWnd* host_;
  IDataObject* data_ = nullptr;
  SWND current_ = 0;
};

SHostWnd::SHostWnd(const SStringW& layout)
    : layout_(layout), styles_(MakeRef<SStylePool>()), skins_(MakeRef<SSkinPool>()),
      host_drop_(std::make_unique<HostDropTarget>(this)) {}

// Drop targets are released before the window is destroyed, so WM_DESTROY finds an empty map; the
// tree goes before the pools are popped.
SHostWnd::~SHostWnd() {
  DestroyToolTip();
  for (auto& [swnd, t] : drop_targets_) t->Release();
  drop_targets_.clear();
  if (m_hWnd && ::IsWindow(m_hWnd)) {
    HWND h = m_hWnd;
    ::DestroyWindow(h);
  }
  if (m_hWnd) HostMap().erase(m_hWnd);
  root_.reset();
  UnloadHostPools(styles_.get(), skins_.get());
}

LRESULT SHostWnd::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto it = HostMap().find(hwnd);
  SHostWnd* self = it == HostMap().end() ? nullptr : it->second;
  // A window not yet in the map belongs to the host inside Create: its first messages arrive
  // during CreateWindowExW and bind it here.
  if (!self && g_creating) {
    self = g_creating;
    self->m_hWnd = hwnd;
    HostMap()[hwnd] = self;
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  LRESULT result = 0;
  // handled_ is saved and restored so a message sent while another is being handled does not
  // change the outer message's flag.
  const BOOL oldHandled = self->handled_;
  self->handled_ = TRUE;
  BOOL done = self->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0);
  self->handled_ = oldHandled;
  if (!done) result = DefWindowProcW(hwnd, msg, wp, lp);
  // On the final message the window is unbound, and OnFinalMessage is called only while this host
  // still owns that handle, so it runs once per window.
  if (msg == WM_NCDESTROY || (msg == WM_DESTROY && !::IsWindow(hwnd))) {
    HostMap().erase(hwnd);
    if (self->m_hWnd == hwnd) {
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hwnd);
    }
  }
  return result;
}

HWND SHostWnd::Create(HWND owner, DWORD style, DWORD exStyle, int x, int y, int cx, int cy) {
  EnsureClass(HostClass(), &SHostWnd::WndProc);
  SHostWnd* prev = g_creating;
  // The previous value comes back afterwards, so a host created while another is being created
  // gets its own messages.
  g_creating = this;
  HWND h = CreateWindowExW(exStyle, HostClass().c_str(), attr_.title.c_str(), style, x, y, cx, cy, owner, nullptr,
                           nullptr, this);
  g_creating = prev;
  if (!h) return nullptr;
  m_hWnd = h;
  HostMap()[h] = this;
  // When WM_CREATE has already loaded the layout, this returns at once.
  EnsureLoaded();
  // A translucent layout clears its background to transparent and paints its own shadow.
  if (attr_.translucent) win32::SetWindowTranslucent(h);
  // The title passed to CreateWindowExW was read before WM_CREATE could load the layout, so the
  // layout's title is applied here.
  if (!attr_.title.IsEmpty()) SetWindowTextW(h, attr_.title.c_str());
  // Size from the layout when the caller gave none.
  if (cx <= 0 || cy <= 0) {
    // Only a side given as 0 or less takes the layout's size, measured from the tree when the
    // layout gives none, and at least 1 pixel.
    const int s = GetScale();
    int w = attr_.width.isSpecifiedSize() ? attr_.width.toPixelSize(s) : -1;
    int hh = attr_.height.isSpecifiedSize() ? attr_.height.toPixelSize(s) : -1;
    if (w < 0 || hh < 0) {
      CSize d = root_->GetDesiredSize(w, hh);
      if (w < 0) w = d.cx;
      if (hh < 0) hh = d.cy;
    }
    if (cx <= 0) cx = std::max(1, w);
    if (cy <= 0) cy = std::max(1, hh);
    SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
  CRect rc;
  ::GetClientRect(h, &rc);
  // The root takes the actual client area rather than cx by cy, which include the window's frame.
  SetRootRect(CRect(0, 0, rc.Width(), rc.Height()));
  const CSize minSize = GetMinSize();
  if (minSize.cx > 0 && minSize.cy > 0) win32::SetWindowMinSize(h, minSize.cx, minSize.cy);
  // An alpha below 255 becomes an opacity fraction: 128 gives about 0.50.
  if (attr_.alpha < 255) win32::SetWindowOpacity(h, attr_.alpha / 255.0);
  // Controls may have registered drop targets before the window existed; the host's target is
  // registered for them now.
  if (!drop_targets_.empty() && !drop_registered_) drop_registered_ = SUCCEEDED(::RegisterDragDrop(h, host_drop_.get()));
  // Every host has a tooltip in the loop's filter list unless it is a tooltip itself.
  if (create_tooltip_ && !tooltip_) {
    SApplication* app = SApplication::getSingletonPtr();
    // DestroyToolTip hands this tooltip to the factory when there is one, otherwise deletes it.
    own_tooltip_ = app && app->GetToolTipFactory() ? app->GetToolTipFactory()->CreateToolTip(this) : new SToolTip(h);
    if (own_tooltip_) {
      SetToolTip(own_tooltip_);
      SMessageLoop::Instance().AddMessageFilter(own_tooltip_);
    }
  }
  // Sent last, after layout, sizing and tooltip; a handler may destroy the window, and Create then
  // returns nullptr.
  if (::IsWindow(h)) ::SendMessageW(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(h), 0);
  return ::IsWindow(h) ? h : nullptr;
}

void SHostWnd::EnsureLoaded() {
  // loaded_ is set before loading, so a failed or empty load is not retried; an empty layout
  // reference leaves the tree to be built in code.
  if (loaded_) return;
  loaded_ = true;
  if (layout_.IsEmpty()) return;
  SApplication* app = SApplication::getSingletonPtr();
  pugi::xml_document doc;
  if (app && app->LoadXmlDocment(doc, layout_)) InitFromXml(doc.document_element());
}

BOOL SHostWnd::InitFromXml(pugi::xml_node soui) {
  if (app_root_loaded_) return TRUE;
  app_root_loaded_ = true;
  return LoadHostLayout(soui, root_.get(), attr_, styles_.get(), skins_.get()) ? TRUE : FALSE;
}

CSize SHostWnd::GetMinSize() const {
  const int s = root_ ? root_->GetScale() : 100;
  if (!attr_.minWidth.isSpecifiedSize() || !attr_.minHeight.isSpecifiedSize()) return CSize();
  return CSize(attr_.minWidth.toPixelSize(s), attr_.minHeight.toPixelSize(s));
}

void SHostWnd::SetScale(int scale, const CRect* target) {
  // Returns at once when the scale is unchanged. The optional target rectangle moves and resizes
  // the window before the minimum size and layout follow the new scale.
  if (!root_ || root_->GetScale() == scale) return;
  root_->SSendMessage(UM_SETSCALE, scale, 0);
  if (target && m_hWnd) SetWindowPos(m_hWnd, nullptr, target->left, target->top, target->Width(), target->Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  const CSize minSize = GetMinSize();
  if (m_hWnd && minSize.cx > 0) win32::SetWindowMinSize(m_hWnd, minSize.cx, minSize.cy);
  OnRelayout();
}

CRect SHostWnd::GetWindowRect() const {
  CRect rc;
  if (m_hWnd) ::GetWindowRect(m_hWnd, &rc);
  return rc;
}

CRect SHostWnd::GetClientRect() const {
  CRect rc;
  if (m_hWnd) ::GetClientRect(m_hWnd, &rc);
  return rc;
}

void SHostWnd::CenterWindow(HWND over) {
  if (!m_hWnd) return;
  CRect ref;
  // Centres over the given window, or the nearest monitor's work area: an 800 px window in a 1920
  // px area starting at 0 gets x = 560.
  if (over && ::IsWindow(over) && over != GetDesktopWindow()) ::GetWindowRect(over, &ref);
  else {
    MONITORINFO mi;
    GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
    ref = mi.rcWork;
  }
  const CRect me = GetWindowRect();
  const int x = ref.left + (ref.Width() - me.Width()) / 2, y = ref.top + (ref.Height() - me.Height()) / 2;
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SHostWnd::OnInvalidate(const CRect& rc) {
  if (m_hWnd) ::InvalidateRect(m_hWnd, &rc, FALSE);
}

void SHostWnd::OnTimelineChanged(bool any) {
  if (!m_hWnd) return;
  // One window timer every 10 ms drives all timeline handlers and stops when the last is removed;
  // without a window nothing is started.
  if (any) ::SetTimer(m_hWnd, kTimelineTimer, 10, nullptr);
  else ::KillTimer(m_hWnd, kTimelineTimer);
}

bool SHostWnd::SetTimer(SWND swnd, UINT id, UINT elapse) {
  // WM_TIMER turns the window timer id back into the control and its id through the win32 helpers.
  return m_hWnd && ::SetTimer(m_hWnd, ControlTimerId(swnd, id), elapse, nullptr) != 0;
}

void SHostWnd::KillTimer(SWND swnd, UINT id) {
  if (m_hWnd) ::KillTimer(m_hWnd, ControlTimerId(swnd, id));
}

void SHostWnd::RegisterDragDrop(SWND swnd, IDropTarget* target) {
  if (!target) return;
  // AddRef comes before RevokeDragDrop, so registering the same target again for the same window
  // never drops its count to zero in between.
  target->AddRef();
  RevokeDragDrop(swnd);
  drop_targets_[swnd] = target;
  // The host's own target is registered with the window layer once, however many controls
  // register.
  if (m_hWnd && !drop_registered_) drop_registered_ = SUCCEEDED(::RegisterDragDrop(m_hWnd, host_drop_.get()));
}

HRESULT SHostWnd::RegisterHostDropTarget() {
  if (!m_hWnd) return E_FAIL;
  if (drop_registered_) return S_OK;
  const HRESULT hr = ::RegisterDragDrop(m_hWnd, host_drop_.get());
  drop_registered_ = SUCCEEDED(hr);
  return hr;
}

void SHostWnd::RevokeDragDrop(SWND swnd) {
  auto it = drop_targets_.find(swnd);
  if (it == drop_targets_.end()) return;
  it->second->Release();
  drop_targets_.erase(it);
}

void SHostWnd::DestroyToolTip() {
  if (!own_tooltip_) return;
  // Removed from the filters first so the loop never calls it after it is gone; tooltip_ is
  // cleared only while it still points at the host's own tooltip.
  SMessageLoop::Instance().RemoveMessageFilter(own_tooltip_);
  if (tooltip_ == own_tooltip_) tooltip_ = nullptr;
  SApplication* app = SApplication::getSingletonPtr();
  if (app && app->GetToolTipFactory()) app->GetToolTipFactory()->DestroyToolTip(own_tooltip_);
  else delete own_tooltip_;
  own_tooltip_ = nullptr;
}
IDropTarget* SHostWnd::DropTargetOf(SWND swnd) const {
  auto it = drop_targets_.find(swnd);
  return it == drop_targets_.end() ? nullptr : it->second;
}

void SHostWnd::UpdateCursor() {
  // The hovered control's cursor, or the nearest ancestor's that names one.
  SWindow* w = SWindowFromHandle(GetCapture() ? GetCapture() : GetHover());
  while (w && w->GetCursorName().IsEmpty()) w = w->GetParent();
  // Capture takes precedence over hover. cursor_ remembers the last cursor set, so SetCursor runs
  // only on a change; WM_SETCURSOR clears it to force one.
  LPCWSTR id = CursorOf(w ? w->GetCursorName() : SStringW());
  if (id == cursor_) return;
  cursor_ = id;
  SetCursor(LoadCursorW(nullptr, id));
}

void SHostWnd::OnPaint() {
  PAINTSTRUCT ps;
  BeginPaint(m_hWnd, &ps);
  // Without a Cairo context nothing is drawn, but the paint cycle still ends and the dirty area is
  // dropped.
  if (ps.cr) {
    IRenderTarget rt(reinterpret_cast<cairo_t*>(ps.cr));
    const CRect rc(ps.rcPaint);
    if (attr_.translucent) {
      // A translucent host clears only the area being painted to transparent, then draws over it.
      cairo_set_operator(rt.Context(), CAIRO_OPERATOR_CLEAR);
      cairo_rectangle(rt.Context(), rc.left, rc.top, rc.Width(), rc.Height());
      cairo_fill(rt.Context());
      cairo_set_operator(rt.Context(), CAIRO_OPERATOR_OVER);
    }
    PaintTree(&rt, rc);
  }
  EndPaint(m_hWnd, &ps);
  TakeDirtyRect();
}

BOOL SHostWnd::ProcessWindowMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD) {
  // Every message goes to DefaultHandler; hosts that override this method handle their own
  // messages first and fall back here.
  bool handled = true;
  result = DefaultHandler(msg, wp, lp, handled);
  return handled ? TRUE : FALSE;
}

int SHostWnd::EdgeAt(CPoint pt) const {
  // Edge bits are 1 left, 2 top, 4 right and 8 bottom; none when not resizable or maximized. With
  // a 4 px grip on a 300 px client, x = 297 sets bit 4.
  if (!attr_.resizable || !m_hWnd || IsZoomed(m_hWnd)) return 0;
  const CRect rc = GetClientRect();
  const int grip = std::max<int>(DpToPx(4, root_->GetScale()), attr_.margin.left);
  int e = 0;
  if (pt.x < rc.left + grip) e |= 1;
  if (pt.y < rc.top + grip) e |= 2;
  if (pt.x >= rc.right - grip) e |= 4;
  if (pt.y >= rc.bottom - grip) e |= 8;
  return e;
}

bool SHostWnd::HandleResize(UINT msg, LPARAM lp) {
  const CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
  if (resize_edges_) {
    if (msg == WM_MOUSEMOVE) {
      // Screen points: the window's own origin moves while its left or top edge is dragged.
      POINT now{pt.x, pt.y};
      ClientToScreen(m_hWnd, &now);
      const int dx = now.x - resize_start_.x, dy = now.y - resize_start_.y;
      CRect r = resize_rect_;
      const CSize minSize = GetMinSize();
      // Each side keeps at least 50 by 30 px, or the minimum size when larger: dragging the left
      // edge of a 0 to 400 rect by 500 stops it at 350.
      const int mw = std::max<int>(minSize.cx, 50), mh = std::max<int>(minSize.cy, 30);
      if (resize_edges_ & 1) r.left = std::min<int>(r.left + dx, r.right - mw);
      if (resize_edges_ & 4) r.right = std::max<int>(r.right + dx, r.left + mw);
      if (resize_edges_ & 2) r.top = std::min<int>(r.top + dy, r.bottom - mh);
      if (resize_edges_ & 8) r.bottom = std::max<int>(r.bottom + dy, r.top + mh);
      SetWindowPos(m_hWnd, nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
      return true;
    }
    if (msg == WM_LBUTTONUP) {
      resize_edges_ = 0;
      ReleaseOwnCapture();
      return true;
    }
    return msg == WM_LBUTTONDOWN;
  }
  const int edges = (GetCapture() || msg == WM_LBUTTONUP) ? 0 : EdgeAt(pt);
  if (!edges) return false;
  static const LPCWSTR kCursor[16] = {IDC_ARROW, IDC_SIZEWE, IDC_SIZENS, IDC_SIZENWSE, IDC_SIZEWE, IDC_SIZEWE,
                                      IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS, IDC_SIZENESW, IDC_SIZENS, IDC_SIZENS,
                                      IDC_SIZENWSE, IDC_SIZEWE, IDC_SIZENS, IDC_SIZEALL};
  if (msg == WM_MOUSEMOVE) {
    // Over a grip the controls lose hover, and the cursor comes from the table indexed by the edge
    // bits: 3 (left and top) gives IDC_SIZENWSE, 6 (top and right) IDC_SIZENESW.
    OnHostMouseLeave();
    if (cursor_ != kCursor[edges]) {
      cursor_ = kCursor[edges];
      SetCursor(LoadCursorW(nullptr, cursor_));
    }
    return true;
  }
  if (msg == WM_LBUTTONDOWN) {
    // The drag remembers the screen start point and the window rectangle, and captures the pointer
    // so moves outside the window still arrive.
    resize_edges_ = edges;
    resize_start_ = POINT{pt.x, pt.y};
    ClientToScreen(m_hWnd, &resize_start_);
    resize_rect_ = GetWindowRect();
    ::SetCapture(m_hWnd);
    return true;
  }
  return false;
}

void SHostWnd::ReleaseOwnCapture() {
  if (::GetCapture() != m_hWnd) return;
  // The flag tells WM_CAPTURECHANGED this release is the host's own, so it does not cancel the
  // press.
  releasing_capture_ = true;
  ::ReleaseCapture();
  releasing_capture_ = false;
}

void SHostWnd::CancelHostPress() {
  // Ends a resize drag, cancels the controls' press and capture, and lets go of the pointer.
  resize_edges_ = 0;
  CancelPress();
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
}

LRESULT SHostWnd::DefaultHandler(UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
  handled = true;
  // Resize grips see moves, left presses and releases first, so a press on a grip never reaches a
  // control.
  if ((msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) && HandleResize(msg, lp)) return 0;
  switch (msg) {
    case WM_CREATE: EnsureLoaded(); return 0;
    case WM_SHOWWINDOW:
      // Animations inside a hidden host stop, and start again when it shows.
      if (root_ && root_->IsVisible()) root_->NotifyChildrenShown(wp != 0);
      return 0;
    case WM_PAINT: OnPaint(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SIZE:
      if (wp != SIZE_MINIMIZED) SetRootRect(CRect(0, 0, LOWORD(lp), HIWORD(lp)));
      return 0;
    case WM_MOUSEMOVE:
      // Leave tracking is armed once per entry and armed again by the first move after
      // WM_MOUSELEAVE.
      if (!tracking_leave_) {
        TRACKMOUSEEVENT tme;
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        TrackMouseEvent(&tme);
        tracking_leave_ = true;
      }
      DispatchMouse(msg, wp, lp);
      UpdateCursor();
      return 0;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      OnHostMouseLeave();
      return 0;
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK: case WM_MBUTTONDOWN: case WM_MBUTTONUP: {
      // Left and right presses and a left double-click take the pointer, so the release arrives
      // even outside the window; a right double-click or a middle press does not.
      const bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK;
      if (down) ::SetCapture(m_hWnd);
      // The window lets the pointer go before a control acts on the release: the control may
      // open a drop-down or a menu whose own loop needs the pointer.
      if (msg == WM_LBUTTONUP || msg == WM_RBUTTONUP) ReleaseOwnCapture();
      // A right double-click reaches controls as a plain right press; a left double-click keeps
      // its own message.
      DispatchMouse(msg == WM_RBUTTONDBLCLK ? WM_RBUTTONDOWN : msg, wp, lp);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // The wheel comes in screen coordinates.
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ScreenToClient(m_hWnd, &pt);
      DispatchMouse(msg, wp, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
      return 0;
    }
    case WM_SETCURSOR:
      cursor_ = nullptr;
      UpdateCursor();
      return TRUE;
    case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR: case WM_SYSKEYDOWN:
      // Keys the tree does not handle go on to the default procedure, which alone sees
      // WM_SYSKEYUP.
      handled = DispatchKey(msg, wp, lp);
      return 0;
    case WM_IME_CHAR:
      DispatchKey(WM_CHAR, wp, lp);
      return 0;
    case WM_TIMER:
      if (wp == kTimelineTimer) { OnTimelineFrame(); return 0; }
      if (win32::IsControlTimerId(wp)) {
        DispatchControlTimer(win32::ControlTimerControl(wp), win32::ControlTimerLocalId(wp));
        return 0;
      }
      handled = false;
      return 0;
    case WM_KILLFOCUS: OnHostKillFocus(); handled = false; return 0;
    case WM_CANCELMODE:
      // Disabled, hidden or covered by a modal window during a press: the press ends here, and
      // the window layer drops its release.
      CancelHostPress();
      return 0;
    case WM_CAPTURECHANGED:
      // Losing the pointer other than by our own release ends the press the same way: the
      // release that may still come finds no pressed control, so it is no click.
      if (!releasing_capture_ && reinterpret_cast<HWND>(lp) != m_hWnd) CancelHostPress();
      return 0;
    case WM_GETMINMAXINFO: {
      const CSize m = GetMinSize();
      if (m.cx > 0) {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
        mmi->ptMinTrackSize.x = m.cx;
        mmi->ptMinTrackSize.y = m.cy;
      }
      return 0;
    }
    case UM_SETSCALE: SetScale(static_cast<int>(wp)); return 0;
    case WM_DESTROY:
      // The tooltip, the window's drop registration and the controls' drop targets go here, and
      // default processing still runs.
      DestroyToolTip();
      if (drop_registered_) {
        ::RevokeDragDrop(m_hWnd);
        drop_registered_ = false;
      }
      // The controls' drop targets go with the window.
      for (auto& [swnd, t] : drop_targets_) t->Release();
      drop_targets_.clear();
      handled = false;
      return 0;
    default: handled = false; return 0;
  }
}

// --- dialogs -------------------------------------------------------------------------------------

INT_PTR SHostDialog::DoModal(HWND owner) {
  // The owner defaults to the active window; a size of 0 makes Create take it from the layout.
  if (!owner) owner = GetActiveWindow();
  if (!Create(owner, WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, 0)) return -1;
  // Ended while handling WM_INITDIALOG: no loop.
  if (ended_) {
    if (IsWindow()) ::DestroyWindow(m_hWnd);
    return code_;
  }
  CenterWindow(owner);
  ::ShowWindow(m_hWnd, SW_SHOW);
  // Enables the owner again on any way out of the loop, but only when this call disabled it.
  struct OwnerGuard {
    HWND owner = nullptr;
    ~OwnerGuard() { if (owner && ::IsWindow(owner)) ::EnableWindow(owner, TRUE); }
  } guard;
  if (owner && owner != GetDesktopWindow() && ::IsWindowEnabled(owner)) {
    ::EnableWindow(owner, FALSE);
    guard.owner = owner;
  }
  in_loop_ = true;
  win32::RunModalLoop(m_hWnd, [this] { return ended_; });
  in_loop_ = false;
  // The owner is enabled and activated before the dialog window is destroyed, so activation
  // returns to it rather than to another window.
  if (guard.owner && ::IsWindow(guard.owner)) {
    ::EnableWindow(guard.owner, TRUE);
    guard.owner = nullptr;
    SetActiveWindow(owner);
  }
  if (IsWindow()) ::DestroyWindow(m_hWnd);
  return code_;
}

void SHostDialog::EndDialog(INT_PTR code) {
  // Only the first call counts; the dialog hides at once and the code waits for DoModal to return
  // it.
  if (ended_) return;
  ended_ = true;
  code_ = code;
  if (IsWindow()) {
    ::ShowWindow(m_hWnd, SW_HIDE);
    ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes the modal loop to see the end
  }
}

BOOL SHostDialog::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (msg == WM_CLOSE) {
    EndDialog(IDCANCEL);
    result = 0;
    return TRUE;
  }
  if (msg == WM_KEYDOWN && (wp == VK_ESCAPE || wp == VK_RETURN)) {
    // Controls and accelerators get Enter and Escape first. Otherwise the IDCANCEL or IDOK button
    // is fired when visible and enabled; with no such button Escape cancels and Enter does
    // nothing. The key is consumed either way.
    if (DispatchKey(msg, wp, lp)) { result = 0; return TRUE; }
    const int cmd = wp == VK_ESCAPE ? IDCANCEL : IDOK;
    if (SWindow* btn = root_->FindChildByID(cmd)) {
      if (btn->IsVisible(true) && !btn->IsDisabled()) btn->FireCommand();
    } else if (wp == VK_ESCAPE) {
      EndDialog(IDCANCEL);
    }
    result = 0;
    return TRUE;
  }
  return SHostWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

bool SHostDialog::_HandleEvent(EventArgs* evt) {
  // The base handler is asked first; commands from IDOK, IDCANCEL or IDCLOSE then end the dialog
  // with that id as its code.
  if (SHostWnd::_HandleEvent(evt)) return true;
  if (evt->GetID() == EVT_CMD && (evt->idFrom == IDOK || evt->idFrom == IDCANCEL || evt->idFrom == IDCLOSE)) {
    EndDialog(evt->idFrom);
    return true;
  }
  return false;
}

// --- drop-downs ----------------------------------------------------------------------------------

namespace {
// Closes a drop-down when the pointer goes down outside it or Escape is pressed.
class DropDownFilter : public IMessageFilter {
 public:
  explicit DropDownFilter(SDropDownWnd* w) : w_(w) { SMessageLoop::Instance().AddMessageFilter(this); }
  ~DropDownFilter() override { SMessageLoop::Instance().RemoveMessageFilter(this); }
  BOOL PreTranslateMessage(MSG* m) override {
    const bool down = m->message == WM_LBUTTONDOWN || m->message == WM_RBUTTONDOWN ||
                      m->message == WM_LBUTTONDBLCLK || m->message == WM_NCLBUTTONDOWN;
    // Non-client left presses count too, so a press on another window's frame also closes the
    // drop-down.
    if (down && m->hwnd != w_->m_hWnd) {
      w_->Close(0);
      return TRUE;  // the click that closes a drop-down does nothing else
    }
    if (m->message == WM_KEYDOWN && m->wParam == VK_ESCAPE) {
      w_->Close(0);
      return TRUE;
    }
    // Keys addressed to the drop-down itself pass on normally; keys for other windows are
    // redirected to it.
    if ((m->message == WM_KEYDOWN || m->message == WM_CHAR) && m->hwnd != w_->m_hWnd) {
      // Keys go to the drop-down while it is open (list navigation).
      ::SendMessageW(w_->m_hWnd, m->message, m->wParam, m->lParam);
      return TRUE;
    }
    return FALSE;
  }

 private:
  SDropDownWnd* w_;
};
}  // namespace

INT_PTR SDropDownWnd::Popup(const CRect& screenRect, pugi::xml_node layout) {
  closed_ = false;
  code_ = 0;
  if (layout) LoadHostLayout(layout, root_.get(), attr_, styles_.get(), skins_.get());
  // loaded_ keeps EnsureLoaded from loading the host's own layout reference over the given node.
  loaded_ = true;
  HWND owner = owner_ ? owner_->GetHostHwnd() : nullptr;
  if (owner_) root_->SetScale(owner_->GetScale());
  SetCreateToolTip(false);
  // The drop-down is created and shown without activation, so the owner keeps focus; a failed
  // create returns 0, like a close without a command.
  if (!Create(owner, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, screenRect.left, screenRect.top,
              screenRect.Width(), screenRect.Height()))
    return 0;
  ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
  {
    DropDownFilter filter(this);
    win32::RunModalLoop(m_hWnd, [this] { return closed_; });
  }
  if (IsWindow()) ::DestroyWindow(m_hWnd);
  return code_;
}

void SDropDownWnd::Close(INT_PTR code) {
  if (closed_) return;
  closed_ = true;
  code_ = code;
  if (IsWindow()) {
    ::ShowWindow(m_hWnd, SW_HIDE);
    ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
  }
}

BOOL SDropDownWnd::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (msg == WM_CLOSE) {
    Close(0);
    result = 0;
    return TRUE;
  }
  return SHostWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

// --- menus ---------------------------------------------------------------------------------------

namespace {

// The menu inside TrackPopupMenu, for EndMenu; a nested menu saves and restores the outer one.
SDropDownWnd* g_open_menu = nullptr;

// One row of a menu: icon column, text, check mark; separators are thin rows.
class SMenuExItem : public SWindow {
  SOUI_CLASS_NAME(SMenuExItem, SWindow, L"menuitem")
 public:
  int cmd = 0;
  bool separator = false;
  int icon = -1;
  ISkinObj* iconSkin = nullptr;
  ISkinObj* itemSkin = nullptr;
  SDropDownWnd* menu = nullptr;
  void OnPaint(IRenderTarget* rt) override {
    CRect rc = GetClientRect();
    if (separator) {
      const int y = rc.top + rc.Height() / 2;
      rt->DrawLine(CPoint(rc.left + 8, y), CPoint(rc.right - 8, y), RGBA(0xDD, 0xDD, 0xDD, 255));
      return;
    }
    // The check bit is taken out for the skin because the check mark is drawn separately below.
    if (itemSkin) itemSkin->DrawByState(rt, rc, GetState() & ~DWORD(WndState_Check));
    else if ((GetState() & WndState_Hover) && !IsDisabled()) rt->FillSolidRect(rc, RGBA(0xE8, 0xF0, 0xFE, 255));
    const int h = rc.Height();
    if (iconSkin && icon >= 0) {
      const CSize s = iconSkin->GetSkinSize();
      // The icon is scaled by the window's scale and centred in a square as wide as the row is
      // tall: 16 px at scale 150 is 24 px, placed (45 - 24) / 2 = 10 px in on a 45 px row.
      const int sw = s.cx * GetScale() / 100, sh = s.cy * GetScale() / 100;
      CRect ri(rc.left + (h - sw) / 2, rc.top + (h - sh) / 2, 0, 0);
      ri.right = ri.left + sw;
      ri.bottom = ri.top + sh;
      iconSkin->DrawByIndex(rt, ri, icon, 255);
    }
    if (IsChecked()) {
      const CRect c(rc.left + h / 4, rc.top + h / 4, rc.left + h * 3 / 4, rc.top + h * 3 / 4);
      rt->DrawLine(CPoint(c.left, c.top + c.Height() / 2), CPoint(c.left + c.Width() / 3, c.bottom), rt->GetTextColor(), 2);
      rt->DrawLine(CPoint(c.left + c.Width() / 3, c.bottom), CPoint(c.right, c.top), rt->GetTextColor(), 2);
    }
    CRect rt_text(rc.left + h, rc.top, rc.right - 8, rc.bottom);
    DrawTextInClient(rt, GetWindowText(), rt_text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  }
  void OnClick() override {
    if (!separator && !IsDisabled() && menu) menu->Close(cmd);
  }
  CSize GetDesiredSize(int, int) override {
    // Height is the layout height or 30 dp; width is the text plus the icon square, one row height
    // wide, plus 24 dp. Separators ask for 10 by 7 dp.
    const int h = GetLayoutParam().height.isSpecifiedSize() ? GetLayoutParam().height.toPixelSize(GetScale()) : DpToPx(30, GetScale());
    if (separator) return CSize(10, DpToPx(7, GetScale()));
    CSize t = MeasureTextSize(GetFont(), GetWindowText());
    return CSize(t.cx + h + DpToPx(24, GetScale()), h);
  }
};

}  // namespace

bool SMenuEx::LoadMenu(const SStringW& ref) {
  SApplication* app = SApplication::getSingletonPtr();
  return app && app->LoadXmlDocment(doc_, ref);
}

bool SMenuEx::LoadMenuFromXml(pugi::xml_node node) {
  doc_.reset();
  doc_.append_copy(node);
  return static_cast<bool>(doc_.document_element());
}

int SMenuEx::ItemCount() const {
  int n = 0;
  pugi::xml_node root = doc_.document_element();
  if (strcmp(root.name(), "menu") != 0 && root.child("menu")) root = root.child("menu");
  for (pugi::xml_node c : root.children())
    if (c.type() == pugi::node_element) ++n;
  return n;
}

void SMenuEx::EndMenu(int code) {
  if (g_open_menu) g_open_menu->Close(code);
}

UINT SMenuEx::TrackPopupMenu(UINT flags, int x, int y, HWND owner) {
  pugi::xml_node menu = doc_.document_element();
  if (strcmp(menu.name(), "menu") != 0 && menu.child("menu")) menu = menu.child("menu");
  if (!menu) return 0;
  auto W = [](const char* s) { return SStringW(win32::Utf8ToWideStr(s)); };
  SApplication* app = SApplication::getSingletonPtr();
  // The drop-down lives on this stack frame, and each item points at it to close it.
  SDropDownWnd wnd(nullptr);
  SWindow* root = wnd.GetRoot();
  root->SetAttribute(L"layout", L"vbox", true);
  root->SetAttribute(L"padding", L"0,4,0,4", true);
  root->SetAttribute(L"colorBkgnd", L"#FFFFFF", true);
  root->SetAttribute(L"colorBorder", L"#DDDDDD", true);
  // The menu's attributes: those of its style class, then its own.
  std::vector<std::pair<SStringW, SStringW>> attrs;
  if (menu.attribute("class") && app) {
    if (const SStyleClass* cls = app->GetStyle(W(menu.attribute("class").value()))) attrs = cls->attrs;
  }
  for (pugi::xml_attribute a : menu.attributes())
    if (strcmp(a.name(), "class") != 0) attrs.emplace_back(W(a.name()), W(a.value()));
  ISkinObj* iconSkin = nullptr;
  ISkinObj* itemSkin = nullptr;
  SStringW itemHeight = L"30";
  int width = 0;
  // Values are applied in order, so the menu's own attributes come after its class's; the five
  // names handled here are not passed to the root.
  for (const auto& [n, v] : attrs) {
    if (n.CompareNoCase(L"itemHeight") == 0) itemHeight = v;
    else if (n.CompareNoCase(L"iconSkin") == 0) iconSkin = app ? app->GetSkin(v) : nullptr;
    else if (n.CompareNoCase(L"itemSkin") == 0) itemSkin = app ? app->GetSkin(v) : nullptr;
    else if (n.CompareNoCase(L"width") == 0) width = static_cast<int>(wcstol(v.c_str(), nullptr, 10));
    else if (n.CompareNoCase(L"iconMargin") == 0) continue;
    else root->SetAttribute(n, v, true);
  }
  for (pugi::xml_node c : menu.children()) {
    if (c.type() != pugi::node_element) continue;
    auto* item = new SMenuExItem();
    root->InsertChild(item);
    item->menu = &wnd;
    item->iconSkin = iconSkin;
    item->itemSkin = itemSkin;
    item->separator = strcmp(c.name(), "sep") == 0 || strcmp(c.name(), "separator") == 0;
    item->SetAttribute(L"width", L"full", true);
    item->SetAttribute(L"height", item->separator ? SStringW(L"7") : itemHeight, true);
    item->cmd = c.attribute("id").as_int(0);
    item->icon = c.attribute("icon").as_int(-1);
    // Text comes from the text attribute or else the element's content, trimmed either way.
    SStringW text = c.attribute("text") ? W(c.attribute("text").value()) : W(c.text().get());
    item->SetWindowText(text.Trim());
    if (c.attribute("check").as_int(0)) item->SetCheck(true);
    if (c.attribute("disable").as_int(0) || c.attribute("enable").as_int(1) == 0) item->EnableWindow(false);
  }
  // The size is measured at scale 100 and again at the owner's DPI scale; 144 dpi gives 144 * 100
  // / 96 = 150 before snapping.
  CSize d = root->GetDesiredSize(-1, -1);
  int scale = 100;
  if (owner) {
    scale = SDpiHandler<SHostWnd>::SnapScale(static_cast<int>(GetDpiForWindow(owner) * 100 / 96));
    root->SetScale(scale);
    d = root->GetDesiredSize(-1, -1);
  }
  const int w = std::max<int>(d.cx, DpToPx(width, scale));
  // Keep the menu on the monitor.
  MONITORINFO mi;
  POINT pt{x, y};
  GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &mi);
  // A menu that would run off the work area opens left or up instead, but not past its edge: x =
  // 1800 and w = 200 with the edge at 1920 gives x = 1600.
  if (x + w > mi.rcWork.right) x = std::max<int>(mi.rcWork.left, x - w);
  if (y + d.cy > mi.rcWork.bottom) y = std::max<int>(mi.rcWork.top, y - d.cy);
  SDropDownWnd* prev = g_open_menu;
  g_open_menu = &wnd;
  // Blocks in the drop-down's own loop until an item, an outside press, Escape or EndMenu closes
  // it.
  const INT_PTR id = wnd.Popup(CRect(x, y, x + w, y + d.cy), pugi::xml_node());
  g_open_menu = prev;
  if (id == 0) return 0;
  // Without TPM_RETURNCMD the owner also gets WM_COMMAND with the id in the low word; the id is
  // returned either way.
  if (!(flags & TPM_RETURNCMD) && owner) ::PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
  return static_cast<UINT>(id);
}

// --- tooltip -------------------------------------------------------------------------------------

SToolTip::SToolTip(HWND owner) : owner_(owner) {}
SToolTip::~SToolTip() = default;

void SToolTip::ClearTip() {
  text_.Empty();
  if (wnd_ && wnd_->IsWindow()) ::ShowWindow(wnd_->m_hWnd, SW_HIDE);
}

void SToolTip::UpdateTip(const RECT& rcTarget, const SStringW& text) {
  if (text.IsEmpty()) { ClearTip(); return; }
  // The same text already showing leaves the tip where it is rather than following the pointer.
  if (text == text_ && wnd_ && wnd_->IsWindow() && IsWindowVisible(wnd_->m_hWnd)) return;
  text_ = text;
  if (!wnd_) {
    wnd_ = std::make_unique<SHostWnd>();
    wnd_->SetCreateToolTip(false);
    SWindow* root = wnd_->GetRoot();
    root->SetAttribute(L"colorBkgnd", L"#FFFFFF", true);
    root->SetAttribute(L"colorBorder", L"#BBBBBB", true);
    root->SetAttribute(L"padding", L"6,4,6,4", true);
  }
  SWindow* root = wnd_->GetRoot();
  root->SetWindowText(text);
  root->SetAttribute(L"colorText", L"#333333", true);
  if (owner_) root->SetScale(SDpiHandler<SHostWnd>::SnapScale(static_cast<int>(GetDpiForWindow(owner_) * 100 / 96)));
  // Text wraps at 300 dp; the window adds the padding and 2 pixels to the measured text.
  const CSize t = MeasureTextSize(root->GetFont(), text, DpToPx(300, root->GetScale()), DT_WORDBREAK);
  const CRect pad = root->GetPaddingPx();
  const int w = t.cx + pad.left + pad.right + 2, h = t.cy + pad.top + pad.bottom + 2;
  POINT pt;
  GetCursorPos(&pt);
  // A cursor reading of (0, 0) is taken as none, and the tip is placed from the target's
  // bottom-left corner, converted from owner client to screen coordinates.
  if (!pt.x && !pt.y && owner_) {
    pt = POINT{rcTarget.left, rcTarget.bottom};
    ClientToScreen(owner_, &pt);
  }
  const int x = pt.x + 12, y = pt.y + 20;
  if (!wnd_->IsWindow()) wnd_->Create(owner_, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, x, y, w, h);
  else SetWindowPos(wnd_->m_hWnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  wnd_->GetRoot()->Invalidate();
  ::ShowWindow(wnd_->m_hWnd, SW_SHOWNOACTIVATE);
}

BOOL SToolTip::PreTranslateMessage(MSG* m) {
  // Presses and key-downs anywhere hide the tip; the message is never consumed.
  if (m->message == WM_LBUTTONDOWN || m->message == WM_RBUTTONDOWN || m->message == WM_KEYDOWN) ClearTip();
  return FALSE;
}

}  // namespace SOUI
