// Labels, buttons, pictures, check and radio boxes, links, progress, slider, caption, tabs, GIF player.
#include <cwchar>

#include "soui/controls.h"
#include "win32/text.h"
#include "win32/window.h"

namespace SOUI {
namespace {
// Parses a base-10 integer with wcstol and narrows it to int; text that does not start with a
// number gives 0.
int ToInt(const SStringW& v) { return static_cast<int>(wcstol(v.c_str(), nullptr, 10)); }
// True for any nonzero number or for the word "true" in any letter case, so "1", "-3" and "TRUE"
// are true, while "yes", "false" and "" are false.
bool ToBool(const SStringW& v) { return ToInt(v) != 0 || v.CompareNoCase(L"true") == 0; }
// Resolves a skin name through the application singleton; with no application it returns null, so
// the attribute leaves the skin empty.
ISkinObj* FindSkin(const SStringW& name) {
  SApplication* app = SApplication::getSingletonPtr();
  return app ? app->GetSkin(name) : nullptr;
}
// Scales a skin's natural size by a percentage with truncating integer division: 16x16 at scale
// 150 gives 24x24, and 15x15 at 150 gives 22x22. A null skin gives an empty size.
CSize ScaledSkinSize(ISkinObj* s, int scale) {
  if (!s) return CSize();
  CSize sz = s->GetSkinSize();
  return CSize(sz.cx * scale / 100, sz.cy * scale / 100);
}
}  // namespace

// --- text and buttons ----------------------------------------------------------------------------

SStatic::SStatic() { text_align_ = DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS; }

// Buttons take focus so that key presses reach OnKeyDown, and hot tracking lets hover changes
// repaint them.
SButton::SButton() {
  focusable_ = true;
  text_align_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  cursor_ = L"hand";
  hot_track_ = true;
}

// Space and Enter both act as a click; the other two parameters are ignored.
void SButton::OnKeyDown(UINT vk, UINT, UINT) {
  if (vk == VK_SPACE || vk == VK_RETURN) OnClick();
}

// Image buttons are kept out of keyboard focus.
SImageButton::SImageButton() { focusable_ = false; }

// --- pictures ------------------------------------------------------------------------------------

bool SImageWnd::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"skin") { img_skin_ = FindSkin(v); return true; }
  // "iconindex", "frame" and "icon" are synonyms for the skin frame that OnPaint draws.
  if (n == L"iconindex" || n == L"frame" || n == L"icon") { frame_ = ToInt(v); return true; }
  if (n == L"src") {
    SApplication* app = SApplication::getSingletonPtr();
    // With no application the bitmap is cleared, so OnPaint falls back to the skin.
    bmp_ = app ? app->LoadImage(v) : SAutoRefPtr<IBitmap>();
    return true;
  }
  if (n == L"keepaspect" || n == L"keepratio") { keep_aspect_ = ToBool(v); return true; }
  if (n == L"filterlevel") {
    // Compared case-insensitively: "high" and "none" pick those levels, and any other value,
    // including an empty one, gives the low level.
    filter_ = v.CompareNoCase(L"high") == 0 ? kHigh_FilterLevel : v.CompareNoCase(L"none") == 0 ? kNone_FilterLevel : kLow_FilterLevel;
    return true;
  }
  // Names not handled here go to the base window, so common attributes still apply.
  return SWindow::OnAttribute(n, v, loading);
}

// Both setters invalidate so the next paint shows the new picture.
void SImageWnd::SetSkin(ISkinObj* skin, int frame) {
  img_skin_ = skin;
  frame_ = frame;
  Invalidate();
}

void SImageWnd::SetImage(IBitmap* bmp, FilterLevel filter) {
  bmp_ = bmp;
  filter_ = filter;
  Invalidate();
}

void SImageWnd::OnEraseBkgnd(IRenderTarget* rt) {
  // Nothing is filled without a background colour; a positive round_.x selects rounded corners,
  // and only x is tested.
  if (color_bkgnd_ != CR_INVALID) {
    if (round_.x > 0) rt->FillRoundRect(rc_window_, round_, color_bkgnd_);
    else rt->FillSolidRect(rc_window_, color_bkgnd_);
  }
}

