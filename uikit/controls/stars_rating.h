#pragma once
// "starsrating": a row of stars whose first ones light up as the mouse moves over them.
#include "soui/swnd.h"

namespace SOUI {

class SStarsRating : public SWindow {
  SOUI_CLASS_NAME(SStarsRating, SWindow, L"starsrating")
 public:
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  CSize GetDesiredSize(int wh, int hh) override;
  void OnScaleChanged(int scale) override;
  int ChosenStars() const { return choose_nums_; }

 protected:
  SStringW fore_name_, choose_name_;
  SAutoRefPtr<ISkinObj> fore_, choose_;
  int gap_ = 0, nums_ = 1, choose_nums_ = 1;
};

}  // namespace SOUI
