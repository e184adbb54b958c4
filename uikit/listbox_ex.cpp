/*
 * Implements the extended list box. OnAttribute parses the extra attributes into layout sizes,
 * skins and colours; the colours stay CR_INVALID while unset. GetDesiredSize and ItemRect turn the
 * sizes into pixels at the current scale. OnPaint clips to the padded client area and draws only
 * the visible rows through DrawItem. Check and radio skins are kept by name as well, so
 * OnScaleChanged can look them up again.
 */
#include "uikit/listbox_ex.h"

#include <algorithm>

#include "uikit/measure_text.h"

namespace SOUI {

namespace {
ISkinObj* SkinNamed(const SStringW& name) {
  SApplication* app = SApplication::getSingletonPtr();
  return app && !name.IsEmpty() ? app->GetSkin(name) : nullptr;
}
// CR_INVALID makes DrawItem fall back: no fill for a background, and the state's text colour for
// text.
COLORREF ColorOf(const SStringW& v) {
  const COLORREF c = ParseColor(v);
  // White written as 0xFFFFFF stands for "not set".
  return (c & 0x00ffffff) == 0x00ffffff && GetAValue(c) == 0 ? CR_INVALID : c;
}
}  // namespace

bool RegisterListBoxEx(SApplication& app, bool replace) { return app.RegisterWindowClass<SListBoxEx>(replace); }

bool SListBoxEx::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"imagetype") {
    // Exact, case-sensitive names; anything else is refused and the type stays.
    if (v == L"icon") image_type_ = kIcon;
    else if (v == L"check") image_type_ = kCheck;
    else if (v == L"radio") image_type_ = kRadio;
    else return false;
    Invalidate();
    return true;
  }
  if (n == L"checkskin") {
    check_skin_name_ = v;
    // The name is kept even when no skin is found, so OnScaleChanged tries again.
    check_skin_ = SkinNamed(v);
    Invalidate();
    return true;
  }
  if (n == L"radioskin") {
    radio_skin_name_ = v;
    radio_skin_ = SkinNamed(v);
    Invalidate();
    return true;
  }
  if (n == L"itempadding") {
    std::vector<SStringW> parts;
    int start = 0;
    // The loop runs one past the end so the last piece is taken. "2,4,2,4" gives four parts, used
    // as left, top, right and bottom in ItemRect. "1,2,3" or a trailing comma gives another count.
    for (int i = 0; i <= v.GetLength(); ++i) {
      if (i == v.GetLength() || v[i] == L',') {
        parts.push_back(v.Mid(start, i - start));
        start = i + 1;
      }
    }
    if (parts.size() != 4) return false;  // invalid argument: nothing changes
    for (int i = 0; i < 4; ++i) item_pad_[i] = SLayoutSize::Parse(parts[i]);
    Invalidate();
    return true;
  }
  if (n == L"interval") {
    interval_ = SLayoutSize::Parse(v);
    Invalidate();
    return true;
  }
  // The second background is kept only here and is not passed to the base list.
  if (n == L"coloritembkgnd2") { bk2_ = ColorOf(v); return true; }
  if (n == L"icon-x") { icon_x_ = SLayoutSize::Parse(v); icon_x_set_ = true; return true; }
  if (n == L"icon-y") { icon_y_ = SLayoutSize::Parse(v); icon_y_set_ = true; return true; }
  if (n == L"text-x") { text_x_ = SLayoutSize::Parse(v); text_x_set_ = true; return true; }
  if (n == L"text-y") { text_y_ = SLayoutSize::Parse(v); text_y_set_ = true; return true; }
  // Colours this drawing reads as set or not; the base list keeps its own copy too.
  if (n == L"coloritembkgnd") bk_ = ColorOf(v);
  else if (n == L"coloritemselbkgnd") sel_bk_ = ColorOf(v);
  else if (n == L"coloritemhotbkgnd") hot_bk_ = ColorOf(v);
  else if (n == L"colortext") text_ = ColorOf(v);
  else if (n == L"colorseltext") sel_text_ = ColorOf(v);
  return SListBox::OnAttribute(n, v, loading);
}

