// Scroll bars (div) and the scroll view.
#include <cwchar>

#include "soui/controls.h"
#include "win32/window.h"

namespace SOUI {
namespace {
// Parses a base-10 integer. Text with no leading digits gives 0, and any trailing characters are
// ignored.
int ToInt(const SStringW& v) { return static_cast<int>(wcstol(v.c_str(), nullptr, 10)); }
}  // namespace

// Registers EVT_SCROLL under the name "on_scroll" so handlers can attach to it. SetScrollPos fires
// this event on every position change.
SPanel::SPanel() { events_.AddEvent(EVT_SCROLL, L"on_scroll"); }

// Handles the scroll bar attributes; any other name goes to SWindow::OnAttribute. If no
// application exists yet, "sbskin" leaves sb_skin_ null, and OnNcPaint then draws flat grey bars.
bool SPanel::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"sbskin") {
    SApplication* app = SApplication::getSingletonPtr();
    sb_skin_ = app ? app->GetSkin(v) : nullptr;
    return true;
  }
  if (n == L"sbwid" || n == L"sbwidth") { sb_width_ = SLayoutSize::Parse(v); return true; }
  // A scroll speed is at least 1, so "0" or non-numeric text becomes 1 rather than disabling line
  // scrolling.
  if (n == L"scrollspeed") { scroll_speed_ = std::max(1, ToInt(v)); return true; }
  // These names are accepted and ignored. Returning true keeps them from reaching the base class.
  if (n == L"sbenable" || n == L"sbarrowsize" || n == L"sbstartoffset" || n == L"sbendoffset") return true;
  return SWindow::OnAttribute(n, v, loading);
}

// The bar width is scaled by the window's scale and never drops below 1 pixel.
int SPanel::ScrollBarWidth() const { return std::max(1, sb_width_.toPixelSize(GetScale())); }

// The client area excludes the space taken by each visible bar. Code that needs the full area
// calls SWindow::GetClientRect directly.
CRect SPanel::GetClientRect() const {
  CRect rc = SWindow::GetClientRect();
  if (vs_.visible) rc.right -= ScrollBarWidth();
  if (hs_.visible) rc.bottom -= ScrollBarWidth();
  return rc;
}

CRect SPanel::ScrollBarRect(bool vertical) const {
  SyncScrollState();
  const SScrollState& s = vertical ? vs_ : hs_;
  if (!s.visible) return CRect();
  CRect rc = SWindow::GetClientRect();
  const int w = ScrollBarWidth();
  // When both bars show, the vertical bar stops short of the bottom strip and the horizontal bar
  // stops short of the right strip. The corner square belongs to neither bar.
  if (vertical) return CRect(rc.right - w, rc.top, rc.right, rc.bottom - (hs_.visible ? w : 0));
  return CRect(rc.left, rc.bottom - w, rc.right - (vs_.visible ? w : 0), rc.bottom);
}

// The thumb length is proportional to page/total but at least 20 dp, and never longer than the
// bar. Example: len=200, nMax=999, nPage=200 gives total=1000 and tlen=max(20dp,40). Then
// range=800, so nPos=400 gives off=(200-40)*400/800=80.
CRect SPanel::ThumbRect(bool vertical) const {
  const SScrollState& s = vertical ? vs_ : hs_;
  const CRect bar = ScrollBarRect(vertical);
  if (bar.IsRectEmpty()) return CRect();
  const int len = vertical ? bar.Height() : bar.Width();
  const int total = std::max(1, s.nMax - s.nMin + 1);
  // The product is computed in 64 bits so a large bar length times a large page cannot overflow
  // int.
  int tlen = std::max(DpToPx(20, GetScale()), static_cast<int>(static_cast<long long>(len) * s.nPage / total));
  tlen = std::min(tlen, len);
  const int range = std::max(1, s.nMax - s.nMin + 1 - s.nPage);
  const int off = static_cast<int>(static_cast<long long>(len - tlen) * (s.nPos - s.nMin) / range);
  if (vertical) return CRect(bar.left, bar.top + off, bar.right, bar.top + off + tlen);
  return CRect(bar.left + off, bar.top, bar.left + off + tlen, bar.bottom);
}

