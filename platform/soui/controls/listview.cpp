// Item panels and the virtual list views that recycle them.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "soui/adapter.h"
#include "win32/text.h"
#include "win32/window.h"

namespace SOUI {
namespace {
// Converts a UTF-8 string read from the template XML into the wide SStringW that the layout parser
// and attribute code take.
SStringW W(const char* s) { return SStringW(win32::Utf8ToWideStr(s)); }
}  // namespace

// The row index is ignored: the panel measures itself. BindRow calls this with a height of -1 for
// variable-height rows.
void ILvAdapter::getViewDesiredSize(SIZE* ret, int, SWindow* pItem, int wid, int hei) {
  CSize s = pItem->GetDesiredSize(wid, hei);
  *ret = s;
}

// --- item panel ----------------------------------------------------------------------------------

SItemPanel* SItemPanel::Create(SWindow* frameHost, pugi::xml_node xmlNode, IItemContainer* container) {
  return new SItemPanel(frameHost, xmlNode, container);
}

// The panel acts as the container of its own children. It copies the host's scale so that children
// lay out at the host's DPI, and it reads XML only when a node is given; BindVisibleRows creates
// panels with an empty node.
SItemPanel::SItemPanel(SWindow* frameHost, pugi::xml_node xmlNode, IItemContainer* container)
    : frame_host_(frameHost), item_container_(container) {
  container_ = this;
  events_.AddEvent(EVT_ITEMPANEL_CLICK, EventNameOfId(EVT_ITEMPANEL_CLICK));
  events_.AddEvent(EVT_ITEMPANEL_DBCLICK, L"on_itemparem_dbclick");
  events_.AddEvent(EVT_ITEMPANEL_RCLICK, L"on_itemparem_rclick");
  if (frameHost) scale_ = frameHost->GetScale();
  if (xmlNode) InitFromXml(xmlNode);
}

// Children are destroyed while the panel is still their container, and the pointer is cleared only
// afterwards.
SItemPanel::~SItemPanel() {
  DestroyAllChildren();
  container_ = nullptr;
}

// An empty rect comes back when there is no item container, and OnRedraw then draws nothing.
CRect SItemPanel::GetItemRectInHost() const {
  CRect rc;
  if (item_container_) item_container_->OnItemGetRect(this, rc);
  return rc;
}

// Children paint in panel coordinates, so the context is moved to the row's top-left corner. The
// clip is cut to the panel's own size, and the save/restore pair keeps the offset from reaching
// the next row.
void SItemPanel::Draw(IRenderTarget* rt, const CRect& rcHost) {
  cairo_t* cr = rt->Context();
  cairo_save(cr);
  cairo_translate(cr, rcHost.left, rcHost.top);
  // The clip box is in the translated (panel) space already.
  const CRect clip = rt->GetClipBox();
  RedrawRegion(rt, clip & CRect(0, 0, rcHost.Width(), rcHost.Height()));
  cairo_restore(cr);
}

// A redraw request from a child is in panel coordinates and is offset into host coordinates. For
// example, rc (5,5,10,10) in a row whose host rect has top 40 becomes (5,45,10,50), which is then
// clipped to the row. Requests are dropped while the container reports a redraw delay.
void SItemPanel::OnRedraw(const CRect& rc) {
  if (!frame_host_ || (item_container_ && item_container_->IsItemRedrawDelay())) return;
  CRect host = GetItemRectInHost();
  if (host.IsRectEmpty()) return;
  CRect r = rc;
  r.OffsetRect(host.left, host.top);
  frame_host_->InvalidateRect(r & host);
}

// Re-entry guard: if the container's relayout handler makes this panel ask again, the nested
// request returns at once.
void SItemPanel::OnRelayout() {
  if (in_relayout_request_) return;
  in_relayout_request_ = true;
  if (item_container_) item_container_->OnItemRequestRelayout(this);
  in_relayout_request_ = false;
}

// Events raised by the panel's children reach the outside world only through the host, wrapped
// with the panel and the original event. Without a host the event is not delivered.
bool SItemPanel::OnFireEvent(EventArgs& evt) {
  if (!frame_host_) return false;
  EventOfPanel e(frame_host_);
  e.pPanel = this;
  e.pOrgEvt = &evt;
  return frame_host_->FireEvent(e);
}

void SItemPanel::SetFocus(SWND swnd) { HandOverFocus(focus_, swnd); }

// The panel keeps the capturing child itself and tells the container, which then routes all mouse
// input to this panel (see SListView::OnItemSetCapture).
SWND SItemPanel::SetCapture(SWND swnd) {
  const SWND old = capture_;
  capture_ = swnd;
  if (item_container_) item_container_->OnItemSetCapture(this, true);
  return old;
}

// Only the child that holds capture can release it; any other handle leaves capture untouched.
bool SItemPanel::ReleaseCapture(SWND swnd) {
  if (swnd != capture_) return false;
  capture_ = 0;
  if (item_container_) item_container_->OnItemSetCapture(this, false);
  return true;
}

// Timers are registered through the host's container. SetTimer returns false when the host or its
// container is missing.
bool SItemPanel::SetTimer(SWND swnd, UINT id, UINT elapse) {
  ISwndContainer* c = frame_host_ ? frame_host_->GetContainer() : nullptr;
  return c && c->SetTimer(swnd, id, elapse);
}

void SItemPanel::KillTimer(SWND swnd, UINT id) {
  if (ISwndContainer* c = frame_host_ ? frame_host_->GetContainer() : nullptr) c->KillTimer(swnd, id);
}

// Drops any focus, capture or hover handle that refers to the destroyed child, so later lookups by
// handle find nothing.
void SItemPanel::OnWindowDestroyed(SWND swnd) {
  if (focus_ == swnd) focus_ = 0;
  if (capture_ == swnd) capture_ = 0;
  if (hover_ == swnd) hover_ = 0;
}

void SItemPanel::ModifyItemState(DWORD add, DWORD remove) { ModifyState(add, remove, true); }

// lp holds panel-relative coordinates (SListView translates them first). Leave, hover and cancel
// are handled locally. Mouse messages go to the capturing child, or else to the child under the
// point. Anything else goes to the focused child.
LRESULT SItemPanel::DoFrameEvent(UINT msg, WPARAM wp, LPARAM lp) {
  const CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
  if (msg == WM_MOUSELEAVE) {
    // The hovered child hears the leave before the handle is cleared; the panel itself is skipped.
    if (SWindow* h = SWindowFromHandle(hover_); h && h != this) h->SSendMessage(WM_MOUSELEAVE);
    hover_ = 0;
    ModifyState(0, WndState_Hover, true);
    return 0;
  }
  if (msg == WM_MOUSEHOVER) {
    ModifyState(WndState_Hover, 0, true);
    return 0;
  }
  if (msg == WM_CANCELMODE) {
    if (SWindow* c = SWindowFromHandle(capture_)) c->SSendMessage(WM_CANCELMODE);
    return 0;
  }
  if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
    SWindow* target = SWindowFromHandle(capture_);
    if (!target) target = SwndFromPoint(pt);
    // Hover is tracked on every move, and on other buttons only when no child holds capture. The
    // wheel never changes hover.
    if (msg == WM_MOUSEMOVE || (!capture_ && msg != WM_MOUSEWHEEL)) {
      const SWND now = target && target != this ? target->GetSwnd() : 0;
      if (now != hover_) {
        if (SWindow* o = SWindowFromHandle(hover_)) o->SSendMessage(WM_MOUSELEAVE);
        hover_ = now;
        if (SWindow* n = SWindowFromHandle(now); n && !n->IsDisabled()) n->SSendMessage(WM_MOUSEHOVER, 0, lp);
      }
    }
    // The panel's own click, double-click and right-click events fire for any hit in the row,
    // before the child gets the message.
    if (msg == WM_LBUTTONDOWN) {
      EventItemPanelClick evt(this);
      evt.uMsg = msg; evt.wParam = wp; evt.lParam = lp;
      FireEvent(evt);
    } else if (msg == WM_LBUTTONDBLCLK) {
      EventArgs evt(this, EVT_ITEMPANEL_DBCLICK);
      FireEvent(evt);
    } else if (msg == WM_RBUTTONDOWN) {
      EventArgs evt(this, EVT_ITEMPANEL_RCLICK);
      FireEvent(evt);
    }
    // Messages that land on the panel itself or on a disabled child stop here and return 0.
    if (!target || target == this || target->IsDisabled()) return 0;
    BOOL handled = FALSE;
    return target->SSendMessage(msg, wp, lp, &handled);
  }
  // Keys go to the focused child of the panel.
  if (SWindow* f = SWindowFromHandle(focus_)) {
    BOOL handled = FALSE;
    LRESULT r = f->SSendMessage(msg, wp, lp, &handled);
    // Passes the child's handled flag on, so an unhandled key can still reach the view's own key
    // handling.
    SetMsgHandled(handled);
    return r;
  }
  SetMsgHandled(FALSE);
  return 0;
}

