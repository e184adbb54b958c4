// Input routing, focus, hover, accelerators and events of one window tree.
#include <cstring>
#include <cwchar>

#include "soui/adapter.h"
#include "soui/host.h"
#include "win32/text.h"

namespace SOUI {

// --- message loop filters -----------------------------------------------------------------------

SMessageLoop& SMessageLoop::Instance() {
  static SMessageLoop loop;
  return loop;
}

SMessageLoop::SMessageLoop() {
  win32::SetMessageFilter([this](MSG* m) { return PreTranslateMessage(m); });
}

void SMessageLoop::AddMessageFilter(IMessageFilter* f) {
  // Null pointers and filters already in the list are ignored, so each filter is called at most
  // once per message however often it is added.
  if (f && std::find(filters_.begin(), filters_.end(), f) == filters_.end()) filters_.push_back(f);
}

void SMessageLoop::RemoveMessageFilter(IMessageFilter* f) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), f), filters_.end());
}

bool SMessageLoop::PreTranslateMessage(MSG* msg) {
  // Newest filter first: a drop-down sees clicks before its owner's tooltip.
  std::vector<IMessageFilter*> copy(filters_.rbegin(), filters_.rend());
  // The snapshot keeps this loop valid when a filter's call adds or removes filters; a filter
  // added during this pass waits for the next message, and one removed by an earlier filter in
  // this pass is skipped.
  for (IMessageFilter* f : copy) {
    if (std::find(filters_.begin(), filters_.end(), f) == filters_.end()) continue;
    // The first filter that returns true consumes the message, and the filters after it do not see
    // it.
    if (f->PreTranslateMessage(msg)) return true;
  }
  return false;
}

// --- accelerators --------------------------------------------------------------------------------

bool SAccelerator::Parse(const SStringW& text0, SAccelerator& out) {
  // Resetting first means a failed parse leaves no flags from an earlier value. Example: " Ctrl +
  // Shift + F5 " is trimmed and lowered, split at '+' into "ctrl", "shift" and "f5" after each
  // token is trimmed, and yields ctrl, shift and VK_F1 + 4.
  out = SAccelerator();
  SStringW text(text0);
  text.Trim().MakeLower();
  if (text.IsEmpty()) return false;
  const std::wstring& s = text.str();
  size_t start = 0;
  // Using <= lets the token after the last '+' be read; stepping past it sets start to size + 1
  // and ends the loop. A trailing '+', as in "ctrl+", yields an empty token, which matches nothing
  // and fails the parse.
  while (start <= s.size()) {
    size_t end = s.find(L'+', start);
    if (end == std::wstring::npos) end = s.size();
    SStringW t(s.substr(start, end - start));
    t.Trim();
    start = end + 1;
    if (t == L"ctrl" || t == L"control") { out.ctrl = true; continue; }
    if (t == L"alt") { out.alt = true; continue; }
    if (t == L"shift") { out.shift = true; continue; }
    static const std::pair<const wchar_t*, UINT> kNames[] = {
        {L"esc", VK_ESCAPE}, {L"escape", VK_ESCAPE}, {L"enter", VK_RETURN}, {L"return", VK_RETURN},
        {L"space", VK_SPACE}, {L"tab", VK_TAB}, {L"del", VK_DELETE}, {L"delete", VK_DELETE},
        {L"back", VK_BACK}, {L"backspace", VK_BACK}, {L"left", VK_LEFT}, {L"right", VK_RIGHT}, {L"up", VK_UP},
        {L"down", VK_DOWN}, {L"home", VK_HOME}, {L"end", VK_END}, {L"pageup", VK_PRIOR}, {L"pagedown", VK_NEXT},
        {L"insert", VK_INSERT}};
    bool found = false;
    for (const auto& [n, vk] : kNames) {
      if (t == n) { out.vk = vk; found = true; break; }
    }
    if (found) continue;
    // "f" followed by a number from 1 to 24 gives F1 to F24, so "f12" gives VK_F1 + 11; "f0" and
    // "f25" fall through and, being longer than one character, fail. A bare "f" is the letter F.
    if (t.GetLength() >= 2 && t[0] == L'f') {
      const int n = static_cast<int>(wcstol(t.c_str() + 1, nullptr, 10));
      if (n >= 1 && n <= 24) { out.vk = VK_F1 + n - 1; continue; }
    }
    if (t.GetLength() == 1) {
      const wchar_t c = t[0];
      // Letters and digits map to their upper-case character codes, which are also their
      // virtual-key codes, so "k" gives 'K'; a later key token overwrites an earlier one.
      if (c >= L'a' && c <= L'z') { out.vk = c - L'a' + 'A'; continue; }
      if (c >= L'0' && c <= L'9') { out.vk = c; continue; }
    }
    return false;
  }
  // Text with only modifiers, such as "ctrl+shift", sets no key and fails.
  return out.vk != 0;
}