// maxv is the last valid unit, so the content spans maxv+1 units. The bar shows only when the
// content exceeds a non-zero page. Example: maxv=999, page=200 gives a visible bar with positions
// 0..800. A shrinking range pulls nPos back through SetScrollPos, which shifts the view and fires
// the scroll event.
void SPanel::SetScrollInfo(bool vertical, int maxv, int page) {
  SScrollState& s = vertical ? vs_ : hs_;
  s.nMin = 0;
  s.nMax = std::max(0, maxv);
  s.nPage = std::max(0, page);
  const bool show = s.nMax + 1 > s.nPage && s.nPage > 0;
  const bool changed = show != s.visible;
  s.visible = show;
  const int limit = std::max(0, s.nMax + 1 - s.nPage);
  if (s.nPos > limit) SetScrollPos(vertical, limit, true);
  // Only a change in visibility repaints here, because the client area and the bar rectangles
  // change with it.
  if (changed) Invalidate();
}

// Clamps pos into 0..max(0, nMax+1-nPage) and returns false when that clamped value is already
// current. Otherwise the view origin moves, an optional repaint happens, and a non-bubbling
// EVT_SCROLL is fired.
bool SPanel::SetScrollPos(bool vertical, int pos, bool redraw) {
  SyncScrollState();
  SScrollState& s = vertical ? vs_ : hs_;
  const int limit = std::max(0, s.nMax + 1 - s.nPage);
  pos = std::clamp(pos, 0, limit);
  if (pos == s.nPos) return false;
  // The old origin is captured before nPos changes so OnViewOriginChanged receives both points.
  const CPoint oldOrg(hs_.nPos, vs_.nPos);
  s.nPos = pos;
  OnViewOriginChanged(oldOrg, CPoint(hs_.nPos, vs_.nPos));
  if (redraw) Invalidate();
  EventScroll evt(this);
  evt.nPos = pos;
  evt.bVertical = vertical;
  evt.bubbleUp = false;
  events_.FireEvent(evt);
  return true;
}

int SPanel::GetScrollLineSize(bool) const { return DpToPx(scroll_speed_, GetScale()); }

// code selects the action; pos is used only for thumb tracking. Every case goes through
// SetScrollPos, so overshooting targets (page past the end, 6 to the start, 7 to nMax) are clamped
// there.
void SPanel::OnScroll(bool vertical, int code, int pos) {
  SyncScrollState();
  const SScrollState& s = vertical ? vs_ : hs_;
  switch (code) {
    case 0: SetScrollPos(vertical, s.nPos - GetScrollLineSize(vertical)); break;  // line up
    case 1: SetScrollPos(vertical, s.nPos + GetScrollLineSize(vertical)); break;  // line down
    case 2: SetScrollPos(vertical, s.nPos - s.nPage); break;                       // page up
    case 3: SetScrollPos(vertical, s.nPos + s.nPage); break;                       // page down
    case 5: SetScrollPos(vertical, pos); break;                                     // thumb track
    case 6: SetScrollPos(vertical, 0); break;
    case 7: SetScrollPos(vertical, s.nMax); break;
    default: break;
  }
}

void SPanel::OnNcPaint(IRenderTarget* rt) {
  SWindow::OnNcPaint(rt);
  for (bool v : {true, false}) {
    const SScrollState& s = v ? vs_ : hs_;
    if (!s.visible) continue;
    const CRect bar = ScrollBarRect(v), thumb = ThumbRect(v);
    // The thumb state is 2 while it is being dragged (dragOffset is non-negative only then), 1
    // while the pointer is over it (hotPart 2), and 0 otherwise.
    const int st = s.dragOffset >= 0 ? 2 : (s.hotPart == 2 ? 1 : 0);
    // A scrollbar skin draws the rail and the thumb. Any other skin, or none, falls back to a
    // light rail with a rounded grey thumb that darkens when hot or pressed.
    if (auto* sk = dynamic_cast<SSkinScrollbar*>(sb_skin_.get())) {
      sk->DrawPart(rt, bar, SSkinScrollbar::SB_RAIL, 0, v);
      sk->DrawPart(rt, thumb, SSkinScrollbar::SB_THUMB, st, v);
    } else {
      rt->FillSolidRect(bar, RGBA(0xF5, 0xF5, 0xF5, 255));
      CRect t = thumb;
      // The thumb is inset 1 px across the bar, and its corner radius is half its thickness, which
      // gives it pill-shaped ends.
      t.DeflateRect(v ? 1 : 0, v ? 0 : 1);
      const int r = (v ? t.Width() : t.Height()) / 2;
      rt->FillRoundRect(t, CPoint(r, r), st ? RGBA(0x99, 0x99, 0x99, 255) : RGBA(0xC8, 0xC8, 0xC8, 255));
    }
  }
}

