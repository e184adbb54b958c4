/*
 * Implements the base window of the toolkit: a tree of SWindow objects that own and delete their
 * children, are built from XML layouts, and are reached by small integer handles through a global
 * map. Attributes from class defaults, style classes and the element itself flow through
 * SetAttribute into OnAttribute, which fills the layout, colour, text and state fields. Layout is
 * lazy: RequestRelayout marks the chain up to the root dirty and notifies the container, and Move
 * or UpdateLayout later places the children. Painting recurses through RedrawRegion under clips,
 * and input arrives as messages through SSendMessage and ProcessSwndMessage. Events fire through
 * the window's SEventSet, then bubble to the owner or the container.
 */
#include "soui/swnd.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <unordered_map>

#include "win32/text.h"
#include "win32/window.h"

namespace SOUI {
namespace {

// A function-local static, so the map exists before any window constructor uses it, whatever the
// order of static initialisation.
std::unordered_map<SWND, SWindow*>& Handles() {
  static std::unordered_map<SWND, SWindow*> map;
  return map;
}
// Handles start at 1 so that 0 means no window, which KillFocus relies on when it calls
// SetFocus(0).
SWND g_next_swnd = 1;

SStringW W(const char* s) { return SStringW(win32::Utf8ToWideStr(s)); }
// wcstol stops at the first non-digit, so "12px" gives 12 and text with no leading number gives 0.
int ToInt(const SStringW& v) { return static_cast<int>(wcstol(v.c_str(), nullptr, 10)); }
// "1", "-3" and "TRUE" are true; "yes" is false.
bool ToBool(const SStringW& v) { return ToInt(v) != 0 || v.CompareNoCase(L"true") == 0; }

// Splits on commas. One value fills all four sides; two give left/right and top/bottom ("4,8"
// gives 4,8,4,8); four set left, top, right and bottom. Any other count leaves out unchanged.
void ParseFour(const SStringW& v, SLayoutSize out[4]) {
  std::vector<SStringW> p;
  const std::wstring& s = v.str();
  size_t start = 0;
  while (true) {
    size_t end = s.find(L',', start);
    p.emplace_back(s.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (p.size() == 1) for (int i = 0; i < 4; ++i) out[i] = SLayoutSize::Parse(p[0]);
  else if (p.size() == 2) { out[0] = out[2] = SLayoutSize::Parse(p[0]); out[1] = out[3] = SLayoutSize::Parse(p[1]); }
  else if (p.size() == 4) for (int i = 0; i < 4; ++i) out[i] = SLayoutSize::Parse(p[i]);
}

// Window texts in layouts may carry "\n" and "\t" escapes.
SStringW Unescape(const SStringW& s) {
  // A string without a backslash is returned as is; a trailing lone backslash and unknown escapes
  // such as \x are kept literally.
  if (s.Find(L'\\') < 0) return s;
  std::wstring out;
  const std::wstring& in = s.str();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == L'\\' && i + 1 < in.size()) {
      const wchar_t n = in[i + 1];
      if (n == L'n') { out += L'\n'; ++i; continue; }
      if (n == L't') { out += L'\t'; ++i; continue; }
      if (n == L'\\') { out += L'\\'; ++i; continue; }
    }
    out += in[i];
  }
  return SStringW(out);
}

}  // namespace

// Case-insensitive equality; a null on either side never matches, not even two nulls.
bool ClassNameEquals(const wchar_t* a, const wchar_t* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  return *a == *b;
}

SWindow* SWindowFromHandle(SWND swnd) {
  auto it = Handles().find(swnd);
  return it == Handles().end() ? nullptr : it->second;
}

// focus is updated before either message, so handlers already see the new focus. The old window
// gets WM_KILLFOCUS with the new handle and the new window WM_SETFOCUS with the old one; a handle
// of 0 or of a destroyed window gets no message.
void ISwndContainer::HandOverFocus(SWND& focus, SWND swnd) {
  if (swnd == focus) return;
  const SWND old = focus;
  focus = swnd;
  if (SWindow* o = SWindowFromHandle(old)) o->SSendMessage(WM_KILLFOCUS, swnd);
  if (SWindow* n = SWindowFromHandle(swnd)) n->SSendMessage(WM_SETFOCUS, old);
}

// The handle is registered first so SWindowFromHandle works during construction; the standard
// window events are pre-registered so they can be subscribed by name.
SWindow::SWindow() : swnd_(g_next_swnd++) {
  Handles()[swnd_] = this;
  for (int id : {EVT_STATECHANGED, EVT_MOUSE_HOVER, EVT_MOUSE_LEAVE, EVT_CMD, EVT_CTXMENU, EVT_SETFOCUS, EVT_KILLFOCUS})
    events_.AddEvent(id, EventNameOfId(id));
}

// Children are deleted first. The container is told before the handle is dropped, so during
// OnWindowDestroyed the handle still resolves to this window.
SWindow::~SWindow() {
  DestroyAllChildren();
  if (ISwndContainer* c = GetContainer()) c->OnWindowDestroyed(swnd_);
  Handles().erase(swnd_);
}

// --- tree --------------------------------------------------------------------------------------

SWindow* SWindow::GetRoot() {
  SWindow* w = this;
  while (w->parent_) w = w->parent_;
  return w;
}

// The index is 1-based: GetChild(1) is the first child, and 0 or past the end gives nullptr.
SWindow* SWindow::GetChild(int index) const {
  if (index < 1 || index > static_cast<int>(children_.size())) return nullptr;
  return children_[index - 1];
}

SWindow* SWindow::GetPrevSibling() const {
  if (!parent_) return nullptr;
  const auto& v = parent_->children_;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] == this) return v[i - 1];
  return nullptr;
}