// --- container -----------------------------------------------------------------------------------

SwndContainerImpl::SwndContainerImpl() : root_(std::make_unique<SWindow>()) { root_->SetContainer(this); }

// The tree is torn down in the destructor body, before any member is destroyed, so windows that
// call back into the container during teardown still find its fields.
SwndContainerImpl::~SwndContainerImpl() { root_.reset(); }

void SwndContainerImpl::SetRootRect(const CRect& rc) {
  root_->Move(rc);
  relayout_ = false;
  OnRedraw(rc);
}

void SwndContainerImpl::UpdateLayoutIfNeeded() {
  if (!relayout_) return;
  // The flag is cleared before laying out, so a relayout requested while UpdateLayout runs sets it
  // again for the next paint or mouse message.
  relayout_ = false;
  if (root_->IsLayoutDirty()) root_->UpdateLayout();
}

void SwndContainerImpl::PaintTree(IRenderTarget* rt, const CRect& rc) {
  UpdateLayoutIfNeeded();
  root_->RedrawRegion(rt, rc);
}

CRect SwndContainerImpl::TakeDirtyRect() {
  CRect r = dirty_;
  dirty_.SetRectEmpty();
  return r;
}

void SwndContainerImpl::OnRedraw(const CRect& rc) {
  dirty_ = dirty_ | rc;
  OnInvalidate(rc);
}

void SwndContainerImpl::OnRelayout() {
  relayout_ = true;
  OnInvalidate(root_ ? root_->GetWindowRect() : CRect());
}

void SwndContainerImpl::SetHover(SWND swnd, CPoint pt) {
  if (swnd == hover_) return;
  const SWND old = hover_;
  hover_ = swnd;
  // A disabled window gets no leave message, so its hover state is removed directly to keep it
  // from staying drawn as hovered.
  if (SWindow* o = SWindowFromHandle(old)) {
    if (!o->IsDisabled()) o->SSendMessage(WM_MOUSELEAVE);
    else o->ModifyState(0, WndState_Hover, true);
  }
  // The point is packed as two 16-bit words: an x of -1 becomes 0xFFFF, and GET_X_LPARAM
  // sign-extends it back. A disabled window gets no hover message.
  if (SWindow* n = SWindowFromHandle(swnd)) {
    if (!n->IsDisabled()) n->SSendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
  }
  UpdateTooltip();
}

bool SwndContainerImpl::DispatchMouse(UINT msg, WPARAM wp, LPARAM lp) {
  UpdateLayoutIfNeeded();
  const CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
  SWindow* target = nullptr;
  // A captured window receives every mouse message, and counts as hovered only while the pointer
  // is inside its rectangle; outside it, hover becomes none.
  if (SWindow* cap = SWindowFromHandle(capture_)) {
    target = cap;
    if (msg == WM_MOUSEMOVE) SetHover(cap->GetWindowRect().PtInRect(pt) ? capture_ : 0, pt);
  } else {
    target = root_->SwndFromPoint(pt);
    if (msg != WM_MOUSEWHEEL) SetHover(target ? target->GetSwnd() : 0, pt);
  }
  if (msg == WM_MOUSEWHEEL) {
    // The wheel goes to the window under the pointer and bubbles up through its parents.
    SWindow* w = root_->SwndFromPoint(pt);
    if (!w) return false;
    BOOL handled = FALSE;
    return w->SSendMessage(msg, wp, lp, &handled) != 0;
  }
  if (!target || target->IsDisabled()) return false;
  // pressed_ names the window that took the last button-down or left double-click; a button-up
  // delivered to any window clears it, and CancelPress reads it.
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN)
    pressed_ = target->GetSwnd();
  else if (msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_MBUTTONUP)
    pressed_ = 0;
  if (tooltip_ && (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN)) tooltip_->ClearTip();
  BOOL handled = FALSE;
  target->SSendMessage(msg, wp, lp, &handled);
  if (tooltip_ && msg == WM_MOUSEMOVE) {
    // Inside a list the hovered window stays the list while the pointer moves over the rows.
    SWindow* h = SWindowFromHandle(hover_);
    SWindow* w = h ? h->TipOwner() : nullptr;
    // SetHover already refreshed the tip when hover changed; this catches a new tip owner under
    // the same hovered window, compared with the owner recorded by the last UpdateTooltip.
    if ((w ? w->GetSwnd() : 0) != tip_owner_) UpdateTooltip();
  }
  return handled != FALSE;
}