void SImageWnd::OnPaint(IRenderTarget* rt) {
  CRect rc = GetClientRect();
  // A bitmap takes precedence; the skin is drawn only when no bitmap is set.
  if (bmp_) {
    CRect dst = rc;
    // Fits the bitmap inside the client and centres it. Example: client 200x100 and bitmap 400x100
    // give s = min(0.5, 1.0) = 0.5, so 200x50 placed 25 px down. The zero-size check keeps the
    // divisions defined.
    if (keep_aspect_ && bmp_->Width() > 0 && bmp_->Height() > 0) {
      const double s = std::min(static_cast<double>(rc.Width()) / bmp_->Width(), static_cast<double>(rc.Height()) / bmp_->Height());
      const int w = static_cast<int>(bmp_->Width() * s), h = static_cast<int>(bmp_->Height() * s);
      dst = CRect(rc.left + (rc.Width() - w) / 2, rc.top + (rc.Height() - h) / 2, 0, 0);
      dst.right = dst.left + w;
      dst.bottom = dst.top + h;
    }
    // The source rectangle is the whole bitmap, stretched onto either the full client or the
    // centred fitted rectangle.
    rt->DrawBitmapEx(dst, bmp_.get(), CRect(0, 0, bmp_->Width(), bmp_->Height()), EM_STRETCH, 255, filter_);
  } else if (img_skin_) {
    img_skin_->DrawByIndex(rt, rc, frame_, 255);
  }
}

CSize SImageWnd::GetDesiredSize(int wh, int hh) {
  // Only when both axes are fixed does the base decide; otherwise the natural size is scaled and
  // each fixed axis overrides its part. Example: bitmap 32x20 at scale 200 with a fixed width
  // gives the layout width and a height of 40.
  if (layout_param_.width.isSpecifiedSize() && layout_param_.height.isSpecifiedSize()) return SWindow::GetDesiredSize(wh, hh);
  CSize s = bmp_ ? CSize(bmp_->Width() * GetScale() / 100, bmp_->Height() * GetScale() / 100) : ScaledSkinSize(img_skin_.get(), GetScale());
  if (layout_param_.width.isSpecifiedSize()) s.cx = layout_param_.width.toPixelSize(GetScale());
  if (layout_param_.height.isSpecifiedSize()) s.cy = layout_param_.height.toPixelSize(GetScale());
  return s;
}

bool SIconWnd::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  // "src" and "icon" are synonyms; without an application the icon is cleared.
  if (n == L"src" || n == L"icon") {
    SApplication* app = SApplication::getSingletonPtr();
    icon_ = app ? app->LoadIcon(v) : SAutoRefPtr<IBitmap>();
    return true;
  }
  return SWindow::OnAttribute(n, v, loading);
}

void SIconWnd::OnPaint(IRenderTarget* rt) {
  // The icon is stretched over the whole client with high filtering; its aspect ratio is not kept.
  if (!icon_) return;
  CRect rc = GetClientRect();
  rt->DrawBitmapEx(rc, icon_.get(), CRect(0, 0, icon_->Width(), icon_->Height()), EM_STRETCH, 255, kHigh_FilterLevel);
}

CSize SIconWnd::GetDesiredSize(int wh, int hh) {
  // Without an icon the base window decides the size.
  if (!icon_) return SWindow::GetDesiredSize(wh, hh);
  CSize s(icon_->Width() * GetScale() / 100, icon_->Height() * GetScale() / 100);
  if (layout_param_.width.isSpecifiedSize()) s.cx = layout_param_.width.toPixelSize(GetScale());
  if (layout_param_.height.isSpecifiedSize()) s.cy = layout_param_.height.toPixelSize(GetScale());
  return s;
}

// --- check and radio -----------------------------------------------------------------------------

SCheckBox::SCheckBox() {
  focusable_ = true;
  cursor_ = L"hand";
  text_align_ = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
  hot_track_ = true;
}

bool SCheckBox::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  // "skin" of a check box is its box, not its background.
  if (n == L"skin" || n == L"checkskin") { box_skin_ = FindSkin(v); return true; }
  // The focus skin is only stored here.
  if (n == L"focusskin") { focus_skin_ = FindSkin(v); return true; }
  return SWindow::OnAttribute(n, v, loading);
}

// The box sits at the client's left edge, centred vertically; it is the scaled box skin or a 14 dp
// square. Example: client height 30 and box height 14 give top = rc.top + 8.
CRect SCheckBox::BoxRect() const {
  CRect rc = GetClientRect();
  CSize s = box_skin_ ? ScaledSkinSize(box_skin_.get(), GetScale()) : CSize(DpToPx(14, GetScale()), DpToPx(14, GetScale()));
  const int top = rc.top + (rc.Height() - s.cy) / 2;
  return CRect(rc.left, top, rc.left + s.cx, top + s.cy);
}

void SCheckBox::OnEraseBkgnd(IRenderTarget* rt) {
  // Only a plain rectangle is filled, without rounded corners.
  if (color_bkgnd_ != CR_INVALID) rt->FillSolidRect(rc_window_, color_bkgnd_);
}