ISkinObj* SListBoxEx::ImageSkin() const {
  switch (image_type_) {
    case kCheck: return check_skin_.get();
    case kRadio: return radio_skin_.get();
    default: return icon_skin_.get();
  }
}

CSize SListBoxEx::GetDesiredSize(int, int) {
  const CRect m = GetMarginPx(), pad = GetPaddingPx();
  int w = 0;
  // The skin width is scaled by percent, so a 16-pixel skin at scale 150 adds 24. The offsets
  // count only when set and positive.
  if (ISkinObj* skin = ImageSkin()) w += skin->GetSkinSize().cx * GetScale() / 100;
  if (icon_x_set_ && Px(icon_x_) > 0) w += Px(icon_x_);
  if (text_x_set_ && Px(text_x_) > 0) w += Px(text_x_);
  // The text with the most characters; the first of equally long ones.
  int longest = -1;
  for (int i = 0; i < GetCount(); ++i)
    if (longest < 0 || items_[i].text.GetLength() > items_[longest].text.GetLength()) longest = i;
  // Only the string with the most characters is measured, not the one that is widest in pixels.
  if (longest >= 0) w += MeasureWindowText(this, items_[longest].text).cx;
  w += m.left + m.right;
  const int n = GetCount();
  // With margins and padding 0, three rows of 30 and an interval of 4 give 90 + 4 * 2 = 98.
  const int h = m.top + m.bottom + ItemHeight() * n + Px(interval_) * std::max(0, n - 1) + pad.top + pad.bottom;
  CSize s(w, h);
  if (layout_param_.width.isSpecifiedSize()) s.cx = Px(layout_param_.width);
  if (layout_param_.height.isSpecifiedSize()) s.cy = Px(layout_param_.height);
  return s;
}

CRect SListBoxEx::ItemRect(int index) const {
  CRect client = GetClientRect();
  client.DeflateRect(GetPaddingPx());
  const int h = ItemHeight();
  // Rows stack by ItemHeight and move up by the scroll position. With h 30, nPos 0 and interval 4,
  // item 2 starts 64 below the padded top.
  CRect rc(client.left, client.top + index * h - vs_.nPos, client.right, client.top + (index + 1) * h - vs_.nPos);
  // One interval in all, after the first item.
  if (index >= 1) rc.OffsetRect(0, Px(interval_));
  // Item padding shrinks the row on each side without moving the next row.
  rc.left += Px(item_pad_[0]);
  rc.top += Px(item_pad_[1]);
  rc.right -= Px(item_pad_[2]);
  rc.bottom -= Px(item_pad_[3]);
  return rc;
}

void SListBoxEx::OnPaint(IRenderTarget* rt) {
  CRect client = GetClientRect();
  client.DeflateRect(GetPaddingPx());
  const POINT radius{round_.x * GetScale() / 100, round_.y * GetScale() / 100};
  rt->PushClipRoundRect(client, radius);
  rt->SelectFont(GetFont());
  const COLORREF oldText = rt->GetTextColor();
  const int h = ItemHeight();
  const int first = vs_.nPos / h;
  // A client height of 100 with rows of 30 gives (99 + 30) / 30 + 1 = 5 rows, which covers a
  // partial row at the top and at the bottom.
  const int rows = (client.Height() - 1 + h) / h + 1;
  for (int i = first; i < first + rows && i < GetCount(); ++i) DrawItem(rt, i, ItemRect(i));
  rt->SetTextColor(oldText);
  rt->PopClip();
}

