// List box, combo box with its drop-down, header control.
#include <cstring>
#include <cwchar>

#include "soui/controls.h"
#include "soui/host.h"
#include "win32/text.h"
#include "win32/window.h"

namespace SOUI {
namespace {
// wcstol stops at the first non-digit, so text that is not a number gives 0.
int ToInt(const SStringW& v) { return static_cast<int>(wcstol(v.c_str(), nullptr, 10)); }
// True for a non-zero number or "true" in any case; any other word is false.
bool ToBool(const SStringW& v) { return ToInt(v) != 0 || v.CompareNoCase(L"true") == 0; }
// pugixml gives UTF-8; the strings are widened for SStringW.
SStringW W(const char* s) { return SStringW(win32::Utf8ToWideStr(s)); }
// With no application there is no skin to find, and the attribute stores null.
ISkinObj* FindSkin(const SStringW& name) {
  SApplication* app = SApplication::getSingletonPtr();
  return app ? app->GetSkin(name) : nullptr;
}
}  // namespace

// --- list box ------------------------------------------------------------------------------------

SListBox::SListBox() {
  focusable_ = true;
  events_.AddEvent(EVT_LB_SELCHANGING, EventNameOfId(EVT_LB_SELCHANGING));
  events_.AddEvent(EVT_LB_SELCHANGED, EventNameOfId(EVT_LB_SELCHANGED));
  // The double-click event gets an explicit name in place of the one derived from its id.
  events_.AddEvent(EVT_LB_DBCLICK, L"on_listbox_item_dbclick");
}

bool SListBox::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"itemheight") { item_height_ = SLayoutSize::Parse(v); return true; }
  if (n == L"coloritembkgnd") { color_item_bk_ = ParseColor(v); return true; }
  if (n == L"coloritemhotbkgnd" || n == L"coloritemhoverbkgnd") { color_item_hover_ = ParseColor(v); return true; }
  if (n == L"coloritemselbkgnd") { color_item_sel_ = ParseColor(v); return true; }
  if (n == L"colorseltext") { color_sel_text_ = ParseColor(v); return true; }
  // Skins are looked up when the attribute is read, so they have to be registered before the
  // layout is loaded.
  if (n == L"itemskin") { item_skin_ = FindSkin(v); return true; }
  if (n == L"iconskin") { icon_skin_ = FindSkin(v); return true; }
  if (n == L"itempadding" || n == L"itemmargin") { item_padding_ = SLayoutSize::Parse(v); return true; }
  if (n == L"hottrack") { hot_track_select_ = ToBool(v); return true; }
  if (n == L"cursel") { SetCurSel(ToInt(v)); return true; }
  return SPanel::OnAttribute(n, v, loading);
}

// Each item takes its text from a text attribute or else from the inner text, trimmed and
// translated. An icon of -1 means no icon, since OnPaint draws only indices of 0 or more. curSel
// is applied after the items, so the index can exist.
bool SListBox::InitFromXml(pugi::xml_node node) {
  SPanel::InitFromXml(node);
  for (pugi::xml_node it : node.child("items").children("item")) {
    SStringW text = it.attribute("text") ? W(it.attribute("text").value()) : W(it.text().get());
    AddString(TR(text.Trim(), L"text"), it.attribute("icon").as_int(-1), static_cast<LPARAM>(it.attribute("data").as_llong(0)));
  }
  if (node.attribute("curSel")) SetCurSel(node.attribute("curSel").as_int(-1));
  return true;
}

// At least 1 px, so the divisions in HitTest, OnPaint and OnKeyDown never divide by zero.
int SListBox::ItemHeight() const { return std::max(1, item_height_.toPixelSize(GetScale())); }

// The bar shows when all rows are taller than the outer client area. The page size is read after
// that, because the bar narrows the inner client area.
void SListBox::UpdateScrollBar() {
  const CRect rc = SWindow::GetClientRect();
  const int total = GetCount() * ItemHeight();
  vs_.visible = total > rc.Height();
  SetScrollInfo(true, total - 1, GetClientRect().Height());
}

void SListBox::OnRelayout(const CRect&) { UpdateScrollBar(); }

// An index out of range appends. A selection at or after the insert point moves down one row so
// the same item stays selected: selection 2 with an insert at 1 becomes 3. No selection (-1) is
// unaffected.
int SListBox::AddString(const SStringW& text, int icon, LPARAM data, int index) {
  if (index < 0 || index > GetCount()) index = GetCount();
  items_.insert(items_.begin() + index, SListItem{text, icon, data});
  if (sel_ >= index) ++sel_;
  UpdateScrollBar();
  Invalidate();
  return index;
}

// Deleting the selected item clears the selection without any event; a later selection moves up
// one row.
bool SListBox::DeleteString(int index) {
  if (index < 0 || index >= GetCount()) return false;
  items_.erase(items_.begin() + index);
  if (sel_ == index) sel_ = -1;
  else if (sel_ > index) --sel_;
  UpdateScrollBar();
  Invalidate();
  return true;
}

void SListBox::DeleteAll() {
  items_.clear();
  sel_ = hover_ = -1;
  UpdateScrollBar();
  Invalidate();
}

