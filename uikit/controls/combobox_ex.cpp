/*
 * Implements the extended combo box and a drop-down window that carries the program's tooltip
 * manager. CreateDropDownWnd picks that drop-down while "custooltip" is on (the default), and
 * CreateListBox makes the list a "listboxEx" unless the style names a class. While the drop-down
 * is open, FireEvent intercepts the list's events: a command closes it, and a selection change
 * also fires EVT_CB_SELCHANGING_EX. Drop-down size and position are worked out in pixels and
 * handed to ComboDropHeight and ComboDropRect. Painting puts the selected item's icon and text
 * into IconRect and TextRect.
 */
#include "uikit/controls/combobox_ex.h"

#include <algorithm>

#include "soui/app.h"
#include "uikit/controls/control_math.h"
#include "uikit/controls/header_ctrl.h"
#include "uikit/dlg_base_wnd.h"
#include "uikit/tooltip.h"
#include "win32/window.h"

SDropDownWndEx_ComboBox::SDropDownWndEx_ComboBox(SOUI::SWindow* owner) : SOUI::SDropDownWnd(owner) {}

SDropDownWndEx_ComboBox::~SDropDownWndEx_ComboBox() {
  if (tooltip_) SOUI::RemoveMgrTooltip(this, tooltip_);
}

