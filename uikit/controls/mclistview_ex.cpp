/*
 * Extends the multi-column list view so that an IMcAdapterEx adapter holds the selection while the
 * view turns mouse and keys into selection calls. A plain press on empty space or an unselected
 * row starts a rubber band, which selects rows as it grows and scrolls on a timer past the item
 * area. A press on a selected row, with swapping on, may become a drag; on release, the adapter
 * moves the selection before the drop row. Panels take their check state from the adapter whenever
 * they are bound, and painting adds row backgrounds, the band and the drop line around the base
 * paint.
 */
#include "uikit/controls/mclistview_ex.h"

#include <algorithm>

#include "uikit/controls/header_ctrl.h"
#include "win32/text.h"
#include "win32/window.h"

namespace SOUI {

SMCListViewEx::SMCListViewEx() { focusable_ = true; }

bool SMCListViewEx::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  // Both spellings are accepted; an empty or non-numeric value leaves swapping on.
  if (n == L"cansswapitem" || n == L"canswapitem") { can_swap_ = ParseIntAttr(v, 1) != 0; return true; }
  if (n == L"colorswapline" || n == L"colordropbk") {
    if (v.GetLength() == 0) return false;  // an empty colour is refused
    (n == L"colorswapline" ? color_swap_line_ : color_drop_bk_) = ParseColor(v);
    return true;
  }
  // An empty or non-numeric value gives 88; only the low byte counts when the band is painted.
  if (n == L"dropbkalpha") { drop_bk_alpha_ = ParseIntAttr(v, 88); return true; }
  if (n == L"hscrollshow") { hscroll_show_ = ParseBoolAttr(v); if (!loading) ApplyScrollSwitches(); return true; }
  if (n == L"vscrollshow") { vscroll_show_ = ParseBoolAttr(v); if (!loading) ApplyScrollSwitches(); return true; }
  if (n == L"droplineheight") { drop_line_height_ = ParseIntAttr(v, 1); if (!loading) Invalidate(); return true; }
  if (n == L"wanttab") { want_tab_ = ParseIntAttr(v) != 0; return true; }
  if (n == L"hottrack") { hot_track_ = ParseIntAttr(v); return true; }
  return SMCListView::OnAttribute(n, v, loading);
}

bool SMCListViewEx::InitFromXml(pugi::xml_node node) {
  // If the base fails to load, the method stops here, before the row colours and scroll switches
  // are read.
  if (!SMCListView::InitFromXml(node)) return false;
  // Row backgrounds of the template: hovered and selected rows.
  if (pugi::xml_node tpl = node.child("template")) {
    if (tpl.attribute("colorHover")) color_row_hover_ = ParseColor(SStringW(win32::Utf8ToWideStr(tpl.attribute("colorHover").value()).c_str()));
    if (tpl.attribute("colorSelected"))
      color_row_selected_ = ParseColor(SStringW(win32::Utf8ToWideStr(tpl.attribute("colorSelected").value()).c_str()));
  }
  ApplyScrollSwitches();
  return true;
}

bool SMCListViewEx::SetAdapter(IMcAdapterEx* adapter) {
  // Without a locator the adapter is refused and adapter_ex_ stays as it was.
  if (!locator_) return false;
  adapter_ex_ = adapter;
  return SMCListView::SetAdapter(adapter);
}

void SMCListViewEx::ApplyScrollSwitches() {
  // A switched-off bar is hidden; the horizontal one also goes back to position 0 and the header
  // is placed again.
  if (!hscroll_show_) { hs_.visible = false; hs_.nPos = 0; PlaceHeader(); }
  if (!vscroll_show_) { vs_.visible = false; }
}

void SMCListViewEx::RefitHeader() {
  // A vertical bar that appeared narrows the client area: the header takes the new width (a
  // weighted header shares it out again) and the ranges are computed once more.
  if (!header_) return;
  const int before = header_->GetTotalWidth();
  PlaceHeader();
  if (header_->GetTotalWidth() != before) {
    UpdateScrollBars();
    RebuildVisibleRows();
  }
  ApplyScrollSwitches();
}

void SMCListViewEx::ApplyPending(Pending what) {
  SMCListView::ApplyPending(what);
  // Relies on the order of Pending: Positions and every later value refit the header.
  if (what >= Pending::Positions) RefitHeader();
}

void SMCListViewEx::OnRelayout(const CRect& rc) {
  SMCListView::OnRelayout(rc);
  RefitHeader();
}