SWindow* SWindow::GetNextSibling() const {
  if (!parent_) return nullptr;
  const auto& v = parent_->children_;
  for (size_t i = 0; i + 1 < v.size(); ++i)
    if (v[i] == this) return v[i + 1];
  return nullptr;
}

// A child already in a tree is detached first, and a negative index or one at or after the end
// appends. The child takes this window's scale and, when this window is disabled, the disabled
// state.
void SWindow::InsertChild(SWindow* child, int index) {
  if (!child) return;
  if (child->parent_) child->parent_->RemoveChild(child);
  child->parent_ = this;
  if (index < 0 || index >= static_cast<int>(children_.size())) children_.push_back(child);
  else children_.insert(children_.begin() + index, child);
  if (child->scale_ != GetScale()) child->SetScale(GetScale());
  if (state_ & WndState_Disable) child->ModifyState(WndState_Disable, 0);
  RequestRelayout();
}

// Only unlinks the child; the caller then owns it and must delete or reinsert it.
bool SWindow::RemoveChild(SWindow* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return false;
  children_.erase(it);
  child->parent_ = nullptr;
  return true;
}

// Invalidates while the child still covers its area, then runs OnDestroy before unlinking and
// deleting it.
bool SWindow::DestroyChild(SWindow* child) {
  if (!child || child->parent_ != this) return false;
  Invalidate();
  child->OnDestroy();
  RemoveChild(child);
  delete child;
  RequestRelayout();
  return true;
}

void SWindow::DestroyAllChildren() {
  // Works from the back so each pop is cheap; parent_ is cleared before delete, so the child's
  // destructor no longer reaches this window through it.
  while (!children_.empty()) {
    SWindow* c = children_.back();
    c->OnDestroy();
    children_.pop_back();
    c->parent_ = nullptr;
    delete c;
  }
}

// Each level's direct children are checked before any deeper ones. depth -1 means unlimited, 1
// means direct children only, and 0 finds nothing; an empty name never matches.
SWindow* SWindow::FindChildByName(const SStringW& name, int depth) const {
  if (depth == 0 || name.IsEmpty()) return nullptr;
  for (SWindow* c : children_)
    if (c->name_ == name) return c;
  for (SWindow* c : children_)
    if (SWindow* f = c->FindChildByName(name, depth < 0 ? -1 : depth - 1)) return f;
  return nullptr;
}

// Same search as FindChildByName but by id; an id of 0 matches the first child whose id_ is still
// 0.
SWindow* SWindow::FindChildByID(int id, int depth) const {
  if (depth == 0) return nullptr;
  for (SWindow* c : children_)
    if (c->id_ == id) return c;
  for (SWindow* c : children_)
    if (SWindow* f = c->FindChildByID(id, depth < 0 ? -1 : depth - 1)) return f;
  return nullptr;
}

// <include src> loads another XML resource and builds its children here, in place. Tags without a
// registered window class are skipped. Each child is inserted before InitFromXml, so its
// attributes already see the parent, scale and container.
bool SWindow::CreateChildren(pugi::xml_node node) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return false;
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (strcmp(c.name(), "include") == 0 && c.attribute("src")) {
      pugi::xml_document doc;
      if (app->LoadXmlDocment(doc, W(c.attribute("src").value()))) CreateChildren(doc.document_element());
      continue;
    }
    SWindow* child = app->CreateWindowByName(W(c.name()));
    if (!child) continue;  // tags of special nodes (items, template, ...) are read by their owners
    InsertChild(child);
    child->InitFromXml(c);
  }
  return true;
}

// A root named include, root or xml is treated as a list of children, and any other root is
// wrapped so it becomes the single child. Returns the last child appended, or nullptr when parsing
// failed or nothing was created.
SWindow* SWindow::CreateChildren(const SStringW& xmlText) {
  pugi::xml_document doc;
  const std::string utf8 = win32::WideToUtf8Str(xmlText.str());
  if (!doc.load_buffer(utf8.data(), utf8.size())) return nullptr;
  pugi::xml_node root = doc.document_element();
  const size_t before = children_.size();
  if (strcmp(root.name(), "include") == 0 || strcmp(root.name(), "root") == 0 || strcmp(root.name(), "xml") == 0) {
    CreateChildren(root);
  } else {
    pugi::xml_document wrap;
    wrap.append_child("include").append_copy(root);
    CreateChildren(wrap.document_element());
  }
  return children_.size() > before ? children_.back() : nullptr;
}

bool SWindow::InitFromXml(pugi::xml_node node) {
  SApplication* app = SApplication::getSingletonPtr();
  if (app) {
    // Defaults of the class (objattr), then the style class, then the element's own attributes.
    if (const SStyleClass* def = app->GetObjDefAttr(GetObjectClass()))
      for (const auto& [k, v] : def->attrs) SetAttribute(k, v, true);
  }
  if (pugi::xml_attribute cls = node.attribute("class")) ApplyStyleClass(W(cls.value()));
  for (pugi::xml_attribute a : node.attributes()) {
    if (strcmp(a.name(), "class") == 0) continue;
    SetAttribute(W(a.name()), W(a.value()), true);
  }
  // A name gets an id from the application only when no id attribute already set one.
  if (id_ == 0 && !name_.IsEmpty() && app) id_ = app->Name2ID(name_);
  // Element text is the window text when no "text" attribute gave one.
  if (!node.attribute("text")) {
    const char* t = node.text().get();
    if (t && *t) {
      SStringW text = W(t);
      // Trimming drops the indentation around element text, so whitespace-only text leaves the
      // window text alone.
      text.Trim();
      if (!text.IsEmpty()) SetWindowText(Unescape(text));
    }
  }
  CreateChildren(node);
  RequestRelayout();
  return true;
}