// --- locators ------------------------------------------------------------------------------------

SListViewItemLocatorFix::SListViewItemLocatorFix(SLayoutSize height, SLayoutSize divider)
    : height_(height), divider_size_(divider) {}

// Every row is the same height, at least 1 pixel. A divider whose size is not specified counts as
// 0.
int SListViewItemLocatorFix::GetItemHeight(int) const { return std::max(1, height_.toPixelSize(scale_)); }
int SListViewItemLocatorFix::GetDividerSize() const { return divider_size_.isSpecifiedSize() ? divider_size_.toPixelSize(scale_) : 0; }
// A fixed-height list has n rows and n-1 dividers. For example, 3 rows of 20 with a divider of 1
// give 3*21-1 = 62.
int SListViewItemLocatorFix::GetTotalHeight() {
  const int n = adapter_ ? adapter_->getCount() : 0;
  return n == 0 ? 0 : n * (GetItemHeight(0) + GetDividerSize()) - GetDividerSize();
}
int SListViewItemLocatorFix::Item2Position(int index) { return index * (GetItemHeight(0) + GetDividerSize()); }
// Integer division by the stride gives the row. A position inside a divider belongs to the row
// above it. With a stride of 21, position 42 is row 2 and position 20 is row 0. Any position past
// the last row gives -1.
int SListViewItemLocatorFix::Position2Item(int position) {
  const int n = adapter_ ? adapter_->getCount() : 0;
  if (n == 0 || position < 0) return -1;
  const int i = position / (GetItemHeight(0) + GetDividerSize());
  return i < n ? i : -1;
}

SListViewItemLocatorFlex::SListViewItemLocatorFlex(SLayoutSize defHeight, SLayoutSize divider)
    : def_height_(defHeight), divider_size_(divider) {}