void SMCListViewEx::OnPanelBound(SItemPanel* panel, int row) {
  SMCListView::OnPanelBound(panel, row);
  if (!adapter_ex_) return;
  // Panels are bound again for other rows, so the check state is set both ways from the adapter
  // each time.
  if (adapter_ex_->IsSelected(row)) panel->ModifyItemState(WndState_Check, 0);
  else panel->ModifyItemState(0, WndState_Check);
}

void SMCListViewEx::SetSel(int row, bool notify) {
  // Rows past the end are ignored, and any negative row means no selection (-1).
  if (!adapter_ex_ || row >= adapter_ex_->getCount()) return;
  const int nw = row < 0 ? -1 : row;
  const int old = sel_;
  sel_ = nw;
  // The adapter changes before SelChanging fires, and a cancel puts sel_ and the adapter back: old
  // 3, new 5, cancelled, leaves just row 3 selected.
  adapter_ex_->SelectSingle(nw);
  if (notify) {
    EventLVSelChanging ing(this);
    ing.iOldSel = old;
    ing.iNewSel = nw;
    FireEvent(ing);
    if (ing.bCancel) {
      sel_ = old;
      adapter_ex_->SelectSingle(old);
      return;
    }
  }
  // An unchanged row fires no SelChanged and touches no panel state.
  if (old == nw) return;
  if (SItemPanel* p = FindRowPanel(old)) p->ModifyItemState(0, WndState_Check);
  if (SItemPanel* p = FindRowPanel(nw)) p->ModifyItemState(WndState_Check, 0);
  if (notify) {
    EventLVSelChanged ed(this);
    ed.iOldSel = old;
    ed.iNewSel = nw;
    FireEvent(ed);
  }
}

void SMCListViewEx::ScrollRowIntoView(int row) {
  SyncRows();
  if (!adapter_ex_ || !locator_ || row < 0 || row >= adapter_ex_->getCount()) return;
  const int page = ItemArea().Height();
  const int firstRow = visible_.empty() ? -1 : visible_.front().row;
  const int lastRow = visible_.empty() ? -1 : visible_.back().row;
  // A row at or above the first visible one scrolls to the top. A row at or past the last visible
  // one ends at the page bottom, and the last row goes to the scroll maximum. Rows in between
  // leave the view as it is.
  if (firstRow < 0 || row <= firstRow) {
    SetScrollPos(true, locator_->Item2Position(row));
  } else if (row >= lastRow) {
    if (row == adapter_ex_->getCount() - 1) SetScrollPos(true, vs_.nMax);
    else SetScrollPos(true, locator_->Item2Position(row + 1) - page);
  }
}

int SMCListViewEx::RowAt(CPoint pt) const {
  SItemPanel* p = HitTest(pt);
  return p ? static_cast<int>(p->GetItemIndex()) : -1;
}

CRect SMCListViewEx::MarqueeRect() const {
  CRect rc(std::min(start_.x, cur_.x), std::min(start_.y, cur_.y), std::max(start_.x, cur_.x),
           std::max(start_.y, cur_.y));
  return rc & ItemArea();
}

void SMCListViewEx::EndMarquee() {
  marquee_ = false;
  KillTimer(kTimerAutoScroll);
  timer_running_ = false;
  Invalidate();
  if (adapter_ex_) adapter_ex_->OnSelectEnd();
}

bool SMCListViewEx::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // Input meets the rows as the adapter has them now.
  SyncRows();
  if (adapter_ex_ && (msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP)) {
    CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    // The scroll bars take the mouse first, except during a band or a drag; every such message is
    // then kept from the base view.
    if (!marquee_ && !dragging_ && ScrollBarMouse(msg, pt)) { result = 0; return true; }
    OnRowMouse(msg, wp, pt);
    result = 0;
    return true;
  }
  return SMCListView::ProcessSwndMessage(msg, wp, lp, result);
}