// --- host ----------------------------------------------------------------------------------------

ISwndContainer* SWindow::GetContainer() const {
  // The nearest window up the parent chain that has a container set supplies it; nullptr when none
  // does.
  const SWindow* w = this;
  while (w) {
    if (w->container_) return w->container_;
    w = w->parent_;
  }
  return nullptr;
}

void SWindow::SetContainer(ISwndContainer* c) { container_ = c; }

// Walks up to the first window that has a tooltip, so children without one show their parent's;
// nullptr when no window in the chain has any.
SWindow* SWindow::TipOwner() {
  SWindow* w = this;
  while (w && w->GetToolTipText().IsEmpty()) w = w->GetParent();
  return w;
}

HWND SWindow::GetHostHwnd() const {
  ISwndContainer* c = GetContainer();
  return c ? c->GetHostHwnd() : nullptr;
}

// --- attributes ----------------------------------------------------------------------------------

void SWindow::ApplyStyleClass(const SStringW& className) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return;
  // "class" may name several classes separated by spaces; later ones win.
  const std::wstring& s = className.str();
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(L' ', start);
    if (end == std::wstring::npos) end = s.size();
    // Consecutive spaces give empty pieces, which are skipped; a "class" entry inside a style is
    // ignored, so styles cannot apply further classes.
    SStringW one(s.substr(start, end - start));
    if (!one.IsEmpty()) {
      if (const SStyleClass* cls = app->GetStyle(one)) {
        for (const auto& [k, v] : cls->attrs) {
          if (k.CompareNoCase(L"class") == 0) continue;
          SetAttribute(k, v, true);
        }
      }
    }
    start = end + 1;
  }
}

// Keys are stored lower-case, so "Text" and "text" are one attribute. "@string/ok" is replaced by
// the application's string named ok before it is stored and before OnAttribute sees it. While
// loading is true, no relayout or repaint is requested per attribute.
bool SWindow::SetAttribute(const SStringW& name, const SStringW& value0, bool loading) {
  SStringW lower(name);
  lower.MakeLower();
  SStringW value(value0);
  if (value.StartsWith(L"@string/", true)) {
    if (SApplication* app = SApplication::getSingletonPtr()) value = app->GetString(value.Mid(8));
  }
  attrs_[lower] = value;
  if (lower == L"class") {
    ApplyStyleClass(value);
    if (!loading) { RequestRelayout(); Invalidate(); }
    return true;
  }
  // Returns whether OnAttribute recognised the name; attrs_ keeps the value either way.
  const bool known = OnAttribute(lower, value, loading);
  if (!loading) {
    RequestRelayout();
    Invalidate();
  }
  return known;
}

SStringW SWindow::GetAttribute(const SStringW& name) const {
  SStringW lower(name);
  lower.MakeLower();
  auto it = attrs_.find(lower);
  return it == attrs_.end() ? SStringW() : it->second;
}

