#pragma once
// Virtual lists: adapters with observers, item panels and the list views that recycle them.
#include <list>
#include <map>
#include <vector>

#include "soui/controls.h"

namespace SOUI {

class ILvDataSetObserver {
 public:
  virtual ~ILvDataSetObserver() = default;
  virtual void onChanged() = 0;
  virtual void onInvalidated() = 0;
  virtual void OnItemChanged(int iItem) = 0;
};

// Rows of a list view: count, one view per row built from the template, view types, sizes.
class ILvAdapter : public IObjRef {
 public:
  virtual void registerDataSetObserver(ILvDataSetObserver* observer) = 0;
  virtual void unregisterDataSetObserver(ILvDataSetObserver* observer) = 0;
  virtual int getCount() = 0;
  // Binds row `position` to the panel `pItem`; an empty panel creates its children from the template.
  virtual void getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) = 0;
  virtual int getItemViewType(int position, DWORD dwState) { (void)position; (void)dwState; return 0; }
  virtual int getViewTypeCount() { return 1; }
  virtual ULONG_PTR getItemData(int position) { (void)position; return 0; }
  virtual SStringW getItemDesc(int position) { (void)position; return SStringW(); }
  virtual void InitByTemplate(pugi::xml_node xmlTemplate) { (void)xmlTemplate; }
  // Size of a row for variable-height lists.
  virtual void getViewDesiredSize(SIZE* ret, int position, SWindow* pItem, int wid, int hei);
  virtual bool isEmpty() { return getCount() == 0; }
};

// Columns of a multi-column list.
class IMcAdapter : public ILvAdapter {
 public:
  virtual SStringW GetColumnName(int iCol) const = 0;
  virtual bool OnSort(int iCol, UINT* stFlags, int nCols) { (void)iCol; (void)stFlags; (void)nCols; return false; }
  virtual void SetColumnsWidth(int* pColWid, int nCols) { (void)pColWid; (void)nCols; }
  virtual bool IsColumnVisible(int iCol) const { (void)iCol; return true; }
};

// The observer list and its notifications.
template <class Base>
class TAdapterBase : public Base {
 public:
  void registerDataSetObserver(ILvDataSetObserver* o) override {
    if (std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
  }
  void unregisterDataSetObserver(ILvDataSetObserver* o) override {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
  }
  void notifyDataSetChanged() { for (auto* o : std::vector<ILvDataSetObserver*>(observers_)) o->onChanged(); }
  void notifyDataSetInvalidated() { for (auto* o : std::vector<ILvDataSetObserver*>(observers_)) o->onInvalidated(); }
  void notifyItemDataChanged(int item) { for (auto* o : std::vector<ILvDataSetObserver*>(observers_)) o->OnItemChanged(item); }

 protected:
  std::vector<ILvDataSetObserver*> observers_;
};
using SAdapterBase = TAdapterBase<ILvAdapter>;
using SMcAdapterBase = TAdapterBase<IMcAdapter>;

class SItemPanel;

// What an item panel needs from the view that shows it.
class IItemContainer {
 public:
  virtual ~IItemContainer() = default;
  virtual void OnItemSetCapture(SItemPanel* pItem, bool bCapture) = 0;
  // The panel's rectangle in host coordinates; false when it is not shown.
  virtual bool OnItemGetRect(const SItemPanel* pItem, CRect& rcItem) const = 0;
  virtual bool IsItemRedrawDelay() const { return false; }
  virtual void OnItemRequestRelayout(SItemPanel* pItem) = 0;
};

// The events of a panel's children, offered again on the view.
constexpr int EVT_OFPANEL = 8101;
struct EventOfPanel : EventArgs {
  explicit EventOfPanel(SWindow* s) : EventArgs(s, EVT_OFPANEL) {}
  SItemPanel* pPanel = nullptr;
  EventArgs* pOrgEvt = nullptr;
};

// One row of a virtual list: a small window tree with its own coordinates (0,0 at its corner),
// painted and fed input by its view.
class SItemPanel : public SWindow, public ISwndContainer {
  SOUI_CLASS_NAME(SItemPanel, SWindow, L"itemPanel")
 public:
  static SItemPanel* Create(SWindow* frameHost, pugi::xml_node xmlNode, IItemContainer* container);
  SItemPanel(SWindow* frameHost, pugi::xml_node xmlNode, IItemContainer* container);
  ~SItemPanel() override;

  SWindow* GetFrameHost() const { return frame_host_; }
  void SetItemIndex(LPARAM index) { index_ = index; }
  LPARAM GetItemIndex() const { return index_; }
  void SetItemData(LPARAM data) { data_ = data; }
  LPARAM GetItemData() const { return data_; }
  // Paints the panel into `rcHost` (host coordinates).
  void Draw(IRenderTarget* rt, const CRect& rcHost);
  // A mouse or key message with a point relative to the panel.
  LRESULT DoFrameEvent(UINT msg, WPARAM wp, LPARAM lp);
  void ModifyItemState(DWORD add, DWORD remove);
  SWindow* FindChildByPoint(CPoint pt) { return SwndFromPoint(pt); }
  void SetColorize(COLORREF c) { colorize_ = c; }
  CRect GetItemRectInHost() const;