// heights_ holds -1 for each unmeasured row, which then counts at the default height. extra_ is a
// Fenwick tree, 1-based with slot 0 unused, that holds each measured row's height minus the
// default.
void SListViewItemLocatorFlex::OnDataSetChanged() {
  const int n = adapter_ ? adapter_->getCount() : 0;
  heights_.assign(n, -1);
  extra_.assign(n + 1, 0);
}
// Measured heights are in pixels of the old scale, so they are all forgotten and every row falls
// back to the default until it is bound again.
void SListViewItemLocatorFlex::SetScale(int scale) {
  if (scale == scale_) return;
  IListViewItemLocator::SetScale(scale);
  std::fill(heights_.begin(), heights_.end(), -1);
  std::fill(extra_.begin(), extra_.end(), 0);
}
int SListViewItemLocatorFlex::DefaultHeight() const { return std::max(1, def_height_.toPixelSize(scale_)); }
int SListViewItemLocatorFlex::GetDividerSize() const { return divider_size_.isSpecifiedSize() ? divider_size_.toPixelSize(scale_) : 0; }
int SListViewItemLocatorFlex::GetItemHeight(int index) const {
  if (index >= 0 && index < static_cast<int>(heights_.size()) && heights_[index] >= 0) return heights_[index];
  return DefaultHeight();
}
// The difference from the previous height (the default when unmeasured) is added to the tree at
// 1-based slot index+1 and its parents. For example, with n=8 and a default of 30, setting row 2
// to 50 adds 20 to extra_[3], extra_[4] and extra_[8]. Negative heights are stored as 0.
void SListViewItemLocatorFlex::SetItemHeight(int index, int height) {
  const int n = static_cast<int>(heights_.size());
  if (index < 0 || index >= n) return;
  height = std::max(0, height);
  const int diff = height - GetItemHeight(index);
  heights_[index] = height;
  if (diff == 0) return;
  for (int i = index + 1; i <= n; i += i & -i) extra_[i] += diff;
}
// Returns the sum of the measured differences over rows [0, index). In the example above,
// MeasuredExtra(3) = extra_[3] + extra_[2] = 20 and MeasuredExtra(2) = 0.
int SListViewItemLocatorFlex::MeasuredExtra(int index) const {
  int sum = 0;
  for (int i = std::min(index, static_cast<int>(heights_.size())); i > 0; i -= i & -i) sum += extra_[i];
  return sum;
}
// The total is the position just past the last row, minus the divider that follows it.
int SListViewItemLocatorFlex::GetTotalHeight() {
  const int n = static_cast<int>(heights_.size());
  return n ? Item2Position(n) - GetDividerSize() : 0;
}
// Each row contributes the default height plus the divider, and the tree adds the measured
// differences. With a default of 30, no divider and row 2 at 50, Item2Position(3) = 90 + 20 = 110.
// The index is clamped to [0, n].
int SListViewItemLocatorFlex::Item2Position(int index) {
  index = std::clamp(index, 0, static_cast<int>(heights_.size()));
  return index * (DefaultHeight() + GetDividerSize()) + MeasuredExtra(index);
}
int SListViewItemLocatorFlex::Position2Item(int position) {
  const int n = static_cast<int>(heights_.size());
  if (position < 0 || n == 0) return -1;
  // The most rows whose ends lie at or above `position`: the row after them holds it. Each
  // tree node covers `step` rows, every one of them a default row plus its measured extra.
  const int stride = DefaultHeight() + GetDividerSize();
  int rows = 0, rest = position;
  int step = 1;
  while (step * 2 <= n) step *= 2;
  // Binary descent over the tree. Because rows only ever gains bits larger than step, node
  // rows+step covers exactly the step rows after rows. Example: n=4, default 30, no divider, row 1
  // at 50, position 60. Step 4 (140) and step 2 (80) are too far; step 1 (30) fits, so rows=1, and
  // 60 falls in row 1, which spans 30..80.
  for (; step > 0; step /= 2) {
    if (rows + step > n) continue;
    const int span = step * stride + extra_[rows + step];
    if (span <= rest) {
      rows += step;
      rest -= span;
    }
  }
  return rows < n ? rows : -1;
}
// Scrolling one line moves by one default row height.
int SListViewItemLocatorFlex::GetScrollLineSize() const { return std::max(1, def_height_.toPixelSize(scale_)); }

// --- list view -----------------------------------------------------------------------------------

SListView::SListView() {
  // The view takes keyboard focus so that arrow and page keys move the selection.
  focusable_ = true;
  events_.AddEvent(EVT_LV_SELCHANGING, EventNameOfId(EVT_LV_SELCHANGING));
  events_.AddEvent(EVT_LV_SELCHANGED, EventNameOfId(EVT_LV_SELCHANGED));
  events_.AddEvent(EVT_OFPANEL, L"on_event_of_panel");
}

// The adapter stops calling this view before the panels it bound are deleted.
SListView::~SListView() {
  if (adapter_) adapter_->unregisterDataSetObserver(this);
  ReleasePanels();
}

// Deletes every panel, shown or binned. The hover and capture pointers pointed into those panels,
// so they are cleared too.
void SListView::ReleasePanels() {
  for (auto& v : visible_) delete v.panel;
  visible_.clear();
  for (auto& [t, bin] : bins_)
    for (SItemPanel* p : bin) delete p;
  bins_.clear();
  hover_panel_ = capture_panel_ = nullptr;
}