bool SWindow::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  SApplication* app = SApplication::getSingletonPtr();
  // The layout parameters get the first try, and a name they accept never reaches the checks
  // below.
  if (layout_param_.SetAttribute(n, v)) return true;
  // name fills id_ only while it is 0, whereas an explicit id attribute always overwrites it.
  if (n == L"name") { name_ = v; if (id_ == 0 && app) id_ = app->Name2ID(v); return true; }
  if (n == L"id") { id_ = ToInt(v); return true; }
  if (n == L"text") { SetWindowText(Unescape(v)); return true; }
  if (n == L"tip") { tip_ = Unescape(v); return true; }
  if (n == L"layout") {
    // Anything other than vbox or hbox, including empty, means Anchor.
    layout_type_ = v.CompareNoCase(L"vbox") == 0 ? LayoutType::VBox
                   : v.CompareNoCase(L"hbox") == 0 ? LayoutType::HBox : LayoutType::Anchor;
    return true;
  }
  if (n == L"gravity") {
    // center or middle gives G_Center, right or bottom gives G_Right, and anything else gives
    // G_Left.
    gravity_ = (v.CompareNoCase(L"center") == 0 || v.CompareNoCase(L"middle") == 0) ? G_Center
               : (v.CompareNoCase(L"right") == 0 || v.CompareNoCase(L"bottom") == 0) ? G_Right : G_Left;
    return true;
  }
  if (n == L"interval") { interval_ = SLayoutSize::Parse(v); return true; }
  if (n == L"padding") { ParseFour(v, padding_); return true; }
  if (n == L"padding_left") { padding_[0] = SLayoutSize::Parse(v); return true; }
  if (n == L"padding_top") { padding_[1] = SLayoutSize::Parse(v); return true; }
  if (n == L"padding_right") { padding_[2] = SLayoutSize::Parse(v); return true; }
  if (n == L"padding_bottom") { padding_[3] = SLayoutSize::Parse(v); return true; }
  if (n == L"margin" || n == L"ncmargin") { ParseFour(v, margin_); return true; }
  if (n == L"margin-x" || n == L"margin_x") { margin_[0] = margin_[2] = SLayoutSize::Parse(v); return true; }
  if (n == L"margin-y" || n == L"margin_y") { margin_[1] = margin_[3] = SLayoutSize::Parse(v); return true; }
  if (n == L"skin") { skin_ = app ? app->GetSkin(v) : nullptr; return true; }
  if (n == L"ncskin") { nc_skin_ = app ? app->GetSkin(v) : nullptr; return true; }
  if (n == L"colorbkgnd" || n == L"crbkgnd") { color_bkgnd_ = ParseColor(v); return true; }
  if (n == L"colorborder" || n == L"crborder") { color_border_ = ParseColor(v); return true; }
  if (n == L"colortext") { color_text_[0] = ParseColor(v); return true; }
  if (n == L"colortexthover") { color_text_[1] = ParseColor(v); return true; }
  if (n == L"colortextpush") { color_text_[2] = ParseColor(v); return true; }
  if (n == L"colortextdisable") { color_text_[3] = ParseColor(v); return true; }
  if (n == L"font") { font_desc_ = v; font_.reset(); return true; }
  if (n == L"align") {
    // The horizontal bits are cleared first so a new value replaces the old one; left or any
    // unknown value leaves the default alignment.
    text_align_ &= ~(DT_CENTER | DT_RIGHT);
    if (v.CompareNoCase(L"center") == 0) text_align_ |= DT_CENTER;
    else if (v.CompareNoCase(L"right") == 0) text_align_ |= DT_RIGHT;
    return true;
  }
  if (n == L"valign") {
    text_align_ &= ~(DT_VCENTER | DT_BOTTOM);
    // Vertical centring and bottom alignment also force single-line drawing.
    if (v.CompareNoCase(L"middle") == 0 || v.CompareNoCase(L"center") == 0) text_align_ |= DT_VCENTER | DT_SINGLELINE;
    else if (v.CompareNoCase(L"bottom") == 0) text_align_ |= DT_BOTTOM | DT_SINGLELINE;
    return true;
  }
  if (n == L"multilines" || n == L"multiline") {
    // True clears DT_SINGLELINE and adds DT_WORDBREAK; false only sets DT_SINGLELINE and leaves
    // DT_WORDBREAK as it was.
    if (ToBool(v)) text_align_ = (text_align_ & ~DT_SINGLELINE) | DT_WORDBREAK;
    else text_align_ |= DT_SINGLELINE;
    return true;
  }
  if (n == L"dotted" || n == L"endellipsis") {
    if (ToBool(v)) text_align_ |= DT_END_ELLIPSIS;
    else text_align_ &= ~DT_END_ELLIPSIS;
    return true;
  }
  if (n == L"visible" || n == L"show") { SetVisible(ToBool(v), !loading); return true; }
  if (n == L"enable") { EnableWindow(ToBool(v), !loading); return true; }
  if (n == L"disable") { EnableWindow(!ToBool(v), !loading); return true; }
  if (n == L"check" || n == L"checked") { SetCheck(ToBool(v)); return true; }
  if (n == L"focusable") { focusable_ = ToBool(v); return true; }
  if (n == L"cursor") { cursor_ = v; return true; }
  if (n == L"data") { user_data_ = static_cast<ULONG_PTR>(wcstoll(v.c_str(), nullptr, 10)); return true; }
  if (n == L"accel") { accel_ = v; return true; }
  if (n == L"round") {
    // "6" gives 6x6 corners and "6,3" gives 6x3; a missing or negative second number reuses the
    // first.
    int x = 0, y = -1;
    swscanf(v.c_str(), L"%d,%d", &x, &y);
    round_ = CPoint(x, y < 0 ? x : y);
    return true;
  }
  // Clamped, so "300" gives 255 and "-5" gives 0.
  if (n == L"alpha") { alpha_ = static_cast<BYTE>(std::clamp(ToInt(v), 0, 255)); return true; }
  if (n == L"hottrack") { hot_track_ = ToBool(v); return true; }
  if (n == L"msgtransparent") { msg_transparent_ = ToBool(v); return true; }
  if (n == L"drawfocusrect") { draw_focus_rect_ = ToBool(v); return true; }
  if (n == L"minsize" || n == L"min-size") {
    // Both parts are needed: a value without a comma, or one starting with a comma, leaves the
    // minimum size unchanged.
    const int c = v.Find(L',');
    if (c > 0) {
      min_w_ = SLayoutSize::Parse(v.Left(c));
      min_h_ = SLayoutSize::Parse(v.Mid(c + 1));
    }
    return true;
  }
  // Accepted and ignored, so they count as known attributes.
  if (n == L"float" || n == L"display" || n == L"trackmouseevent" ||
      n == L"cache" || n == L"layeredwindow" || n == L"sep" || n == L"tabstop" || n == L"notify")
    return true;
  return false;
}

// --- text and state ------------------------------------------------------------------------------

SStringW SWindow::GetWindowText(bool raw) const { return raw ? text_raw_ : text_; }

void SWindow::SetWindowText(const SStringW& text) {
  text_raw_ = text;
  // text_raw_ keeps the untranslated source and text_ what is shown; GetWindowText(true) returns
  // the raw one.
  text_ = TR(text, L"text");
  Invalidate();
  // Only wrap-content sizes depend on the text, so other windows just repaint.
  if (layout_param_.width.isWrapContent() || layout_param_.height.isWrapContent()) RequestRelayout();
}

DWORD SWindow::ModifyState(DWORD add, DWORD remove, bool update) {
  const DWORD old = state_;
  // remove is applied before add, so a bit named in both ends up set. The state-changed event
  // never bubbles, and Invalidate runs only when update is set and the state really changed.
  state_ = (state_ & ~remove) | add;
  if (state_ != old) {
    EventSwndStateChanged evt(this);
    evt.dwOldState = old;
    evt.dwNewState = state_;
    evt.bubbleUp = false;
    events_.FireEvent(evt);
    if (update) Invalidate();
  }
  return old;
}

bool SWindow::IsVisible(bool checkParents) const {
  if (!visible_) return false;
  // With checkParents, every ancestor must be visible as well.
  return !checkParents || !parent_ || parent_->IsVisible(true);
}

