#include "uikit/controls/combobox_ex.h"

#include "uikit/controls/control_math.h"
#include "uikit/controls/header_ctrl.h"
#include "win32/window.h"

namespace SOUI {

SComboBoxEx::SComboBoxEx() {
  drop_height_ = SLayoutSize::Px(-1);
  GetEventSet()->AddEvent(EVT_CB_SELCHANGING_EX, L"on_combobox_sel_changing");
  GetEventSet()->AddEvent(EVT_LB_SELCHANGED, L"on_listbox_sel_changed");
}

bool SComboBoxEx::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"dropdwonwrapcontent") { wrap_content_ = ParseBoolAttr(v); if (!loading) Invalidate(); return true; }
  if (n == L"canwheel") { can_wheel_ = ParseBoolAttr(v); if (!loading) Invalidate(); return true; }
  if (n == L"custooltip") { cus_tooltip_ = ParseBoolAttr(v); if (!loading) Invalidate(); return true; }
  if (n == L"dropdwonoffsetx") { offset_x_ = SLayoutSize::Parse(v); return true; }
  if (n == L"dropdwonoffsety") { offset_y_ = SLayoutSize::Parse(v); return true; }
  if (n == L"dropdwonminwidth") { min_width_ = SLayoutSize::Parse(v); return true; }
  if (n == L"x-offset") { x_offset_ = SLayoutSize::Parse(v); return true; }
  if (n == L"y-offset") { y_offset_ = SLayoutSize::Parse(v); return true; }
  if (n == L"spacing") { spacing_ = SLayoutSize::Parse(v); return true; }
  return SComboBox::OnAttribute(n, v, loading);
}

bool SComboBoxEx::OnMouseWheel(UINT, short delta, CPoint) {
  if (!can_wheel_) return true;  // consumed: neither the selection nor the page behind moves
  const int cur = GetCurSel();
  if (delta <= 0) {
    if (cur + 1 < GetCount()) SetCurSel(cur + 1);
  } else if (cur > 0) {
    SetCurSel(cur - 1);
  }
  return true;
}

bool SComboBoxEx::FireEvent(EventArgs& evt) {
  if (drop_ && list_ && evt.sender == list_) {
    if (evt.GetID() == EVT_CMD) {
      CloseUp();
    } else if (evt.GetID() == EVT_LB_SELCHANGED) {
      auto& lb = static_cast<EventLBSelChanged&>(evt);
      OnSelChanged();
      EventCBSelChanging ing(this);
      ing.nOldSel = lb.nOldSel;
      ing.nNewSel = lb.nNewSel;
      SWindow::FireEvent(ing);
    }
    return true;
  }
  return SComboBox::FireEvent(evt);
}

int SComboBoxEx::GetListBoxHeight() {
  EnsureList();
  const CRect m = list_->GetMarginPx();
  const int drop = drop_height_.isSpecifiedSize() ? drop_height_.toPixelSize(GetScale()) : -1;
  return lp_ctrl::ComboDropHeight(drop_height_.value < 0 ? -1 : drop, list_->ItemHeight(), GetCount(), m.top, m.bottom);
}

CRect SComboBoxEx::GetDropDownRect(int height) {
  lp_ctrl::ComboDropInput in;
  in.rect = SComboBox::GetDropDownRect(height);
  POINT top{rc_window_.left, rc_window_.top};
  if (HWND host = GetHostHwnd()) ClientToScreen(host, &top);
  in.below = in.rect.top > top.y;
  in.wrapContent = wrap_content_;
  if (list_) {
    in.listDesiredWidth = list_->GetDesiredSize(-1, -1).cx;
    const CRect m = list_->GetMarginPx();
    in.marginLeft = m.left;
    in.marginRight = m.right;
  }
  const int scale = GetScale();
  in.minWidth = min_width_.value < 0 ? -1 : min_width_.toPixelSize(scale);
  in.offsetX = offset_x_.toPixelSize(scale);
  in.offsetY = offset_y_.toPixelSize(scale);
  return lp_ctrl::ComboDropRect(in);
}

}  // namespace SOUI
