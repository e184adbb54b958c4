#pragma once
// "listboxEx": the program's list box (the list of every combo box): item images as icon,
// check or radio skins, item padding and interval, rounded clipping, a desired size from the
// longest text, selection on release in hot-tracking mode, and the hovered text as tooltip.
#include "soui/app.h"
#include "soui/controls.h"

namespace SOUI {

class SListBoxEx : public SListBox {
  SOUI_CLASS_NAME(SListBoxEx, SListBox, L"listboxEx")
 public:
  enum ImageType { kIcon = 0, kCheck = 1, kRadio = 2 };

  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  CSize GetDesiredSize(int wh, int hh) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnScaleChanged(int scale) override;

  ImageType GetImageType() const { return image_type_; }
  // The rectangle one item is drawn in (client coordinates of the host).
  CRect ItemRect(int index) const;
  bool IsHotTrack() const { return hot_track_select_; }
  int HoverIndex() const { return hover_; }

 protected:
  ISkinObj* ImageSkin() const;
  void DrawItem(IRenderTarget* rt, int index, const CRect& rc);
  int Px(const SLayoutSize& s) const { return s.toPixelSize(GetScale()); }

  ImageType image_type_ = kIcon;
  SStringW check_skin_name_, radio_skin_name_;
  SAutoRefPtr<ISkinObj> check_skin_, radio_skin_;
  SLayoutSize item_pad_[4];
  SLayoutSize interval_;
  COLORREF bk_ = CR_INVALID, bk2_ = CR_INVALID, sel_bk_ = CR_INVALID, hot_bk_ = CR_INVALID;
  COLORREF text_ = CR_INVALID, sel_text_ = CR_INVALID;
  SLayoutSize icon_x_, icon_y_, text_x_, text_y_;
  bool icon_x_set_ = false, icon_y_set_ = false, text_x_set_ = false, text_y_set_ = false;
};

// Registers "listboxEx"; false when it was registered already.
bool RegisterListBoxEx(SApplication& app, bool replace = false);

}  // namespace SOUI