void SWindow::SetVisible(bool visible, bool update) {
  if (visible_ == visible) return;
  // Invalidates while still visible to clear the old area; once hidden, InvalidateRect would do
  // nothing.
  if (update && visible_) Invalidate();
  visible_ = visible;
  // Mirrors visible_ in the state bits, which also fires the state-changed event.
  ModifyState(visible ? 0u : DWORD(WndState_Invisible), visible ? DWORD(WndState_Invisible) : 0u);
  OnShowWindow(visible);
  NotifyChildrenShown(IsVisible(true));
  // The parent relays out because the space this window takes in its layout changes.
  if (parent_) parent_->RequestRelayout();
  else RequestRelayout();
  if (update) Invalidate();
}

void SWindow::NotifyChildrenShown(bool shown) {
  for (SWindow* c : children_) {
    // Hidden children keep their own hidden state, so neither they nor their subtrees are told.
    if (!c->visible_) continue;
    c->OnShowWindow(shown);
    c->NotifyChildrenShown(shown);
  }
}

// The parameter is ignored: WndState_Disable already includes disabling inherited from an
// ancestor.
bool SWindow::IsDisabled(bool) const { return (state_ & WndState_Disable) != 0; }

void SWindow::EnableWindow(bool enable, bool update) {
  // disabled_self_ records this window's own setting; the effective state is that setting OR a
  // disabled ancestor. Example: with the parent disabled, EnableWindow(true) on a child leaves it
  // disabled; once the parent is enabled, the walk below re-enables the child unless it disabled
  // itself.
  disabled_self_ = !enable;
  const bool parentDisabled = parent_ && parent_->IsDisabled();
  // std::function lets the lambda call itself for each child.
  std::function<void(SWindow*, bool)> apply = [&](SWindow* w, bool disable) {
    const bool d = disable || w->disabled_self_;
    if (d != w->IsDisabled()) {
      w->ModifyState(d ? DWORD(WndState_Disable) : 0u, d ? 0u : DWORD(WndState_Disable), update);
      w->OnEnable(!d);
    }
    for (SWindow* c : w->children_) apply(c, d);
  };
  apply(this, parentDisabled);
}

void SWindow::SetCheck(bool check) {
  ModifyState(check ? DWORD(WndState_Check) : 0u, check ? 0u : DWORD(WndState_Check), true);
}

// --- geometry ------------------------------------------------------------------------------------

CRect SWindow::GetMarginPx() const {
  // A side without a specified size counts as 0 pixels, here and in GetPaddingPx.
  const int s = GetScale();
  return CRect(margin_[0].isSpecifiedSize() ? margin_[0].toPixelSize(s) : 0,
               margin_[1].isSpecifiedSize() ? margin_[1].toPixelSize(s) : 0,
               margin_[2].isSpecifiedSize() ? margin_[2].toPixelSize(s) : 0,
               margin_[3].isSpecifiedSize() ? margin_[3].toPixelSize(s) : 0);
}

CRect SWindow::GetPaddingPx() const {
  const int s = GetScale();
  return CRect(padding_[0].isSpecifiedSize() ? padding_[0].toPixelSize(s) : 0,
               padding_[1].isSpecifiedSize() ? padding_[1].toPixelSize(s) : 0,
               padding_[2].isSpecifiedSize() ? padding_[2].toPixelSize(s) : 0,
               padding_[3].isSpecifiedSize() ? padding_[3].toPixelSize(s) : 0);
}

int SWindow::GetInterval() const { return LayoutLength(interval_); }

CRect SWindow::GetClientRect() const {
  CRect rc = rc_window_;
  rc.DeflateRect(GetMarginPx());
  return rc;
}

// Children are laid out inside the margin and then inside the padding.
CRect SWindow::GetChildrenLayoutRect() const {
  CRect rc = GetClientRect();
  rc.DeflateRect(GetPaddingPx());
  return rc;
}

int SWindow::GetScale() const { return scale_; }

// Dropping the cached font makes GetFont rebuild it at the new scale; the scale spreads to the
// whole subtree.
void SWindow::SetScale(int scale) {
  if (scale_ == scale) return;
  scale_ = scale;
  font_.reset();
  OnScaleChanged(scale);
  for (SWindow* c : children_) c->SetScale(scale);
  RequestRelayout();
}

void SWindow::OnScaleChanged(int) {}

// The rectangle is normalised first. Moving to the same rectangle is skipped unless a relayout is
// pending, and while visible both the old and the new area are invalidated.
void SWindow::Move(const CRect& rc0) {
  CRect rc(rc0);
  rc.NormalizeRect();
  if (rc == rc_window_ && !layout_dirty_) return;
  const bool visible = IsVisible(true);
  if (visible && !(rc == rc_window_)) Invalidate();
  rc_window_ = rc;
  UpdateLayout();
  if (visible) Invalidate();
}

// A negative cx or cy keeps the current width or height.
void SWindow::Move(int x, int y, int cx, int cy) {
  if (cx < 0) cx = rc_window_.Width();
  if (cy < 0) cy = rc_window_.Height();
  Move(CRect(x, y, x + cx, y + cy));
}

void SWindow::OnRelayout(const CRect&) {}

// The flag is cleared before laying out, so a request made during the layout marks it again
// instead of being lost.
void SWindow::UpdateLayout() {
  layout_dirty_ = false;
  LayoutChildren(this);
  OnRelayout(rc_window_);
  // Children whose rectangle did not change but whose content asked for a new layout.
  for (SWindow* c : children_)
    if (c->layout_dirty_) c->UpdateLayout();
}

void SWindow::UpdateChildrenPosition() { UpdateLayout(); }

void SWindow::RequestRelayout() {
  // Marks every ancestor, since a size change can affect each enclosing layout, then notifies the
  // container through OnRelayout.
  for (SWindow* w = this; w; w = w->parent_) w->layout_dirty_ = true;
  if (ISwndContainer* c = GetContainer()) c->OnRelayout();
}