bool SMCListViewEx::OnRowMouse(UINT msg, WPARAM wp, CPoint pt) {
  CPoint rel = pt;
  SItemPanel* panel = HitTest(rel);
  const int row = panel ? static_cast<int>(panel->GetItemIndex()) : -1;
  const LPARAM relLp = MAKELPARAM(static_cast<WORD>(rel.x), static_cast<WORD>(rel.y));
  const ULONGLONG now = win32::NowMs();

  if (msg == WM_MOUSEMOVE && (wp & MK_LBUTTON)) {
    // A held button becomes a drag once more than 100 ms have passed since the press, with
    // swapping on.
    if (press_time_ && now - press_time_ > 100 && can_swap_) dragging_ = true;
    if (marquee_) {
      Invalidate();
      cur_ = pt;
      if (row >= 0) {
        adapter_ex_->SelectRangeFromAnchor(row);
      } else {
        // Off the rows, the band grows to the row under its start column at the cursor's height,
        // and the timer scrolls while the cursor is above the item area or below the client area.
        const int r = RowAt(CPoint(start_.x, cur_.y));
        if (r >= 0) adapter_ex_->SelectRangeFromAnchor(r);
        scroll_up_ = cur_.y < ItemArea().top;
        scroll_down_ = cur_.y > GetClientRect().bottom;
        if (!timer_running_) timer_running_ = SetTimer(kTimerAutoScroll, 10);
      }
      SyncRows(true);
    } else if (dragging_) {
      drag_moved_ = true;
      if (panel) {
        CRect rc;
        OnItemGetRect(panel, rc);
        // The drop goes above the hovered row on its upper half and below it on its lower half; a
        // row at either edge scrolls the view one step.
        drop_above_ = pt.y < rc.top + rc.Height() / 2;
        Invalidate();
        if (rc.bottom >= GetClientRect().bottom) OnScroll(true, 1, 0);
        else if (rc.top <= ItemArea().top) OnScroll(true, 0, 0);
      }
    }
  } else if (msg == WM_LBUTTONDOWN) {
    // Only Shift, Ctrl and the left button count; Shift+Ctrl+click matches none of the branches
    // below and goes straight to the panel.
    const WPARAM keys = wp & (MK_SHIFT | MK_CONTROL | MK_LBUTTON);
    if (keys == (MK_SHIFT | MK_LBUTTON)) {
      if (panel) {
        press_time_ = now;
        adapter_ex_->SelectRangeFromLast(row);
        adapter_ex_->OnSelectEnd();
      }
      return true;
    }
    if (keys == (MK_CONTROL | MK_LBUTTON)) {
      if (panel) {
        press_time_ = now;
        adapter_ex_->ToggleSelect(row);
        // ToggleSelect does not refresh the list, so the panel's check state is set here.
        if (adapter_ex_->IsSelected(row)) panel->ModifyItemState(WndState_Check, 0);
        else panel->ModifyItemState(0, WndState_Check);
        Invalidate();
        adapter_ex_->OnSelectEnd();
      }
      return true;
    }
    if (keys == MK_LBUTTON) {
      if (focusable_) SWindow::SetFocus();
      // A press on a selected row keeps the whole selection, so a drag can carry all of it.
      if (panel && adapter_ex_->IsSelected(row) && can_swap_) {
        dragging_ = false;
        press_time_ = now;
        drag_moved_ = false;
        // The press is held back from the row until it is clear that no drag follows.
        held_press_ = true;
        SWindow::SetCapture();
        return true;
      } else {
        // On a row or on empty space alike the old row lets go first (with its events); the
        // band then selects what it covers.
        SetSel(-1, true);
        marquee_ = true;
        start_ = cur_ = pt;
        // The anchor is the pressed row, or -1 on empty space, which SelectRangeFromAnchor reads
        // as a band begun off the rows.
        adapter_ex_->SetSelectAnchor(panel ? row : -1);
        SWindow::SetCapture();
      }
    }
  } else if (msg == WM_LBUTTONUP) {
    // press_time_ is cleared unless Shift or Ctrl is held, so a later drag needs a new press.
    if (!(wp & (MK_SHIFT | MK_CONTROL))) press_time_ = 0;
    if (dragging_ && drag_moved_) {
      // A drop on the lower half of row 4 gives 5 and on its upper half 4; a release off the rows
      // gives -1, which MoveSelectedTo ignores.
      const int pos = row < 0 ? -1 : (drop_above_ ? row : row + 1);
      adapter_ex_->MoveSelectedTo(pos);
    } else if (held_press_ && panel) {
      // No drag after all: the row gets its press now, and with it the usual click.
      const int before = sel_;
      panel->DoFrameEvent(WM_LBUTTONDOWN, MK_LBUTTON, relLp);
      // A click that changed sel_ reduces the adapter's selection to that row.
      if (sel_ != before) adapter_ex_->SelectSingle(sel_);
    }
    dragging_ = false;
    held_press_ = false;
    if (marquee_) EndMarquee();
    if (panel) panel->DoFrameEvent(msg, wp, relLp);
    SWindow::ReleaseCapture();
    return true;
  }

  // Hover routing, then the panel itself.
  if (panel != hover_panel_) {
    if (hover_panel_) hover_panel_->DoFrameEvent(WM_MOUSELEAVE, 0, 0);
    hover_panel_ = panel;
    if (panel) panel->DoFrameEvent(WM_MOUSEHOVER, wp, relLp);
  }
  // While a drag is under way, panels get no mouse messages.
  if (panel && !dragging_) {
    const int before = sel_;
    panel->DoFrameEvent(msg, wp, relLp);
    // The panel's click selects through the list view's own handler; the adapter follows.
    if (sel_ != before) adapter_ex_->SelectSingle(sel_);
  } else if (!panel && msg == WM_LBUTTONDOWN && !marquee_) {
    // A press off the rows that started no band clears the selection.
    SetSel(-1, true);
  }
  return true;
}