SWindow* SPanel::SwndFromPoint(CPoint pt, bool includeMsgTransparent) {
  if (!IsVisible() || !rc_window_.PtInRect(pt)) return nullptr;
  // The scroll bars belong to the panel itself, not to the children under them.
  if (ScrollBarRect(true).PtInRect(pt) || ScrollBarRect(false).PtInRect(pt) || sb_dragging_) return this;
  return SWindow::SwndFromPoint(pt, includeMsgTransparent);
}

// Returns true when the message was consumed by a bar. The drag state (sb_dragging_,
// sb_drag_vertical_, dragOffset) is set on button-down over a thumb and cleared on button-up or
// OnCancelMode.
bool SPanel::ScrollBarMouse(UINT msg, CPoint pt) {
  if (msg == WM_MOUSEMOVE && sb_dragging_) {
    SScrollState& s = sb_drag_vertical_ ? vs_ : hs_;
    const CRect bar = ScrollBarRect(sb_drag_vertical_), thumb = ThumbRect(sb_drag_vertical_);
    const int len = sb_drag_vertical_ ? bar.Height() : bar.Width();
    const int tlen = sb_drag_vertical_ ? thumb.Height() : thumb.Width();
    // p is where the thumb's leading edge would be: the pointer position minus the grab offset
    // inside the thumb. pos reverses the ThumbRect mapping. Example: range=800, len=200, tlen=40,
    // p=80 gives pos=80*800/160=400. A negative or excessive p is clamped by SetScrollPos.
    const int p = (sb_drag_vertical_ ? pt.y - bar.top : pt.x - bar.left) - s.dragOffset;
    const int range = std::max(1, s.nMax + 1 - s.nPage);
    const int pos = static_cast<int>(static_cast<long long>(p) * range / std::max(1, len - tlen));
    OnScroll(sb_drag_vertical_, 5, pos);
    return true;
  }
  if (msg == WM_LBUTTONUP && sb_dragging_) {
    sb_dragging_ = false;
    (sb_drag_vertical_ ? vs_ : hs_).dragOffset = -1;
    ReleaseCapture();
    Invalidate();
    return true;
  }
  // A click on a thumb starts a drag with mouse capture. A click elsewhere on the bar pages toward
  // the click, before or after the thumb. A double click behaves like a single click.
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
    for (bool v : {true, false}) {
      const CRect bar = ScrollBarRect(v);
      if (!bar.PtInRect(pt)) continue;
      const CRect thumb = ThumbRect(v);
      SScrollState& s = v ? vs_ : hs_;
      if (thumb.PtInRect(pt)) {
        sb_dragging_ = true;
        sb_drag_vertical_ = v;
        s.dragOffset = v ? pt.y - thumb.top : pt.x - thumb.left;
        SetCapture();
        Invalidate();
      } else {
        const bool before = v ? pt.y < thumb.top : pt.x < thumb.left;
        OnScroll(v, before ? 2 : 3, 0);
      }
      return true;
    }
  }
  // The hot state is tracked for both thumbs on every move, with a repaint only when it changes. A
  // move over a bar is consumed, so children under it do not see it.
  if (msg == WM_MOUSEMOVE) {
    for (bool v : {true, false}) {
      SScrollState& s = v ? vs_ : hs_;
      const int hot = ThumbRect(v).PtInRect(pt) ? 2 : -1;
      if (hot != s.hotPart) { s.hotPart = hot; Invalidate(); }
    }
    if (ScrollBarRect(true).PtInRect(pt) || ScrollBarRect(false).PtInRect(pt)) return true;
  }
  return false;
}

// Cancelling mode, such as on capture loss, ends any drag so the thumb no longer paints as
// pressed.
void SPanel::OnCancelMode() {
  if (sb_dragging_) {
    sb_dragging_ = false;
    (sb_drag_vertical_ ? vs_ : hs_).dragOffset = -1;
    Invalidate();
  }
  SWindow::OnCancelMode();
}

bool SPanel::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // Only the left button and move messages can hit a bar; every other message goes straight to the
  // base class.
  if (msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_LBUTTONDBLCLK) {
    const CPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    if (ScrollBarMouse(msg, pt)) {
      result = 0;
      return true;
    }
  }
  return SWindow::ProcessSwndMessage(msg, wp, lp, result);
}

// The wheel scrolls only vertically, one line per notch regardless of the delta's size. The event
// passes to SWindow::OnMouseWheel if there is no vertical bar or the position did not move
// (already at an end).
bool SPanel::OnMouseWheel(UINT flags, short delta, CPoint pt) {
  SyncScrollState();
  if (vs_.visible) {
    const int before = vs_.nPos;
    OnScroll(true, delta > 0 ? 0 : 1, 0);
    if (vs_.nPos != before) return true;
  }
  return SWindow::OnMouseWheel(flags, delta, pt);
}