bool SListView::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"dividerskin") {
    SApplication* app = SApplication::getSingletonPtr();
    // The divider skin is looked up through the application singleton; without an application no
    // divider is drawn.
    divider_skin_ = app ? app->GetSkin(v) : nullptr;
    return true;
  }
  return SPanel::OnAttribute(n, v, loading);
}

bool SListView::InitFromXml(pugi::xml_node node) {
  SPanel::InitFromXml(node);
  pugi::xml_node tpl = node.child("template");
  if (!tpl) return true;
  // template_ holds a copy of the <template> node, so template_.first_child() is that node and its
  // first child is the item layout that SetAdapter passes to InitByTemplate.
  template_.append_copy(tpl);
  const SStringW divider = W(node.attribute("dividerSize").as_string("0"));
  // A positive itemHeight selects fixed-height rows. Otherwise rows are measured, starting from
  // defHeight or 30dp. dividerSize defaults to "0".
  if (tpl.attribute("itemHeight") && SLayoutSize::Parse(W(tpl.attribute("itemHeight").value())).value > 0) {
    SetItemLocator(MakeRef<SListViewItemLocatorFix>(SLayoutSize::Parse(W(tpl.attribute("itemHeight").value())), SLayoutSize::Parse(divider)).get());
  } else {
    SStringW def = tpl.attribute("defHeight") ? W(tpl.attribute("defHeight").value()) : SStringW(L"30dp");
    SetItemLocator(MakeRef<SListViewItemLocatorFlex>(SLayoutSize::Parse(def), SLayoutSize::Parse(divider)).get());
  }
  return true;
}

// The new locator gets the current scale and adapter before onChanged schedules a full rebuild.
void SListView::SetItemLocator(IListViewItemLocator* locator) {
  locator_ = locator;
  if (locator_) {
    locator_->SetScale(GetScale());
    locator_->SetAdapter(adapter_.get());
  }
  onChanged();
}

void SListView::OnScaleChanged(int scale) {
  if (locator_) locator_->SetScale(scale);
  // Binned panels are rescaled too, so a panel taken from a bin later already matches.
  for (auto& v : visible_) v.panel->SetScale(scale);
  for (auto& [t, bin] : bins_)
    for (SItemPanel* p : bin) p->SetScale(scale);
  onChanged();
}

// Without a locator (no template was read) the adapter is refused. Panels bound by the old adapter
// are deleted and any waiting change is dropped.
bool SListView::SetAdapter(ILvAdapter* adapter) {
  if (!locator_) return false;
  if (adapter_) adapter_->unregisterDataSetObserver(this);
  ReleasePanels();
  pending_ = Pending::None;
  adapter_ = adapter;
  locator_->SetAdapter(adapter);
  if (adapter_) {
    adapter_->InitByTemplate(template_.first_child().first_child());
    adapter_->registerDataSetObserver(this);
    // Creates an empty bin for each view type the adapter reports.
    for (int t = 0; t < adapter_->getViewTypeCount(); ++t) bins_[t];
    onChanged();
  }
  return true;
}

void SListView::Note(Pending what) {
  const bool first = pending_ == Pending::None;
  // Keeps the larger of the waiting change and the new one.
  if (what > pending_) pending_ = what;
  // One request for a frame is enough; the frame applies everything noted until then.
  if (first) Invalidate();
}

// Data set observer entry: the whole data set may have changed.
void SListView::onChanged() {
  if (!adapter_ || !locator_) return;
  // The selection never points past the rows, even before they are rebuilt.
  if (sel_ >= adapter_->getCount()) sel_ = -1;
  Note(Pending::DataSet);
}

// Only the shown rows need binding again; positions are kept.
void SListView::onInvalidated() { Note(Pending::Rows); }

// Binds one shown row again in place when nothing else is waiting, and falls back to a wider
// change when the row's count, type or height no longer fit.
void SListView::OnItemChanged(int row) {
  if (!adapter_ || !locator_) return;
  // A waiting rebuild binds this row with the others.
  if (pending_ != Pending::None) return;
  auto it = std::find_if(visible_.begin(), visible_.end(), [row](const Visible& v) { return v.row == row; });
  if (it == visible_.end()) return;  // off screen: bound when it scrolls in
  if (row >= adapter_->getCount()) {
    // The rows shrank unannounced: only a whole rebuild is safe.
    onChanged();
    return;
  }
  SItemPanel* panel = it->panel;
  DWORD state = 0;
  if (panel == hover_panel_) state |= WndState_Hover;
  if (row == sel_) state |= WndState_Check;
  if (adapter_->getItemViewType(row, state) != it->type) {
    // Another kind of panel: the visible rows are bound again at the next frame.
    Note(Pending::Rows);
    return;
  }
  // Questions the adapter asks while it binds see the rows as they are.
  syncing_ = binding_ = true;
  // The width is at least 1 so that the adapter never lays out a zero-width row.
  const bool heightChanged = BindRow(panel, row, state, std::max<int>(1, ContentWidth()));
  syncing_ = binding_ = false;
  if (heightChanged) {
    // The rows below it move and the scroll range changes.
    Note(Pending::Positions);
    return;
  }
  CRect rc;
  // Only the row's rectangle, cut to the item area, is redrawn.
  if (OnItemGetRect(panel, rc)) InvalidateRect(rc & ItemArea());
}