SStringW SListBox::GetText(int index) const { return index >= 0 && index < GetCount() ? items_[index].text : SStringW(); }
LPARAM SListBox::GetItemData(int index) const { return index >= 0 && index < GetCount() ? items_[index].data : 0; }
bool SListBox::SetItemData(int index, LPARAM data) {
  if (index < 0 || index >= GetCount()) return false;
  items_[index].data = data;
  return true;
}
bool SListBox::SetItemText(int index, const SStringW& text) {
  if (index < 0 || index >= GetCount()) return false;
  items_[index].text = text;
  Invalidate();
  return true;
}

// Exact, case-sensitive match, searching after start; -1 searches the whole list. Returns -1 when
// nothing matches.
int SListBox::FindString(const SStringW& text, int start) const {
  for (int i = start + 1; i < GetCount(); ++i)
    if (items_[i].text == text) return i;
  return -1;
}

bool SListBox::SetCurSel(int index, bool notify) { return SelectItem(index, notify, false); }

// -1 is allowed and clears the selection. Picking the current item without force succeeds
// silently. With notify, the changing event can cancel first; the changed event comes after the
// selection, the scroll and the repaint.
bool SListBox::SelectItem(int index, bool notify, bool force) {
  if (index < -1 || index >= GetCount()) return false;
  if (index == sel_ && !force) return true;
  if (notify) {
    EventLBSelChanging ing(this);
    ing.nOldSel = sel_;
    ing.nNewSel = index;
    FireEvent(ing);
    if (ing.bCancel) return false;
  }
  const int old = sel_;
  sel_ = index;
  EnsureVisible(index);
  Invalidate();
  if (notify) {
    EventLBSelChanged ed(this);
    ed.nOldSel = old;
    ed.nNewSel = index;
    FireEvent(ed);
  }
  return true;
}

// The row is (y − top + scroll) / height. With 20 px rows and scroll 30, a point 15 px below the
// top gives (15 + 30) / 20 = 2. Points outside the client area or below the last row give -1.
int SListBox::HitTest(CPoint pt) const {
  const CRect rc = GetClientRect();
  if (!rc.PtInRect(pt)) return -1;
  const int i = (pt.y - rc.top + vs_.nPos) / ItemHeight();
  return i < GetCount() ? i : -1;
}

// Scrolls the least amount that brings the row fully into view; -1 does nothing.
void SListBox::EnsureVisible(int index) {
  if (index < 0) return;
  const int h = ItemHeight(), view = GetClientRect().Height();
  const int top = index * h;
  if (top < vs_.nPos) SetScrollPos(true, top);
  else if (top + h > vs_.nPos + view) SetScrollPos(true, top + h - view);
}

