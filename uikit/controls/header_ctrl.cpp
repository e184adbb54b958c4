/*
 * Implements the two column headers and the attribute parsers they share. Both build their columns
 * from an <items> child of their XML node, each item giving text, width (default 50), sortFlag and
 * userData. With matchparent at 1 they keep the XML widths, and on each relayout they share the
 * header's current width out again: "ctrlheader" through lp_ctrl::DistributeWeighted with per-item
 * weights in dp, "header2" through lp_ctrl::DistributeProportional in pixels. Painting runs the
 * base header first and then lays the divider skin over it.
 */
#include "uikit/controls/header_ctrl.h"

#include <cstdlib>

#include "soui/app.h"
#include "uikit/controls/control_math.h"
#include "win32/text.h"

namespace SOUI {

namespace {
SStringW W8(const char* s) { return SStringW(win32::Utf8ToWideStr(s ? s : "").c_str()); }

// Draws the skin's first frame as a one-pixel strip at the left edge of every column but the
// first, and at the last column's right edge only when right is set; three columns give two
// strips, or three with right.
void DrawDividers(IRenderTarget* rt, SHeaderCtrl* h, ISkinObj* skin, bool right) {
  if (!skin) return;
  const int n = h->GetItemCount();
  for (int i = 0; i < n; ++i) {
    const CRect r = h->GetItemRect(i);
    if (i > 0) skin->DrawByIndex(rt, CRect(r.left, r.top, r.left + 1, r.bottom), 0, 255);
    if (i == n - 1 && right) skin->DrawByIndex(rt, CRect(r.right - 1, r.top, r.right, r.bottom), 0, 255);
  }
}
// The header's <items> child, its name in any case; null when there is none.
pugi::xml_node ItemsNode(pugi::xml_node node) {
  for (pugi::xml_node c : node.children())
    if (SStringW(W8(c.name())).MakeLower() == L"items") return c;
  return {};
}

// An item's text (its text attribute, else its body), trimmed, resolved and translated.
SStringW ItemText(pugi::xml_node it) {
  const SStringW text = TrimHeaderText(W8(it.attribute("text") ? it.attribute("text").value() : it.text().get()));
  return TR(SApplication::getSingleton().ResolveValue(text), L"text");
}

}  // namespace

SStringW TrimHeaderText(const SStringW& text) {
  std::wstring s = text.c_str();
  const wchar_t* blanks = L"\r\n \t";
  const size_t a = s.find_first_not_of(blanks);
  // A string of nothing but blanks, or an empty one, gives an empty result.
  if (a == std::wstring::npos) return SStringW();
  const size_t b = s.find_last_not_of(blanks);
  return SStringW(s.substr(a, b - a + 1).c_str());
}

bool ParseBoolAttr(const SStringW& v) {
  // An empty value is neither "0" nor "false", so it counts as true.
  return !(v == L"0" || SStringW(v).MakeLower() == L"false");
}

int ParseIntAttr(const SStringW& v, int def) {
  if (v.GetLength() == 0) return def;
  const std::wstring s = v.c_str();
  wchar_t* end = nullptr;
  // Base 0 lets wcstol read the prefix too: "0x1F" is 31, and a leading 0 reads octal, so "010" is
  // 8.
  const long r = std::wcstol(s.c_str(), &end, 0);
  // When no digit is consumed, end is still at the start and def is returned, so "abc" gives def
  // while "12px" gives 12.
  return end == s.c_str() ? def : static_cast<int>(r);
}

// --- ctrlheader -----------------------------------------------------------------------------

bool SCtrlHeaderCtrl::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"matchparent") { match_parent_ = ParseIntAttr(v); return true; }
  if (n == L"dividerskin") {
    divider_skin_ = SApplication::getSingleton().GetSkin(v);
    if (!loading) Invalidate();
    return true;
  }
  if (n == L"dividerright") { divider_right_ = ParseBoolAttr(v); if (!loading) Invalidate(); return true; }
  if (n == L"weightex") { weight_ex_ = ParseBoolAttr(v); return true; }
  return SHeaderCtrl::OnAttribute(n, v, loading);
}