// Const so that lookups such as HitTest and FindRowPanel can apply waiting changes first. A bare
// Rows change is left for the paint pass, which passes contentsToo. pending_ is cleared before
// applying so that the rebuild inside does not call back here.
void SListView::SyncRows(bool contentsToo) const {
  if (syncing_ || pending_ == Pending::None || (pending_ == Pending::Rows && !contentsToo)) return;
  auto* self = const_cast<SListView*>(this);
  const Pending what = pending_;
  self->pending_ = Pending::None;
  if (!adapter_ || !locator_) return;
  self->syncing_ = true;
  self->ApplyPending(what);
  self->syncing_ = false;
}

void SListView::ApplyPending(Pending what) {
  // A new data set drops all measured heights before anything is placed.
  if (what == Pending::DataSet && locator_) locator_->OnDataSetChanged();
  if (what >= Pending::Positions) UpdateScrollBars();
  RebuildVisibleRows();
}

void SListView::SyncBeforePaint(IRenderTarget* rt) {
  if (pending_ == Pending::None) return;
  // The frame shows the rebuilt rows when its clip holds the whole view; otherwise the view
  // asks for a frame of its own.
  painting_ = (rt->GetClipBox() & rc_window_) == rc_window_;
  SyncRows(true);
  painting_ = false;
}

void SListView::UpdateScrollBars() {
  if (!locator_) return;
  // A position cut to the new range binds nothing here: the caller binds the rows next.
  const bool wasPlacing = placing_;
  // SetScrollInfo may cut the position to the new range; placing_ stops OnViewOriginChanged from
  // binding rows for that move.
  placing_ = true;
  const int total = locator_->GetTotalHeight();
  const CRect outer = SWindow::GetClientRect();
  // The vertical bar's visibility is decided against the outer client rect, while its page is the
  // item area.
  vs_.visible = total > outer.Height();
  const CRect area = ItemArea();
  SetScrollInfo(true, total - 1, area.Height());
  // The vertical bar may have just taken its width from the client area.
  FitContentToClient();
  const int w = ContentWidth();
  hs_.visible = w > GetClientRect().Width() && w > 0;
  SetScrollInfo(false, w - 1, GetClientRect().Width());
  placing_ = wasPlacing;
}

// Index, visibility and state are set before getView so that the adapter sees them. ModifyState
// removes whichever of hover, check and pushdown are not in state; for example, state = Check
// removes Hover and PushDown. Returns true when a measured height changed, which means the rows
// below it move.
bool SListView::BindRow(SItemPanel* panel, int row, DWORD state, int width) {
  panel->SetItemIndex(row);
  panel->SetVisible(true);
  const bool fix = locator_->IsFixHeight();
  panel->ModifyState(state, ~state & (WndState_Hover | WndState_Check | WndState_PushDown));
  // A variable-height row is first given a height of 100000 so that the adapter's layout is not
  // squeezed before it is measured.
  panel->Move(CRect(0, 0, width, fix ? locator_->GetItemHeight(row) : 100000));
  adapter_->getView(row, panel, template_.first_child());
  bool heightChanged = false;
  if (!fix) {
    SIZE sz{width, 0};
    adapter_->getViewDesiredSize(&sz, row, panel, width, -1);
    const int before = locator_->GetItemHeight(row);
    locator_->SetItemHeight(row, sz.cy);
    heightChanged = locator_->GetItemHeight(row) != before;
    panel->Move(CRect(0, 0, width, sz.cy));
  }
  panel->UpdateLayout();
  OnPanelBound(panel, row);
  return heightChanged;
}

// Brings the shown panels in line with the scroll position and the adapter's rows.
void SListView::RebuildVisibleRows() {
  if (!adapter_ || !locator_) return;
  // A change that moves rows is applied whole; it ends in this same rebuild.
  if (pending_ > Pending::Rows && !syncing_) {
    SyncRows();
    return;
  }
  // This rebuild is all that a Rows change asks for.
  if (pending_ == Pending::Rows) pending_ = Pending::None;
  // The panels' own redraws are dropped while they bind: the view is redrawn once instead.
  // A question the adapter asks meanwhile sees the rows as they are, never a nested rebuild.
  const bool nested = syncing_;
  syncing_ = binding_ = true;
  BindVisibleRows();
  binding_ = false;
  syncing_ = nested;
  if (!painting_) Invalidate();
}

