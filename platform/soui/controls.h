#pragma once
// The built-in controls of the toolkit.
#include <memory>
#include <vector>

#include "soui/swnd.h"

namespace SOUI {

void RegisterControls(SApplication& app);

// "text": a label; "multiLines" wraps.
class SStatic : public SWindow {
  SOUI_CLASS_NAME(SStatic, SWindow, L"text")
 public:
  SStatic();
};

// "button": skin per state, centred text, EVT_CMD on click, keyboard accelerator.
class SButton : public SWindow {
  SOUI_CLASS_NAME(SButton, SWindow, L"button")
 public:
  SButton();
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
};

class SImageButton : public SButton {
  SOUI_CLASS_NAME(SImageButton, SButton, L"imgbtn")
 public:
  SImageButton();
};

// "img": a skin frame (iconIndex/frame) or a bitmap set by code, drawn into the client area.
class SImageWnd : public SWindow {
  SOUI_CLASS_NAME(SImageWnd, SWindow, L"img")
 public:
  void OnPaint(IRenderTarget* rt) override;
  void OnEraseBkgnd(IRenderTarget* rt) override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  CSize GetDesiredSize(int wh, int hh) override;
  void SetSkin(ISkinObj* skin, int frame = 0);
  void SetImage(IBitmap* bmp, FilterLevel filter = kLow_FilterLevel);
  IBitmap* GetImage() const { return bmp_.get(); }
  void SetIcon(int frame) { frame_ = frame; Invalidate(); }
  int GetIcon() const { return frame_; }

 protected:
  SAutoRefPtr<ISkinObj> img_skin_;
  SAutoRefPtr<IBitmap> bmp_;
  int frame_ = 0;
  FilterLevel filter_ = kLow_FilterLevel;
  bool keep_aspect_ = false;
};

// "icon": a picture named with a size ("ICON_LOGO:32").
class SIconWnd : public SWindow {
  SOUI_CLASS_NAME(SIconWnd, SWindow, L"icon")
 public:
  void OnPaint(IRenderTarget* rt) override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  CSize GetDesiredSize(int wh, int hh) override;
  void SetIcon(IBitmap* icon) { icon_ = icon; Invalidate(); }

 protected:
  SAutoRefPtr<IBitmap> icon_;
};

// "check": a box skin (states) left of the text; click toggles.
class SCheckBox : public SWindow {
  SOUI_CLASS_NAME(SCheckBox, SWindow, L"check")
 public:
  SCheckBox();
  void OnPaint(IRenderTarget* rt) override;
  void OnEraseBkgnd(IRenderTarget* rt) override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  CSize GetDesiredSize(int wh, int hh) override;
  void OnClick() override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;

 protected:
  CRect BoxRect() const;
  virtual void DrawDefaultBox(IRenderTarget* rt, const CRect& rc);
  SAutoRefPtr<ISkinObj> box_skin_;
  SAutoRefPtr<ISkinObj> focus_skin_;
};

// "radio": checking one unchecks the other radios of the same parent (and group).
class SRadioBox : public SCheckBox {
  SOUI_CLASS_NAME(SRadioBox, SCheckBox, L"radio")
 public:
  void OnClick() override;
  void SetCheck(bool check) override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;

 protected:
  void DrawDefaultBox(IRenderTarget* rt, const CRect& rc) override;
  SStringW group_;
};

// "link": text underlined on hover; "href" opens nothing by itself, the click fires EVT_CMD.
class SLink : public SWindow {
  SOUI_CLASS_NAME(SLink, SWindow, L"link")
 public:
  SLink();
  void OnPaint(IRenderTarget* rt) override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  const SStringW& Href() const { return href_; }

 protected:
  SStringW href_;
};

// "progress": min, max, value, posSkin, bkgndSkin, showPercent, vertical.
class SProgress : public SWindow {
  SOUI_CLASS_NAME(SProgress, SWindow, L"progress")
 public:
  void OnPaint(IRenderTarget* rt) override;
  void OnEraseBkgnd(IRenderTarget* rt) override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  CSize GetDesiredSize(int wh, int hh) override;
  void SetValue(int v);
  int GetValue() const { return value_; }
  void SetRange(int lo, int hi);
  void GetRange(int* lo, int* hi) const { if (lo) *lo = min_; if (hi) *hi = max_; }

