#pragma once
// Layout: sizes with units, the anchor "pos" syntax and the linear (vbox/hbox) layout.
#include <cmath>

#include "soui/app.h"

namespace SOUI {

class SWindow;

// The largest length layout code works with: sums of many such lengths stay inside int.
constexpr int kMaxLayoutPx = 1 << 20;

// Rounds a pixel length (floor(v + 0.5)) and keeps it within +-kMaxLayoutPx, so a huge or
// not-a-number length in a layout file never overflows an int.
inline int ClampedPx(double v) {
  if (!(v == v)) return 0;
  const double r = std::floor(v + 0.5);
  if (r > kMaxLayoutPx) return kMaxLayoutPx;
  if (r < -kMaxLayoutPx) return -kMaxLayoutPx;
  return static_cast<int>(r);
}

// Converts a length in dp to pixels at a scale in percent: floor(v * scale / 100 + 0.5).
inline int DpToPx(double v, int scale) { return ClampedPx(v * scale / 100.0); }

constexpr int SIZE_WRAP_CONTENT = -1;
constexpr int SIZE_MATCH_PARENT = -2;

// A length: a number with a unit, or wrap/fill.
struct SLayoutSize {
  double value = 0;
  SLayoutUnit unit = SLayoutUnit::px;
  int mode = 0;  // 0 a length, SIZE_WRAP_CONTENT or SIZE_MATCH_PARENT
  bool isWrapContent() const { return mode == SIZE_WRAP_CONTENT; }
  bool isMatchParent() const { return mode == SIZE_MATCH_PARENT; }
  bool isSpecifiedSize() const { return mode == 0; }
  int toPixelSize(int scale) const;
  // "12", "12dp", "-1", "-2", "wrap", "wrap_content", "full", "match_parent". Without a unit the
  // application's default unit applies.
  static SLayoutSize Parse(const SStringW& text);
  static SLayoutSize Px(double v) { SLayoutSize s; s.value = v; return s; }
};

// One coordinate of "pos".
struct SPosItem {
  enum Type { Normal = 0, Reverse, Center, Percent, PrevNear, NextNear, PrevFar, NextFar, Size };
  Type type = Normal;
  SLayoutSize length;  // for Percent: value is the percentage
  bool negative = false;  // "-0" is not "0" for Reverse, kept apart from value
};

enum Gravity { G_Undefined = -1, G_Left = 0, G_Top = 0, G_Center = 1, G_Right = 2, G_Bottom = 2 };

// What a window's parent needs to place it.
struct SLayoutParam {
  int nPosCount = 0;
  SPosItem pos[4];
  SLayoutSize width = [] { SLayoutSize s; s.mode = SIZE_WRAP_CONTENT; return s; }();
  SLayoutSize height = [] { SLayoutSize s; s.mode = SIZE_WRAP_CONTENT; return s; }();
  bool width_set = false, height_set = false;
  double offsetX = 0, offsetY = 0;
  double weight = 0;
  int layoutGravity = G_Undefined;
  SLayoutSize extend[4];  // left, top, right, bottom

  // Parses "pos"; false when the text has neither 2 nor 4 coordinates.
  bool ParsePos(const SStringW& text);
  // Attributes this record understands (pos, size, width, height, offset, weight, layout_gravity, extend*).
  bool SetAttribute(const SStringW& lowerName, const SStringW& value);
};

enum class LayoutType { Anchor, VBox, HBox };

// Places the children of `parent` inside its client rectangle deflated by its padding.
void LayoutChildren(SWindow* parent);
// The size the children need when the parent wraps its content (pixels, padding included).
CSize MeasureChildren(SWindow* parent, int widthHint, int heightHint);

}  // namespace SOUI