void SListBox::OnPaint(IRenderTarget* rt) {
  const CRect rc = GetClientRect();
  const int h = ItemHeight();
  // Painting starts at the first row partly visible and stops once a row starts below the client
  // area.
  const int first = vs_.nPos / h;
  const int pad = item_padding_.toPixelSize(GetScale());
  for (int i = first; i < GetCount(); ++i) {
    CRect ir(rc.left, rc.top + i * h - vs_.nPos, rc.right, rc.top + (i + 1) * h - vs_.nPos);
    if (ir.top >= rc.bottom) break;
    DWORD st = 0;
    if (i == sel_) st = WndState_Check;
    else if (i == hover_) st = WndState_Hover;
    // Skin frame 2 is the selected row, 1 the hovered row and 0 the others. Without a skin, a
    // colour set to CR_INVALID leaves the row unpainted.
    if (item_skin_) item_skin_->DrawByIndex(rt, ir, i == sel_ ? 2 : (i == hover_ ? 1 : 0), 255);
    else {
      COLORREF bk = i == sel_ ? color_item_sel_ : (i == hover_ ? color_item_hover_ : color_item_bk_);
      if (bk != CR_INVALID) rt->FillSolidRect(ir, bk);
    }
    (void)st;
    CRect tr = ir;
    tr.left += pad;
    if (icon_skin_ && items_[i].icon >= 0) {
      const CSize is = icon_skin_->GetSkinSize();
      // Icon sizes are scaled by percent: a 16 px icon at scale 150 draws 24 px. The text then
      // starts half the padding past the icon.
      const int iw = is.cx * GetScale() / 100, ih = is.cy * GetScale() / 100;
      CRect icr(tr.left, tr.top + (tr.Height() - ih) / 2, tr.left + iw, tr.top + (tr.Height() - ih) / 2 + ih);
      icon_skin_->DrawByIndex(rt, icr, items_[i].icon, 255);
      tr.left = icr.right + pad / 2;
    }
    rt->SetTextColor(i == sel_ && color_sel_text_ != CR_INVALID ? color_sel_text_ : GetTextColorForState());
    DrawTextInClient(rt, items_[i].text, tr, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  }
}

// With hot tracking, a press only takes the focus.
void SListBox::OnLButtonDown(UINT flags, CPoint pt) {
  if (focusable_) SetFocus();
  (void)flags;
  // With hot tracking the release selects; otherwise the press does.
  const int i = HitTest(pt);
  if (i >= 0 && !hot_track_select_) SetCurSel(i, true);
}

void SListBox::OnLButtonUp(UINT, CPoint pt) {
  const int i = HitTest(pt);
  if (i < 0) return;
  if (hot_track_select_) {
    // The release picks the item (a subclass may report a re-pick with SelectItem's force).
    hover_ = i;
    SelectItem(i, true, false);
  }
  // A click on an item is a command (a drop-down closes on it).
  FireCommand();
}

// Fires only over an item; the event names no row, so handlers read the current selection.
void SListBox::OnLButtonDbClick(UINT, CPoint pt) {
  const int i = HitTest(pt);
  if (i < 0) return;
  EventArgs evt(this, EVT_LB_DBCLICK);
  FireEvent(evt);
}

// Repaints only when the hovered row changes, not on every move.
void SListBox::OnMouseMove(UINT, CPoint pt) {
  const int i = HitTest(pt);
  if (i != hover_) {
    hover_ = i;
    Invalidate();
  }
}

void SListBox::OnMouseLeave() {
  hover_ = -1;
  SPanel::OnMouseLeave();
}

// Page keys move by the number of whole rows in view, at least one. With no selection (-1), Up
// gives max(0, -2) = 0 and Down gives 0. An empty list ignores every key.
void SListBox::OnKeyDown(UINT vk, UINT, UINT) {
  int n = sel_;
  const int page = std::max(1, GetClientRect().Height() / ItemHeight());
  switch (vk) {
    case VK_UP: n = std::max(0, sel_ - 1); break;
    case VK_DOWN: n = std::min(GetCount() - 1, sel_ + 1); break;
    case VK_PRIOR: n = std::max(0, sel_ - page); break;
    case VK_NEXT: n = std::min(GetCount() - 1, sel_ + page); break;
    case VK_HOME: n = 0; break;
    case VK_END: n = GetCount() - 1; break;
    default: return;
  }
  if (GetCount() > 0) SetCurSel(n, true);
}

CSize SListBox::GetDesiredSize(int wh, int hh) {
  CSize s = SWindow::GetDesiredSize(wh, hh);
  // The height fits all rows exactly and can shrink below the base size.
  if (!layout_param_.height.isSpecifiedSize()) s.cy = GetCount() * ItemHeight() + GetMarginPx().top + GetMarginPx().bottom;
  return s;
}

// --- combo box -----------------------------------------------------------------------------------

SComboBase::SComboBase() {
  focusable_ = true;
  cursor_ = L"hand";
  text_align_ = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  events_.AddEvent(EVT_CB_SELCHANGE, EventNameOfId(EVT_CB_SELCHANGE));
  events_.AddEvent(EVT_CB_DROPDOWN, L"on_combobox_dropdown");
  // The list's selection is offered again on the combo box.
  events_.AddEvent(EVT_LB_SELCHANGED, EventNameOfId(EVT_LB_SELCHANGED));
}

// While the drop-down is open, the list is a child of the popup's root. It is taken back before
// the popup closes so the popup cannot dispose of it, and the combo box then deletes it as its
// owner.
SComboBase::~SComboBase() {
  // Closed while its list is open (the window went away in the drop-down's loop): take the list
  // back from the popup before it goes.
  if (drop_) {
    drop_->GetRoot()->RemoveChild(list_);
    drop_->Close(0);
  }
  delete list_;
}

// The list is created on first use when no liststyle created it before.
void SComboBase::EnsureList() {
  if (list_) return;
  list_ = CreateListBox(pugi::xml_node());
}

// A wndclass naming a list box class picks that class. Any other window is deleted and a plain
// SListBox is used. The defaults are set before the style so the style can override them. pos and
// hotTrack come after, so the list always fills the popup and picks on release. The owner is this
// combo box, whose FireEvent receives the list's events.
SListBox* SComboBase::CreateListBox(pugi::xml_node listStyle) {
  SListBox* list = nullptr;
  SApplication* app = SApplication::getSingletonPtr();
  if (listStyle && listStyle.attribute("wndclass") && app) {
    SWindow* w = app->CreateWindowByName(W(listStyle.attribute("wndclass").value()));
    if (w && w->IsClass(L"listbox")) list = static_cast<SListBox*>(w);
    else delete w;
  }
  if (!list) list = new SListBox();
  list->SetContainer(GetContainer());
  list->SetAttribute(L"colorBkgnd", L"#FFFFFF", true);
  list->SetAttribute(L"colorBorder", L"#DDDDDD", true);
  list->SetAttribute(L"margin", L"1", true);
  if (listStyle) list->InitFromXml(listStyle);
  list->SetAttribute(L"pos", L"0,0,-0,-0", true);
  list->SetAttribute(L"hotTrack", L"1", true);
  list->SetOwner(this);
  list->SetID(kListId);
  // The same message OnScaleChanged sends carries the current scale to the list.
  list->SSendMessage(2024, GetScale(), 0);
  return list;
}

bool SComboBase::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"dropdown") { drop_down_only_ = ToBool(v); return true; }
  if (n == L"dropheight") { drop_height_ = SLayoutSize::Parse(v); return true; }
  if (n == L"animatetime") { animate_time_ = ToInt(v); return true; }
  if (n == L"btnskin") { btn_skin_ = FindSkin(v); return true; }
  if (n == L"autofitdropbtn") return true;
  // While loading, the items do not exist yet, so the index is kept for InitFromXml to apply.
  if (n == L"cursel") {
    if (loading) pending_sel_ = ToInt(v);
    else SetCurSel(ToInt(v));
    return true;
  }
  return SWindow::OnAttribute(n, v, loading);
}