// A fixed width and height are returned as they are. Otherwise the content decides: children are
// measured by the layout with the fixed side or the hint, plus margins, while a leaf measures its
// text and is at least its skin's scaled size. Minimum sizes apply only to sides that are not
// fixed.
CSize SWindow::GetDesiredSize(int widthHint, int heightHint) {
  const int s = GetScale();
  const CRect m = GetMarginPx();
  const CRect pad = GetPaddingPx();
  int w = -1, h = -1;
  if (layout_param_.width.isSpecifiedSize()) w = layout_param_.width.toPixelSize(s);
  if (layout_param_.height.isSpecifiedSize()) h = layout_param_.height.toPixelSize(s);
  if (w >= 0 && h >= 0) return CSize(w, h);
  CSize content;
  if (!children_.empty()) {
    content = MeasureChildren(this, w >= 0 ? w : widthHint, h >= 0 ? h : heightHint);
    content.cx += m.left + m.right;
    content.cy += m.top + m.bottom;
  } else {
    // Example: hint 200, padding 4+4 and margin 1+1 leave 190 pixels for wrapping; with a negative
    // hint the width is unlimited (-1). Text wraps only in multi-line mode.
    const int avail = (w >= 0 ? w : widthHint) >= 0 ? (w >= 0 ? w : widthHint) - pad.left - pad.right - m.left - m.right : -1;
    CSize t;
    if (!text_.IsEmpty()) {
      UINT fmt = text_align_ & (DT_SINGLELINE | DT_WORDBREAK);
      t = MeasureTextSize(GetFont(), text_, (fmt & DT_WORDBREAK) && !(fmt & DT_SINGLELINE) ? avail : -1, fmt);
    }
    content = CSize(t.cx + pad.left + pad.right + m.left + m.right, t.cy + pad.top + pad.bottom + m.top + m.bottom);
    if (skin_) {
      const CSize sk = skin_->GetSkinSize();
      // Skin sizes are at 100% scale: a 20-pixel skin at scale 150 needs 30 pixels.
      content.cx = std::max(content.cx, static_cast<LONG>(sk.cx * s / 100));
      content.cy = std::max(content.cy, static_cast<LONG>(sk.cy * s / 100));
    }
  }
  CSize out(w >= 0 ? w : content.cx, h >= 0 ? h : content.cy);
  if (w < 0 && min_w_.isSpecifiedSize()) out.cx = std::max<LONG>(out.cx, min_w_.toPixelSize(s));
  if (h < 0 && min_h_.isSpecifiedSize()) out.cy = std::max<LONG>(out.cy, min_h_.toPixelSize(s));
  return out;
}

// --- painting ------------------------------------------------------------------------------------

void SWindow::Invalidate() { InvalidateRect(rc_window_); }

void SWindow::InvalidateRect(const CRect& rc) {
  // Hidden windows and empty rectangles are not reported to the container.
  if (!IsVisible(true) || rc.IsRectEmpty()) return;
  if (ISwndContainer* c = GetContainer()) c->OnRedraw(rc);
}

IFont* SWindow::GetFont() const {
  // The cached font is rebuilt when it is missing or was made at another scale.
  if (!font_ || font_scale_ != GetScale()) {
    SApplication* app = SApplication::getSingletonPtr();
    // Without a font of its own a window inherits its parent's.
    if (font_desc_.IsEmpty() && parent_) return parent_->GetFont();
    if (!app) {
      font_ = MakeRef<IFont>(L"微软雅黑", DpToPx(14, GetScale()));
    } else {
      font_ = app->GetFont(font_desc_, GetScale());
    }
    font_scale_ = GetScale();
  }
  return font_.get();
}

COLORREF SWindow::GetTextColorForState() const {
  // Index 0 is normal, 1 hover, 2 push and 3 disabled; disabled wins over pushed, and pushed over
  // hover. A pushed window without a push colour falls back to the hover colour, then to the
  // normal one.
  int idx = 0;
  if (state_ & WndState_Disable) idx = 3;
  else if (state_ & WndState_PushDown) idx = 2;
  else if (state_ & WndState_Hover) idx = 1;
  if (color_text_[idx] != CR_INVALID) return color_text_[idx];
  if (idx == 2 && color_text_[1] != CR_INVALID) return color_text_[1];
  if (color_text_[0] != CR_INVALID) return color_text_[0];
  // Inherit the parent's normal text colour, like the font.
  if (parent_) {
    COLORREF p = parent_->color_text_[0];
    if (p != CR_INVALID) return p;
    return parent_->GetTextColorForState() & 0xffffffff;
  }
  // Opaque black when no window in the chain sets a colour.
  return RGBA(0, 0, 0, 255);
}

void SWindow::BeforePaint(IRenderTarget* rt) {
  rt->SelectFont(GetFont());
  rt->SetTextColor(GetTextColorForState());
}

// Children are drawn after their parent and in list order, so later children paint on top;
// SwndFromPoint tests them last-first to match.
void SWindow::RedrawRegion(IRenderTarget* rt, const CRect& dirty) {
  if (!visible_) return;
  const CRect inter = rc_window_ & dirty;
  if (inter.IsRectEmpty()) return;
  cairo_t* cr = rt->Context();
  // With partial alpha the window draws into a cairo group that is then painted once with alpha,
  // so overlapping children do not compound the transparency.
  const bool group = alpha_ < 255;
  // Round corners clip to the whole window shape; otherwise the clip is just the dirty part.
  if (round_.x > 0 || round_.y > 0) rt->PushClipRoundRect(rc_window_, round_);
  else rt->PushClipRect(inter);
  if (group) cairo_push_group(cr);
  BeforePaint(rt);
  OnEraseBkgnd(rt);
  OnNcPaint(rt);
  // Reapplied so that OnPaint starts from this window's font and text colour, whatever the two
  // steps before it selected.
  BeforePaint(rt);
  OnPaint(rt);
  if (!children_.empty()) {
    // Children are clipped to the client area, so they never draw over the margin frame.
    const CRect client = GetClientRect() & dirty;
    if (!client.IsRectEmpty()) {
      rt->PushClipRect(client);
      for (SWindow* c : children_) c->RedrawRegion(rt, client);
      rt->PopClip();
    }
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha_ / 255.0);
  }
  rt->PopClip();
}

