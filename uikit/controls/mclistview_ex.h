#pragma once
// "mclistviewex": the file list of every module page. The adapter keeps the multi-row
// selection; this view drives it from plain, Ctrl and Shift clicks, rubber bands with
// automatic scrolling, keys and row drags.
#include "soui/adapter.h"
#include "uikit/controls/mc_adapter_ex.h"

namespace SOUI {

constexpr UINT kTimerAutoScroll = 110;

class SMCListViewEx : public SMCListView {
 public:
  static const wchar_t* GetClassName() { return L"mclistviewex"; }
  static const wchar_t* BaseClassName() { return L"div"; }
  const wchar_t* GetObjectClass() const override { return L"mclistviewex"; }
  bool IsClass(const wchar_t* name) const override {
    return ClassNameEquals(name, L"mclistviewex") || SMCListView::IsClass(name);
  }

  SMCListViewEx();
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool InitFromXml(pugi::xml_node node) override;

  bool SetAdapter(IMcAdapterEx* adapter);
  IMcAdapterEx* GetAdapterEx() const { return adapter_ex_; }
  // Selects one row (negative = none) and makes it the adapter's whole selection.
  void SetSel(int row, bool notify = false);
  void ScrollRowIntoView(int row);

  void OnPaint(IRenderTarget* rt) override;
  void OnRelayout(const CRect& rc) override;
  bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void OnTimer(UINT id) override;
  // Escape and Enter go to the owner; other keys move the selection or go to the selected row.
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  bool OnMouseWheel(UINT flags, short delta, CPoint pt) override;
  void OnKillFocus(SWND next) override;
  void OnCancelMode() override;  // a press cancelled: as losing the focus, the gesture ends
  void OnViewOriginChanged(CPoint oldOrg, CPoint newOrg) override;

  // Gesture state, read by tests.
  bool IsMarqueeActive() const { return marquee_; }
  bool IsDragging() const { return dragging_; }
  bool IsAutoScrollRunning() const { return timer_running_; }
  CRect MarqueeRect() const;

 protected:
  void OnPanelBound(SItemPanel* panel, int row) override;
  // The header is fitted again whenever the scroll ranges were.
  void ApplyPending(Pending what) override;
  bool OnRowMouse(UINT msg, WPARAM wp, CPoint pt);
  void EndMarquee();
  void EndGesture();  // ends a row drag, a rubber band and the auto-scroll; lets the capture go
  void ApplyScrollSwitches();
  void RefitHeader();
  int RowAt(CPoint pt) const;
  void ExtendBandAfterScroll();

  IMcAdapterEx* adapter_ex_ = nullptr;
  CPoint start_, cur_;
  bool marquee_ = false, dragging_ = false, drag_moved_ = false, drop_above_ = false, held_press_ = false;
  bool scroll_up_ = false, scroll_down_ = false;
  ULONGLONG press_time_ = 0;
  bool timer_running_ = false;
  bool can_swap_ = true;
  bool hscroll_show_ = true, vscroll_show_ = true;
  bool want_tab_ = false;
  int hot_track_ = 0;
  COLORREF color_swap_line_ = RGBA(0, 0, 0, 255);
  COLORREF color_drop_bk_ = RGBA(0, 0, 255, 0);
  int drop_bk_alpha_ = 88;
  int drop_line_height_ = 1;
  COLORREF color_row_hover_ = CR_INVALID, color_row_selected_ = CR_INVALID;  // from the template
};

}  // namespace SOUI