// The list is built from the last liststyle child (names matched in any case) before the
// attributes are read. The edit is added only after the attributes, because dropdown decides
// whether there is one. The pending selection is applied last, once the items exist.
bool SComboBase::InitFromXml(pugi::xml_node node) {
  pugi::xml_node style;
  for (pugi::xml_node c : node.children())
    if (strcasecmp(c.name(), "liststyle") == 0) style = c;
  if (!list_) list_ = CreateListBox(style);
  SWindow::InitFromXml(node);
  if (!drop_down_only_ && !edit_) {
    // An editable combo box types into an edit that covers the text part.
    edit_ = new SEdit();
    InsertChild(edit_);
    edit_->SetAttribute(L"inset", L"8,0,4,0", true);
  }
  for (pugi::xml_node it : node.child("items").children("item")) {
    SStringW text = it.attribute("text") ? W(it.attribute("text").value()) : W(it.text().get());
    list_->AddString(TR(text.Trim(), L"text"), it.attribute("icon").as_int(DefaultItemIcon()),
                     static_cast<LPARAM>(it.attribute("data").as_llong(0)));
  }
  if (pending_sel_ >= 0) SetCurSel(pending_sel_);
  pending_sel_ = -1;
  return true;
}

void SComboBase::OnScaleChanged(int scale) {
  if (list_) list_->SSendMessage(2024, scale, 0);
}

// The edit covers the client area up to 2 dp left of the button.
void SComboBase::OnRelayout(const CRect&) {
  if (!edit_) return;
  CRect rc = GetClientRect();
  rc.right = ButtonRect().left - DpToPx(2, GetScale());
  edit_->Move(rc);
}

// The button takes the skin size, or 16×16, scaled by percent, with its height capped at the
// client height, 4 dp from the right edge and centred vertically. At scale 150 without a skin it
// is 24×24.
CRect SComboBase::ButtonRect() const {
  const CRect rc = GetClientRect();
  CSize s = btn_skin_ ? btn_skin_->GetSkinSize() : CSize(16, 16);
  const int w = s.cx * GetScale() / 100, h = std::min<int>(rc.Height(), s.cy * GetScale() / 100);
  return CRect(rc.right - w - DpToPx(4, GetScale()), rc.top + (rc.Height() - h) / 2, rc.right - DpToPx(4, GetScale()),
               rc.top + (rc.Height() - h) / 2 + h);
}

// An editable box reports its edit's text; otherwise the selected item's text; with no selection,
// its own text.
SStringW SComboBase::GetWindowText(bool raw) const {
  if (edit_) return edit_->GetWindowText();
  const int cur = GetCurSel();
  if (cur >= 0 && cur < GetCount()) return GetLBText(cur);
  return SWindow::GetWindowText(raw);
}

// The text sits between 8 dp past the padding and 2 dp before the button; an edit paints its own
// text. The button is shown pushed while the drop-down is open.
void SComboBase::OnPaint(IRenderTarget* rt) {
  CRect rc = GetClientRect();
  rc.DeflateRect(GetPaddingPx());
  const CRect btn = ButtonRect();
  rc.right = btn.left - DpToPx(2, GetScale());
  rc.left += DpToPx(8, GetScale());
  if (!edit_) DrawTextInClient(rt, GetWindowText(), rc, text_align_);
  if (btn_skin_) btn_skin_->DrawByState(rt, btn, btn_state_ | (drop_ ? DWORD(WndState_PushDown) : 0u));
  else {
    const CPoint c = btn.CenterPoint();
    const int a = std::max(3, btn.Width() / 4);
    POINT tri[3] = {{c.x - a, c.y - a / 2}, {c.x + a, c.y - a / 2}, {c.x, c.y + a / 2}};
    rt->FillPolygon(tri, 3, RGBA(0x66, 0x66, 0x66, 255));
  }
}

void SComboBase::OnLButtonDown(UINT, CPoint) {
  if (focusable_) SetFocus();
  ModifyState(WndState_PushDown, 0, true);
}

void SComboBase::OnLButtonUp(UINT, CPoint pt) {
  ModifyState(0, WndState_PushDown, true);
  // Opens only when the release lands inside the box and no drop-down is open.
  if (rc_window_.PtInRect(pt) && !drop_) DropDown();
}