  // ISwndContainer
  HWND GetHostHwnd() const override { return frame_host_ ? frame_host_->GetHostHwnd() : nullptr; }
  void OnRedraw(const CRect& rc) override;
  using SWindow::OnRelayout;  // the window's own relayout stays callable beside the container's
  void OnRelayout() override;
  bool OnFireEvent(EventArgs& evt) override;
  SWND GetFocus() const override { return focus_; }
  void SetFocus(SWND swnd) override;
  SWND GetCapture() const override { return capture_; }
  SWND SetCapture(SWND swnd) override;
  bool ReleaseCapture(SWND swnd) override;
  SWND GetHover() const override { return hover_; }
  bool SetTimer(SWND swnd, UINT id, UINT elapse) override;
  void KillTimer(SWND swnd, UINT id) override;
  void OnWindowDestroyed(SWND swnd) override;
  int GetScale() const override { return SWindow::GetScale(); }
  using SWindow::SetCapture;
  using SWindow::ReleaseCapture;
  using SWindow::SetTimer;
  using SWindow::KillTimer;
  using SWindow::SetFocus;

 protected:
  SWindow* frame_host_;
  IItemContainer* item_container_;
  LPARAM index_ = -1, data_ = 0;
  SWND focus_ = 0, capture_ = 0, hover_ = 0;
  COLORREF colorize_ = 0;
  bool in_relayout_request_ = false;
};

// Where each row of a list sits vertically.
class IListViewItemLocator : public IObjRef {
 public:
  virtual void SetAdapter(ILvAdapter* adapter) { adapter_ = adapter; }
  virtual void OnDataSetChanged() {}
  virtual bool IsFixHeight() const = 0;
  virtual int GetItemHeight(int index) const = 0;
  virtual void SetItemHeight(int index, int height) = 0;
  virtual int GetTotalHeight() = 0;
  virtual int Item2Position(int index) = 0;
  virtual int Position2Item(int position) = 0;
  virtual int GetScrollLineSize() const = 0;
  virtual int GetDividerSize() const { return divider_; }
  virtual void SetScale(int scale) { scale_ = scale; }

 protected:
  ILvAdapter* adapter_ = nullptr;
  int divider_ = 0;
  int scale_ = 100;
};

class SListViewItemLocatorFix : public IListViewItemLocator {
 public:
  SListViewItemLocatorFix(SLayoutSize height, SLayoutSize divider);
  bool IsFixHeight() const override { return true; }
  int GetItemHeight(int) const override;
  void SetItemHeight(int, int) override {}
  int GetTotalHeight() override;
  int Item2Position(int index) override;
  int Position2Item(int position) override;
  int GetScrollLineSize() const override { return GetItemHeight(0); }
  int GetDividerSize() const override;

 private:
  SLayoutSize height_, divider_size_;
};

// Variable heights: rows not measured yet count with the default height. Positions come from
// a Fenwick tree of the measured rows' differences from the default, so a new height and a
// position lookup each cost O(log n); only a data set change is O(n).
class SListViewItemLocatorFlex : public IListViewItemLocator {
 public:
  SListViewItemLocatorFlex(SLayoutSize defHeight, SLayoutSize divider);
  bool IsFixHeight() const override { return false; }
  void OnDataSetChanged() override;
  // Heights measured at another scale are forgotten.
  void SetScale(int scale) override;
  int GetItemHeight(int index) const override;
  void SetItemHeight(int index, int height) override;
  int GetTotalHeight() override;
  int Item2Position(int index) override;
  int Position2Item(int position) override;
  int GetScrollLineSize() const override;
  int GetDividerSize() const override;

 private:
  int DefaultHeight() const;
  // Sum of (height - default) over the measured rows before `index`.
  int MeasuredExtra(int index) const;
  SLayoutSize def_height_, divider_size_;
  std::vector<int> heights_;  // -1 = not measured
  std::vector<int> extra_;    // Fenwick tree over height - default, 1-based
};

// "listview": a virtual single-column list of item panels.
class SListView : public SPanel, public IItemContainer, public ILvDataSetObserver {
  SOUI_CLASS_NAME(SListView, SPanel, L"listview")
 public:
  SListView();
  ~SListView() override;
  bool InitFromXml(pugi::xml_node node) override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool SetAdapter(ILvAdapter* adapter);
  ILvAdapter* GetAdapter() const { return adapter_.get(); }
  IListViewItemLocator* GetItemLocator() const { return locator_.get(); }
  void SetItemLocator(IListViewItemLocator* locator);
  int GetSel() const { return sel_; }
  void SetSel(int row, bool notify = false);
  void EnsureVisible(int row);
  // The queries below apply a waiting change first, so they always see the adapter's rows.
  SItemPanel* HitTest(CPoint& pt) const;  // pt becomes relative to the panel
  SItemPanel* FindRowPanel(int row) const;
  int GetFirstVisibleRow() const { SyncRows(); return first_; }
  int VisibleRowCount() const { SyncRows(); return static_cast<int>(visible_.size()); }

