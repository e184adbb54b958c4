// The sizing and hit-test arithmetic of the program's controls, as tables.
#include <gtest/gtest.h>

#include "uikit/controls/control_math.h"

using namespace lp_ctrl;

namespace {

// base holds widths in units, weights says how spare width is shared, widthPx is the header's
// pixel width, scale is a percentage, and keepFirst holds the first weighted column at its base
// width.
struct WeightCase {
  const char* what;
  std::vector<int> base, weights;
  int widthPx, scale;
  bool keepFirst;
  std::vector<int> expect;
};

// Case one: the base widths sum to 674 and the header is 874 wide, so the 200 spare go wholly to
// column 0 (100 + 200 = 300). At scale 150, 1311 px is also 874 units, so the result is the same.
// With weights 1 and 2, the 100 spare split into 34 and 66, and the odd unit goes to the first
// column. When the header is 50 narrower, each weighted column gives up 25, and keepFirst spares
// only column 0. A zero weight sum or a zero scale returns base unchanged.
TEST(HeaderWidths, WeightedTable) {
  const std::vector<WeightCase> cases = {
      {"image list at 100", {100, 88, 88, 100, 180, 118}, {1, 0, 0, 0, 0, 0}, 874, 100, false, {300, 88, 88, 100, 180, 118}},
      {"image list at 150", {100, 88, 88, 100, 180, 118}, {1, 0, 0, 0, 0, 0}, 1311, 150, false, {300, 88, 88, 100, 180, 118}},
      {"weights 1 and 2, R=100", {50, 50, 50}, {1, 0, 2}, 250, 100, false, {84, 50, 116}},
      {"narrower, first weighted keeps base", {100, 100, 100}, {1, 0, 1}, 250, 100, true, {100, 100, 75}},
      {"narrower without weightEx", {100, 100, 100}, {1, 0, 1}, 250, 100, false, {75, 100, 75}},
      {"weights summing to 0 change nothing", {100, 100}, {0, 0}, 500, 100, false, {100, 100}},
      {"scale 0 changes nothing", {100, 100}, {1, 1}, 500, 0, false, {100, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DistributeWeighted(c.base, c.weights, c.base, c.widthPx, c.scale, c.keepFirst), c.expect) << c.what;
  }
}

// The remainder goes to the first column: 100 split three ways gives 34, 33, 33. A zero sum yields
// all zeros and an empty list yields an empty list.
TEST(HeaderWidths, ProportionalTable) {
  struct Case { std::vector<int> widths; int px; std::vector<int> expect; };
  const std::vector<Case> cases = {
      {{1, 1, 1}, 100, {34, 33, 33}},
      {{0, 1, 3}, 100, {0, 25, 75}},
      {{0, 0}, 100, {0, 0}},  // a zero sum must not divide
      {{}, 100, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DistributeProportional(c.widths, c.px), c.expect);
}

// With a drop height of -1 the height follows the content: 5 × 28 + 2 + 2 = 144. Ten items would
// need 284, so the 216 cap applies. With no items the height is 0 and the margins are not added.
TEST(ComboDropDown, HeightTable) {
  struct Case { int drop, itemH, count, mt, mb, expect; };
  const std::vector<Case> cases = {
      {-1, 28, 5, 2, 2, 144},   // content height by default
      {216, 28, 10, 2, 2, 216}, // capped by dropHeight
      {216, 28, 2, 2, 2, 60},
      {-1, 28, 0, 2, 2, 0},     // empty list opens with no height
  };
  for (const auto& c : cases) EXPECT_EQ(ComboDropHeight(c.drop, c.itemH, c.count, c.mt, c.mb), c.expect);
}

// offsetY moves the list down when it opens below and up when it opens above. With wrapContent the
// list starts marginLeft to the left (97) and is 300 + 3 + 4 = 307 wide. Without it, minWidth 150
// beats the box's 120, so the list is 150 + 7 wide.
TEST(ComboDropDown, RectangleOffsetsAndWidths) {
  ComboDropInput in;
  in.rect = SOUI::CRect(100, 200, 220, 300);
  in.offsetY = 2;
  EXPECT_EQ(ComboDropRect(in), SOUI::CRect(100, 202, 220, 302));
  in.below = false;
  EXPECT_EQ(ComboDropRect(in), SOUI::CRect(100, 198, 220, 298));
  in.below = true;
  in.offsetY = 0;
  in.wrapContent = true;
  in.listDesiredWidth = 300;
  in.marginLeft = 3;
  in.marginRight = 4;
  EXPECT_EQ(ComboDropRect(in), SOUI::CRect(97, 200, 404, 300));
  in.wrapContent = false;
  in.minWidth = 150;
  EXPECT_EQ(ComboDropRect(in), SOUI::CRect(97, 200, 254, 300));
}

// Pixel sizes are rounded: 29 at 125 % is 36.25, giving 36, and at 150 % it is 43.5, giving 44.
// IconPercentFromWidth goes back the other way, so 48 px at 150 % gives 32.
TEST(IconControl, PixelSizesFollowTheScale) {
  struct Case { int size, scale, px; };
  for (const Case& c : std::vector<Case>{{29, 100, 29}, {29, 125, 36}, {29, 150, 44}, {32, 150, 48}, {24, 200, 48}})
    EXPECT_EQ(IconPixels(c.size, c.scale), c.px) << c.size << "@" << c.scale;
  EXPECT_EQ(IconPercentFromWidth(32, 100), 32);
  EXPECT_EQ(IconPercentFromWidth(48, 150), 32);
}

// Each star owns a 24-pixel slot (20 wide plus a 4 gap), so x = 23 is still star 1 and 24 is star
// 2. Any x past the fifth slot (from 120 on) gives -1, and a negative x counts as star 1. The
// total width counts only the 4 gaps between stars: 5 × 20 + 4 × 4 = 116.
TEST(StarRating, HitTable) {
  struct Case { int x, expect; };
  for (const Case& c : std::vector<Case>{{23, 1}, {24, 2}, {119, 5}, {120, -1}, {-5, 1}, {0, 1}})
    EXPECT_EQ(StarsAtX(c.x, 20, 4, 5), c.expect) << c.x;
  EXPECT_EQ(StarsWidth(20, 4, 5), 116);
  EXPECT_EQ(StarsWidth(20, 4, 0), 0);
}

// The thumb travels 56 - 24 = 32 pixels, so value 50 on 0..100 puts it at 16.
TEST(SwitchGeometry, ThumbAndPeriodTable) {
  EXPECT_EQ(SwitchThumbOffset(0, 0, 100, 56, 24), 0);
  EXPECT_EQ(SwitchThumbOffset(100, 0, 100, 56, 24), 32);
  EXPECT_EQ(SwitchThumbOffset(50, 0, 100, 56, 24), 16);
  // Equal ends must not divide by zero.
  EXPECT_EQ(SwitchThumbOffset(5, 5, 5, 56, 24), 0);
  // The filled length is the thumb offset plus half the thumb: 0 + 12 here, and 32 + 12 = 44 at
  // full.
  EXPECT_EQ(SwitchFilledLength(5, 5, 5, 56, 24), 12);
  EXPECT_EQ(SwitchFilledLength(100, 0, 100, 56, 24), 44);
  // A changeTime of 0 gives period 0 (no animation), and equal ends give a period of 1.
  EXPECT_EQ(SwitchTimerPeriod(0, 100, 200), 5);
  EXPECT_EQ(SwitchTimerPeriod(0, 100, 0), 0);
  EXPECT_EQ(SwitchTimerPeriod(3, 3, 200), 1);
}

// The range runs from the first row to the target, both included, in whichever direction the
// target lies.
TEST(RowRanges, CountTowardsTheTarget) {
  EXPECT_EQ(RowRange(7, 3), (std::list<int>{7, 6, 5, 4, 3}));
  EXPECT_EQ(RowRange(-1, 2), (std::list<int>{-1, 0, 1, 2}));
  EXPECT_EQ(RowRange(5, 5), (std::list<int>{5}));
}

}  // namespace