void SWindow::OnEraseBkgnd(IRenderTarget* rt) {
  if (skin_) {
    skin_->DrawByState(rt, rc_window_, state_);
  } else if (color_bkgnd_ != CR_INVALID) {
    if (round_.x > 0 || round_.y > 0) rt->FillRoundRect(rc_window_, round_, color_bkgnd_);
    else rt->FillSolidRect(rc_window_, color_bkgnd_);
  }
}

void SWindow::OnNcPaint(IRenderTarget* rt) {
  const CRect m = GetMarginPx();
  if (nc_skin_) {
    // The frame skin draws nothing when all four margins are 0.
    if (m.left || m.top || m.right || m.bottom) {
      // The skin draws the frame; the client area is left to the window itself.
      rt->PushClipRect(rc_window_);
      cairo_t* cr = rt->Context();
      const CRect c = GetClientRect();
      // Two rectangles with an even-odd fill make a ring, so the clip covers the margin and
      // excludes the client area; the fill rule is reset to the cairo default afterwards.
      cairo_rectangle(cr, rc_window_.left, rc_window_.top, rc_window_.Width(), rc_window_.Height());
      cairo_rectangle(cr, c.left, c.top, c.Width(), c.Height());
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_clip(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      nc_skin_->DrawByState(rt, rc_window_, state_);
      rt->PopClip();
    }
  }
  if (color_border_ != CR_INVALID) {
    // The border width is the left margin, at least 1 pixel.
    if (round_.x > 0 || round_.y > 0) rt->DrawRoundRect(rc_window_, round_, color_border_, std::max<LONG>(1, m.left));
    else rt->DrawRectangle(rc_window_, color_border_, std::max<LONG>(1, m.left));
  }
}

void SWindow::DrawTextInClient(IRenderTarget* rt, const SStringW& text, CRect rc, UINT format) {
  if (text.IsEmpty()) return;
  rt->DrawText(text.c_str(), text.GetLength(), &rc, format);
}

void SWindow::OnPaint(IRenderTarget* rt) {
  // Text goes in the same rectangle the children are laid out in: the client area minus the
  // padding.
  if (text_.IsEmpty()) return;
  CRect rc = GetClientRect();
  rc.DeflateRect(GetPaddingPx());
  DrawTextInClient(rt, text_, rc, text_align_);
}

// --- input ---------------------------------------------------------------------------------------

bool SWindow::IsContainPoint(CPoint pt, bool clientOnly) const {
  return clientOnly ? GetClientRect().PtInRect(pt) : rc_window_.PtInRect(pt);
}

SWindow* SWindow::SwndFromPoint(CPoint pt, bool includeMsgTransparent) {
  // Children are hit-tested only when the point is in the client area, last-first so the topmost
  // drawn wins. Unless includeMsgTransparent is set, a message-transparent window lets the point
  // fall through to its parent, yet its children can still be hit.
  if (!visible_ || !IsContainPoint(pt, false)) return nullptr;
  if (IsContainPoint(pt, true)) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      SWindow* hit = (*it)->SwndFromPoint(pt, includeMsgTransparent);
      if (hit) return hit;
    }
  }
  if (msg_transparent_ && !includeMsgTransparent) return nullptr;
  return this;
}

void SWindow::SetFocus() {
  if (ISwndContainer* c = GetContainer()) c->SetFocus(swnd_);
}

void SWindow::KillFocus() {
  ISwndContainer* c = GetContainer();
  // Clears focus only when this window holds it, so it never removes another window's focus.
  if (c && c->GetFocus() == swnd_) c->SetFocus(0);
}

bool SWindow::IsFocused() const {
  ISwndContainer* c = GetContainer();
  return c && c->GetFocus() == swnd_;
}

void SWindow::SetCapture() {
  if (ISwndContainer* c = GetContainer()) c->SetCapture(swnd_);
}

void SWindow::ReleaseCapture() {
  if (ISwndContainer* c = GetContainer()) c->ReleaseCapture(swnd_);
}

bool SWindow::SetTimer(UINT id, UINT elapse) {
  ISwndContainer* c = GetContainer();
  return c && c->SetTimer(swnd_, id, elapse);
}

void SWindow::KillTimer(UINT id) {
  if (ISwndContainer* c = GetContainer()) c->KillTimer(swnd_, id);
}

LRESULT SWindow::SSendMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL* handled) {
  LRESULT result = 0;
  // msg_handled_ is saved and restored so nested SSendMessage calls leave the outer handler's flag
  // intact; it is not written back when a handler destroyed the window.
  const BOOL old = msg_handled_;
  const SWND self = swnd_;
  const bool h = ProcessSwndMessage(msg, wp, lp, result);
  // A handler may have destroyed this window.
  if (SWindowFromHandle(self) == this) msg_handled_ = old;
  if (handled) *handled = h ? TRUE : FALSE;
  return result;
}