void SCheckBox::DrawDefaultBox(IRenderTarget* rt, const CRect& rc) {
  const bool dis = IsDisabled();
  // Disabled boxes swap the blue accent for grey.
  const COLORREF accent = dis ? RGBA(0xBB, 0xBB, 0xBB, 255) : RGBA(0x2B, 0x7C, 0xFF, 255);
  // The tick is two strokes whose points are fractions of the box width w, used for vertical
  // offsets too. Example: w = 14 gives (2,7) to (5,10) to (11,3) from the top-left, with a stroke
  // of max(1, 2) = 2.
  if (IsChecked()) {
    rt->FillRoundRect(rc, CPoint(2, 2), accent);
    const int w = rc.Width();
    rt->DrawLine(CPoint(rc.left + w / 5, rc.top + w / 2), CPoint(rc.left + w * 2 / 5, rc.top + w * 3 / 4), RGBA(255, 255, 255, 255), std::max(1, w / 7));
    rt->DrawLine(CPoint(rc.left + w * 2 / 5, rc.top + w * 3 / 4), CPoint(rc.left + w * 4 / 5, rc.top + w / 4), RGBA(255, 255, 255, 255), std::max(1, w / 7));
  } else {
    rt->FillRoundRect(rc, CPoint(2, 2), RGBA(255, 255, 255, 255));
    // An unchecked box is white with an accent border while hovered and a grey one otherwise.
    rt->DrawRoundRect(rc, CPoint(2, 2), (state_ & WndState_Hover) ? accent : RGBA(0xAA, 0xAA, 0xAA, 255));
  }
}

void SCheckBox::OnPaint(IRenderTarget* rt) {
  const CRect box = BoxRect();
  // A box skin picks its image from the current state bits; without one the default box is drawn.
  if (box_skin_) box_skin_->DrawByState(rt, box, state_);
  else DrawDefaultBox(rt, box);
  CRect rc = GetClientRect();
  // Text starts 6 dp right of the box.
  rc.left = box.right + DpToPx(6, GetScale());
  DrawTextInClient(rt, GetWindowText(), rc, text_align_);
}

CSize SCheckBox::GetDesiredSize(int wh, int hh) {
  // Without a box skin the size is forced to a 14 dp square.
  CSize box = BoxRect().Size();
  if (!box_skin_) box = CSize(DpToPx(14, GetScale()), DpToPx(14, GetScale()));
  CSize t = GetWindowText().IsEmpty() ? CSize() : MeasureTextSize(GetFont(), GetWindowText());
  // The 6 dp gap is added only when the text has width. Example: box 14 and text 50x16 give 70x16.
  CSize s(box.cx + (t.cx ? t.cx + DpToPx(6, GetScale()) : 0), std::max(box.cy, t.cy));
  if (layout_param_.width.isSpecifiedSize()) s.cx = layout_param_.width.toPixelSize(GetScale());
  if (layout_param_.height.isSpecifiedSize()) s.cy = layout_param_.height.toPixelSize(GetScale());
  (void)wh; (void)hh;
  return s;
}

void SCheckBox::OnClick() {
  // The state flips before the command fires, so handlers read the new state.
  SetCheck(!IsChecked());
  FireCommand();
}

void SCheckBox::OnKeyDown(UINT vk, UINT, UINT) {
  // Only Space toggles a check box; Enter does nothing here.
  if (vk == VK_SPACE) OnClick();
}

bool SRadioBox::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  // Radios group by this string; radios with no group attribute have equal group values and so
  // form one group.
  if (n == L"group") { group_ = v; return true; }
  return SCheckBox::OnAttribute(n, v, loading);
}

void SRadioBox::SetCheck(bool check) {
  // Checking unchecks every checked sibling under the same parent that has class "radio" and the
  // same group. The siblings are cleared through the base SetCheck so they do not rescan;
  // unchecking touches no sibling.
  SCheckBox::SetCheck(check);
  if (!check || !parent_) return;
  for (SWindow* s : parent_->Children()) {
    if (s == this || !s->IsClass(L"radio")) continue;
    auto* r = static_cast<SRadioBox*>(s);
    if (r->group_ == group_ && r->IsChecked()) r->SCheckBox::SetCheck(false);
  }
}

void SRadioBox::OnClick() {
  // Clicking an already checked radio leaves it checked, but the command still fires.
  if (!IsChecked()) SetCheck(true);
  FireCommand();
}

void SRadioBox::DrawDefaultBox(IRenderTarget* rt, const CRect& rc) {
  const bool dis = IsDisabled();
  const COLORREF accent = dis ? RGBA(0xBB, 0xBB, 0xBB, 255) : RGBA(0x2B, 0x7C, 0xFF, 255);
  rt->FillEllipse(rc, RGBA(255, 255, 255, 255));
  // The ring takes the accent when checked or hovered.
  rt->DrawEllipse(rc, IsChecked() || (state_ & WndState_Hover) ? accent : RGBA(0xAA, 0xAA, 0xAA, 255));
  if (IsChecked()) {
    CRect dot = rc;
    // The dot is inset by a quarter on each side, so a 14 px box gives an 8 px dot.
    dot.DeflateRect(rc.Width() / 4, rc.Height() / 4);
    rt->FillEllipse(dot, accent);
  }
}

// --- link ----------------------------------------------------------------------------------------