// Up and Down change the selection without opening the list; VK_F1 + 3 is F4, which opens it like
// Space.
void SComboBase::OnKeyDown(UINT vk, UINT, UINT) {
  const int cur = GetCurSel();
  if (vk == VK_DOWN && cur + 1 < GetCount()) SetCurSel(cur + 1);
  else if (vk == VK_UP && cur > 0) SetCurSel(cur - 1);
  else if (vk == VK_F1 + 3 || vk == VK_SPACE) DropDown();
}

// Without focus the wheel passes on, so scrolling a page over the box does not change it. Wheel
// down selects the next item.
bool SComboBase::OnMouseWheel(UINT flags, short delta, CPoint pt) {
  if (!IsFocused()) return SWindow::OnMouseWheel(flags, delta, pt);
  const int cur = GetCurSel();
  if (delta < 0 && cur + 1 < GetCount()) SetCurSel(cur + 1);
  else if (delta > 0 && cur > 0) SetCurSel(cur - 1);
  return true;
}

CSize SComboBase::GetDesiredSize(int wh, int hh) {
  CSize s = SWindow::GetDesiredSize(wh, hh);
  if (!layout_param_.height.isSpecifiedSize()) s.cy = std::max<LONG>(s.cy, DpToPx(30, GetScale()));
  if (!layout_param_.width.isSpecifiedSize()) s.cx = std::max<LONG>(s.cx, DpToPx(120, GetScale()));
  return s;
}

// An index past the end or equal to the current one returns false; any negative index clears. The
// list is set without its own events, and OnSelChanged reports the change as the combo box's
// event.
bool SComboBase::SetCurSel(int index) {
  EnsureList();
  if (index >= GetCount() || index == GetCurSel()) return false;
  if (!list_->SetCurSel(index < 0 ? -1 : index, false)) return false;
  OnSelChanged();
  return true;
}

// The guard keeps the edit's update from re-entering while its text is replaced. The event goes
// through SWindow::FireEvent so the list routing below does not catch it.
void SComboBase::OnSelChanged() {
  if (edit_ && !updating_edit_) {
    updating_edit_ = true;
    const int cur = GetCurSel();
    edit_->SetWindowText(cur >= 0 ? GetLBText(cur) : SStringW());
    updating_edit_ = false;
  }
  Invalidate();
  EventCBSelChange evt(this);
  evt.nCurSel = GetCurSel();
  SWindow::FireEvent(evt);
}

// While open, the list's selection change updates the box and closes the drop-down, its command
// closes it too, and every other event from the list is consumed. When closed, list events pass on
// normally.
bool SComboBase::FireEvent(EventArgs& evt) {
  // Events of the list reach its owner first: while the drop-down is open they are the user's pick.
  if (drop_ && evt.sender == list_) {
    if (evt.GetID() == EVT_LB_SELCHANGED) {
      OnSelChanged();
      CloseUp();
    } else if (evt.GetID() == EVT_CMD) {
      CloseUp();
    }
    return true;
  }
  return SWindow::FireEvent(evt);
}

// All rows plus the list's margins, capped by dropheight when it is positive: 10 rows of 30 px
// with 1 px margins give 302, or 200 with a dropheight of 200.
int SComboBase::GetListBoxHeight() {
  EnsureList();
  const CRect m = list_->GetMarginPx();
  const int itemsH = GetCount() * list_->ItemHeight() + m.top + m.bottom;
  const int limit = drop_height_.toPixelSize(GetScale());
  return limit > 0 ? std::min(itemsH, limit) : itemsH;
}

// The drop-down opens below the box in screen coordinates at the box's width. It moves above only
// when the work area ends below it and there is room above; otherwise it stays below.
CRect SComboBase::GetDropDownRect(int height) {
  HWND host = GetHostHwnd();
  POINT pt{rc_window_.left, rc_window_.bottom};
  if (host) ClientToScreen(host, &pt);
  // Open upwards when the monitor has no room below.
  MONITORINFO mi;
  if (GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &mi) && pt.y + height > mi.rcWork.bottom) {
    POINT top{rc_window_.left, rc_window_.top};
    if (host) ClientToScreen(host, &top);
    if (top.y - height >= mi.rcWork.top) return CRect(top.x, top.y - height, top.x + rc_window_.Width(), top.y);
  }
  return CRect(pt.x, pt.y, pt.x + rc_window_.Width(), pt.y + height);
}

SDropDownWnd* SComboBase::CreateDropDownWnd() { return new SDropDownWnd(this); }

void SComboBase::DestroyDropDownWnd(SDropDownWnd* wnd) { delete wnd; }

