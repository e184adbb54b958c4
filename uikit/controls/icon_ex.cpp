/*
 * "iconex" reads "src2" as an icon name, optionally followed by ":percent". With a percent it
 * loads "name:pixels" at the size of the window's scale, and loads it again on each scale change.
 * Without one it loads by name and derives the percent from the icon's width.
 */
#include "uikit/controls/icon_ex.h"

#include <cwchar>

#include "soui/app.h"
#include "uikit/controls/control_math.h"

namespace SOUI {

bool SCtrlIConEx::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n != L"src2") return SIconWnd::OnAttribute(n, v, loading);
  icon_ = nullptr;
  const int colon = v.Find(L':');
  name_ = colon < 0 ? v : v.Left(colon);
  SApplication* app = SApplication::getSingletonPtr();
  if (colon >= 0) {
    // Text after the colon that is not a number gives percent 0.
    percent_ = static_cast<int>(std::wcstol(v.Mid(colon + 1).c_str(), nullptr, 10));
    Reload(GetScale());
  } else if (app) {
    icon_ = app->LoadIcon(name_);
    icon_px_ = icon_ ? icon_->Width() : 0;
    percent_ = icon_ ? lp_ctrl::IconPercentFromWidth(icon_px_, GetScale()) : 0;
  }
  return true;
}

void SCtrlIConEx::Reload(int scale) {
  SApplication* app = SApplication::getSingletonPtr();
  icon_ = nullptr;
  if (!app || name_.GetLength() == 0) return;
  icon_px_ = lp_ctrl::IconPixels(percent_, scale);
  SStringW ref;
  ref.Format(L"%s:%d", name_.c_str(), icon_px_);
  icon_ = app->LoadIcon(ref);
}

void SCtrlIConEx::OnScaleChanged(int scale) {
  // An icon set through "src" keeps no name: it stays as it is.
  if (name_.GetLength()) Reload(scale);
  SIconWnd::OnScaleChanged(scale);
}

CSize SCtrlIConEx::GetDesiredSize(int wh, int hh) {
  // The loaded icon's pixel size is the desired size; without an icon the base control decides.
  if (icon_ && icon_px_ > 0) return CSize(icon_px_, icon_px_);
  return SIconWnd::GetDesiredSize(wh, hh);
}

}  // namespace SOUI