SLink::SLink() {
  cursor_ = L"hand";
  text_align_ = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
  // Only the first entry of the text colour table is set to the link blue.
  color_text_[0] = RGBA(0x2B, 0x7C, 0xFF, 255);
  hot_track_ = true;
}

bool SLink::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"href") { href_ = v; return true; }
  return SWindow::OnAttribute(n, v, loading);
}

void SLink::OnPaint(IRenderTarget* rt) {
  IFont* f = GetFont();
  SAutoRefPtr<IFont> u;
  if (state_ & WndState_Hover) {
    // While hovered, an underlined copy of the current font is selected; u keeps it alive until
    // painting ends.
    u = MakeRef<IFont>(f->FamilyName(), f->TextSize(), f->IsBold(), f->IsItalic(), true);
    rt->SelectFont(u.get());
  }
  SWindow::OnPaint(rt);
  // Reselecting the original font keeps the underline from reaching later drawing on the target.
  rt->SelectFont(f);
}

// --- progress and slider -------------------------------------------------------------------------

bool SProgress::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  // These set min, max and value as given, without clamping; PosRect clamps the drawn fraction.
  if (n == L"min") { min_ = ToInt(v); return true; }
  if (n == L"max") { max_ = ToInt(v); return true; }
  if (n == L"value") { value_ = ToInt(v); return true; }
  if (n == L"posskin") { pos_skin_ = FindSkin(v); return true; }
  if (n == L"bkgndskin") { bk_skin_ = FindSkin(v); return true; }
  if (n == L"showpercent") { show_percent_ = ToBool(v); return true; }
  if (n == L"vertical") { vertical_ = ToBool(v); return true; }
  if (n == L"colorpos") { color_pos_ = ParseColor(v); return true; }
  if (n == L"colorbkgndpos" || n == L"colorbar") { color_bk_ = ParseColor(v); return true; }
  return SWindow::OnAttribute(n, v, loading);
}

void SProgress::SetValue(int v) {
  // If max is below min the upper bound is raised to min, so std::clamp's lower bound never
  // exceeds its upper. An unchanged value skips the repaint.
  v = std::clamp(v, min_, std::max(min_, max_));
  if (v == value_) return;
  value_ = v;
  Invalidate();
}

void SProgress::SetRange(int lo, int hi) {
  min_ = lo;
  // A high bound below the low one collapses the range to lo; the current value is then clamped
  // into it.
  max_ = std::max(lo, hi);
  value_ = std::clamp(value_, min_, max_);
  Invalidate();
}

CRect SProgress::PosRect() const {
  CRect rc = GetClientRect();
  // The range is at least 1, so min == max does not divide by zero.
  const int range = std::max(1, max_ - min_);
  const double f = std::clamp(static_cast<double>(value_ - min_) / range, 0.0, 1.0);
  // The fill is rounded to the nearest pixel. Example: range 0..200, value 50 and width 300 give f
  // = 0.25, so 75 px. Vertical bars fill from the bottom up.
  if (vertical_) rc.top = rc.bottom - static_cast<int>(rc.Height() * f + 0.5);
  else rc.right = rc.left + static_cast<int>(rc.Width() * f + 0.5);
  return rc;
}

void SProgress::OnEraseBkgnd(IRenderTarget* rt) {
  if (color_bkgnd_ != CR_INVALID) rt->FillSolidRect(rc_window_, color_bkgnd_);
}

