/*
 * Parses layout attributes (lengths, "pos", size, offset, weight, gravity, extend) into an
 * SLayoutParam record, then uses those records to place or measure a parent's children.
 * LayoutChildren picks anchor or linear placement from the parent's layout type. Anchor placement
 * resolves each coordinate against the parent rectangle or a sibling's current rectangle, and runs
 * repeated passes so a window that refers to a later sibling waits until that sibling is moved.
 * Linear placement measures children along the stacking axis, shares the leftover room by weight,
 * then sizes and aligns each child on the cross axis. MeasureChildren estimates the content size
 * from the same records without moving anything.
 */
#include "soui/layout.h"

#include <cwchar>
#include <set>

#include "soui/swnd.h"

namespace SOUI {
namespace {

// Splits on every comma and trims each piece. Empty pieces are kept, so "a,,b" gives three parts
// and an empty text gives one. Callers that count parts see them, and ParsePosItem rejects them.
std::vector<SStringW> SplitComma(const SStringW& text) {
  std::vector<SStringW> out;
  const std::wstring& s = text.str();
  size_t start = 0;
  while (true) {
    size_t end = s.find(L',', start);
    out.emplace_back(SStringW(s.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start)).Trim());
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return out;
}

// The first character picks the type, a trailing % forces Percent, and a minus after any prefix
// sets negative. Examples: "-5" is Reverse 5, "[-3" is PrevNear with negative set and 3, and "50%"
// is Percent 50.
bool ParsePosItem(SStringW t, SPosItem& item) {
  t.Trim();
  if (t.IsEmpty()) return false;
  // Resets the item so type, sign and length from an earlier parse cannot carry over.
  item = SPosItem();
  switch (t[0]) {
    case L'-': item.type = SPosItem::Reverse; break;
    case L'|': item.type = SPosItem::Center; break;
    case L'%': item.type = SPosItem::Percent; break;
    case L'[': item.type = SPosItem::PrevNear; break;
    case L']': item.type = SPosItem::NextNear; break;
    case L'{': item.type = SPosItem::PrevFar; break;
    case L'}': item.type = SPosItem::NextFar; break;
    case L'@': item.type = SPosItem::Size; break;
    default: break;
  }
  if (item.type != SPosItem::Normal) t = t.Mid(1).Trim();
  if (t.EndsWith(L"%")) {
    item.type = SPosItem::Percent;
    t = t.Left(t.GetLength() - 1);
  }
  // Reverse is skipped because its minus was the prefix. Elsewhere the sign goes into negative, so
  // the text handed to Parse has no leading minus and "[-1" gives a length of 1 rather than wrap.
  if (!t.IsEmpty() && t[0] == L'-' && item.type != SPosItem::Reverse) {
    item.negative = true;
    t = t.Mid(1);
  }
  // A percentage is read as a bare number and any text after it is ignored. The px unit is never
  // used for Percent.
  if (item.type == SPosItem::Percent) {
    item.length.value = wcstod(t.c_str(), nullptr);
    item.length.unit = SLayoutUnit::px;
    return true;
  }
  item.length = SLayoutSize::Parse(t);
  // Wrap or fill makes no sense as a coordinate, so "full" or "wrap" becomes 0 px.
  if (!item.length.isSpecifiedSize()) item.length = SLayoutSize::Px(0);
  return true;
}

// The match is case-insensitive. Because G_Left equals G_Top and G_Right equals G_Bottom,
// horizontal and vertical names give the same values. Unknown text gives G_Undefined, and linear
// layout then falls back to the parent's gravity.
int ParseGravity(const SStringW& v) {
  if (v.CompareNoCase(L"center") == 0 || v.CompareNoCase(L"middle") == 0) return G_Center;
  if (v.CompareNoCase(L"right") == 0 || v.CompareNoCase(L"bottom") == 0) return G_Right;
  if (v.CompareNoCase(L"left") == 0 || v.CompareNoCase(L"top") == 0) return G_Left;
  return G_Undefined;
}

}  // namespace

// Wrap and fill return their negative mode, so callers must test the mode before using the result
// as a length. For example, 10.5dp at scale 150 is 15.75, which rounds to 16.
int SLayoutSize::toPixelSize(int scale) const {
  if (mode != 0) return mode;
  if (unit == SLayoutUnit::px) return ClampedPx(value);
  return DpToPx(value, scale);
}

// The keywords are tested before the number, so exactly "-1" or "-2" becomes a mode, while "-1.0"
// is a length of -1. A suffix that is unknown or missing keeps the default unit: "12 dp" gives 12
// dp and "12em" gives 12 in the default unit. Text with no number gives a value of 0.
SLayoutSize SLayoutSize::Parse(const SStringW& text0) {
  SStringW text(text0);
  text.Trim();
  SLayoutSize s;
  // When no application singleton exists, px is the default unit.
  SApplication* app = SApplication::getSingletonPtr();
  s.unit = app ? app->GetDefaultUnit() : SLayoutUnit::px;
  if (text.CompareNoCase(L"wrap") == 0 || text.CompareNoCase(L"wrap_content") == 0 || text == L"-1") {
    s.mode = SIZE_WRAP_CONTENT;
    return s;
  }
  if (text.CompareNoCase(L"full") == 0 || text.CompareNoCase(L"match_parent") == 0 || text == L"-2") {
    s.mode = SIZE_MATCH_PARENT;
    return s;
  }
  wchar_t* end = nullptr;
  s.value = wcstod(text.c_str(), &end);
  // wcstod leaves end at the start when no number is found, so the whole text is then compared as
  // a unit.
  SStringW unit(end ? end : L"");
  unit.Trim();
  if (unit.CompareNoCase(L"px") == 0) s.unit = SLayoutUnit::px;
  else if (unit.CompareNoCase(L"dp") == 0) s.unit = SLayoutUnit::dp;
  else if (unit.CompareNoCase(L"dip") == 0) s.unit = SLayoutUnit::dip;
  else if (unit.CompareNoCase(L"sp") == 0) s.unit = SLayoutUnit::sp;
  return s;
}

// Items are parsed into a temporary array, so a rejected text leaves the previous pos and
// nPosCount unchanged. With two items, pos[2] and pos[3] keep older values, but readers only look
// up to nPosCount.
bool SLayoutParam::ParsePos(const SStringW& text) {
  std::vector<SStringW> parts = SplitComma(text);
  if (parts.size() != 2 && parts.size() != 4) return false;
  SPosItem items[4];
  for (size_t i = 0; i < parts.size(); ++i)
    if (!ParsePosItem(parts[i], items[i])) return false;
  nPosCount = static_cast<int>(parts.size());
  for (int i = 0; i < nPosCount; ++i) pos[i] = items[i];
  return true;
}

bool SLayoutParam::SetAttribute(const SStringW& name, const SStringW& value) {
  // The attribute counts as handled even when the text is rejected; the earlier pos stays.
  if (name == L"pos") return ParsePos(value) || true;
  if (name == L"size") {
    std::vector<SStringW> p = SplitComma(value);
    // Any count other than two is consumed but changes nothing.
    if (p.size() == 2) {
      width = SLayoutSize::Parse(p[0]);
      height = SLayoutSize::Parse(p[1]);
      width_set = height_set = true;
    }
    return true;
  }
  if (name == L"width") { width = SLayoutSize::Parse(value); width_set = true; return true; }
  if (name == L"height") { height = SLayoutSize::Parse(value); height_set = true; return true; }
  if (name == L"offset") {
    // swscanf stops at the first field that fails, so "0.5" sets only offsetX and leaves offsetY
    // as it was. Offsets are fractions of the child's own size.
    swscanf(value.c_str(), L"%lf,%lf", &offsetX, &offsetY);
    return true;
  }
  // Non-numeric text gives a weight of 0, which means no weight.
  if (name == L"weight") { weight = wcstod(value.c_str(), nullptr); return true; }
  if (name == L"layout_gravity") { layoutGravity = ParseGravity(value); return true; }
  if (name == L"extend") {
    std::vector<SStringW> p = SplitComma(value);
    // One value sets all four sides. Two values set left/right, then top/bottom. Three or five
    // values change nothing.
    if (p.size() == 1) for (auto& e : extend) e = SLayoutSize::Parse(p[0]);
    else if (p.size() == 2) { extend[0] = extend[2] = SLayoutSize::Parse(p[0]); extend[1] = extend[3] = SLayoutSize::Parse(p[1]); }
    else if (p.size() == 4) for (int i = 0; i < 4; ++i) extend[i] = SLayoutSize::Parse(p[i]);
    return true;
  }
  static const wchar_t* kExt[4] = {L"extend_left", L"extend_top", L"extend_right", L"extend_bottom"};
  for (int i = 0; i < 4; ++i)
    if (name == kExt[i]) { extend[i] = SLayoutSize::Parse(value); return true; }
  // False tells the caller the name is not a layout attribute.
  return false;
}

namespace {

// Wrap and fill count as zero, so their negative modes never enter spacing sums.
int Len(const SLayoutSize& s, int scale) { return s.isSpecifiedSize() ? s.toPixelSize(scale) : 0; }

// One coordinate of the anchor layout. Returns false when it needs a sibling not placed yet.
bool PosCoord(const SPosItem& it, bool x, const CRect& parent, SWindow* child, const std::set<SWindow*>& placed,
              int scale, int& out) {
  // The sign is applied after the length is converted to pixels. Percent reads its raw value later
  // instead.
  int v = it.type == SPosItem::Percent ? 0 : it.length.toPixelSize(scale);
  if (it.negative) v = -v;
  const int lo = x ? parent.left : parent.top, hi = x ? parent.right : parent.bottom;
  switch (it.type) {
    case SPosItem::Normal: out = lo + v; return true;
    case SPosItem::Reverse: out = hi - v; return true;
    // For a parent from 0 to 101, "|0" gives 50.
    case SPosItem::Center: out = (lo + hi) / 2 + v; return true;
    case SPosItem::Percent: {
      double p = it.length.value;
      if (it.negative) p = -p;
      // For a parent from left 10 to right 210, "30%" gives 10 + 200 * 30 / 100 = 70.
      out = lo + ClampedPx(static_cast<double>(hi - lo) * p / 100.0);
      return true;
    }
    case SPosItem::PrevNear:
    case SPosItem::PrevFar: {
      // The previous sibling's current rectangle is used as it stands. With no previous sibling,
      // the parent's near edge is used.
      SWindow* ref = child->GetPrevSibling();
      if (!ref) { out = lo + v; return true; }
      const CRect r = ref->GetWindowRect();
      const bool near = it.type == SPosItem::PrevNear;
      // Near means the edge facing this child: the previous sibling's right or bottom. Far means
      // its left or top.
      out = (x ? (near ? r.right : r.left) : (near ? r.bottom : r.top)) + v;
      return true;
    }
    case SPosItem::NextNear:
    case SPosItem::NextFar: {
      SWindow* ref = child->GetNextSibling();
      if (!ref) { out = hi + v; return true; }
      // Returning false makes LayoutAnchor retry this child in a later pass, after the next
      // sibling has been moved.
      if (!placed.count(ref)) return false;
      const CRect r = ref->GetWindowRect();
      const bool near = it.type == SPosItem::NextNear;
      out = (x ? (near ? r.left : r.right) : (near ? r.top : r.bottom)) + v;
      return true;
    }
    // Size yields a raw length; PlaceAnchor adds it to the start coordinate to get the far edge.
    case SPosItem::Size: out = v; return true;
  }
  return true;
}

// Size along one axis from width/height when "pos" does not give it.
int AxisSize(SWindow* child, const SLayoutSize& s, bool x, int available, int scale, int otherHint) {
  // A fixed length wins. Fill takes the room from the start coordinate to the parent's far edge.
  // Wrap asks the child, unbounded on this axis and with otherHint on the other.
  if (s.isSpecifiedSize()) return s.toPixelSize(scale);
  if (s.isMatchParent()) return available;
  CSize d = x ? child->GetDesiredSize(-1, otherHint) : child->GetDesiredSize(otherHint, -1);
  return x ? d.cx : d.cy;
}

// With no pos, the child starts at the parent's top-left. Four coordinates give both edges.
// Otherwise the size comes from width and height.
bool PlaceAnchor(SWindow* child, const CRect& R, const std::set<SWindow*>& placed, int scale) {
  const SLayoutParam& lp = child->GetLayoutParam();
  int x1 = R.left, y1 = R.top, x2 = 0, y2 = 0;
  bool hasX2 = false, hasY2 = false;
  if (lp.nPosCount >= 2) {
    if (!PosCoord(lp.pos[0], true, R, child, placed, scale, x1)) return false;
    if (!PosCoord(lp.pos[1], false, R, child, placed, scale, y1)) return false;
  }
  if (lp.nPosCount == 4) {
    if (!PosCoord(lp.pos[2], true, R, child, placed, scale, x2)) return false;
    if (!PosCoord(lp.pos[3], false, R, child, placed, scale, y2)) return false;
    // "@" gives a length, not an edge: pos "10,10,@50,@20" becomes the rectangle 10,10 to 60,30.
    if (lp.pos[2].type == SPosItem::Size) x2 = x1 + x2;
    if (lp.pos[3].type == SPosItem::Size) y2 = y1 + y2;
    hasX2 = hasY2 = true;
  }
  int w = 0, h = 0;
  if (hasX2) w = x2 - x1;
  if (hasY2) h = y2 - y1;
  if (!hasX2 && !hasY2) {
    // Both sizes open: measure once with no bound.
    const bool wrapW = !lp.width.isSpecifiedSize() && !lp.width.isMatchParent();
    const bool wrapH = !lp.height.isSpecifiedSize() && !lp.height.isMatchParent();
    // A wrap axis keeps -1 so GetDesiredSize receives the fixed other axis as its hint. For
    // example, width 100 with wrap height calls GetDesiredSize(100, -1).
    w = wrapW ? -1 : AxisSize(child, lp.width, true, R.right - x1, scale, -1);
    h = wrapH ? -1 : AxisSize(child, lp.height, false, R.bottom - y1, scale, -1);
    if (wrapW || wrapH) {
      CSize d = child->GetDesiredSize(w, h);
      if (wrapW) w = d.cx;
      if (wrapH) h = d.cy;
    }
  }
  // The offset scales with the child's own size: offset -0.5 with w = 80 moves the child 40 left,
  // so it is centred on x1.
  x1 += ClampedPx(lp.offsetX * w);
  y1 += ClampedPx(lp.offsetY * h);
  // Reversed edges give an empty rectangle rather than a negative one.
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  child->Move(CRect(x1, y1, x1 + w, y1 + h));
  return true;
}

// Runs at most 8 passes. In a chain where A points "]" at B and B points "]" at C, pass 1 places
// C, pass 2 places B and pass 3 places A.
void LayoutAnchor(SWindow* parent, const CRect& R) {
  const int scale = parent->GetScale();
  std::set<SWindow*> placed;
  std::vector<SWindow*> todo(parent->Children().begin(), parent->Children().end());
  // Windows that refer to a later sibling wait until it is placed.
  for (int pass = 0; pass < 8 && !todo.empty(); ++pass) {
    std::vector<SWindow*> left;
    for (SWindow* c : todo) {
      if (PlaceAnchor(c, R, placed, scale)) placed.insert(c);
      else left.push_back(c);
    }
    // No progress in a pass means every remaining window waits on another. Each one gets a
    // zero-size rectangle and is marked placed, so the loop ends.
    if (left.size() == todo.size()) {
      // A cycle: place the rest against the parent's edges.
      for (SWindow* c : left) {
        c->Move(CRect(R.left, R.top, R.left, R.top));
        placed.insert(c);
      }
      left.clear();
    }
    todo.swap(left);
  }
}

// main is the length along the stacking axis; the ext fields are extend margins in pixels.
struct LinearItem {
  SWindow* w;
  int main = 0;
  int ext_before = 0, ext_after = 0, ext_cross_lo = 0, ext_cross_hi = 0;
  double weight = 0;
};

// Sizes each visible child along the stacking axis, hands the leftover room to weighted children,
// then places the children in order with gravity on the cross axis.
void LayoutLinear(SWindow* parent, const CRect& R, bool vertical) {
  const int scale = parent->GetScale();
  const int interval = parent->GetInterval();
  std::vector<LinearItem> items;
  for (SWindow* c : parent->Children()) {
    // Hidden children get a zero rectangle and take up neither room nor an interval.
    if (!c->IsVisible()) {
      c->Move(CRect(R.left, R.top, R.left, R.top));
      continue;
    }
    LinearItem it{c};
    const SLayoutParam& lp = c->GetLayoutParam();
    // extend is left, top, right, bottom. In a vertical stack, before and after are top and
    // bottom, and the cross sides are left and right.
    it.ext_before = Len(lp.extend[vertical ? 1 : 0], scale);
    it.ext_after = Len(lp.extend[vertical ? 3 : 2], scale);
    it.ext_cross_lo = Len(lp.extend[vertical ? 0 : 1], scale);
    it.ext_cross_hi = Len(lp.extend[vertical ? 2 : 3], scale);
    items.push_back(it);
  }
  const int crossAvail = vertical ? R.Width() : R.Height();
  long long used = 0;  // many lengths near the limit still add up without overflow
  double weights = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    LinearItem& it = items[i];
    const SLayoutParam& lp = it.w->GetLayoutParam();
    const SLayoutSize& ms = vertical ? lp.height : lp.width;
    const SLayoutSize& cs = vertical ? lp.width : lp.height;
    // Fill passes the cross room inside the extends as the hint; wrap passes -1.
    int crossHint = cs.isSpecifiedSize() ? cs.toPixelSize(scale)
                    : cs.isMatchParent() ? crossAvail - it.ext_cross_lo - it.ext_cross_hi : -1;
    it.weight = lp.weight;
    // Fill along the stacking axis acts as weight 1, so the child shares the spare room.
    if (ms.isMatchParent() && it.weight <= 0) it.weight = 1;
    if (it.weight > 0) {
      // A weighted child starts from its fixed length, or 0, and gets its share of the spare room
      // later.
      it.main = ms.isSpecifiedSize() ? ms.toPixelSize(scale) : 0;
      weights += it.weight;
    } else if (ms.isSpecifiedSize()) {
      it.main = ms.toPixelSize(scale);
    } else {
      CSize d = vertical ? it.w->GetDesiredSize(crossHint, -1) : it.w->GetDesiredSize(-1, crossHint);
      it.main = vertical ? d.cy : d.cx;
    }
    used += it.main + it.ext_before + it.ext_after + (i ? interval : 0);
  }
  const int mainAvail = vertical ? R.Height() : R.Width();
  // When the children overflow, spare is 0 and nothing shrinks.
  int spare = static_cast<int>(std::max<long long>(0, mainAvail - used));
  if (weights > 0) {
    int given = 0;
    double seen = 0;
    for (auto& it : items) {
      if (it.weight <= 0) continue;
      seen += it.weight;
      // Each share is the difference between rounded running totals, so the shares add up exactly
      // to spare. With spare 10 and three weights of 1, the totals are 3, 7 and 10, and the shares
      // are 3, 4 and 3.
      const int upto = ClampedPx(spare * seen / weights);
      it.main += upto - given;
      given = upto;
    }
    spare = 0;
  }
  int pos = vertical ? R.top : R.left;
  for (size_t i = 0; i < items.size(); ++i) {
    LinearItem& it = items[i];
    if (i) pos += interval;
    pos += it.ext_before;
    const SLayoutParam& lp = it.w->GetLayoutParam();
    const SLayoutSize& cs = vertical ? lp.width : lp.height;
    const int crossRoom = crossAvail - it.ext_cross_lo - it.ext_cross_hi;
    int cross;
    if (cs.isSpecifiedSize()) cross = cs.toPixelSize(scale);
    else if (cs.isMatchParent()) cross = crossRoom;
    else {
      // A wrap cross size is measured with the main length as the hint on the stacking axis.
      CSize d = vertical ? it.w->GetDesiredSize(-1, it.main) : it.w->GetDesiredSize(it.main, -1);
      cross = vertical ? d.cx : d.cy;
    }
    // The child's own gravity overrides the parent's. G_Right equals G_Bottom, so one branch
    // serves both orientations.
    int g = lp.layoutGravity != G_Undefined ? lp.layoutGravity : parent->GetGravity();
    const int lo = (vertical ? R.left : R.top) + it.ext_cross_lo;
    int cpos = lo;
    // With crossRoom 100 and cross 30, centring puts the child at lo + 35.
    if (g == G_Center) cpos = lo + (crossRoom - cross) / 2;
    else if (g == G_Right) cpos = lo + crossRoom - cross;
    CRect rc = vertical ? CRect(cpos, pos, cpos + cross, pos + it.main) : CRect(pos, cpos, pos + it.main, cpos + cross);
    // The offset moves the child only along the stacking axis, rounded to whole pixels. It does
    // not change where the following children go.
    rc.OffsetRect(vertical ? 0 : static_cast<LONG>(std::floor(lp.offsetX * rc.Width() + 0.5)),
                  vertical ? static_cast<LONG>(std::floor(lp.offsetY * rc.Height() + 0.5)) : 0);
    it.w->Move(rc);
    pos += it.main + it.ext_after;
  }
}

}  // namespace