 protected:
  CRect PosRect() const;
  int min_ = 0, max_ = 100, value_ = 0;
  bool vertical_ = false, show_percent_ = false;
  SAutoRefPtr<ISkinObj> pos_skin_, bk_skin_;
  COLORREF color_pos_ = RGBA(0x2B, 0x7C, 0xFF, 255), color_bk_ = RGBA(0xE6, 0xE6, 0xE6, 255);
};

// "sliderbar": a progress with a thumb the user drags; EVT_SLIDER_POS on change.
class SSliderBar : public SProgress {
  SOUI_CLASS_NAME(SSliderBar, SProgress, L"sliderbar")
 public:
  SSliderBar();
  void OnPaint(IRenderTarget* rt) override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnCancelMode() override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  CRect ThumbRect() const;

 protected:
  int ValueFromPoint(CPoint pt) const;
  void SetValueAndNotify(int v);
  CSize ThumbSize() const;
  SAutoRefPtr<ISkinObj> thumb_skin_;
  bool dragging_ = false;
};

// "caption": pressing moves the host window, a double click maximises or restores it.
class SCaption : public SWindow {
  SOUI_CLASS_NAME(SCaption, SWindow, L"caption")
 public:
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnLButtonDbClick(UINT flags, CPoint pt) override;
};

// "page": one page of a tab control.
class STabPage : public SWindow {
  SOUI_CLASS_NAME(STabPage, SWindow, L"page")
 public:
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  const SStringW& Title() const { return title_; }
  int IconIndex() const { return icon_; }

 protected:
  SStringW title_;
  int icon_ = -1;
};

// "tabctrl": a row (or column) of tabs above pages; tabHeight, tabWidth/tabSize, tabSkin, curSel.
class STabCtrl : public SWindow {
  SOUI_CLASS_NAME(STabCtrl, SWindow, L"tabctrl")
 public:
  STabCtrl();
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  void OnPaint(IRenderTarget* rt) override;
  CRect GetChildrenPageRect() const;
  void OnRelayout(const CRect& rc) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnMouseLeave() override;
  bool InitFromXml(pugi::xml_node node) override;
  bool SetCurSel(int index);
  int GetCurSel() const { return cur_; }
  int GetItemCount() const;
  STabPage* GetItem(int index) const;
  int HitTab(CPoint pt) const;
  CRect TabRect(int index) const;

 protected:
  int cur_ = 0, hover_ = -1;
  SLayoutSize tab_height_ = SLayoutSize::Px(30), tab_width_ = SLayoutSize::Px(80), tab_interval_;
  bool vertical_ = false;
  SAutoRefPtr<ISkinObj> tab_skin_, icon_skin_;
  UINT tab_align_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
};

// Scroll bar state of a panel.
struct SScrollState {
  int nMin = 0, nMax = 0, nPage = 0, nPos = 0;
  bool visible = false;
  int dragOffset = -1;  // while the thumb is dragged: pointer offset inside the thumb
  int hotPart = -1;
};

// "div": a window with optional scroll bars (sbSkin, sbWid); the base of scrolling controls.
class SPanel : public SWindow {
  SOUI_CLASS_NAME(SPanel, SWindow, L"div")
 public:
  SPanel();
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  CRect GetClientRect() const override;
  void OnNcPaint(IRenderTarget* rt) override;
  bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  bool OnMouseWheel(UINT flags, short delta, CPoint pt) override;
  void OnCancelMode() override;
  SWindow* SwndFromPoint(CPoint pt, bool includeMsgTransparent) override;
  // Scroll range in pixels: [0, max], with a page of `page` pixels.
  void SetScrollInfo(bool vertical, int maxv, int page);
  bool SetScrollPos(bool vertical, int pos, bool redraw = true);
  int GetScrollPos(bool vertical) const { SyncScrollState(); return (vertical ? vs_ : hs_).nPos; }
  int GetScrollMax(bool vertical) const { SyncScrollState(); return (vertical ? vs_ : hs_).nMax; }
  bool HasScrollBar(bool vertical) const { SyncScrollState(); return (vertical ? vs_ : hs_).visible; }
  int ScrollBarWidth() const;
  CRect ScrollBarRect(bool vertical) const;
  CRect ThumbRect(bool vertical) const;
  int GetScrollLineSize(bool vertical) const;
  virtual void OnScroll(bool vertical, int code, int pos);
  // Called when the scroll position changed.
  virtual void OnViewOriginChanged(CPoint oldOrg, CPoint newOrg) { (void)oldOrg; (void)newOrg; }