bool SWindow::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // Decoded for every message, but only the mouse cases use it.
  const CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
  result = 0;
  switch (msg) {
    case WM_MOUSEMOVE: OnMouseMove(static_cast<UINT>(wp), pt); return true;
    case WM_MOUSEHOVER: OnMouseHover(static_cast<UINT>(wp), pt); return true;
    case WM_MOUSELEAVE: OnMouseLeave(); return true;
    case WM_LBUTTONDOWN: OnLButtonDown(static_cast<UINT>(wp), pt); return true;
    case WM_LBUTTONUP: OnLButtonUp(static_cast<UINT>(wp), pt); return true;
    case WM_LBUTTONDBLCLK: OnLButtonDbClick(static_cast<UINT>(wp), pt); return true;
    case WM_RBUTTONDOWN: OnRButtonDown(static_cast<UINT>(wp), pt); return true;
    case WM_RBUTTONUP: OnRButtonUp(static_cast<UINT>(wp), pt); return true;
    case WM_MOUSEWHEEL:
      // A result of 1 tells the sender the wheel was consumed somewhere up the parent chain.
      result = OnMouseWheel(GET_KEYSTATE_WPARAM(wp), GET_WHEEL_DELTA_WPARAM(wp), pt) ? 1 : 0;
      return true;
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp)); return true;
    case WM_KEYUP: OnKeyUp(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp)); return true;
    case WM_CHAR: OnChar(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp)); return true;
    case WM_SETFOCUS: OnSetFocus(static_cast<SWND>(wp)); return true;
    case WM_KILLFOCUS: OnKillFocus(static_cast<SWND>(wp)); return true;
    case WM_TIMER: OnTimer(static_cast<UINT>(wp)); return true;
    // Routed through the setters, so the usual state, relayout and event work happens.
    case WM_SHOWWINDOW: SetVisible(wp != 0, true); return true;
    case WM_ENABLE: EnableWindow(wp != 0, true); return true;
    case WM_CANCELMODE: OnCancelMode(); return true;
    case 2024:  // the toolkit's set-scale message
      SetScale(static_cast<int>(wp));
      return true;
    default: return false;
  }
}

void SWindow::OnMouseMove(UINT, CPoint) {}

void SWindow::OnMouseHover(UINT, CPoint) {
  ModifyState(WndState_Hover, 0, true);
  EventSwndMouseHover evt(this);
  FireEvent(evt);
}

void SWindow::OnMouseLeave() {
  ModifyState(0, WndState_Hover, true);
  EventSwndMouseLeave evt(this);
  FireEvent(evt);
}

void SWindow::OnLButtonDown(UINT, CPoint) {
  // Capture keeps the button-up and moves coming to this window even after the pointer leaves it.
  if (focusable_) SetFocus();
  SetCapture();
  ModifyState(WndState_PushDown, 0, true);
}

void SWindow::OnLButtonUp(UINT, CPoint pt) {
  // A click needs the press to have started here and the release to fall inside the window, so
  // dragging out cancels it.
  const bool pushed = state_ & WndState_PushDown;
  ReleaseCapture();
  ModifyState(0, WndState_PushDown, true);
  if (pushed && rc_window_.PtInRect(pt)) OnClick();
}

void SWindow::OnCancelMode() {
  ReleaseCapture();
  ModifyState(0, WndState_PushDown, true);
}

void SWindow::OnClick() {
  // A window with neither an id nor a name fires no command.
  if (GetID() != 0 || !GetName().IsEmpty()) FireCommand();
}

// A double click counts as a press, and the following button-up completes the click.
void SWindow::OnLButtonDbClick(UINT flags, CPoint pt) { OnLButtonDown(flags, pt); }

void SWindow::OnRButtonDown(UINT, CPoint) {}

void SWindow::OnRButtonUp(UINT, CPoint pt) {
  EventCtxMenu evt(this);
  evt.pt = pt;
  FireEvent(evt);
}

bool SWindow::OnMouseWheel(UINT flags, short delta, CPoint pt) {
  // Unhandled wheel input goes up the parent chain; false once the root declines it.
  return parent_ ? parent_->OnMouseWheel(flags, delta, pt) : false;
}

void SWindow::OnKeyDown(UINT, UINT, UINT) {}
void SWindow::OnKeyUp(UINT, UINT, UINT) {}
void SWindow::OnChar(UINT, UINT, UINT) {}

void SWindow::OnSetFocus(SWND) {
  EventSetFocus evt(this);
  FireEvent(evt);
  Invalidate();
}

void SWindow::OnKillFocus(SWND) {
  EventKillFocus evt(this);
  FireEvent(evt);
  Invalidate();
}

void SWindow::OnTimer(UINT) {}
void SWindow::OnShowWindow(bool) {}
void SWindow::OnEnable(bool) {}

// --- events --------------------------------------------------------------------------------------

bool SWindow::FireEvent(EventArgs& evt) {
  // Muted events neither reach subscribers nor bubble.
  if (events_.IsMuted()) return false;
  const SWND self = swnd_;
  events_.FireEvent(evt);
  // A subscriber may have destroyed the sender: then the event ends here.
  if (SWindowFromHandle(self) != this) return true;
  // Bubbling goes from own subscribers to the owner window, then to the container, and stops once
  // anything handled the event or bubbleUp is off. Parents are not part of this path: a window
  // without an owner goes straight to the container.
  if (evt.handled || !evt.bubbleUp) return evt.handled != 0;
  if (SWindow* owner = GetOwner()) return owner->FireEvent(evt);
  if (ISwndContainer* c = GetContainer()) return c->OnFireEvent(evt);
  return false;
}

bool SWindow::FireCommand() {
  EventCmd evt(this);
  return FireEvent(evt);
}

// The owner is kept as a handle, so a destroyed owner gives nullptr rather than a dangling
// pointer.
SWindow* SWindow::GetOwner() const { return owner_ ? SWindowFromHandle(owner_) : nullptr; }

}  // namespace SOUI