// The old panels are swapped out. The hovered row is remembered by index, because its panel may
// now be bound to another row.
void SListView::BindVisibleRows() {
  const CRect area = ItemArea();
  const int count = adapter_->getCount();
  std::vector<Visible> old;
  old.swap(visible_);
  const int hoverRow = hover_panel_ ? static_cast<int>(hover_panel_->GetItemIndex()) : -1;
  hover_panel_ = nullptr;
  int row = locator_->Position2Item(vs_.nPos);
  first_ = row;
  // No row starts at the scroll position (the list is empty, or the position lies past the end),
  // so every old panel is hidden and binned.
  if (row < 0) {
    for (auto& v : old) { v.panel->SetVisible(false); bins_[v.type].push_back(v.panel); }
    return;
  }
  int pos = locator_->Item2Position(row);
  const int width = std::max<int>(1, ContentWidth());
  // Panels of rows that leave the view go back to their bins first, so a jump reuses them.
  {
    // Counts the rows that will be shown, using current heights, so that panels for rows outside
    // that range can be binned before new rows look for panels.
    int lastRow = row, p = pos;
    while (lastRow < count && p < vs_.nPos + area.Height()) p += locator_->GetItemHeight(lastRow++) + locator_->GetDividerSize();
    for (auto it = old.begin(); it != old.end();) {
      if (it->row >= row && it->row < lastRow) { ++it; continue; }
      if (it->panel == capture_panel_) capture_panel_ = nullptr;
      it->panel->ModifyState(0, WndState_Hover | WndState_Check);
      it->panel->SetVisible(false);
      bins_[it->type].push_back(it->panel);
      it = old.erase(it);
    }
  }
  while (row < count && pos < vs_.nPos + area.Height()) {
    DWORD state = 0;
    if (row == hoverRow) state |= WndState_Hover;
    if (row == sel_) state |= WndState_Check;
    const int type = adapter_->getItemViewType(row, state);
    SItemPanel* panel = nullptr;
    // The first choice is the panel that already showed this row as the same type, then a binned
    // panel of the type, and only then a new panel with this view as host and container.
    for (auto it = old.begin(); it != old.end(); ++it) {
      if (it->row == row && it->type == type) {
        panel = it->panel;
        old.erase(it);
        break;
      }
    }
    if (!panel) {
      auto& bin = bins_[type];
      if (!bin.empty()) {
        panel = bin.back();
        bin.pop_back();
      } else {
        panel = SItemPanel::Create(this, pugi::xml_node(), this);
        panel->SetScale(GetScale());
        panel->SubscribeEvent(EVT_ITEMPANEL_CLICK, [this](EventArgs* e) { return OnPanelClick(e); });
      }
    }
    if (state & WndState_Hover) hover_panel_ = panel;
    BindRow(panel, row, state, width);
    visible_.push_back({row, type, panel});
    // Uses the height as measured by BindRow, so a row that just grew pushes the next row down.
    pos += locator_->GetItemHeight(row) + locator_->GetDividerSize();
    ++row;
  }
  // Left over are rows still on screen whose view type changed; their panels go back to the bins.
  for (auto& v : old) {
    if (v.panel == capture_panel_) capture_panel_ = nullptr;
    v.panel->ModifyState(0, WndState_Hover | WndState_Check);
    v.panel->SetVisible(false);
    bins_[v.type].push_back(v.panel);
  }
}

// Only shown rows have a panel; any other row gives nullptr.
SItemPanel* SListView::FindRowPanel(int row) const {
  SyncRows();
  for (const auto& v : visible_)
    if (v.row == row) return v.panel;
  return nullptr;
}

// The rect is in view client coordinates: the item-area top plus the row position minus the scroll
// position. For example, an area top of 24, a row position of 110 and a scroll position of 100
// give a top of 34. A panel without a row yields false.
bool SListView::OnItemGetRect(const SItemPanel* item, CRect& rc) const {
  const int row = static_cast<int>(item->GetItemIndex());
  if (!locator_ || row < 0) return false;
  const CRect area = ItemArea();
  const int top = area.top + locator_->Item2Position(row) - vs_.nPos;
  rc = CRect(area.left - hs_.nPos, top, area.left - hs_.nPos + std::max(1, ContentWidth()), top + locator_->GetItemHeight(row));
  return true;
}

// While a panel holds capture the view captures the mouse and sends all mouse input to that panel.
void SListView::OnItemSetCapture(SItemPanel* item, bool capture) {
  if (capture) {
    capture_panel_ = item;
    SWindow::SetCapture();
  } else {
    capture_panel_ = nullptr;
    SWindow::ReleaseCapture();
  }
}

void SListView::OnCancelMode() {
  // The capturing panel passes cancel mode to the child that holds its capture.
  if (SItemPanel* p = capture_panel_) p->DoFrameEvent(WM_CANCELMODE, 0, 0);
  capture_panel_ = nullptr;
  SPanel::OnCancelMode();
}

// Re-runs the panel's layout and the column placement without binding it again.
void SListView::OnItemRequestRelayout(SItemPanel* item) {
  item->UpdateLayout();
  OnPanelBound(item, static_cast<int>(item->GetItemIndex()));
}

// pt comes in view coordinates and, on a hit, leaves relative to the row's panel; on a miss it is
// unchanged.
SItemPanel* SListView::HitTest(CPoint& pt) const {
  SyncRows();
  const CRect area = ItemArea();
  if (!area.PtInRect(pt)) return nullptr;
  for (const auto& v : visible_) {
    CRect rc;
    if (OnItemGetRect(v.panel, rc) && rc.PtInRect(pt)) {
      pt.x -= rc.left;
      pt.y -= rc.top;
      return v.panel;
    }
  }
  return nullptr;
}

void SListView::OnNcPaint(IRenderTarget* rt) {
  // What changed since the last frame is applied before any of this one is drawn, the
  // scroll bars included.
  SyncBeforePaint(rt);
  SPanel::OnNcPaint(rt);
}

void SListView::OnPaint(IRenderTarget* rt) {
  SyncBeforePaint(rt);
  const CRect area = ItemArea();
  rt->PushClipRect(area);
  const CRect clip = rt->GetClipBox();
  for (const auto& v : visible_) {
    CRect rc;
    if (!OnItemGetRect(v.panel, rc)) continue;
    if (!(rc & clip).IsRectEmpty()) v.panel->Draw(rt, rc);
    // Each divider is drawn just below its row, including a row that is clipped out.
    if (divider_skin_ && locator_->GetDividerSize() > 0) {
      CRect d(rc.left, rc.bottom, rc.right, rc.bottom + locator_->GetDividerSize());
      divider_skin_->DrawByIndex(rt, d, 0, 255);
    }
  }
  rt->PopClip();
}