  void OnNcPaint(IRenderTarget* rt) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnRelayout(const CRect& rc) override;
  bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void OnCancelMode() override;  // reaches the row that holds the press
  void OnViewOriginChanged(CPoint oldOrg, CPoint newOrg) override;
  int GetScrollLineSize(bool vertical) const;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  void OnMouseLeave() override;
  void OnScaleChanged(int scale) override;
  SWindow* TipOwner() override;

  // IItemContainer
  void OnItemSetCapture(SItemPanel* item, bool capture) override;
  bool OnItemGetRect(const SItemPanel* item, CRect& rc) const override;
  void OnItemRequestRelayout(SItemPanel* item) override;
  bool IsItemRedrawDelay() const override { return binding_; }
  // ILvDataSetObserver. A change is noted and applied once, before the next frame or the next
  // query about the rows, so a stream of notifications costs one rebuild of the visible rows.
  void onChanged() override;
  void onInvalidated() override;
  // Rebinds that row's panel alone when it is on screen; nothing when it is not.
  void OnItemChanged(int item) override;

 protected:
  // What waits to be applied, in increasing order of work.
  enum class Pending { None, Rows, Positions, DataSet };
  // Applies a waiting change that moves rows (data set, positions). With `contentsToo` a
  // waiting rebind of the rows' contents is done as well.
  void SyncRows(bool contentsToo = false) const;
  // The work of a sync; subclasses that place more from the scroll ranges add to it.
  virtual void ApplyPending(Pending what);
  void SyncScrollState() const override { SyncRows(); }
  // Called first thing in a paint of the view.
  void SyncBeforePaint(IRenderTarget* rt);
  void Note(Pending what);
  // The rectangle of the item area (client minus a header in subclasses).
  virtual CRect ItemArea() const { return GetClientRect(); }
  virtual int ContentWidth() const { return ItemArea().Width(); }
  // Called once the vertical bar is decided, before the content width is read.
  virtual void FitContentToClient() {}
  virtual void OnPanelBound(SItemPanel* panel, int row) { (void)panel; (void)row; }
  // Sets the scroll ranges from the locator; every caller binds the rows after it.
  void UpdateScrollBars();
  void RebuildVisibleRows();
  void BindVisibleRows();
  // Binds `row` to `panel` and lays it out; true when a measured height changed.
  bool BindRow(SItemPanel* panel, int row, DWORD state, int width);
  void ReleasePanels();
  bool OnPanelClick(EventArgs* e);
  struct Visible { int row; int type; SItemPanel* panel; };
  SAutoRefPtr<ILvAdapter> adapter_;
  SAutoRefPtr<IListViewItemLocator> locator_;
  pugi::xml_document template_;
  std::vector<Visible> visible_;
  std::map<int, std::vector<SItemPanel*>> bins_;
  int first_ = -1;
  int sel_ = -1;
  SItemPanel* hover_panel_ = nullptr;
  SItemPanel* capture_panel_ = nullptr;
  Pending pending_ = Pending::None;
  bool syncing_ = false;   // a sync runs: nested queries see the rows as they are
  bool painting_ = false;  // a sync inside a paint: the frame being painted shows it
  bool binding_ = false;   // panels bind: their own redraws are left to the view
  bool placing_ = false;   // the scroll ranges are set; the rows are bound after
  SAutoRefPtr<ISkinObj> divider_skin_;
};

// "mclistview": a list view with a header child whose columns place each row's named cells.
class SMCListView : public SListView {
  SOUI_CLASS_NAME(SMCListView, SListView, L"mclistview")
 public:
  SMCListView();
  bool InitFromXml(pugi::xml_node node) override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool SetAdapter(IMcAdapter* adapter);
  SHeaderCtrl* GetHeaderCtrl() const { return header_; }
  void OnRelayout(const CRect& rc) override;
  void OnViewOriginChanged(CPoint oldOrg, CPoint newOrg) override;

 protected:
  CRect ItemArea() const override;
  int ContentWidth() const override;
  // The header follows the client width, so columns that share it give way to the bar.
  void FitContentToClient() override { PlaceHeader(); }
  void OnPanelBound(SItemPanel* panel, int row) override;
  void PlaceHeader();
  SHeaderCtrl* header_ = nullptr;
  SLayoutSize header_height_ = SLayoutSize::Px(30);
};

}  // namespace SOUI