 protected:
  // Brings the scroll ranges up to date before they are read or used, for a panel that
  // computes its content's size late (a list view after its rows changed).
  virtual void SyncScrollState() const {}
  bool ScrollBarMouse(UINT msg, CPoint pt);
  SScrollState vs_, hs_;
  SAutoRefPtr<ISkinObj> sb_skin_;
  SLayoutSize sb_width_ = SLayoutSize::Px(8);
  int scroll_speed_ = 40;
  bool sb_drag_vertical_ = true;
  bool sb_dragging_ = false;
};

// "scrollview": children laid out in a view of viewSize, scrolled inside the client area.
class SScrollView : public SPanel {
  SOUI_CLASS_NAME(SScrollView, SPanel, L"scrollview")
 public:
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  void OnRelayout(const CRect& rc) override;
  void OnViewOriginChanged(CPoint oldOrg, CPoint newOrg) override;
  void SetViewSize(CSize sz);
  CSize GetViewSize() const;
  CPoint GetViewOrigin() const { return CPoint(hs_.nPos, vs_.nPos); }
  void UpdateScrollBars();

 protected:
  SLayoutSize view_w_, view_h_;
  bool view_w_set_ = false, view_h_set_ = false;
  bool in_relayout_ = false;
};

// An item of a list box or combo box.
struct SListItem {
  SStringW text;
  int icon = -1;
  LPARAM data = 0;
};

// "listbox": text rows with icons; itemHeight, colorItemBkgnd, colorItemSelBkgnd, itemSkin, iconSkin.
class SListBox : public SPanel {
  SOUI_CLASS_NAME(SListBox, SPanel, L"listbox")
 public:
  SListBox();
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool InitFromXml(pugi::xml_node node) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnRelayout(const CRect& rc) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnLButtonDbClick(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnMouseLeave() override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  CSize GetDesiredSize(int wh, int hh) override;
  void OnViewOriginChanged(CPoint, CPoint) override { Invalidate(); }

  int AddString(const SStringW& text, int icon = -1, LPARAM data = 0, int index = -1);
  bool DeleteString(int index);
  void DeleteAll();
  int GetCount() const { return static_cast<int>(items_.size()); }
  SStringW GetText(int index) const;
  LPARAM GetItemData(int index) const;
  // The item's image index for the icon skin; -1 when it has none or the index is out of range.
  int GetItemImage(int index) const { return index >= 0 && index < GetCount() ? items_[index].icon : -1; }
  ISkinObj* GetIconSkin() const { return icon_skin_.get(); }
  bool SetItemData(int index, LPARAM data);
  bool SetItemText(int index, const SStringW& text);
  int GetCurSel() const { return sel_; }
  // Fires EVT_LB_SELCHANGING (cancellable) and EVT_LB_SELCHANGED when notify is set.
  bool SetCurSel(int index, bool notify = false);
  int HitTest(CPoint pt) const;
  int ItemHeight() const;
  void EnsureVisible(int index);
  int FindString(const SStringW& text, int start = -1) const;

 protected:
  void UpdateScrollBar();
  // force: notify even when the index is the selected one.
  bool SelectItem(int index, bool notify, bool force);
  std::vector<SListItem> items_;
  int sel_ = -1, hover_ = -1;
  SLayoutSize item_height_ = SLayoutSize::Px(30);
  COLORREF color_item_bk_ = CR_INVALID, color_item_hover_ = RGBA(0xF0, 0xF5, 0xFF, 255),
           color_item_sel_ = RGBA(0xD8, 0xE6, 0xFF, 255), color_sel_text_ = CR_INVALID;
  SAutoRefPtr<ISkinObj> item_skin_, icon_skin_;
  SLayoutSize item_padding_ = SLayoutSize::Px(8);
  bool hot_track_select_ = false;
};

class SDropDownWnd;
class SEdit;

// "combobase"/"combobox": a text part (or an edit with dropDown="0"), a drop button and a list
// shown in a popup. The selection is the list's. Subclasses choose the list class, the popup
// window, its height and place, and see the list's events first (the combo box owns the list).
class SComboBase : public SWindow {
  SOUI_CLASS_NAME(SComboBase, SWindow, L"combobase")
 public:
  static constexpr int kListId = -200;
  SComboBase();
  ~SComboBase() override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool InitFromXml(pugi::xml_node node) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  bool OnMouseWheel(UINT flags, short delta, CPoint pt) override;
  CSize GetDesiredSize(int wh, int hh) override;
  void OnRelayout(const CRect& rc) override;
  void OnScaleChanged(int scale) override;
  bool FireEvent(EventArgs& evt) override;