void SProgress::OnPaint(IRenderTarget* rt) {
  const CRect rc = GetClientRect();
  // A radius of half the shorter side gives pill-shaped ends.
  const int r = std::min(rc.Height(), rc.Width()) / 2;
  if (bk_skin_) bk_skin_->DrawByIndex(rt, rc, 0, 255);
  else rt->FillRoundRect(rc, CPoint(r, r), color_bk_);
  const CRect pos = PosRect();
  // At the minimum the filled part is empty and is skipped.
  if (!pos.IsRectEmpty()) {
    if (pos_skin_) pos_skin_->DrawByIndex(rt, pos, 0, 255);
    else rt->FillRoundRect(pos, CPoint(r, r), color_pos_);
  }
  if (show_percent_) {
    SStringW t;
    // The percent truncates: value 1 in 0..3 shows "33%".
    t.Format(L"%d%%", (value_ - min_) * 100 / std::max(1, max_ - min_));
    DrawTextInClient(rt, t, rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

CSize SProgress::GetDesiredSize(int wh, int hh) {
  CSize s = SWindow::GetDesiredSize(wh, hh);
  // Only the cross-axis thickness is set: at least 6 dp, or the background skin's thickness if
  // larger. The length is left to the base.
  if (!layout_param_.height.isSpecifiedSize() && !vertical_) s.cy = std::max<LONG>(DpToPx(6, GetScale()), ScaledSkinSize(bk_skin_.get(), GetScale()).cy);
  if (!layout_param_.width.isSpecifiedSize() && vertical_) s.cx = std::max<LONG>(DpToPx(6, GetScale()), ScaledSkinSize(bk_skin_.get(), GetScale()).cx);
  return s;
}

SSliderBar::SSliderBar() {
  focusable_ = true;
  cursor_ = L"hand";
  hot_track_ = true;
  // Registering the event lets SetValueAndNotify deliver slider moves.
  events_.AddEvent(EVT_SLIDER_POS, EventNameOfId(EVT_SLIDER_POS));
}

bool SSliderBar::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"thumbskin") { thumb_skin_ = FindSkin(v); return true; }
  return SProgress::OnAttribute(n, v, loading);
}

CSize SSliderBar::ThumbSize() const {
  // The thumb is the scaled thumb skin or a 14 dp square.
  if (thumb_skin_) return ScaledSkinSize(thumb_skin_.get(), GetScale());
  const int d = DpToPx(14, GetScale());
  return CSize(d, d);
}

CRect SSliderBar::ThumbRect() const {
  const CRect rc = GetClientRect();
  const CSize t = ThumbSize();
  const int range = std::max(1, max_ - min_);
  const double f = std::clamp(static_cast<double>(value_ - min_) / range, 0.0, 1.0);
  if (vertical_) {
    // The thumb travels the length minus its own size, so at min it touches one end and at max the
    // other. Vertical sliders put max at the top.
    const int y = rc.bottom - t.cy - static_cast<int>((rc.Height() - t.cy) * f + 0.5);
    const int x = rc.left + (rc.Width() - t.cx) / 2;
    return CRect(x, y, x + t.cx, y + t.cy);
  }
  // Example: width 114, thumb 14 and f = 0.5 give x = left + 50.
  const int x = rc.left + static_cast<int>((rc.Width() - t.cx) * f + 0.5);
  const int y = rc.top + (rc.Height() - t.cy) / 2;
  return CRect(x, y, x + t.cx, y + t.cy);
}

void SSliderBar::OnPaint(IRenderTarget* rt) {
  const CRect rc = GetClientRect();
  const CSize t = ThumbSize();
  // The rail is thinner than the thumb and runs between the thumb's centres. Its thickness
  // follows the thumb, so a box made taller to hold a value label above the thumb keeps it thin.
  const int th = vertical_ ? std::max(2, std::min<int>(rc.Width() / 3, t.cx / 2))
                           : std::max(2, std::min<int>(rc.Height() / 3, t.cy / 2));
  // The rail is inset by half the thumb at each end, so it runs between the thumb centres.
  // Example: height 30 and thumb 14 give a thickness of max(2, min(10, 7)) = 7.
  CRect rail = vertical_ ? CRect(rc.left + (rc.Width() - th) / 2, rc.top + t.cy / 2, rc.left + (rc.Width() + th) / 2, rc.bottom - t.cy / 2)
                         : CRect(rc.left + t.cx / 2, rc.top + (rc.Height() - th) / 2, rc.right - t.cx / 2, rc.top + (rc.Height() + th) / 2);
  if (bk_skin_) bk_skin_->DrawByIndex(rt, rail, 0, 255);
  else rt->FillRoundRect(rail, CPoint(th / 2, th / 2), color_bk_);
  const CRect thumb = ThumbRect();
  // The filled part runs from the rail's start to the thumb centre; vertically that is from the
  // centre down to the bottom.
  CRect pos = rail;
  if (vertical_) pos.top = thumb.CenterPoint().y;
  else pos.right = thumb.CenterPoint().x;
  if (pos_skin_) pos_skin_->DrawByIndex(rt, pos, 0, 255);
  else rt->FillRoundRect(pos, CPoint(th / 2, th / 2), color_pos_);
  if (thumb_skin_) thumb_skin_->DrawByState(rt, thumb, state_);
  else {
    rt->FillEllipse(thumb, RGBA(255, 255, 255, 255));
    rt->DrawEllipse(thumb, color_pos_, std::max(1, DpToPx(2, GetScale())));
  }
}

int SSliderBar::ValueFromPoint(CPoint pt) const {
  const CRect rc = GetClientRect();
  const CSize t = ThumbSize();
  const int range = max_ - min_;
  double f;
  // Inverts ThumbRect: the offset from half a thumb in is divided by the travel length, at least
  // 1, then clamped. Vertical offsets are measured up from the bottom.
  if (vertical_) f = static_cast<double>(rc.bottom - t.cy / 2 - pt.y) / std::max<LONG>(1, rc.Height() - t.cy);
  else f = static_cast<double>(pt.x - rc.left - t.cx / 2) / std::max<LONG>(1, rc.Width() - t.cx);
  f = std::clamp(f, 0.0, 1.0);
  // Rounded to the nearest step. Example: width 114, thumb 14, range 0..10 and pt.x = left + 57
  // give (57 - 7) / 100 = 0.5, which is 5.
  return min_ + static_cast<int>(std::floor(range * f + 0.5));
}

void SSliderBar::SetValueAndNotify(int v) {
  // The value is clamped before it is compared, so moves within one step or past an end fire no
  // event.
  v = std::clamp(v, min_, max_);
  if (v == value_) return;
  SetValue(v);
  EventSliderPos evt(this);
  evt.nPos = v;
  FireEvent(evt);
}

void SSliderBar::OnLButtonDown(UINT flags, CPoint pt) {
  // The base handler runs first; then dragging starts and the pressed point jumps the value
  // straight there.
  SWindow::OnLButtonDown(flags, pt);
  dragging_ = true;
  SetValueAndNotify(ValueFromPoint(pt));
}

void SSliderBar::OnMouseMove(UINT, CPoint pt) {
  // Mouse moves change the value only during a drag.
  if (dragging_) SetValueAndNotify(ValueFromPoint(pt));
}

void SSliderBar::OnLButtonUp(UINT, CPoint) {
  // Ends the drag, releases capture and clears the pushed-down state.
  dragging_ = false;
  ReleaseCapture();
  ModifyState(0, WndState_PushDown, true);
}

void SSliderBar::OnCancelMode() {
  // A cancelled mode also ends the drag, so later moves do not change the value.
  dragging_ = false;
  SProgress::OnCancelMode();
}

void SSliderBar::OnKeyDown(UINT vk, UINT, UINT) {
  // Arrow keys step by one unit whatever the range; Home and End jump to the ends. Each change
  // goes through SetValueAndNotify.
  if (vk == VK_LEFT || vk == VK_DOWN) SetValueAndNotify(value_ - 1);
  else if (vk == VK_RIGHT || vk == VK_UP) SetValueAndNotify(value_ + 1);
  else if (vk == VK_HOME) SetValueAndNotify(min_);
  else if (vk == VK_END) SetValueAndNotify(max_);
}

// --- caption -------------------------------------------------------------------------------------

void SCaption::OnLButtonDown(UINT, CPoint) {
  // The window manager moves the window; the press never becomes a click here.
  HWND h = GetHostHwnd();
  // A maximised window is not dragged.
  if (h && !IsZoomed(h)) ::SendMessageW(h, WM_SYSCOMMAND, SC_DRAGMOVE, 0);
}

// Replaces the base release handler with nothing.
void SCaption::OnLButtonUp(UINT, CPoint) {}

void SCaption::OnLButtonDbClick(UINT, CPoint) {
  HWND h = GetHostHwnd();
  if (!h) return;
  ::SendMessageW(h, WM_SYSCOMMAND, IsZoomed(h) ? SC_RESTORE : SC_MAXIMIZE, 0);
}

// --- tabs ----------------------------------------------------------------------------------------

bool STabPage::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"title") { title_ = TR(v, L"text"); return true; }
  // A negative index makes STabCtrl::OnPaint skip the icon.
  if (n == L"iconindex") { icon_ = ToInt(v); return true; }
  return SWindow::OnAttribute(n, v, loading);
}

