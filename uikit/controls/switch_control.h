/*
 * Declares the on/off switch built on the slider and the event it fires once its state settles.
 * Toggle flips the state and applies it either at once or through the animation timer, depending
 * on the change time. IsOn reports the new state immediately, and IsAnimating tells whether the
 * thumb is still moving. The three public rectangle getters give the areas that accept a press.
 */
#pragma once
// "switchcontrol": an on/off switch on the slider; on is the maximum, off the minimum.
#include "soui/controls.h"

namespace SOUI {

// Fired after each completed toggle, with the new state in bSelected.
constexpr int EVT_WB_SELCHANGING = 10001234;
struct EventWBSelChanging : EventArgs {
  explicit EventWBSelChanging(SWindow* s) : EventArgs(s, EVT_WB_SELCHANGING) {}
  bool bSelected = false;
};

class SWitchControl : public SSliderBar {
  SOUI_CLASS_NAME(SWitchControl, SSliderBar, L"switchcontrol")
 public:
  // Timer id of the animation; any other id goes to the slider.
  static constexpr UINT kTimerAnimate = 38;
  SWitchControl();
  ~SWitchControl() override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnCancelMode() override;  // a press cancelled never toggles
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnTimer(UINT id) override;
  void OnScaleChanged(int scale) override;

  void Toggle();
  bool IsOn() const { return on_; }
  bool IsAnimating() const { return animating_; }
  CRect SwitchThumbRect() const;
  CRect RailRect() const;
  CRect FilledRect() const;

 protected:
  CRect Band() const;
  int left_margin_ = 0, right_margin_ = 0, top_margin_ = 0, bottom_margin_ = 0;
  // Zero, the default, makes toggles instant.
  int change_time_ = 0;
  bool on_ = false, pressed_ = false, animating_ = false;
  SStringW select_skin_name_;
  SAutoRefPtr<ISkinObj> select_skin_;
  int thumb_in_rail_ = 0;
};

}  // namespace SOUI