// Does nothing when already open or when the list is empty. The drop-down event fires before
// measuring, so a handler that changes the items changes the height. Popup runs until the
// drop-down closes. drop_ is set first, so FireEvent routes the list's events and the destructor
// knows the list is out.
void SComboBase::DropDown() {
  EnsureList();
  if (drop_ || GetCount() == 0) return;
  HWND host = GetHostHwnd();
  EventCBDropdown evt(this);
  evt.pDropDown = list_;
  SWindow::FireEvent(evt);
  const CRect rc = GetDropDownRect(GetListBoxHeight());
  // The host's mouse capture is released so the popup receives the input.
  if (host && ::GetCapture() == host) ::ReleaseCapture();
  SDropDownWnd* wnd = CreateDropDownWnd();
  // Inside the popup the list paints and takes input through the popup's container.
  list_->SetContainer(nullptr);
  wnd->GetRoot()->InsertChild(list_);
  list_->SSendMessage(2024, GetScale(), 0);
  list_->SetVisible(true);
  list_->EnsureVisible(GetCurSel());
  drop_ = wnd;
  Invalidate();
  const SWND self = GetSwnd();
  wnd->Popup(rc, pugi::xml_node());
  if (SWindowFromHandle(self) != this) {
    // The destructor has already taken the list back and closed the popup, so only the window
    // object is left to free.
    delete wnd;  // the combo box went away meanwhile and took its list with it
    return;
  }
  // The list comes back to the combo box; the popup only borrowed it.
  wnd->GetRoot()->RemoveChild(list_);
  list_->SetContainer(GetContainer());
  drop_ = nullptr;
  DestroyDropDownWnd(wnd);
  Invalidate();
}

void SComboBase::CloseUp() {
  // Closing the popup ends Popup's loop in DropDown, which then does the cleanup; with no
  // drop-down open it does nothing.
  if (drop_) drop_->Close(0);
}

int SComboBox::InsertItem(int index, const SStringW& text, int icon, LPARAM data) {
  EnsureList();
  // AddString moves the list's selection index, so the selected item stays the same.
  const int i = list_->AddString(text, icon, data, index);
  Invalidate();
  return i;
}

// --- header --------------------------------------------------------------------------------------

SHeaderCtrl::SHeaderCtrl() {
  events_.AddEvent(EVT_HEADER_CLICK, EventNameOfId(EVT_HEADER_CLICK));
  events_.AddEvent(EVT_HEADER_ITEMCHANGING, EventNameOfId(EVT_HEADER_ITEMCHANGING));
  events_.AddEvent(EVT_HEADER_ITEMCHANGED, EventNameOfId(EVT_HEADER_ITEMCHANGED));
  events_.AddEvent(EVT_HEADER_ITEMSWAP, EventNameOfId(EVT_HEADER_ITEMSWAP));
  text_align_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
}

bool SHeaderCtrl::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"fixwidth") { fix_width_ = ToBool(v); return true; }
  if (n == L"sortheader") { sort_header_ = ToBool(v); return true; }
  if (n == L"itemswapenable") { swap_enabled_ = ToBool(v); return true; }
  if (n == L"itemskin") { item_skin_ = FindSkin(v); return true; }
  if (n == L"sortskin") { sort_skin_ = FindSkin(v); return true; }
  return SWindow::OnAttribute(n, v, loading);
}

// Widths default to "80" in layout units, converted at the current scale. A weight of 0 means a
// fixed width; visible defaults to 1.
bool SHeaderCtrl::InitFromXml(pugi::xml_node node) {
  SWindow::InitFromXml(node);
  for (pugi::xml_node it : node.child("items").children("item")) {
    SHeaderItem item;
    item.text = TR(W(it.attribute("text") ? it.attribute("text").value() : it.text().get()).Trim(), L"text");
    item.widthDef = SLayoutSize::Parse(W(it.attribute("width").as_string("80")));
    item.width = item.widthDef.toPixelSize(GetScale());
    item.weight = it.attribute("weight").as_double(0);
    item.sortFlag = it.attribute("sortFlag").as_int(0);
    item.userData = static_cast<LPARAM>(it.attribute("userData").as_llong(0));
    item.visible = it.attribute("visible").as_int(1) != 0;
    items_.push_back(item);
  }
  return true;
}

int SHeaderCtrl::InsertItem(int index, const SStringW& text, int width, int sortFlag, LPARAM data, double weight) {
  if (index < 0 || index > GetItemCount()) index = GetItemCount();
  SHeaderItem it;
  it.text = text;
  it.width = width;
  // The pixel width is stored back as dp by dividing out the scale: 120 px at scale 150 becomes 80
  // dp, so a later scale change keeps the size.
  it.widthDef = SLayoutSize::Px(width * 100.0 / GetScale());
  it.widthDef.unit = SLayoutUnit::dp;
  it.sortFlag = sortFlag;
  it.userData = data;
  it.weight = weight;
  items_.insert(items_.begin() + index, it);
  ApplyWeights();
  Invalidate();
  return index;
}

int SHeaderCtrl::InsertItem(int index, const SStringW& text, const SLayoutSize& width, int sortFlag, LPARAM data) {
  const int i = InsertItem(index, text, width.toPixelSize(GetScale()), sortFlag, data, 0);
  // The given layout size replaces the dp value the other overload computed; the weight is 0.
  items_[i].widthDef = width;
  return i;
}

bool SHeaderCtrl::DeleteItem(int index) {
  if (index < 0 || index >= GetItemCount()) return false;
  items_.erase(items_.begin() + index);
  ApplyWeights();
  Invalidate();
  return true;
}

// Unlike DeleteItem, no weights are reapplied, since there is nothing left to share.
void SHeaderCtrl::DeleteAllItems() { items_.clear(); Invalidate(); }