bool SCtrlHeaderCtrl::InitFromXml(pugi::xml_node node) {
  SWindow::InitFromXml(node);
  const pugi::xml_node items = ItemsNode(node);
  // Without an <items> child no column is added and false is returned, though the window
  // attributes are already applied.
  if (!items) return false;
  for (pugi::xml_node it : items.children("item")) {
    const SStringW text = ItemText(it);
    const int width = it.attribute("width").as_int(50);
    const int weight = it.attribute("weight").as_int(0);
    // match_parent_ is whatever matchparent holds when this loop runs; only at 1 are the XML
    // widths and weights kept for DistributeWidths.
    if (match_parent_ == 1) {
      base_.push_back(width);
      weights_.push_back(weight);
    }
    SHeaderItem item;
    item.text = text;
    item.widthDef = SLayoutSize::Px(width);
    // The XML width is taken in the application's default unit, and width holds its pixel size at
    // the current scale.
    item.widthDef.unit = SApplication::getSingleton().GetDefaultUnit();
    item.width = item.widthDef.toPixelSize(GetScale());
    item.sortFlag = it.attribute("sortFlag").as_int(0);
    item.userData = static_cast<LPARAM>(it.attribute("userData").as_ullong(0));
    items_.push_back(item);
  }
  if (match_parent_ == 1) fix_width_ = true;
  return true;
}

void SCtrlHeaderCtrl::DistributeWidths() {
  if (match_parent_ != 1 || base_.empty()) return;
  std::vector<int> current;
  // The last distributed widths (dp after the first run) go in as the current ones, padded with
  // zeros or cut so they match base_ in length.
  for (const auto& it : items_) current.push_back(static_cast<int>(it.widthDef.value));
  current.resize(base_.size());
  const auto out = lp_ctrl::DistributeWeighted(base_, weights_, current, GetWindowRect().Width(), GetScale(), weight_ex_);
  for (size_t i = 0; i < out.size() && i < items_.size(); ++i) {
    items_[i].widthDef = SLayoutSize::Px(out[i]);
    items_[i].widthDef.unit = SLayoutUnit::dp;
    // The results are dp, and width gets their pixels at this scale, so a scale change only has to
    // convert again.
    items_[i].width = DpToPx(out[i], GetScale());
  }
  Invalidate();
}

void SCtrlHeaderCtrl::OnRelayout(const CRect&) { DistributeWidths(); }

void SCtrlHeaderCtrl::OnScaleChanged(int scale) {
  // Pixel widths follow the new scale before the weights are applied again to the window width.
  for (auto& it : items_) it.width = it.widthDef.toPixelSize(scale);
  DistributeWidths();
}

void SCtrlHeaderCtrl::OnPaint(IRenderTarget* rt) {
  SHeaderCtrl::OnPaint(rt);
  DrawDividers(rt, this, divider_skin_.get(), divider_right_);
}

bool SCtrlHeaderCtrl::SetItemText(const SStringW& text) {
  if (items_.empty()) return false;
  items_[0].text = text;
  return true;
}

// --- header2 --------------------------------------------------------------------------------

bool SHeaderCtrlEx::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"matchparent") { match_parent_ = ParseIntAttr(v); return true; }
  if (n == L"dividerskin") {
    divider_skin_ = SApplication::getSingleton().GetSkin(v);
    if (!loading) Invalidate();
    return true;
  }
  if (n == L"dividerright") { divider_right_ = ParseBoolAttr(v); if (!loading) Invalidate(); return true; }
  return SHeaderCtrl::OnAttribute(n, v, loading);
}

bool SHeaderCtrlEx::InitFromXml(pugi::xml_node node) {
  SWindow::InitFromXml(node);
  const pugi::xml_node items = ItemsNode(node);
  if (!items) return false;
  for (pugi::xml_node it : items.children("item")) {
    const SStringW text = ItemText(it);
    const int width = it.attribute("width").as_int(50);
    if (match_parent_ == 1) widths_.push_back(width);
    SHeaderItem item;
    item.text = text;
    item.width = width;  // pixels
    item.widthDef = SLayoutSize::Px(width);
    item.sortFlag = it.attribute("sortFlag").as_int(0);
    item.userData = static_cast<LPARAM>(it.attribute("userData").as_ullong(0));
    items_.push_back(item);
  }
  if (match_parent_ == 1) fix_width_ = true;
  return true;
}

void SHeaderCtrlEx::OnRelayout(const CRect&) {
  if (match_parent_ != 1 || widths_.empty()) return;
  // Here widths stay pixels: the XML widths are scaled to the window width, and widthDef follows
  // as px.
  const auto out = lp_ctrl::DistributeProportional(widths_, GetWindowRect().Width());
  for (size_t i = 0; i < out.size() && i < items_.size(); ++i) {
    items_[i].width = out[i];
    items_[i].widthDef = SLayoutSize::Px(out[i]);
  }
  Invalidate();
}

void SHeaderCtrlEx::OnPaint(IRenderTarget* rt) {
  SHeaderCtrl::OnPaint(rt);
  DrawDividers(rt, this, divider_skin_.get(), divider_right_);
}

}  // namespace SOUI