void SListView::OnRelayout(const CRect&) {
  // A new size places every row again; a waiting change goes with it.
  Pending what = std::max(pending_, Pending::Positions);
  if (!adapter_ || !locator_) what = Pending::Positions;
  pending_ = Pending::None;
  const bool nested = syncing_;
  syncing_ = true;
  ApplyPending(what);
  syncing_ = nested;
}

void SListView::OnViewOriginChanged(CPoint oldOrg, CPoint newOrg) {
  // Vertical scrolling binds the newly shown rows unless UpdateScrollBars is moving the position
  // itself.
  if (oldOrg.y != newOrg.y && !placing_) RebuildVisibleRows();
  Invalidate();
}

// Without a locator, one line is 20 pixels.
int SListView::GetScrollLineSize(bool) const { return locator_ ? locator_->GetScrollLineSize() : 20; }

bool SListView::OnPanelClick(EventArgs* e) {
  auto* panel = static_cast<SItemPanel*>(e->sender);
  // A click anywhere in a row selects that row and raises the selection events.
  SetSel(static_cast<int>(panel->GetItemIndex()), true);
  return false;
}

void SListView::SetSel(int row, bool notify) {
  // A row past the end is ignored, and any negative row means no selection.
  if (!adapter_ || row >= adapter_->getCount()) return;
  if (row < 0) row = -1;
  const int old = sel_;
  if (notify) {
    EventLVSelChanging ing(this);
    ing.iOldSel = old;
    ing.iNewSel = row;
    FireEvent(ing);
    // A listener can veto the change through the changing event, and the selection then stays as
    // it was.
    if (ing.bCancel) return;
  }
  sel_ = row;
  if (old == row) return;
  // Only shown rows have their check state changed; the others get it when they are bound.
  if (SItemPanel* p = FindRowPanel(old)) p->ModifyItemState(0, WndState_Check);
  if (SItemPanel* p = FindRowPanel(row)) p->ModifyItemState(WndState_Check, 0);
  if (notify) {
    EventLVSelChanged ed(this);
    ed.iOldSel = old;
    ed.iNewSel = row;
    FireEvent(ed);
  }
}

// Scrolls the least needed to show the whole row. For example, with a page of 200 at position 0, a
// row at 300 with height 30 scrolls to 130.
void SListView::EnsureVisible(int row) {
  SyncRows();
  if (!adapter_ || !locator_ || row < 0 || row >= adapter_->getCount()) return;
  const int top = locator_->Item2Position(row), h = locator_->GetItemHeight(row);
  const int page = ItemArea().Height();
  if (top < vs_.nPos) SetScrollPos(true, top);
  else if (top + h > vs_.nPos + page) SetScrollPos(true, top + h - page);
}

void SListView::OnKeyDown(UINT vk, UINT, UINT) {
  SyncRows();
  if (!adapter_) return;
  const int count = adapter_->getCount();
  int row = sel_;
  // With no selection (-1), both Down and Up go to row 0. With no rows, Down gives -1, which the
  // check below skips.
  if (vk == VK_DOWN) row = std::min(count - 1, sel_ + 1);
  else if (vk == VK_UP) row = std::max(0, sel_ - 1);
  else if (vk == VK_HOME) row = 0;
  else if (vk == VK_END) row = count - 1;
  else if (vk == VK_NEXT || vk == VK_PRIOR) {
    OnScroll(true, vk == VK_NEXT ? 3 : 2, 0);
    // After the page scroll, the target is the last shown row for page down, or the first row for
    // page up.
    row = vk == VK_NEXT ? (visible_.empty() ? sel_ : visible_.back().row) : first_;
  } else {
    // Other keys go to the selected row's panel, if that row is shown.
    if (SItemPanel* p = FindRowPanel(sel_)) p->DoFrameEvent(WM_KEYDOWN, vk, 0);
    return;
  }
  if (row >= 0 && row != sel_) {
    EnsureVisible(row);
    SetSel(row, true);
  }
}

SWindow* SListView::TipOwner() {
  // The row under the pointer answers with its hovered child or that child's nearest parent
  // with a tip, up to the row itself.
  if (hover_panel_) {
    for (SWindow* w = SWindowFromHandle(hover_panel_->GetHover()); w && w != hover_panel_; w = w->GetParent())
      if (!w->GetToolTipText().IsEmpty()) return w;
  }
  return SPanel::TipOwner();
}

void SListView::OnMouseLeave() {
  if (hover_panel_) {
    hover_panel_->DoFrameEvent(WM_MOUSELEAVE, 0, 0);
    hover_panel_ = nullptr;
  }
  SPanel::OnMouseLeave();
}

