/*
 * Draws a star rating from two skins: every slot gets the base star, and the first chosen slots
 * get the chosen star drawn on top. Attributes keep each skin's name next to the resolved skin, so
 * a scale change can look the skin up again. Mouse moves turn the pointer's x into a star count
 * through a shared helper. The desired size follows the base skin and the padding.
 */
#include "uikit/controls/stars_rating.h"

#include "soui/app.h"
#include "uikit/controls/control_math.h"
#include "uikit/controls/header_ctrl.h"

namespace SOUI {

bool SStarsRating::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"starfore") { fore_name_ = v; fore_ = SApplication::getSingleton().GetSkin(v); }
  else if (n == L"starchoose") { choose_name_ = v; choose_ = SApplication::getSingleton().GetSkin(v); }
  else if (n == L"stargap") gap_ = ParseIntAttr(v);
  else if (n == L"starnums") nums_ = ParseIntAttr(v, 1);
  else if (n == L"starchoosenums") choose_nums_ = ParseIntAttr(v, 1);
  else return SWindow::OnAttribute(n, v, loading);
  // While loading, the first paint picks up the values; later changes need a repaint.
  if (!loading) Invalidate();
  return true;
}

void SStarsRating::OnScaleChanged(int scale) {
  SWindow::OnScaleChanged(scale);
  // After the base class applies the scale, skins are fetched again by their stored names; an
  // empty name leaves that skin unchanged.
  if (fore_name_.GetLength()) fore_ = SApplication::getSingleton().GetSkin(fore_name_);
  if (choose_name_.GetLength()) choose_ = SApplication::getSingleton().GetSkin(choose_name_);
}

void SStarsRating::OnPaint(IRenderTarget* rt) {
  const CRect c = GetClientRect();
  auto row = [&](ISkinObj* skin, int count) {
    if (!skin) return;
    const CSize s = skin->GetSkinSize();
    for (int i = 0; i < count; ++i) {
      // Slots are spaced by skin width plus gap. With 16-pixel stars and a gap of 4, the third
      // star (i = 2) starts 40 pixels in.
      const int x = c.left + i * (s.cx + gap_);
      skin->DrawByIndex(rt, CRect(x, c.top, x + s.cx, c.top + s.cy), 0, 255);
    }
  };
  row(fore_.get(), nums_);
  row(choose_.get(), choose_nums_);
  SWindow::OnPaint(rt);
}

void SStarsRating::OnMouseMove(UINT flags, CPoint pt) {
  SWindow::OnMouseMove(flags, pt);
  if (!fore_) return;
  const int n = lp_ctrl::StarsAtX(pt.x - GetClientRect().left, fore_->GetSkinSize().cx, gap_, nums_);
  // Only a positive count changes the choice; otherwise the previous choice stays.
  if (n > 0) {
    choose_nums_ = n;
    Invalidate();
  }
}

CSize SStarsRating::GetDesiredSize(int wh, int hh) {
  // Without a base skin there is nothing to size by, so the window's own rule applies.
  if (!fore_) return SWindow::GetDesiredSize(wh, hh);
  const CSize s = fore_->GetSkinSize();
  const CRect pad = GetPaddingPx();
  return CSize(lp_ctrl::StarsWidth(s.cx, gap_, nums_) + pad.left + pad.right, s.cy + pad.top + pad.bottom);
}

}  // namespace SOUI