STabCtrl::STabCtrl() {
  // Both events must be registered for SetCurSel to fire them.
  events_.AddEvent(EVT_TAB_SELCHANGING, EventNameOfId(EVT_TAB_SELCHANGING));
  events_.AddEvent(EVT_TAB_SELCHANGED, EventNameOfId(EVT_TAB_SELCHANGED));
  focusable_ = true;
}

bool STabCtrl::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"tabheight") { tab_height_ = SLayoutSize::Parse(v); return true; }
  // "tabwidth" and "tabsize" are synonyms.
  if (n == L"tabwidth" || n == L"tabsize") { tab_width_ = SLayoutSize::Parse(v); return true; }
  if (n == L"tabinterval") { tab_interval_ = SLayoutSize::Parse(v); return true; }
  if (n == L"tabskin") { tab_skin_ = FindSkin(v); return true; }
  if (n == L"iconskin") { icon_skin_ = FindSkin(v); return true; }
  // Only "left" gives a column of tabs on the left; any other value gives a row along the top.
  if (n == L"tabalign") { vertical_ = v.CompareNoCase(L"left") == 0; return true; }
  if (n == L"cursel") {
    // While loading, the index is stored as given and InitFromXml shows the pages; later changes
    // go through SetCurSel, which checks the range and fires events.
    if (loading) cur_ = ToInt(v);
    else SetCurSel(ToInt(v));
    return true;
  }
  return SWindow::OnAttribute(n, v, loading);
}

bool STabCtrl::InitFromXml(pugi::xml_node node) {
  // After the base creates the children, only the page at cur_ is shown; an out-of-range cur_
  // hides every page. The result is always true.
  SWindow::InitFromXml(node);
  const int n = GetItemCount();
  for (int i = 0; i < n; ++i) GetItem(i)->SetVisible(i == cur_);
  return true;
}