const SHeaderItem* SHeaderCtrl::GetItem(int index) const {
  return index >= 0 && index < GetItemCount() ? &items_[index] : nullptr;
}

bool SHeaderCtrl::SetItemText(int index, const SStringW& text) {
  if (index < 0 || index >= GetItemCount()) return false;
  items_[index].text = text;
  Invalidate();
  return true;
}

bool SHeaderCtrl::SetItemWidth(int index, int width) {
  if (index < 0 || index >= GetItemCount()) return false;
  // A negative width becomes 0. widthDef is kept, so a scale change brings back the defined width,
  // and ApplyWeights resizes weighted items again.
  items_[index].width = std::max(0, width);
  Invalidate();
  return true;
}

int SHeaderCtrl::GetItemWidth(int index) const {
  // Hidden and out-of-range items count as 0 wide, so they take no space in totals or positions.
  return index >= 0 && index < GetItemCount() && items_[index].visible ? items_[index].width : 0;
}

bool SHeaderCtrl::SetItemSort(int index, int flag) {
  if (index < 0 || index >= GetItemCount()) return false;
  items_[index].sortFlag = flag;
  Invalidate();
  return true;
}

int SHeaderCtrl::GetTotalWidth() const {
  int w = 0;
  for (int i = 0; i < GetItemCount(); ++i) w += GetItemWidth(i);
  return w;
}

// Adds the widths of the earlier items, shifted by the horizontal scroll; an index past the end
// gives a zero-width rectangle after the last item.
CRect SHeaderCtrl::GetItemRect(int index) const {
  const CRect rc = GetClientRect();
  int x = rc.left - scroll_x_;
  for (int i = 0; i < index && i < GetItemCount(); ++i) x += GetItemWidth(i);
  return CRect(x, rc.top, x + GetItemWidth(index), rc.bottom);
}

void SHeaderCtrl::OnScaleChanged(int scale) {
  for (auto& it : items_) it.width = it.widthDef.toPixelSize(scale);
  ApplyWeights();
}

// Fixed visible items keep their widths; the spare client width, never negative, is shared among
// weighted items by cumulative rounding, so their widths add up to exactly spare. With spare 101
// and weights 1,1,1 the running totals are 34, 67 and 101, giving 34, 33 and 34. With no weights
// nothing changes.
void SHeaderCtrl::ApplyWeights() {
  double weights = 0;
  int fixed = 0;
  for (auto& it : items_) {
    if (!it.visible) continue;
    if (it.weight > 0) weights += it.weight;
    else fixed += it.width;
  }
  if (weights <= 0) return;
  const int spare = std::max(0, static_cast<int>(GetClientRect().Width()) - fixed);
  double seen = 0;
  int given = 0;
  for (auto& it : items_) {
    if (!it.visible || it.weight <= 0) continue;
    seen += it.weight;
    const int upto = static_cast<int>(std::floor(spare * seen / weights + 0.5));
    it.width = upto - given;
    given = upto;
  }
}

void SHeaderCtrl::OnRelayout(const CRect&) { ApplyWeights(); }

// A divider is a ±4 dp band around an item's right edge, found only when onDivider is given and
// widths are not fixed. It is tested before the body, scanning left to right, so near a boundary
// the left item's divider wins.
int SHeaderCtrl::HitTest(CPoint pt, bool* onDivider) const {
  if (onDivider) *onDivider = false;
  const int grip = DpToPx(4, GetScale());
  for (int i = 0; i < GetItemCount(); ++i) {
    if (!items_[i].visible) continue;
    const CRect r = GetItemRect(i);
    if (onDivider && !fix_width_ && std::abs(pt.x - r.right) <= grip && pt.y >= r.top && pt.y < r.bottom) {
      *onDivider = true;
      return i;
    }
    if (r.PtInRect(pt)) return i;
  }
  return -1;
}

void SHeaderCtrl::OnPaint(IRenderTarget* rt) {
  const CRect client = GetClientRect();
  for (int i = 0; i < GetItemCount(); ++i) {
    if (!items_[i].visible) continue;
    const CRect r = GetItemRect(i);
    if (r.right < client.left || r.left > client.right) continue;
    // A pressed item shows as pushed even when it is hovered.
    const DWORD st = i == pressed_ ? DWORD(WndState_PushDown) : (i == hover_ ? DWORD(WndState_Hover) : 0u);
    DrawItem(rt, r, items_[i], st);
  }
}