// Anchor placement moves every child, hidden or not. Linear placement gives hidden children a zero
// rectangle.
void LayoutChildren(SWindow* parent) {
  const CRect R = parent->GetChildrenLayoutRect();
  switch (parent->GetLayoutType()) {
    case LayoutType::Anchor: LayoutAnchor(parent, R); break;
    case LayoutType::VBox: LayoutLinear(parent, R, true); break;
    case LayoutType::HBox: LayoutLinear(parent, R, false); break;
  }
}

// The anchor branch takes the furthest right and bottom edge; the linear branches sum along the
// stacking axis and take the largest cross size. heightHint is not used.
CSize MeasureChildren(SWindow* parent, int widthHint, int heightHint) {
  const int scale = parent->GetScale();
  const CRect pad = parent->GetPaddingPx();
  int w = 0, h = 0;
  if (parent->GetLayoutType() == LayoutType::Anchor) {
    // The right and bottom edges of the children placed from the top-left corner.
    for (SWindow* c : parent->Children()) {
      if (!c->IsVisible()) continue;
      const SLayoutParam& lp = c->GetLayoutParam();
      int x = 0, y = 0, cw = -1, ch = -1;
      if (lp.nPosCount >= 2) {
        // Only Normal coordinates count as start offsets. Reversed, centred, percent and
        // sibling-relative coordinates depend on the parent size being measured, so they start at
        // 0.
        if (lp.pos[0].type == SPosItem::Normal) x = lp.pos[0].length.toPixelSize(scale) * (lp.pos[0].negative ? -1 : 1);
        if (lp.pos[1].type == SPosItem::Normal) y = lp.pos[1].length.toPixelSize(scale) * (lp.pos[1].negative ? -1 : 1);
      }
      if (lp.nPosCount == 4) {
        if (lp.pos[2].type == SPosItem::Size) cw = lp.pos[2].length.toPixelSize(scale);
        else if (lp.pos[2].type == SPosItem::Normal) cw = lp.pos[2].length.toPixelSize(scale) - x;
        if (lp.pos[3].type == SPosItem::Size) ch = lp.pos[3].length.toPixelSize(scale);
        else if (lp.pos[3].type == SPosItem::Normal) ch = lp.pos[3].length.toPixelSize(scale) - y;
        // Edges bound to the parent say nothing about the content size.
        if (cw < 0) cw = 0;
        if (ch < 0) ch = 0;
      } else {
        // Without four coordinates the child is measured unbounded. Fill counts as 0 because it
        // follows the parent.
        CSize d = c->GetDesiredSize(-1, -1);
        cw = lp.width.isSpecifiedSize() ? lp.width.toPixelSize(scale) : (lp.width.isMatchParent() ? 0 : d.cx);
        ch = lp.height.isSpecifiedSize() ? lp.height.toPixelSize(scale) : (lp.height.isMatchParent() ? 0 : d.cy);
      }
      w = std::max(w, x + cw);
      h = std::max(h, y + ch);
    }
  } else {
    const bool vertical = parent->GetLayoutType() == LayoutType::VBox;
    const int interval = parent->GetInterval();
    int n = 0;
    for (SWindow* c : parent->Children()) {
      if (!c->IsVisible()) continue;
      const SLayoutParam& lp = c->GetLayoutParam();
      const int eb = Len(lp.extend[vertical ? 1 : 0], scale) + Len(lp.extend[vertical ? 3 : 2], scale);
      const int ec = Len(lp.extend[vertical ? 0 : 1], scale) + Len(lp.extend[vertical ? 2 : 3], scale);
      int cw, ch;
      CSize d(0, 0);
      const bool needW = !lp.width.isSpecifiedSize(), needH = !lp.height.isSpecifiedSize();
      // Only a vertical stack with a positive width hint passes a width: the hint minus padding
      // and cross extends, so a wrapping child can report its height.
      if (needW || needH) d = c->GetDesiredSize(vertical && widthHint > 0 ? widthHint - pad.left - pad.right - ec : -1, -1);
      cw = lp.width.isSpecifiedSize() ? lp.width.toPixelSize(scale) : d.cx;
      ch = lp.height.isSpecifiedSize() ? lp.height.toPixelSize(scale) : d.cy;
      if (vertical) {
        // In a vertical stack with heights 20 and 30, interval 5 and no extends, the height is 55.
        h += ch + eb + (n ? interval : 0);
        w = std::max(w, cw + ec);
      } else {
        w += cw + eb + (n ? interval : 0);
        h = std::max(h, ch + ec);
      }
      ++n;
    }
  }
  (void)heightHint;
  return CSize(w + pad.left + pad.right, h + pad.top + pad.bottom);
}

}  // namespace SOUI
