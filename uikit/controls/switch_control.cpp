/*
 * Turns the slider into an on/off switch: a press inside the thumb, filled part or rail captures
 * the mouse, and the release toggles. Toggle either jumps the value to its end and fires the
 * selection-change event at once, or, with a positive change time, starts a timer. The timer steps
 * the value toward its end and fires the event when it gets there. The thumb, filled and rail
 * rectangles sit inside a band centred across the client at the size of the larger skin. Painting
 * picks the selected or normal rail skin from the state.
 */
#include "uikit/controls/switch_control.h"

#include <algorithm>

#include "soui/app.h"
#include "uikit/controls/control_math.h"
#include "uikit/controls/header_ctrl.h"

namespace SOUI {

SWitchControl::SWitchControl() {
  // Registers the custom event id under a name so handlers given in layouts can subscribe to it.
  GetEventSet()->AddEvent(EVT_WB_SELCHANGING, L"on_switch_select_change");
}

SWitchControl::~SWitchControl() {
  // A timer still running when the switch is destroyed is stopped here.
  if (animating_) KillTimer(kTimerAnimate);
}

bool SWitchControl::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"left-margin") { left_margin_ = ParseIntAttr(v); return true; }
  if (n == L"right-margin") { right_margin_ = ParseIntAttr(v); return true; }
  if (n == L"top-margin") { top_margin_ = ParseIntAttr(v); return true; }
  if (n == L"bottom-margin") { bottom_margin_ = ParseIntAttr(v); return true; }
  if (n == L"changetime") { change_time_ = ParseIntAttr(v); return true; }
  if (n == L"bkgndskinselect") {
    select_skin_name_ = v;
    select_skin_ = SApplication::getSingleton().GetSkin(v);
    if (!loading) Invalidate();
    return true;
  }
  if (n == L"currentstate") {
    // Setting the state it already has does nothing.
    if (ParseBoolAttr(v) != on_) {
      // During loading the value jumps straight to its end with no event or animation; after
      // loading it goes through Toggle like a click.
      if (loading) {
        on_ = !on_;
        value_ = on_ ? max_ : min_;
      } else {
        Toggle();
      }
    }
    return true;
  }
  if (n == L"thumbinrail") { thumb_in_rail_ = ParseIntAttr(v); if (!loading) Invalidate(); return true; }
  return SSliderBar::OnAttribute(n, v, loading);
}

void SWitchControl::OnScaleChanged(int scale) {
  if (select_skin_name_.GetLength()) select_skin_ = SApplication::getSingleton().GetSkin(select_skin_name_);
  SSliderBar::OnScaleChanged(scale);
}

void SWitchControl::Toggle() {
  // A toggle during the animation is ignored, so a click at that time changes nothing.
  if (animating_) return;
  on_ = !on_;
  // A change time below one means no animation.
  if (change_time_ < 1) {
    value_ = on_ ? max_ : min_;
    EventWBSelChanging e(this);
    e.bSelected = on_;
    FireEvent(e);
    Invalidate();
    return;
  }
  animating_ = true;
  // The period comes from the range and the change time; each tick moves the value by 10.
  SetTimer(kTimerAnimate, lp_ctrl::SwitchTimerPeriod(min_, max_, change_time_));
}

void SWitchControl::OnTimer(UINT id) {
  if (id != kTimerAnimate) { SSliderBar::OnTimer(id); return; }
  // The value steps by 10 and is not clamped, as the thumb's travel is.
  if (on_ ? value_ < max_ : value_ > min_) {
    value_ += on_ ? 10 : -10;
    Invalidate();
    return;
  }
  // The event fires only once the end is reached, so listeners hear of the change after the thumb
  // has finished moving.
  KillTimer(kTimerAnimate);
  animating_ = false;
  EventWBSelChanging e(this);
  e.bSelected = on_;
  FireEvent(e);
}

CRect SWitchControl::Band() const {
  const CRect c = GetClientRect();
  const CSize t = thumb_skin_ ? thumb_skin_->GetSkinSize() : CSize();
  const CSize r = bk_skin_ ? bk_skin_->GetSkinSize() : CSize();
  CRect b = c;
  if (!vertical_) {
    const int h = std::max(t.cy, r.cy);
    // The band narrows only when the skins are smaller than the client; zero-sized skins leave the
    // whole client. A client 40 high with 20-high skins gives a band from top+10 to top+30.
    if (h > 0 && h < c.Height()) { b.top = c.top + (c.Height() - h) / 2; b.bottom = b.top + h; }
  } else {
    const int w = std::max(t.cx, r.cx);
    if (w > 0 && w < c.Width()) { b.left = c.left + (c.Width() - w) / 2; b.right = b.left + w; }
  }
  return b;
}