  int GetCount() const { return list_ ? list_->GetCount() : 0; }
  SStringW GetLBText(int index) const { return list_ ? list_->GetText(index) : SStringW(); }
  int GetCurSel() const { return list_ ? list_->GetCurSel() : -1; }
  // Fires EVT_CB_SELCHANGE when the selection changes; false for an index out of range or the same one.
  virtual bool SetCurSel(int index);
  SStringW GetWindowText(bool raw = false) const override;
  // Opens the list under the control and runs until it closes.
  void DropDown();
  void CloseUp();
  bool IsDropDownOpen() const { return drop_ != nullptr; }
  SDropDownWnd* GetDropDownWnd() const { return drop_; }
  SListBox* GetListBox() { return list_; }
  SEdit* GetEditCtrl() { return edit_; }

 protected:
  // The list: the class named by the listStyle's "wndclass" when it is a list box, else SListBox.
  virtual SListBox* CreateListBox(pugi::xml_node listStyle);
  // Image index of an "item" written without "icon".
  virtual int DefaultItemIcon() const { return -1; }
  virtual SDropDownWnd* CreateDropDownWnd();
  virtual void DestroyDropDownWnd(SDropDownWnd* wnd);
  // Height of the open list in pixels: its items, at most "dropHeight".
  virtual int GetListBoxHeight();
  // The popup's rectangle in screen coordinates for a height.
  virtual CRect GetDropDownRect(int height);
  // After every selection change: the edit part, a repaint, EVT_CB_SELCHANGE.
  virtual void OnSelChanged();
  CRect ButtonRect() const;
  void EnsureList();
  bool drop_down_only_ = true;  // dropDown="1": not editable
  SLayoutSize drop_height_ = SLayoutSize::Px(200);
  int animate_time_ = 0;
  int pending_sel_ = -1;
  SAutoRefPtr<ISkinObj> btn_skin_;
  DWORD btn_state_ = 0;
  SListBox* list_ = nullptr;  // owned; a child of the popup only while it is open
  SEdit* edit_ = nullptr;     // the text part of an editable combo box, a child
  bool updating_edit_ = false;
  SDropDownWnd* drop_ = nullptr;
};

class SComboBox : public SComboBase {
  SOUI_CLASS_NAME(SComboBox, SComboBase, L"combobox")
 public:
  int InsertItem(int index, const SStringW& text, int icon = -1, LPARAM data = 0);
  int AddString(const SStringW& text, int icon = -1, LPARAM data = 0) { return InsertItem(-1, text, icon, data); }
  bool DeleteString(int index) { return list_->DeleteString(index); }
  void ResetContent() { list_->DeleteAll(); Invalidate(); }
  LPARAM GetItemData(int index) const { return list_->GetItemData(index); }
};

// One column of a header.
struct SHeaderItem {
  SStringW text;
  int width = 80;  // pixels at the current scale
  SLayoutSize widthDef = SLayoutSize::Px(80);
  double weight = 0;
  int sortFlag = 0;  // 0 none, 1 up, 2 down
  LPARAM userData = 0;
  bool visible = true;
  DWORD state = 0;
};

// "header": columns with widths, drag to resize, click to sort, drag to swap.
class SHeaderCtrl : public SWindow {
  SOUI_CLASS_NAME(SHeaderCtrl, SWindow, L"header")
 public:
  SHeaderCtrl();
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool InitFromXml(pugi::xml_node node) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnRelayout(const CRect& rc) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnMouseLeave() override;
  void OnCancelMode() override;
  void OnScaleChanged(int scale) override;

  int InsertItem(int index, const SStringW& text, int width, int sortFlag = 0, LPARAM data = 0, double weight = 0);
  // Width as a layout size (in the default unit when it has none), kept across scale changes.
  int InsertItem(int index, const SStringW& text, const SLayoutSize& width, int sortFlag = 0, LPARAM data = 0);
  // Draws one column; subclasses paint dividers or their own look and may chain.
  virtual void DrawItem(IRenderTarget* rt, const CRect& rc, const SHeaderItem& item, DWORD state);
  bool DeleteItem(int index);
  void DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  const SHeaderItem* GetItem(int index) const;
  bool SetItemText(int index, const SStringW& text);
  bool SetItemWidth(int index, int width);
  int GetItemWidth(int index) const;
  bool SetItemSort(int index, int flag);
  CRect GetItemRect(int index) const;
  int GetTotalWidth() const;
  int HitTest(CPoint pt, bool* onDivider = nullptr) const;
  void SetScrollOffset(int x) { scroll_x_ = x; Invalidate(); }
  bool IsItemSwapEnabled() const { return swap_enabled_; }