void SHeaderCtrl::DrawItem(IRenderTarget* rt, const CRect& r, const SHeaderItem& item, DWORD st) {
  if (item_skin_) item_skin_->DrawByState(rt, r, st);
  else {
    // Without a skin, only pressed and hovered items get a fill, and each item gets a separator
    // over the middle half of its right edge.
    if (st) rt->FillSolidRect(r, st == WndState_PushDown ? RGBA(0xE4, 0xE4, 0xE4, 255) : RGBA(0xF0, 0xF0, 0xF0, 255));
    rt->DrawLine(CPoint(r.right - 1, r.top + r.Height() / 4), CPoint(r.right - 1, r.bottom - r.Height() / 4), RGBA(0xDD, 0xDD, 0xDD, 255));
  }
  CRect tr = r;
  tr.DeflateRect(DpToPx(4, GetScale()), 0);
  // The sort mark shows sortFlag 1 as an up triangle and other non-zero values as down; a sort
  // skin uses frame sortFlag − 1. The text area then gives up 4a on the right.
  if (item.sortFlag && sort_header_) {
    const int a = DpToPx(4, GetScale());
    const CPoint c(tr.right - a * 2, tr.CenterPoint().y);
    if (sort_skin_) sort_skin_->DrawByIndex(rt, CRect(c.x - a, c.y - a, c.x + a, c.y + a), item.sortFlag - 1, 255);
    else {
      POINT up[3] = {{c.x - a, c.y + a / 2}, {c.x + a, c.y + a / 2}, {c.x, c.y - a / 2}};
      POINT dn[3] = {{c.x - a, c.y - a / 2}, {c.x + a, c.y - a / 2}, {c.x, c.y + a / 2}};
      rt->FillPolygon(item.sortFlag == 1 ? up : dn, 3, RGBA(0x88, 0x88, 0x88, 255));
    }
    tr.right -= a * 4;
  }
  DrawTextInClient(rt, item.text, tr, text_align_);
}

void SHeaderCtrl::OnLButtonDown(UINT, CPoint pt) {
  bool divider = false;
  const int i = HitTest(pt, &divider);
  // The mouse is captured for a resize or drag. A press on a divider starts a resize from the
  // current width; otherwise the item under the pointer is pressed, which is -1 on empty space.
  SetCapture();
  down_pt_ = pt;
  dragging_ = false;
  if (divider) {
    resizing_ = i;
    resize_start_x_ = pt.x;
    resize_start_w_ = items_[i].width;
    return;
  }
  pressed_ = i;
  Invalidate();
}

void SHeaderCtrl::OnMouseMove(UINT, CPoint pt) {
  if (resizing_ >= 0) {
    // The new width is the start width plus the pointer's travel, at least 10 dp. The changing
    // event cannot stop it, since the width is set whatever handlers do, and widthDef is stored in
    // plain pixels.
    const int w = std::max(DpToPx(10, GetScale()), resize_start_w_ + static_cast<int>(pt.x - resize_start_x_));
    EventHeaderItemChanging evt(this);
    evt.iItem = resizing_;
    evt.nWidth = w;
    FireEvent(evt);
    items_[resizing_].width = w;
    items_[resizing_].widthDef = SLayoutSize::Px(w);
    Invalidate();
    return;
  }
  // A pressed item becomes a drag once the pointer has moved more than 5 dp sideways and swapping
  // is enabled.
  if (pressed_ >= 0 && swap_enabled_ && std::abs(pt.x - down_pt_.x) > DpToPx(5, GetScale())) dragging_ = true;
  bool divider = false;
  const int i = HitTest(pt, &divider);
  cursor_ = divider ? L"sizewe" : L"";
  if (i != hover_) {
    hover_ = i;
    Invalidate();
  }
}

// Clears resizing_ before firing, so handlers see no resize in progress. Returns whether one was.
bool SHeaderCtrl::EndResize() {
  if (resizing_ < 0) return false;
  EventHeaderItemChanged evt(this);
  evt.iItem = resizing_;
  evt.nWidth = items_[resizing_].width;
  resizing_ = -1;
  FireEvent(evt);
  return true;
}

void SHeaderCtrl::OnCancelMode() {
  // A resize keeps the width it reached; a press or a drag of a column ends without effect.
  SWindow::OnCancelMode();
  pressed_ = -1;
  dragging_ = false;
  Invalidate();
  EndResize();
}

// A resize ends here with no click. A drag moves the item to the position under the pointer; off
// every item, it goes first when left of the client area, else last. Moving A to index 2 in
// A,B,C,D gives B,C,A,D. A plain click fires the click event only if released over the same item
// with sorting on; the sort flag is not changed here.
void SHeaderCtrl::OnLButtonUp(UINT, CPoint pt) {
  ReleaseCapture();
  if (EndResize()) return;
  const int from = pressed_;
  pressed_ = -1;
  Invalidate();
  if (from < 0) return;
  if (dragging_) {
    dragging_ = false;
    int to = HitTest(pt);
    if (to < 0) to = pt.x < GetClientRect().left ? 0 : GetItemCount() - 1;
    if (to != from) {
      SHeaderItem it = items_[from];
      items_.erase(items_.begin() + from);
      items_.insert(items_.begin() + to, it);
      EventHeaderItemSwap evt(this);
      evt.iOldIndex = from;
      evt.iNewIndex = to;
      FireEvent(evt);
    }
    return;
  }
  if (GetItemRect(from).PtInRect(pt) && sort_header_) {
    EventHeaderClick evt(this);
    evt.iItem = from;
    FireEvent(evt);
  }
}

void SHeaderCtrl::OnMouseLeave() {
  hover_ = -1;
  SWindow::OnMouseLeave();
}

}  // namespace SOUI