void SwndContainerImpl::OnHostMouseLeave() {
  // While a window holds capture, hover survives the pointer leaving the host, so a drag outside
  // sends no leave message; the tip is hidden either way.
  if (!capture_) SetHover(0, CPoint());
  if (tooltip_) tooltip_->ClearTip();
}

void SwndContainerImpl::OnHostKillFocus() {}

bool SwndContainerImpl::HandleAccelerator(UINT vk) {
  SAccelerator acc;
  acc.vk = vk;
  acc.ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  acc.alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  acc.shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  // Registered accelerators are tried in registration order, and a target that returns false lets
  // the next matching entry try.
  for (auto& [a, t] : accels_)
    if (a == acc && t->OnAcceleratorPressed(acc)) return true;
  // Controls with an "accel" attribute, in tree order; hidden or disabled ones do not answer.
  std::function<SWindow*(SWindow*)> find = [&](SWindow* w) -> SWindow* {
    // A hidden or disabled window hides its whole subtree and a parent is checked before its
    // children, so the first match in depth-first order wins. The text is parsed anew on every key
    // press.
    if (!w->IsVisible() || w->IsDisabled()) return nullptr;
    if (!w->GetAccelText().IsEmpty()) {
      SAccelerator a;
      if (SAccelerator::Parse(w->GetAccelText(), a) && a == acc) return w;
    }
    for (SWindow* c : w->Children())
      if (SWindow* f = find(c)) return f;
    return nullptr;
  };
  if (SWindow* w = find(root_.get())) return w->OnAcceleratorPressed();
  return false;
}

bool SwndContainerImpl::DispatchKey(UINT msg, WPARAM wp, LPARAM lp) {
  SWindow* focus = SWindowFromHandle(focus_);
  if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
    if (tooltip_) tooltip_->ClearTip();
    // A control that wants every key (a multi-line edit) sees Enter before the accelerators.
    const bool wantsAll = focus && (focus->OnGetDlgCode() & 0x0004);
    // For such a control Tab is kept from the accelerators as well, so it reaches the focus step
    // below.
    if (!(wantsAll && (wp == VK_RETURN || wp == VK_TAB)) && HandleAccelerator(static_cast<UINT>(wp))) return true;
  }
  // Tab on a plain key-down moves focus unless the focused control's dialog code has the 0x0002
  // bit; Shift held walks backwards, and the key is consumed even when nothing is focusable.
  if ((msg == WM_KEYDOWN) && wp == VK_TAB && !(focus && (focus->OnGetDlgCode() & 0x0002))) {
    MoveFocus((GetKeyState(VK_SHIFT) & 0x8000) != 0);
    return true;
  }
  if (!focus || focus->IsDisabled() || !focus->IsVisible(true)) return false;
  BOOL handled = FALSE;
  focus->SSendMessage(msg == WM_SYSKEYDOWN ? WM_KEYDOWN : msg, wp, lp, &handled);
  return handled != FALSE;
}

void SwndContainerImpl::MoveFocus(bool backwards) {
  // Tab walks the focusable, visible and enabled windows in tree order.
  std::vector<SWindow*> order;
  std::function<void(SWindow*)> walk = [&](SWindow* w) {
    if (!w->IsVisible() || w->IsDisabled()) return;
    if (w->IsFocusable()) order.push_back(w);
    for (SWindow* c : w->Children()) walk(c);
  };
  walk(root_.get());
  if (order.empty()) return;
  auto it = std::find_if(order.begin(), order.end(), [&](SWindow* w) { return w->GetSwnd() == focus_; });
  // With focus not in the list, forward starts at -1 so the step lands on the first window, and
  // backwards at 0 so it lands on the last: with 4 windows, (0 - 1 + 4) % 4 = 3. From the last,
  // forward wraps: (3 + 1) % 4 = 0.
  int i = it == order.end() ? (backwards ? 0 : -1) : static_cast<int>(it - order.begin());
  const int n = static_cast<int>(order.size());
  i = backwards ? (i - 1 + n) % n : (i + 1) % n;
  SetFocus(order[i]->GetSwnd());
}