 protected:
  void ApplyWeights();
  bool EndResize();  // false when no resize runs
  std::vector<SHeaderItem> items_;
  bool fix_width_ = false, sort_header_ = true, swap_enabled_ = false;
  SAutoRefPtr<ISkinObj> item_skin_, sort_skin_;
  int scroll_x_ = 0;
  int hover_ = -1, pressed_ = -1;
  int resizing_ = -1, resize_start_x_ = 0, resize_start_w_ = 0;
  bool dragging_ = false;
  CPoint down_pt_;
};

// "richedit": editable text; "edit" is its single-line form.
class SRichEdit : public SPanel {
  SOUI_CLASS_NAME(SRichEdit, SPanel, L"richedit")
 public:
  SRichEdit();
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnLButtonDbClick(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnCancelMode() override;
  void OnRButtonUp(UINT flags, CPoint pt) override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  void OnChar(UINT ch, UINT repeat, UINT flags) override;
  void OnSetFocus(SWND old) override;
  void OnKillFocus(SWND next) override;
  void OnTimer(UINT id) override;
  UINT OnGetDlgCode() const override { return multi_line_ ? 0x0004 | 0x0080 : 0x0080; }
  CSize GetDesiredSize(int wh, int hh) override;
  void OnViewOriginChanged(CPoint, CPoint) override { Invalidate(); }
  void OnRelayout(const CRect& rc) override;

  SStringW GetWindowText(bool raw = false) const override;
  void SetWindowText(const SStringW& text) override;
  int GetWindowTextLength() const { return static_cast<int>(text_buf_.size()); }
  void SetSel(int start, int end, bool noScroll = false);
  void GetSel(int* start, int* end) const;
  void ReplaceSel(const SStringW& text, bool canUndo = true);
  SStringW GetSelText() const;
  void Copy();
  void Cut();
  void Paste();
  void Clear();
  bool Undo();
  void SetReadOnly(bool ro) { read_only_ = ro; }
  bool IsReadOnly() const { return read_only_; }
  void SetCueText(const SStringW& t) { cue_text_ = t; Invalidate(); }
  void SetMaxLength(int n) { max_len_ = n; }
  int GetCaretPos() const { return caret_; }
  bool IsPassword() const { return password_; }
  bool IsNumberOnly() const { return number_; }
  bool IsMultiLine() const { return multi_line_; }
  // Accepted characters for the digits-only mode.
  static bool IsDigitChar(wchar_t c) { return c >= L'0' && c <= L'9'; }

 protected:
  std::wstring DisplayText() const;
  int PosFromPoint(CPoint pt);
  CRect TextRect() const;
  void EnsureCaretVisible();
  void InsertText(const std::wstring& text);
  void Notify(int code);
  void DeleteRange(int a, int b);
  // Removes the selection; false when nothing is selected.
  bool DeleteSelection();
  // After an edit of the buffer: the window text follows, the caret comes into view where
  // asked, and the owner hears EN_CHANGE.
  void CommitEdit(bool revealCaret);
  void MoveCaret(int pos, bool extend);
  int LineStart(int pos) const;
  int LineEnd(int pos) const;
  std::wstring text_buf_;
  int caret_ = 0, anchor_ = 0;
  bool read_only_ = false, multi_line_ = false, password_ = false, number_ = false, want_return_ = false;
  int max_len_ = 0;  // 0 = unlimited
  SStringW cue_text_;
  COLORREF cue_color_ = RGBA(0xAA, 0xAA, 0xAA, 255);
  COLORREF sel_color_ = RGBA(0xB3, 0xD7, 0xFF, 255);
  CRect inset_px_;
  SLayoutSize inset_[4];
  bool inset_set_ = false;
  UINT align_ = DT_LEFT;
  bool caret_on_ = false;
  bool selecting_ = false;
  int scroll_x_ = 0;
  wchar_t password_char_ = L'•';
  std::vector<std::pair<std::wstring, int>> undo_;
  std::wstring last_notified_;
};

class SEdit : public SRichEdit {
  SOUI_CLASS_NAME(SEdit, SRichEdit, L"edit")
 public:
  SEdit();
};

// "gifplayer": plays a "gif" skin (or any multi-state skin) frame by frame.
class SGifPlayer : public SWindow {
  SOUI_CLASS_NAME(SGifPlayer, SWindow, L"gifplayer")
 public:
  ~SGifPlayer() override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnEraseBkgnd(IRenderTarget* rt) override;
  void OnTimer(UINT id) override;
  void OnShowWindow(bool show) override;
  CSize GetDesiredSize(int wh, int hh) override;
  bool PlayGifFile(const SStringW& path);
  void Start();
  void Stop();
  int CurrentFrame() const { return frame_; }
  int FrameCount() const;

 protected:
  void ScheduleNext();
  SAutoRefPtr<ISkinObj> gif_;
  int frame_ = 0;
  bool playing_ = false;
};

}  // namespace SOUI