void SMCListViewEx::OnTimer(UINT id) {
  if (id != kTimerAutoScroll) { SMCListView::OnTimer(id); return; }
  if (!timer_running_ || !marquee_) return;
  // Each tick scrolls one line down or up, then grows the band over the rows now under the cursor.
  if (scroll_down_) OnScroll(true, 1, 0);
  if (scroll_up_) OnScroll(true, 0, 0);
  ExtendBandAfterScroll();
}

void SMCListViewEx::ExtendBandAfterScroll() {
  if (!marquee_ || !adapter_ex_ || adapter_ex_->getCount() == 0) return;
  int r = RowAt(CPoint(start_.x, cur_.y));
  // With the cursor off the rows, the band reaches the first visible row above the area, or the
  // last visible row below it; below, this happens only when the selection does not begin with the
  // -1 of a band started off the rows.
  if (r < 0 && !visible_.empty()) {
    if (cur_.y < ItemArea().top) {
      r = visible_.front().row;
    } else {
      auto& sel = adapter_ex_->GetSelectedList();
      if (sel.empty() || sel.front() != -1) r = visible_.back().row;
    }
  }
  if (r >= 0) adapter_ex_->SelectRangeFromAnchor(r);
  SyncRows(true);
}

void SMCListViewEx::OnViewOriginChanged(CPoint oldOrg, CPoint newOrg) {
  SMCListView::OnViewOriginChanged(oldOrg, newOrg);
  // start_ moves against the scroll: an origin that grows by 20 moves the band's start up by 20,
  // so it stays on the row where it began.
  if (marquee_ && oldOrg.y != newOrg.y) start_.y += oldOrg.y - newOrg.y;
}

void SMCListViewEx::OnKeyDown(UINT vk, UINT repeat, UINT flags) {
  SyncRows();
  if (!adapter_ex_) { SMCListView::OnKeyDown(vk, repeat, flags); return; }
  if (vk == VK_ESCAPE || vk == VK_RETURN) {
    // These belong to the owner (a dialog closes or confirms), not to a row.
    if (SWindow* owner = GetOwner()) owner->SSendMessage(WM_KEYDOWN, vk, MAKELPARAM(static_cast<WORD>(repeat), static_cast<WORD>(flags)));
    return;
  }
  const int count = adapter_ex_->getCount();
  int row = -1;
  switch (vk) {
    // From no selection (-1), Down selects row 0; Up from row 0 does nothing.
    case VK_DOWN: if (sel_ + 1 < count) row = sel_ + 1; break;
    case VK_UP: if (sel_ > 0) row = sel_ - 1; break;
    // The page keys scroll a page and then pick first_ or the last visible row; Home and End go to
    // the ends of the scroll range.
    case VK_PRIOR: OnScroll(true, 2, 0); row = first_; break;
    case VK_NEXT: OnScroll(true, 3, 0); row = visible_.empty() ? -1 : visible_.back().row; break;
    case VK_HOME: SetScrollPos(true, 0); row = visible_.empty() ? -1 : visible_.front().row; break;
    case VK_END: SetScrollPos(true, vs_.nMax); row = visible_.empty() ? -1 : visible_.back().row; break;
    default:
      // Other keys go to the selected row's panel and leave the selection as it is.
      if (SItemPanel* p = FindRowPanel(sel_)) p->DoFrameEvent(WM_KEYDOWN, vk, 0);
      return;
  }
  if (row >= 0) {
    ScrollRowIntoView(row);
    SetSel(row, true);
  }
}