bool SListView::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // Input meets the rows as the adapter has them now.
  SyncRows();
  // Mouse input other than the wheel goes to the rows when an adapter is set; everything else goes
  // to the base panel.
  if (adapter_ && msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL) {
    CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    // The scroll bars come first.
    if (ScrollBarMouse(msg, pt)) { result = 0; return true; }
    SItemPanel* panel = nullptr;
    CPoint rel = pt;
    // While a panel holds capture it gets every mouse message, in its own coordinates, even
    // outside its row.
    if (capture_panel_) {
      CRect rc;
      OnItemGetRect(capture_panel_, rc);
      panel = capture_panel_;
      rel = CPoint(pt.x - rc.left, pt.y - rc.top);
    } else {
      panel = HitTest(rel);
    }
    // Hover moves between panels only when no panel holds capture; the old panel hears the leave
    // first.
    if (panel != hover_panel_ && !capture_panel_) {
      if (hover_panel_) hover_panel_->DoFrameEvent(WM_MOUSELEAVE, 0, 0);
      hover_panel_ = panel;
      if (panel) panel->DoFrameEvent(WM_MOUSEHOVER, wp, MAKELPARAM(static_cast<WORD>(rel.x), static_cast<WORD>(rel.y)));
    }
    if (msg == WM_LBUTTONDOWN && focusable_) SWindow::SetFocus();
    if (panel) panel->DoFrameEvent(msg, wp, MAKELPARAM(static_cast<WORD>(rel.x), static_cast<WORD>(rel.y)));
    else if (msg == WM_LBUTTONDOWN) SetSel(-1, true);
    result = 0;
    return true;
  }
  return SPanel::ProcessSwndMessage(msg, wp, lp, result);
}

// --- multi-column list view ----------------------------------------------------------------------

SMCListView::SMCListView() {}

bool SMCListView::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  // headerheight sets the height of the strip at the top that holds the header; the rows start
  // below it.
  if (n == L"headerheight") { header_height_ = SLayoutSize::Parse(v); return true; }
  return SListView::OnAttribute(n, v, loading);
}

bool SMCListView::InitFromXml(pugi::xml_node node) {
  SListView::InitFromXml(node);
  for (SWindow* c : children_) {
    if (c->IsClass(L"header")) {
      header_ = static_cast<SHeaderCtrl*>(c);
      break;
    }
  }
  // Without a header child the view is not set up for columns, and initialisation reports failure.
  if (!header_) return false;
  // Resizing or reordering columns changes cell widths, so all rows are measured and placed again.
  auto relayout = [this](EventArgs*) { onChanged(); return false; };
  header_->SubscribeEvent(EVT_HEADER_ITEMCHANGING, relayout);
  header_->SubscribeEvent(EVT_HEADER_ITEMSWAP, relayout);
  header_->SubscribeEvent(EVT_HEADER_CLICK, [this](EventArgs* e) {
    auto* hc = static_cast<EventHeaderClick*>(e);
    auto* mc = dynamic_cast<IMcAdapter*>(adapter_.get());
    if (!mc) return false;
    std::vector<UINT> flags(header_->GetItemCount());
    for (int i = 0; i < header_->GetItemCount(); ++i) flags[i] = header_->GetItem(i)->sortFlag;
    // The adapter sorts by the clicked column and may change the flags; they are written back to
    // the header only when it returns true.
    if (mc->OnSort(hc->iItem, flags.data(), header_->GetItemCount())) {
      for (int i = 0; i < header_->GetItemCount(); ++i) header_->SetItemSort(i, flags[i]);
    }
    return false;
  });
  return true;
}

bool SMCListView::SetAdapter(IMcAdapter* adapter) { return SListView::SetAdapter(adapter); }

CRect SMCListView::ItemArea() const {
  CRect rc = GetClientRect();
  // Rows start below the header. The top never passes the bottom, so a short view has an empty
  // item area rather than an inverted one.
  rc.top = std::min(rc.bottom, rc.top + header_height_.toPixelSize(GetScale()));
  return rc;
}

// The rows are as wide as all header columns together; this width drives the horizontal scroll
// bar.
int SMCListView::ContentWidth() const { return header_ ? header_->GetTotalWidth() : ItemArea().Width(); }

void SMCListView::PlaceHeader() {
  if (!header_) return;
  CRect rc = GetClientRect();
  rc.bottom = rc.top + header_height_.toPixelSize(GetScale());
  // The header moves with the horizontal scroll position so that it stays over its columns.
  rc.left -= hs_.nPos;
  header_->Move(rc);
}

void SMCListView::OnRelayout(const CRect& rc) {
  PlaceHeader();
  // The header is placed again afterwards, because updating the scroll bars can change the client
  // rect and the horizontal position.
  SListView::OnRelayout(rc);
  PlaceHeader();
}

void SMCListView::OnViewOriginChanged(CPoint oldOrg, CPoint newOrg) {
  if (oldOrg.x != newOrg.x) PlaceHeader();
  SListView::OnViewOriginChanged(oldOrg, newOrg);
}

// Each cell named after a column is stretched over that column's span within its parent. For
// example, widths 80 and 120 place the cells at x 0..80 and 80..200. Missing cells are skipped,
// but x still advances.
void SMCListView::OnPanelBound(SItemPanel* panel, int) {
  auto* mc = dynamic_cast<IMcAdapter*>(adapter_.get());
  if (!header_ || !mc) return;
  // Cells are named by the adapter's column names; each spans its column, full row height.
  int x = 0;
  for (int i = 0; i < header_->GetItemCount(); ++i) {
    const int w = header_->GetItemWidth(i);
    SWindow* cell = panel->FindChildByName(mc->GetColumnName(i));
    if (cell) {
      const CRect prc = cell->GetParent() ? cell->GetParent()->GetClientRect() : panel->GetWindowRect();
      cell->Move(CRect(prc.left + x, prc.top, prc.left + x + w, prc.bottom));
    }
    x += w;
  }
}

}  // namespace SOUI
