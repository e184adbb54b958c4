#pragma once
// "iconex": an icon loaded at the pixel size of the window's scale ("src2"="ICON_LOGO:29").
#include "soui/controls.h"

namespace SOUI {

class SCtrlIConEx : public SIconWnd {
  SOUI_CLASS_NAME(SCtrlIConEx, SIconWnd, L"iconex")
 public:
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  void OnScaleChanged(int scale) override;
  CSize GetDesiredSize(int wh, int hh) override;
  int IconPixelSize() const { return icon_ ? icon_px_ : 0; }
  int SizePercent() const { return percent_; }

 protected:
  void Reload(int scale);
  int percent_ = 0;
  int icon_px_ = 0;
  SStringW name_;
};

}  // namespace SOUI