int STabCtrl::GetItemCount() const {
  int n = 0;
  // Only "page" children count; other children have no tab index.
  for (SWindow* c : children_) if (c->IsClass(L"page")) ++n;
  return n;
}

// Indexes count pages only, so 0 is the first page even if other children come before it; a
// negative or too-large index gives null.
STabPage* STabCtrl::GetItem(int index) const {
  int n = 0;
  for (SWindow* c : children_) {
    if (!c->IsClass(L"page")) continue;
    if (n++ == index) return static_cast<STabPage*>(c);
  }
  return nullptr;
}

CRect STabCtrl::TabRect(int index) const {
  const CRect rc = GetClientRect();
  const int s = GetScale();
  // Every tab has the same size. Example: horizontal tabs 80 wide with a gap of 4 put tab 2 at
  // left + 168 to left + 248.
  const int th = tab_height_.toPixelSize(s), tw = tab_width_.toPixelSize(s), gap = LayoutLength(tab_interval_);
  if (vertical_) return CRect(rc.left, rc.top + index * (th + gap), rc.left + tw, rc.top + index * (th + gap) + th);
  return CRect(rc.left + index * (tw + gap), rc.top, rc.left + index * (tw + gap) + tw, rc.top + th);
}

CRect STabCtrl::GetChildrenPageRect() const {
  CRect rc = GetClientRect();
  // Pages fill the client minus the tab strip: a left column as wide as a tab, or a top row as
  // tall as a tab.
  if (vertical_) rc.left += tab_width_.toPixelSize(GetScale());
  else rc.top += tab_height_.toPixelSize(GetScale());
  return rc;
}

void STabCtrl::OnRelayout(const CRect&) {
  // Each page is moved to the same rectangle; the incoming rectangle is not used.
  const CRect pr = GetChildrenPageRect();
  for (SWindow* c : children_)
    if (c->IsClass(L"page")) c->Move(pr);
}

int STabCtrl::HitTab(CPoint pt) const {
  // A linear scan; -1 means no tab is under the point.
  for (int i = 0; i < GetItemCount(); ++i)
    if (TabRect(i).PtInRect(pt)) return i;
  return -1;
}

void STabCtrl::OnPaint(IRenderTarget* rt) {
  for (int i = 0; i < GetItemCount(); ++i) {
    const CRect rc = TabRect(i);
    DWORD st = 0;
    // The selected tab draws as pushed down and the hovered one as hot; the rest use state 0.
    if (i == cur_) st = WndState_PushDown;
    else if (i == hover_) st = WndState_Hover;
    if (tab_skin_) tab_skin_->DrawByState(rt, rc, st);
    else if (i == cur_) {
      rt->FillSolidRect(rc, RGBA(255, 255, 255, 255));
      // Without a tab skin the selected tab gets a white fill with a 2 dp blue underline.
      rt->FillSolidRect(CRect(rc.left, rc.bottom - DpToPx(2, GetScale()), rc.right, rc.bottom), RGBA(0x2B, 0x7C, 0xFF, 255));
    } else if (i == hover_) {
      rt->FillSolidRect(rc, RGBA(0xF2, 0xF6, 0xFF, 255));
    }
    CRect tr = rc;
    // The icon sits 6 dp inside the tab's left edge, centred vertically, and the title starts
    // right after it.
    if (icon_skin_ && GetItem(i)->IconIndex() >= 0) {
      const CSize is = ScaledSkinSize(icon_skin_.get(), GetScale());
      CRect ir(tr.left + DpToPx(6, GetScale()), tr.top + (tr.Height() - is.cy) / 2, 0, 0);
      ir.right = ir.left + is.cx;
      ir.bottom = ir.top + is.cy;
      icon_skin_->DrawByIndex(rt, ir, GetItem(i)->IconIndex(), 255);
      tr.left = ir.right;
    }
    // The selected tab's title is blue; the others use the state text colour.
    rt->SetTextColor(i == cur_ ? RGBA(0x2B, 0x7C, 0xFF, 255) : GetTextColorForState());
    DrawTextInClient(rt, GetItem(i)->Title(), tr, tab_align_);
  }
}

void STabCtrl::OnLButtonDown(UINT, CPoint pt) {
  const int i = HitTab(pt);
  // A click outside every tab leaves the selection unchanged.
  if (i >= 0) SetCurSel(i);
}

void STabCtrl::OnMouseMove(UINT, CPoint pt) {
  const int i = HitTab(pt);
  // A repaint happens only when the hovered tab changes.
  if (i != hover_) { hover_ = i; Invalidate(); }
}

void STabCtrl::OnMouseLeave() {
  hover_ = -1;
  SWindow::OnMouseLeave();
}