void SwndContainerImpl::DispatchControlTimer(SWND swnd, UINT id) {
  if (SWindow* w = SWindowFromHandle(swnd)) w->SSendMessage(WM_TIMER, id, 0);
}

void SwndContainerImpl::SetFocus(SWND swnd) { HandOverFocus(focus_, swnd); }

SWND SwndContainerImpl::SetCapture(SWND swnd) {
  const SWND old = capture_;
  capture_ = swnd;
  return old;
}

bool SwndContainerImpl::ReleaseCapture(SWND swnd) {
  if (capture_ != swnd) return false;
  capture_ = 0;
  return true;
}

void SwndContainerImpl::CancelPress() {
  const SWND pressed = pressed_, captured = capture_;
  // pressed_ is cleared before the messages go out and capture_ only after, so a captured window
  // that calls ReleaseCapture for itself while handling WM_CANCELMODE still matches. A window both
  // pressed and captured gets one message.
  pressed_ = 0;
  if (SWindow* c = SWindowFromHandle(captured)) c->SSendMessage(WM_CANCELMODE);
  if (pressed != captured)
    if (SWindow* p = SWindowFromHandle(pressed)) p->SSendMessage(WM_CANCELMODE);
  capture_ = 0;
}

void SwndContainerImpl::OnWindowDestroyed(SWND swnd) {
  if (focus_ == swnd) focus_ = 0;
  if (capture_ == swnd) capture_ = 0;
  if (pressed_ == swnd) pressed_ = 0;
  if (hover_ == swnd) {
    hover_ = 0;
    if (tooltip_) tooltip_->ClearTip();
  }
}

void SwndContainerImpl::UpdateTooltip() {
  if (!tooltip_) return;
  SWindow* h = SWindowFromHandle(hover_);
  SWindow* w = h ? h->TipOwner() : nullptr;
  tip_owner_ = w ? w->GetSwnd() : 0;
  if (!w) {
    tooltip_->ClearTip();
    return;
  }
  CRect rc = w->GetWindowRect();
  // A row's child has its rectangle in the row's own coordinates.
  if (auto* panel = dynamic_cast<SItemPanel*>(w->GetContainer())) rc.OffsetRect(panel->GetItemRectInHost().TopLeft());
  tooltip_->UpdateTip(rc, w->GetToolTipText());
}

void SwndContainerImpl::SubscribeHostEvent(int evtId, int ctrlId, EventHandler h) {
  // A subscription by id stores no name and one by name stores id 0; OnFireEvent matches on the
  // name whenever one is set.
  host_subs_.push_back({evtId, ctrlId, SStringW(), std::move(h)});
}

void SwndContainerImpl::SubscribeHostEvent(int evtId, const SStringW& ctrlName, EventHandler h) {
  host_subs_.push_back({evtId, 0, ctrlName, std::move(h)});
}

bool SwndContainerImpl::OnFireEvent(EventArgs& evt) {
  // Handlers run over a copy, so one may subscribe more without breaking the loop; new ones first
  // see the next event. Every matching handler runs, and each that returns true adds one to
  // handled.
  std::vector<HostSub> subs = host_subs_;
  for (auto& s : subs) {
    if (s.evtId != evt.GetID()) continue;
    const bool match = s.name.IsEmpty() ? (s.ctrlId == evt.idFrom) : (s.name == evt.nameFrom);
    if (match && s.h && s.h(&evt)) ++evt.handled;
  }
  if (evt.handled) return true;
  return _HandleEvent(&evt);
}

bool SwndContainerImpl::_HandleEvent(EventArgs*) { return false; }

void SwndContainerImpl::RegisterAccelerator(const SAccelerator& acc, IAcceleratorTarget* target) {
  accels_.emplace_back(acc, target);
}

void SwndContainerImpl::UnregisterAccelerator(const SAccelerator& acc, IAcceleratorTarget* target) {
  accels_.erase(std::remove_if(accels_.begin(), accels_.end(),
                               [&](const auto& p) { return p.first == acc && p.second == target; }),
                accels_.end());
}

void SwndContainerImpl::RegisterTimelineHandler(ITimelineHandler* h) {
  if (std::find(timelines_.begin(), timelines_.end(), h) != timelines_.end()) return;
  timelines_.push_back(h);
  OnTimelineChanged(true);
}