// --- scroll view ---------------------------------------------------------------------------------

bool SScrollView::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  // The expected form is "width,height". Text without a comma, or with the comma first, is
  // accepted but changes nothing.
  if (n == L"viewsize") {
    const int c = v.Find(L',');
    if (c > 0) {
      view_w_ = SLayoutSize::Parse(v.Left(c));
      view_h_ = SLayoutSize::Parse(v.Mid(c + 1));
      view_w_set_ = view_h_set_ = true;
    }
    return true;
  }
  return SPanel::OnAttribute(n, v, loading);
}

// Sets both view dimensions in pixels and requests a relayout, which recomputes the bars through
// OnRelayout.
void SScrollView::SetViewSize(CSize sz) {
  view_w_ = SLayoutSize::Px(sz.cx);
  view_h_ = SLayoutSize::Px(sz.cy);
  view_w_set_ = view_h_set_ = true;
  RequestRelayout();
}

CSize SScrollView::GetViewSize() const {
  // An open dimension follows the room left inside the scroll bars.
  const CRect rc = GetClientRect();
  // Example: with only the width set, the height is the client height, so only horizontal
  // scrolling can appear.
  int w = view_w_set_ && view_w_.isSpecifiedSize() ? view_w_.toPixelSize(GetScale()) : rc.Width();
  int h = view_h_set_ && view_h_.isSpecifiedSize() ? view_h_.toPixelSize(GetScale()) : rc.Height();
  return CSize(w, h);
}

void SScrollView::UpdateScrollBars() {
  // Both bars start hidden, and a bar once shown is never hidden in a later round. Example: a view
  // 300 px wide in a 300 px client does not need a horizontal bar at first. Once the vertical bar
  // takes w pixels, the client is 300-w wide, so the second round shows the horizontal bar as
  // well.
  vs_.visible = hs_.visible = false;
  // Showing one bar narrows the room for the other; two rounds settle it.
  for (int i = 0; i < 2; ++i) {
    const CSize view = GetViewSize();
    const CRect rc = GetClientRect();
    vs_.visible = vs_.visible || view.cy > rc.Height();
    hs_.visible = hs_.visible || view.cx > rc.Width();
  }
  const CSize view = GetViewSize();
  const CRect rc = GetClientRect();
  // maxv is view-1 because SetScrollInfo treats it as the last unit. This also recomputes
  // visibility, clamps the position, and repaints if visibility changed.
  SetScrollInfo(true, view.cy - 1, rc.Height());
  SetScrollInfo(false, view.cx - 1, rc.Width());
}

void SScrollView::OnRelayout(const CRect&) {
  // Guards against re-entry, since LayoutChildren can cause another relayout while rc_window_ is
  // temporarily replaced.
  if (in_relayout_) return;
  in_relayout_ = true;
  UpdateScrollBars();
  // Children are laid out in the view rectangle, shifted by the scroll position.
  const CRect rc = GetClientRect();
  const CSize view = GetViewSize();
  const CRect saved = rc_window_;
  // Example: a 1000 px tall view scrolled to vs_.nPos=300 starts 300 px above the client top.
  CRect viewRc(rc.left - hs_.nPos, rc.top - vs_.nPos, rc.left - hs_.nPos + view.cx, rc.top - vs_.nPos + view.cy);
  // Lay out against the view: temporarily treat it as the client area.
  const CRect m = GetMarginPx();
  // The margins are added around viewRc, so the area inside them is the view rectangle.
  rc_window_ = CRect(viewRc.left - m.left, viewRc.top - m.top, viewRc.right + m.right, viewRc.bottom + m.bottom);
  const SScrollState vs = vs_, hs = hs_;
  // The bars are hidden during layout so SPanel::GetClientRect does not subtract their width from
  // the view. The saved states and rc_window_ are restored right after.
  vs_.visible = hs_.visible = false;
  LayoutChildren(this);
  vs_ = vs;
  hs_ = hs;
  rc_window_ = saved;
  in_relayout_ = false;
}

// Moves every child by the origin difference instead of laying them out again. Example: scrolling
// down from 0 to 50 gives dy=-50, so children move up 50 px.
void SScrollView::OnViewOriginChanged(CPoint oldOrg, CPoint newOrg) {
  const int dx = oldOrg.x - newOrg.x, dy = oldOrg.y - newOrg.y;
  for (SWindow* c : children_) {
    CRect r = c->GetWindowRect();
    r.OffsetRect(dx, dy);
    c->Move(r);
  }
  Invalidate();
}

}  // namespace SOUI