bool STabCtrl::SetCurSel(int index) {
  // Out-of-range indexes are rejected. Reselecting the current page returns true without events
  // only if that page is visible, so a hidden current page can still be shown.
  if (index < 0 || index >= GetItemCount()) return false;
  if (index == cur_ && GetItem(index)->IsVisible()) return true;
  EventTabSelChanging ing(this);
  ing.uOldSel = cur_;
  ing.uNewSel = index;
  ing.bubbleUp = true;
  // The changing event bubbles up, and a handler can veto by setting bCancel.
  FireEvent(ing);
  if (ing.bCancel) return false;
  const int old = cur_;
  cur_ = index;
  // Every page's visibility is set, so exactly the new page shows.
  for (int i = 0; i < GetItemCount(); ++i) GetItem(i)->SetVisible(i == cur_, true);
  Invalidate();
  // The changed event reports the old and new index after the switch.
  EventTabSelChanged ed(this);
  ed.uOldSel = old;
  ed.uNewSel = index;
  FireEvent(ed);
  return true;
}

// --- gif player ----------------------------------------------------------------------------------

SGifPlayer::~SGifPlayer() = default;

bool SGifPlayer::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"skin") {
    gif_ = FindSkin(v);
    // A new skin restarts from the first frame and starts playing.
    frame_ = 0;
    Start();
    return true;
  }
  return SWindow::OnAttribute(n, v, loading);
}

// The frame count is the skin's state count; it is 0 with no skin.
int SGifPlayer::FrameCount() const { return gif_ ? gif_->GetStates() : 0; }

bool SGifPlayer::PlayGifFile(const SStringW& path) {
  // The wide path is converted to UTF-8 for fopen, then the file is read whole in 64 KiB chunks.
  FILE* f = fopen(win32::WideToUtf8Str(path.str()).c_str(), "rb");
  if (!f) return false;
  std::string buf;
  char tmp[65536];
  size_t n;
  while ((n = fread(tmp, 1, sizeof tmp, f)) > 0) buf.append(tmp, n);
  fclose(f);
  auto skin = MakeRef<SSkinGif>();
  // If open or decoding fails, false is returned and the current animation is left as it was.
  if (!skin->LoadFromMemory(buf.data(), buf.size())) return false;
  gif_ = skin.get();
  frame_ = 0;
  Start();
  // A relayout is requested because GetDesiredSize follows the animation's size.
  RequestRelayout();
  return true;
}

void SGifPlayer::Start() {
  // Start sets the flag and schedules the first tick; Stop clears the flag and kills timer 1.
  playing_ = true;
  ScheduleNext();
}

void SGifPlayer::Stop() {
  playing_ = false;
  KillTimer(1);
}

void SGifPlayer::ScheduleNext() {
  // Frames nobody can see cost a wake-up each: a player inside a hidden window waits until it
  // is shown again (OnShowWindow).
  if (!playing_ || FrameCount() < 2 || !IsVisible(true)) {
    // The timer is removed while stopped, for single-frame images or while the player is hidden.
    KillTimer(1);
    return;
  }
  // Non-GIF skins step every 100 ms; SSkinGif uses each frame's delay, floored at 20 ms so zero
  // delays do not spin.
  int delay = 100;
  if (gif_->IsClassGif()) delay = static_cast<SSkinGif*>(gif_.get())->GetFrameDelay(frame_);
  SetTimer(1, std::max(20, delay));
}

void SGifPlayer::OnTimer(UINT id) {
  // Other timer ids are ignored.
  if (id != 1 || FrameCount() < 2) return;
  const HWND host = GetHostHwnd();
  if (host && !::IsWindowVisible(host)) {
    KillTimer(1);  // the host's WM_SHOWWINDOW starts it again
    return;
  }
  // The frame wraps with the modulo: three frames run 0, 1, 2, 0. The next delay follows the new
  // frame.
  frame_ = (frame_ + 1) % FrameCount();
  Invalidate();
  ScheduleNext();
}

void SGifPlayer::OnShowWindow(bool show) {
  // Showing restarts playback and hiding stops the timer.
  if (show) Start();
  else Stop();
}

void SGifPlayer::OnEraseBkgnd(IRenderTarget* rt) {
  if (color_bkgnd_ != CR_INVALID) rt->FillSolidRect(rc_window_, color_bkgnd_);
}

void SGifPlayer::OnPaint(IRenderTarget* rt) {
  // The current frame is drawn over the whole client.
  if (gif_) gif_->DrawByIndex(rt, GetClientRect(), frame_, 255);
}

CSize SGifPlayer::GetDesiredSize(int wh, int hh) {
  // The animation's scaled natural size applies unless a fixed layout size overrides an axis; with
  // no animation it is empty.
  CSize s = gif_ ? ScaledSkinSize(gif_.get(), GetScale()) : CSize();
  if (layout_param_.width.isSpecifiedSize()) s.cx = layout_param_.width.toPixelSize(GetScale());
  if (layout_param_.height.isSpecifiedSize()) s.cy = layout_param_.height.toPixelSize(GetScale());
  (void)wh; (void)hh;
  return s;
}

}  // namespace SOUI