// Centres a length across the band, on the axis that crosses the switch's direction; a
// non-positive or too-large length leaves the band unchanged.
static CRect ShrinkAcross(CRect b, int len, bool vertical) {
  if (len <= 0) return b;
  if (!vertical) {
    if (len < b.Height()) { b.top += (b.Height() - len) / 2; b.bottom = b.top + len; }
  } else if (len < b.Width()) {
    b.left += (b.Width() - len) / 2;
    b.right = b.left + len;
  }
  return b;
}

CRect SWitchControl::SwitchThumbRect() const {
  const CRect c = GetClientRect(), b = Band();
  const CSize t = thumb_skin_ ? thumb_skin_->GetSkinSize() : CSize();
  CRect r = b;
  if (!vertical_) {
    r.left = c.left + lp_ctrl::SwitchThumbOffset(value_, min_, max_, c.Width(), t.cx);
    r.right = r.left + t.cx;
    r.top += top_margin_;
    r.bottom -= bottom_margin_;
    // Horizontal margins push the thumb inward: the right margin at the maximum, the left margin
    // at any other value. A vertical thumb ignores all margins.
    r.OffsetRect(value_ == max_ ? -right_margin_ : left_margin_, 0);
  } else {
    r.top = c.top + lp_ctrl::SwitchThumbOffset(value_, min_, max_, c.Height(), t.cy);
    r.bottom = r.top + t.cy;
  }
  return r;
}

CRect SWitchControl::FilledRect() const {
  const CRect c = GetClientRect();
  const CSize t = thumb_skin_ ? thumb_skin_->GetSkinSize() : CSize();
  const CSize rs = bk_skin_ ? bk_skin_->GetSkinSize() : CSize();
  CRect r = ShrinkAcross(Band(), vertical_ ? rs.cx : rs.cy, vertical_);
  // The filled part runs from the client's start to a length given by the shared helper.
  if (!vertical_) r.right = c.left + lp_ctrl::SwitchFilledLength(value_, min_, max_, c.Width(), t.cx);
  else r.bottom = c.top + lp_ctrl::SwitchFilledLength(value_, min_, max_, c.Height(), t.cy);
  return r;
}

CRect SWitchControl::RailRect() const {
  const CRect c = GetClientRect();
  const CSize t = thumb_skin_ ? thumb_skin_->GetSkinSize() : CSize();
  const CSize rs = bk_skin_ ? bk_skin_->GetSkinSize() : CSize();
  CRect r = ShrinkAcross(Band(), vertical_ ? rs.cx : rs.cy, vertical_);
  // The rail is inset by half a thumb at each end: a 20-wide thumb in a 100-wide client gives
  // left+10 to right-10.
  if (!vertical_) { r.left = c.left + t.cx / 2; r.right = c.right - t.cx / 2; }
  else { r.top = c.top + t.cy / 2; r.bottom = c.bottom - t.cy / 2; }
  return r;
}

void SWitchControl::OnPaint(IRenderTarget* rt) {
  const CSize rs = bk_skin_ ? bk_skin_->GetSkinSize() : CSize();
  const CRect rail = ShrinkAcross(Band(), vertical_ ? rs.cx : rs.cy, vertical_);
  // The on state draws only the selected skin and the off state only the normal one, each over the
  // same centred rail.
  if (on_) {
    if (select_skin_) select_skin_->DrawByIndex(rt, rail, 0, 255);
  } else if (bk_skin_) {
    bk_skin_->DrawByIndex(rt, rail, 0, 255);
  }
  // The slider's own painting is not called; the thumb is drawn last, over the rail.
  if (thumb_skin_) thumb_skin_->DrawByIndex(rt, SwitchThumbRect(), 0, 255);
}

void SWitchControl::OnLButtonDown(UINT, CPoint pt) {
  // Presses outside the three rectangles are ignored, so they neither capture the mouse nor
  // toggle.
  if (SwitchThumbRect().PtInRect(pt) || FilledRect().PtInRect(pt) || RailRect().PtInRect(pt)) {
    pressed_ = true;
    SetCapture();
  }
}

void SWitchControl::OnLButtonUp(UINT, CPoint) {
  // A release without a matching press, such as one after a cancel, does nothing.
  if (!pressed_) return;
  pressed_ = false;
  ReleaseCapture();
  Toggle();
}

void SWitchControl::OnCancelMode() {
  pressed_ = false;
  SSliderBar::OnCancelMode();
}

void SWitchControl::OnMouseMove(UINT flags, CPoint pt) {
  // While the switch is pressed, moves are not passed to the slider; the switch changes only on
  // release.
  if (!pressed_) SSliderBar::OnMouseMove(flags, pt);
}

}  // namespace SOUI