BOOL SDropDownWndEx_ComboBox::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                                                   DWORD id) {
  // The tooltip is installed only after the base class has handled WM_CREATE. The id of 0 limits
  // this to the main message map.
  if (id == 0 && msg == WM_CREATE) {
    const BOOL done = SOUI::SDropDownWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
    SOUI::InstallMgrTooltip(this, tooltip_);
    return done;
  }
  // On WM_DESTROY the tooltip is removed while the window still exists, before the base class
  // continues.
  if (id == 0 && msg == WM_DESTROY && tooltip_) SOUI::RemoveMgrTooltip(this, tooltip_);
  return SOUI::SDropDownWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

namespace SOUI {

SDropDownWnd* SComboBoxEx::CreateDropDownWnd() {
  // With custooltip off, the toolkit's plain drop-down is used.
  if (!cus_tooltip_) return SComboBox::CreateDropDownWnd();
  return new SDropDownWndEx_ComboBox(this);
}

SComboBoxEx::SComboBoxEx() {
  // A negative drop height means no fixed height. GetListBoxHeight then passes -1, so the list
  // takes its content height.
  drop_height_ = SLayoutSize::Px(-1);
  GetEventSet()->AddEvent(EVT_CB_SELCHANGING_EX, L"on_combobox_sel_changing");
  GetEventSet()->AddEvent(EVT_LB_SELCHANGED, L"on_listbox_sel_changed");
}

bool SComboBoxEx::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  // "dropdwon" is spelled as the layouts write it. Boolean attributes repaint only when set after
  // loading.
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
  // A delta of zero or below moves to the next item, and a positive delta moves to the previous
  // one. The ends hold: with 3 items and the selection at 2, 3 < 3 fails and nothing changes.
  if (delta <= 0) {
    if (cur + 1 < GetCount()) SetCurSel(cur + 1);
  } else if (cur > 0) {
    SetCurSel(cur - 1);
  }
  return true;
}

bool SComboBoxEx::FireEvent(EventArgs& evt) {
  // Only while the drop-down is open does every event from the list stop here with true. This
  // includes event types other than the two handled below.
  if (drop_ && list_ && evt.sender == list_) {
    if (evt.GetID() == EVT_CMD) {
      CloseUp();
    } else if (evt.GetID() == EVT_LB_SELCHANGED) {
      auto& lb = static_cast<EventLBSelChanged&>(evt);
      // The combo box's own selection handling runs first. The sel-changing event then carries the
      // list's old and new indexes.
      OnSelChanged();
      EventCBSelChanging ing(this);
      ing.nOldSel = lb.nOldSel;
      ing.nNewSel = lb.nNewSel;
      // The event goes straight to SWindow's dispatch, skipping SComboBox::FireEvent.
      SWindow::FireEvent(ing);
    }
    return true;
  }
  return SComboBox::FireEvent(evt);
}

SListBox* SComboBoxEx::CreateListBox(pugi::xml_node listStyle) {
  if (listStyle && listStyle.attribute("wndclass")) return SComboBox::CreateListBox(listStyle);
  // Without a class the list is the program's list box.
  pugi::xml_document doc;
  // The style is copied into a local document so the caller's node stays unmodified. A missing
  // style gets a fresh node.
  pugi::xml_node style = listStyle ? doc.append_copy(listStyle) : doc.append_child("listStyle");
  style.append_attribute("wndclass") = "listboxEx";
  return SComboBox::CreateListBox(style);
}

CRect SComboBoxEx::IconRect() const {
  ISkinObj* skin = list_ ? list_->GetIconSkin() : nullptr;
  if (!skin) return CRect();
  const CRect client = GetClientRect();
  CSize sz = skin->GetSkinSize();
  // The skin gives its size at its own scale.
  const int skinScale = skin->GetScale() > 0 ? skin->GetScale() : 100;
  sz.cx = sz.cx * GetScale() / skinScale;
  sz.cy = sz.cy * GetScale() / skinScale;
  // Example: a client 30 px high with a 24 px icon puts the icon 3 px below the client top.
  const int top = client.top + (client.Height() - sz.cy) / 2;
  return CRect(client.left, top, client.left + sz.cx, top + sz.cy);
}

CRect SComboBoxEx::TextRect() const {
  CRect rc = GetClientRect();
  rc.DeflateRect(GetPaddingPx());
  // The text ends at the button's left edge, which replaces the padded right edge. The spacing is
  // then taken off that.
  rc.right = ButtonRect().left;
  const int scale = GetScale();
  rc.left += IconRect().Width() + x_offset_.toPixelSize(scale);
  rc.top += y_offset_.toPixelSize(scale);
  rc.right -= spacing_.toPixelSize(scale);
  return rc;
}

void SComboBoxEx::OnPaint(IRenderTarget* rt) {
  const int sel = GetCurSel();
  // The icon and text are drawn only when there is no edit field and an item is selected.
  if (!edit_ && sel >= 0) {
    ISkinObj* skin = list_ ? list_->GetIconSkin() : nullptr;
    const int image = list_ ? list_->GetItemImage(sel) : -1;
    if (skin && image != -1) skin->DrawByIndex(rt, IconRect(), image, 255);
    DrawTextInClient(rt, GetWindowText(), TextRect(), text_align_);
  }
  const CRect btn = ButtonRect();
  if (btn_skin_) {
    const DWORD st = GetState();
    // The checks run in priority order: disabled gives 3, pressed, checked or open gives 2, hover
    // gives 1, otherwise 0. A disabled control shows image 3 even when pushed.
    const int index = (st & WndState_Disable) ? 3 : (st & (WndState_PushDown | WndState_Check)) || drop_ ? 2
                      : (st & WndState_Hover) ? 1 : 0;
    btn_skin_->DrawByIndex(rt, btn, index, 255);
  } else {
    const CPoint c = btn.CenterPoint();
    // Without a button skin, a triangle is drawn. For a 20 px button, a = 5, so the triangle spans
    // 10 px across and runs from 2 px above the centre to 2 px below it.
    const int a = std::max<int>(3, btn.Width() / 4);
    POINT tri[3] = {{c.x - a, c.y - a / 2}, {c.x + a, c.y - a / 2}, {c.x, c.y + a / 2}};
    rt->FillPolygon(tri, 3, RGBA(0x66, 0x66, 0x66, 255));
  }
}

int SComboBoxEx::GetListBoxHeight() {
  EnsureList();
  const CRect m = list_->GetMarginPx();
  // Any negative setting becomes -1, which makes ComboDropHeight use the list's content height.
  const int drop = drop_height_.isSpecifiedSize() ? drop_height_.toPixelSize(GetScale()) : -1;
  return lp_ctrl::ComboDropHeight(drop_height_.value < 0 ? -1 : drop, list_->ItemHeight(), GetCount(), m.top, m.bottom);
}

CRect SComboBoxEx::GetDropDownRect(int height) {
  lp_ctrl::ComboDropInput in;
  in.rect = SComboBox::GetDropDownRect(height);
  POINT top{rc_window_.left, rc_window_.top};
  if (HWND host = GetHostHwnd()) ClientToScreen(host, &top);
  // The drop-down counts as below when its top lies lower than the control's top in screen
  // coordinates. When it opens above, the y offset is applied upward.
  in.below = in.rect.top > top.y;
  in.wrapContent = wrap_content_;
  if (list_) {
    in.listDesiredWidth = list_->GetDesiredSize(-1, -1).cx;
    const CRect m = list_->GetMarginPx();
    in.marginLeft = m.left;
    in.marginRight = m.right;
  }
  const int scale = GetScale();
  // A negative minimum width becomes -1, meaning no minimum.
  in.minWidth = min_width_.value < 0 ? -1 : min_width_.toPixelSize(scale);
  in.offsetX = offset_x_.toPixelSize(scale);
  in.offsetY = offset_y_.toPixelSize(scale);
  return lp_ctrl::ComboDropRect(in);
}

}  // namespace SOUI