void SwndContainerImpl::UnregisterTimelineHandler(ITimelineHandler* h) {
  timelines_.erase(std::remove(timelines_.begin(), timelines_.end(), h), timelines_.end());
  OnTimelineChanged(!timelines_.empty());
}

void SwndContainerImpl::OnTimelineFrame() {
  // A snapshot lets a handler unregister itself or others during a frame; removed ones are
  // skipped, and ones added during the frame wait for the next.
  std::vector<ITimelineHandler*> copy = timelines_;
  for (ITimelineHandler* h : copy)
    if (std::find(timelines_.begin(), timelines_.end(), h) != timelines_.end()) h->OnNextFrame();
}

// --- layouts of hosts ----------------------------------------------------------------------------

bool LoadHostLayout(pugi::xml_node soui, SWindow* root, SHostAttr& attr, SStylePool* styles, SSkinPool* skins) {
  // A null node fails. An element not named SOUI, in any letter case, is content only: host
  // attributes, styles and skins are left alone and the call succeeds.
  if (!soui) return false;
  SApplication* app = SApplication::getSingletonPtr();
  auto W = [](const char* s) { return SStringW(win32::Utf8ToWideStr(s)); };
  if (strcasecmp(soui.name(), "SOUI") != 0) {
    // An "<include>" (or any element): its children are the content.
    if (strcmp(soui.name(), "include") == 0) root->CreateChildren(soui);
    else {
      // Any other element is wrapped in a temporary include, so CreateChildren builds the element
      // itself and not only its children; the wrapper is destroyed on return.
      pugi::xml_document wrap;
      wrap.append_child("include").append_copy(soui);
      root->CreateChildren(wrap.document_element());
    }
    return true;
  }
  for (pugi::xml_attribute a : soui.attributes()) {
    SStringW n = W(a.name()).MakeLower();
    SStringW v = W(a.value());
    if (n == L"title") attr.title = app ? app->ResolveValue(v) : v;
    else if (n == L"name") attr.name = v;
    else if (n == L"width") attr.width = SLayoutSize::Parse(v);
    else if (n == L"height") attr.height = SLayoutSize::Parse(v);
    else if (n == L"size") {
      // Needs a comma after at least one character: "400,300" gives c = 3, Left(3) = "400" and
      // Mid(4) = "300"; "400" alone or ",300" changes nothing.
      int c = v.Find(L',');
      if (c > 0) { attr.width = SLayoutSize::Parse(v.Left(c)); attr.height = SLayoutSize::Parse(v.Mid(c + 1)); }
    } else if (n == L"minsize") {
      int c = v.Find(L',');
      if (c > 0) { attr.minWidth = SLayoutSize::Parse(v.Left(c)); attr.minHeight = SLayoutSize::Parse(v.Mid(c + 1)); }
    } else if (n == L"margin") {
      int m[4] = {0, 0, 0, 0};
      // One number sets all four sides, so "5" gives (5,5,5,5); two or three numbers leave the
      // rest at 0, so "1,2" gives (1,2,0,0).
      int k = swscanf(v.c_str(), L"%d,%d,%d,%d", &m[0], &m[1], &m[2], &m[3]);
      if (k == 1) attr.margin = CRect(m[0], m[0], m[0], m[0]);
      else attr.margin = CRect(m[0], m[1], m[2], m[3]);
    } else if (n == L"resizable") attr.resizable = a.as_int() != 0;
    else if (n == L"translucent") attr.translucent = a.as_int() != 0;
    else if (n == L"toolwindow") attr.toolWindow = a.as_int() != 0;
    else if (n == L"appwnd") attr.appWnd = a.as_int() != 0;
    else if (n == L"alpha") attr.alpha = static_cast<BYTE>(a.as_int(255));
    else if (n == L"wndtype") attr.wndType = v;
    else if (n == L"bigicon") attr.bigIcon = v;
    else if (n == L"smallicon") attr.smallIcon = v;
  }
  // Local value blocks come before the tree that uses them.
  for (pugi::xml_node c : soui.children()) {
    if (strcmp(c.name(), "style") == 0 && styles) styles->Init(c);
    else if (strcmp(c.name(), "skin") == 0 && skins) skins->LoadSkins(c);
  }
  if (app && styles && !styles->IsEmpty()) app->PushStylePool(styles);
  if (app && skins && !skins->IsEmpty()) app->PushSkinPool(skins);
  if (pugi::xml_node r = soui.child("root")) root->InitFromXml(r);
  return true;
}