bool SMCListViewEx::OnMouseWheel(UINT flags, short delta, CPoint pt) {
  // A control in the selected row (a combo box, say) takes the wheel before the list scrolls.
  if (adapter_ex_) {
    CRect rc;
    if (SItemPanel* p = FindRowPanel(sel_); p && OnItemGetRect(p, rc)) {
      // The panel receives the point relative to its row's rectangle.
      const CPoint rel(pt.x - rc.left, pt.y - rc.top);
      const WPARAM wp = MAKEWPARAM(static_cast<WORD>(flags), static_cast<WORD>(delta));
      if (p->DoFrameEvent(WM_MOUSEWHEEL, wp, MAKELPARAM(static_cast<WORD>(rel.x), static_cast<WORD>(rel.y))))
        return true;
    }
  }
  return SMCListView::OnMouseWheel(flags, delta, pt);
}

void SMCListViewEx::EndGesture() {
  // A row drag ends without a drop, a rubber band where it is.
  dragging_ = false;
  held_press_ = false;
  if (marquee_) EndMarquee();
  KillTimer(kTimerAutoScroll);
  timer_running_ = false;
  SWindow::ReleaseCapture();
}

void SMCListViewEx::OnKillFocus(SWND next) {
  // Losing focus or a cancel mode ends any drag or band, which releases the capture and stops the
  // auto-scroll timer.
  EndGesture();
  SMCListView::OnKillFocus(next);
}

void SMCListViewEx::OnCancelMode() {
  EndGesture();
  SMCListView::OnCancelMode();
}

void SMCListViewEx::OnPaint(IRenderTarget* rt) {
  SyncBeforePaint(rt);
  const CRect area = ItemArea();
  rt->PushClipRect(area);
  for (const auto& v : visible_) {
    const DWORD st = v.panel->GetState();
    // Selected wins over hovered, and rows with neither get no fill; the base paint then draws the
    // panels over these fills.
    const COLORREF c = (st & WndState_Check) ? color_row_selected_ : (st & WndState_Hover) ? color_row_hover_ : CR_INVALID;
    CRect rc;
    if (c != CR_INVALID && OnItemGetRect(v.panel, rc)) rt->FillSolidRect(rc, c);
  }
  rt->PopClip();
  SMCListView::OnPaint(rt);
  if (marquee_) {
    const CRect band = MarqueeRect();
    if (band.IsRectEmpty()) return;
    const int a = GetAValue(color_drop_bk_);
    // The low byte of dropbkalpha scales the colour's own alpha unless it is 255: a colour alpha
    // of 255 with dropbkalpha 88 gives 255*88/256 = 87.
    const int fa = (drop_bk_alpha_ & 0xFF) == 255 ? a : a * drop_bk_alpha_ / 256;
    rt->FillSolidRect(band, RGBA(GetRValue(color_drop_bk_), GetGValue(color_drop_bk_), GetBValue(color_drop_bk_), fa));
    const CRect raw(std::min(start_.x, cur_.x), std::min(start_.y, cur_.y), std::max(start_.x, cur_.x),
                    std::max(start_.y, cur_.y));
    // An edge is drawn only where the unclipped band ends inside the item area, so a side cut off
    // by the area has no border.
    if (raw.top >= area.top) rt->DrawLine(CPoint(band.left, band.top), CPoint(band.right, band.top), color_drop_bk_);
    if (raw.bottom <= area.bottom)
      rt->DrawLine(CPoint(band.left + 1, band.bottom - 1), CPoint(band.right - 1, band.bottom - 1), color_drop_bk_);
    if (raw.left >= area.left) rt->DrawLine(CPoint(band.left, band.top), CPoint(band.left, band.bottom), color_drop_bk_);
    if (raw.right <= area.right)
      rt->DrawLine(CPoint(band.right - 1, band.top + 1), CPoint(band.right - 1, band.bottom - 1), color_drop_bk_);
  } else if (dragging_ && hover_panel_) {
    CRect rc;
    if (OnItemGetRect(hover_panel_, rc)) {
      // The drop line is drop_line_height_ pixels inside the top or bottom edge of the hovered
      // row, cut to the client area.
      CRect line = drop_above_ ? CRect(rc.left, rc.top, rc.right, rc.top + drop_line_height_)
                               : CRect(rc.left, rc.bottom - drop_line_height_, rc.right, rc.bottom);
      line = line & GetClientRect();
      if (!line.IsRectEmpty()) rt->FillSolidRect(line, color_swap_line_);
    }
  }
}

}  // namespace SOUI