void SListBoxEx::DrawItem(IRenderTarget* rt, int i, const CRect& rc) {
  COLORREF bk = bk_;
  // Odd rows take the second background when it is set, before selection or hover may replace it.
  if ((i & 1) && bk2_ != CR_INVALID) bk = bk2_;
  COLORREF txt = text_ != CR_INVALID ? text_ : GetTextColorForState();
  // state picks the skin frame: 0 normal, 1 hovered in hot-track mode, 2 selected. With an item
  // skin, the selection and hover colours are not used for the background.
  int state = 0;
  if (i == sel_) {
    if (item_skin_) state = 2;
    else if (sel_bk_ != CR_INVALID) bk = sel_bk_;
    if (sel_text_ != CR_INVALID) txt = sel_text_;
  } else if (i == hover_ && hot_track_select_) {
    if (item_skin_) state = 1;
    else if (hot_bk_ != CR_INVALID) bk = hot_bk_;
    if (sel_text_ != CR_INVALID) txt = sel_text_;
  }
  if (bk != CR_INVALID) rt->FillSolidRect(rc, bk);
  if (item_skin_) item_skin_->DrawByIndex(rt, rc, state, 255);

  CRect img;
  bool drew = false;
  ISkinObj* skin = ImageSkin();
  // An item with icon -1 draws no image, even for the check and radio types.
  if (items_[i].icon != -1 && skin) {
    const CSize sz = skin->GetSkinSize();
    const int sw = sz.cx * GetScale() / 100, sh = sz.cy * GetScale() / 100;
    const int x = rc.left + (icon_x_set_ ? Px(icon_x_) : 0);
    // Without icon-y the image is centred in ItemHeight, not in the padded row, and it never rises
    // above the row's top.
    int y = icon_y_set_ ? rc.top + Px(icon_y_) : rc.top + (ItemHeight() - sh) / 2;
    if (y < rc.top) y = rc.top;
    img.SetRect(x, y, x + sw, y + sh);
    // Icon types draw the item's own frame; check and radio skins draw the row state, so the
    // selected row shows frame 2.
    skin->DrawByIndex(rt, img, image_type_ == kIcon ? items_[i].icon : state, 255);
    drew = true;
  }
  CRect tr = rc;
  if (text_x_set_) tr.left = rc.left + Px(text_x_);
  else if (drew) tr.left = img.right;
  // Only centre, right and end-ellipsis come from the control's alignment; text-y turns vertical
  // centring off.
  UINT fmt = DT_SINGLELINE;
  if (text_y_set_) tr.top = rc.top + Px(text_y_);
  else fmt |= DT_VCENTER;
  if (text_align_ & DT_CENTER) fmt |= DT_CENTER;
  else if (text_align_ & DT_RIGHT) fmt |= DT_RIGHT;
  if (text_align_ & DT_END_ELLIPSIS) fmt |= DT_END_ELLIPSIS;
  const COLORREF old = rt->SetTextColor(txt);
  DrawTextInClient(rt, items_[i].text, tr, fmt);
  rt->SetTextColor(old);
}

void SListBoxEx::OnLButtonDown(UINT flags, CPoint pt) {
  // A press beside the items keeps the selection.
  SListBox::OnLButtonDown(flags, pt);
}

void SListBoxEx::OnLButtonUp(UINT, CPoint pt) {
  const int i = HitTest(pt);
  // Without hot tracking the release selects nothing. The command fires for any release inside the
  // client area, even one beside the items.
  if (hot_track_select_ && i >= 0) {
    hover_ = i;
    // Picking the selected item again counts as a new selection.
    SelectItem(i, true, true);
  }
  if (GetClientRect().PtInRect(pt)) FireCommand();
}

void SListBoxEx::OnMouseMove(UINT flags, CPoint pt) {
  const int before = hover_;
  SListBox::OnMouseMove(flags, pt);
  // The tooltip changes only when the hover moves onto another item; leaving the items keeps the
  // last text.
  if (hover_ != before && hover_ >= 0) SetToolTipText(items_[hover_].text);
}

void SListBoxEx::OnScaleChanged(int scale) {
  // Skins are looked up again for the new scale.
  if (!check_skin_name_.IsEmpty()) check_skin_ = SkinNamed(check_skin_name_);
  if (!radio_skin_name_.IsEmpty()) radio_skin_ = SkinNamed(radio_skin_name_);
  SListBox::OnScaleChanged(scale);
}

}  // namespace SOUI