void UnloadHostPools(SStylePool* styles, SSkinPool* skins) {
  if (SApplication* app = SApplication::getSingletonPtr()) {
    app->PopStylePool(styles);
    app->PopSkinPool(skins);
  }
}

// --- off-screen host -----------------------------------------------------------------------------

SOffscreenHost::SOffscreenHost() : styles_(MakeRef<SStylePool>()), skins_(MakeRef<SSkinPool>()) {}

SOffscreenHost::~SOffscreenHost() {
  root_.reset();
  UnloadHostPools(styles_.get(), skins_.get());
}

bool SOffscreenHost::LoadLayout(const SStringW& ref) {
  SApplication* app = SApplication::getSingletonPtr();
  pugi::xml_document doc;
  if (!app || !app->LoadXmlDocment(doc, ref)) return false;
  return LoadLayoutFromXml(doc.document_element());
}

bool SOffscreenHost::LoadLayoutFromXml(pugi::xml_node root) {
  if (!LoadHostLayout(root, root_.get(), attr_, styles_.get(), skins_.get())) return false;
  Resize(-1, -1);
  return true;
}

void SOffscreenHost::SetScale(int scale) {
  root_->SetScale(scale);
  Resize(-1, -1);
}

void SOffscreenHost::Resize(int width, int height) {
  const int s = root_->GetScale();
  // A negative side comes from the layout's size attribute when one is given, converted at the
  // current scale; a side still negative is measured from the tree with the other side known. Each
  // side is at least 1, so Resize(0, -1) has width 1.
  if (width < 0) width = attr_.width.isSpecifiedSize() ? attr_.width.toPixelSize(s) : -1;
  if (height < 0) height = attr_.height.isSpecifiedSize() ? attr_.height.toPixelSize(s) : -1;
  if (width < 0 || height < 0) {
    CSize d = root_->GetDesiredSize(width, height);
    if (width < 0) width = d.cx;
    if (height < 0) height = d.cy;
  }
  size_ = CSize(std::max(1, width), std::max(1, height));
  SetRootRect(CRect(0, 0, size_.cx, size_.cy));
}

IBitmap* SOffscreenHost::Render() {
  if (!bitmap_ || bitmap_->Width() != size_.cx || bitmap_->Height() != size_.cy) bitmap_ = IBitmap::Create(size_.cx, size_.cy);
  IRenderTarget rt(bitmap_->Surface());
  // Clearing to transparent and switching back to OVER gives each frame an empty background; the
  // whole bitmap is then painted, so the pending dirty area is dropped.
  cairo_set_operator(rt.Context(), CAIRO_OPERATOR_CLEAR);
  cairo_paint(rt.Context());
  cairo_set_operator(rt.Context(), CAIRO_OPERATOR_OVER);
  PaintTree(&rt, CRect(0, 0, size_.cx, size_.cy));
  TakeDirtyRect();
  unknown_glyphs_ = rt.UnknownGlyphs();
  cairo_surface_flush(bitmap_->Surface());
  return bitmap_.get();
}

bool SOffscreenHost::SetTimer(SWND swnd, UINT id, UINT elapse) {
  // A timer with the same window and id is replaced. An elapse of 0 becomes 1, so the due time
  // always advances and Tick cannot fire one timer forever at one instant.
  KillTimer(swnd, id);
  timers_.push_back({swnd, id, std::max(1u, elapse), now_ + std::max(1u, elapse)});
  return true;
}

void SOffscreenHost::KillTimer(SWND swnd, UINT id) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.swnd == swnd && t.id == id; }),
                timers_.end());
}

// Advances the virtual clock by ms, firing every timer due by the new time. Example: a 30 ms timer
// due at now + 30 fires three times in Tick(100), at +30, +60 and +90, and is next due at +120.
void SOffscreenHost::Tick(UINT ms) {
  const ULONGLONG end = now_ + ms;
  while (true) {
    // The earliest due timer first, so timers see the clock in order.
    auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
    // The search is redone on every pass because a dispatched timer may set or kill timers; one
    // set during a callback is due one period after the time being fired.
    if (due == timers_.end() || due->due > end) break;
    now_ = due->due;
    due->due += due->elapse;
    const SWND swnd = due->swnd;
    const UINT id = due->id;
    if (!SWindowFromHandle(swnd)) {
      KillTimer(swnd, id);
      continue;
    }
    DispatchControlTimer(swnd, id);
  }
  now_ = end;
}

}  // namespace SOUI
