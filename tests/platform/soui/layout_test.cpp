// Anchor positions, linear layouts and units at several scales.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "soui_test_util.h"

using namespace SOUI;
using soui_test::HostFromXml;

namespace {

// One row of the anchor table: the name printed on failure, the child XML placed under a 400 x 300
// dp root, and a function that derives the expected rectangle from a dp-to-pixel converter and the
// parent's pixel size. This lets a single row hold at every scale.
struct PosCase {
  const char* name;
  const char* children;  // XML of the root's children; the window checked is named "t"
  // Expected rectangle as a function of dp -> px at the scale, parent W x H pixels.
  std::function<CRect(std::function<int(double)> dp, int W, int H)> expect;
};

class AnchorLayout : public ::testing::TestWithParam<std::tuple<PosCase, int>> {};

// Checks the host size before looking up "t", so a wrong root size fails on its own line rather
// than showing up as shifted rectangles.
TEST_P(AnchorLayout, PlacesWindow) {
  const auto& [c, scale] = GetParam();
  std::string xml = std::string("<SOUI width=\"400\" height=\"300\"><root>") + c.children + "</root></SOUI>";
  auto host = HostFromXml(xml, scale);
  ASSERT_TRUE(host);
  // A C++17 lambda can't capture a structured binding directly, so the scale is copied through an
  // init-capture.
  auto dp = [scale = scale](double v) { return DpToPx(v, scale); };
  const int W = dp(400), H = dp(300);
  ASSERT_EQ(host->GetSize(), CSize(W, H));
  SWindow* t = host->GetRoot()->FindChildByName(L"t");
  ASSERT_NE(t, nullptr);
  const CRect got = t->GetWindowRect();
  const CRect want = c.expect(dp, W, H);
  EXPECT_EQ(got, want) << c.name << " at " << scale << ": got " << got.left << "," << got.top << "," << got.right << ","
                       << got.bottom << " want " << want.left << "," << want.top << "," << want.right << "," << want.bottom;
}

// In these rows a plain number is dp from the left or top, and a negative one (including -0)
// counts back from the right or bottom. @n is a size from the start coordinate, px skips scaling,
// % is a share of the parent and | is the centre. [ follows the previous sibling's right edge, {
// its left edge, and ] ends before the next sibling's left edge.
const PosCase kPosCases[] = {
    {"fill", R"(<window name="t" pos="0,0,-0,-0"/>)", [](auto, int W, int H) { return CRect(0, 0, W, H); }},
    {"edges", R"(<window name="t" pos="10,20,-10,-20"/>)",
     [](auto dp, int W, int H) { return CRect(dp(10), dp(20), W - dp(10), H - dp(20)); }},
    {"px unit is not scaled", R"(<window name="t" pos="10px,20px,@50px,@30px"/>)",
     [](auto, int, int) { return CRect(10, 20, 60, 50); }},
    {"size prefix", R"(<window name="t" pos="5,6,@40,@20"/>)",
     [](auto dp, int, int) { return CRect(dp(5), dp(6), dp(5) + dp(40), dp(6) + dp(20)); }},
    {"centre with offset", R"(<window name="t" pos="|0,|0" size="100,50" offset="-0.5,-0.5"/>)",
     [](auto dp, int W, int H) {
       // At scale 150, w = 150 and h = 75 on a 600 x 450 parent. So x = 300 + floor(-74.5) = 225
       // and y = 225 + floor(-37) = 188: the half pixel of -37.5 rounds up to -37.
       const int w = dp(100), h = dp(50);
       // The offset is a fraction of the window's own size, rounded half up.
       const int x = W / 2 + static_cast<int>(std::floor(-0.5 * w + 0.5)), y = H / 2 + static_cast<int>(std::floor(-0.5 * h + 0.5));
       return CRect(x, y, x + w, y + h);
     }},
    {"percent", R"(<window name="t" pos="%25,0,%75,%50"/>)",
     [](auto, int W, int H) {
       // Each share is rounded half up from the parent's pixel size. At scale 150 the window spans
       // 150 to 450 across and 0 to 225 down.
       return CRect(static_cast<int>(std::floor(W * 0.25 + 0.5)), 0, static_cast<int>(std::floor(W * 0.75 + 0.5)),
                    static_cast<int>(std::floor(H * 0.5 + 0.5)));
     }},
    {"top strip as the program writes it", R"(<window name="t" pos="0,0,-0,30"/>)",
     [](auto dp, int W, int) { return CRect(0, 0, W, dp(30)); }},
    {"after previous sibling", R"(<window pos="0,0,@30,@20"/><window name="t" pos="[20,|0" size="10,10"/>)",
     [](auto dp, int, int H) { return CRect(dp(30) + dp(20), H / 2, dp(30) + dp(20) + dp(10), H / 2 + dp(10)); }},
    {"previous far edge", R"(<window pos="40,10,@30,@20"/><window name="t" pos="{5,}0,@10,@10"/>)",
     [](auto dp, int, int H) { return CRect(dp(40) + dp(5), H, dp(40) + dp(5) + dp(10), H + dp(10)); }},
    {"before next sibling", R"(<window name="t" pos="0,0,]-5,@20"/><window pos="-50,0,-0,@20"/>)",
     [](auto dp, int W, int) { return CRect(0, 0, W - dp(50) - dp(5), dp(20)); }},
    {"two coordinates wrap the content", R"(<window name="t" pos="10,10" width="60" height="-1"><window pos="0,0,@20,@25"/></window>)",
     [](auto dp, int, int) { return CRect(dp(10), dp(10), dp(10) + dp(60), dp(10) + dp(25)); }},
    {"from the right", R"(<window name="t" pos="-110,-60,-10,-10"/>)",
     [](auto dp, int W, int H) { return CRect(W - dp(110), H - dp(60), W - dp(10), H - dp(10)); }},
};

INSTANTIATE_TEST_SUITE_P(Table, AnchorLayout,
                         ::testing::Combine(::testing::ValuesIn(kPosCases), ::testing::Values(100, 150, 200)));

class LinearLayout : public ::testing::TestWithParam<int> {};

// The root is a vbox with 10 dp padding and centre gravity. a and c have fixed sizes, b and d
// share the spare height 1:2 by weight, b's extend adds 5 dp on every side, and the invisible
// window must take no space.
TEST_P(LinearLayout, VboxStacksWithWeightGravityAndExtend) {
  const int s = GetParam();
  auto dp = [s](double v) { return DpToPx(v, s); };
  auto host = HostFromXml(R"(<SOUI width="200" height="300"><root layout="vbox" padding="10,10,10,10" gravity="center">
      <window name="a" size="50,40"/>
      <window name="b" width="-2" height="0" weight="1" extend="5,5,5,5"/>
      <window name="c" size="60,30" layout_gravity="right"/>
      <window name="d" width="-2" height="0" weight="2"/>
      <window name="hidden" size="60,30" visible="0"/>
    </root></SOUI>)", s);
  ASSERT_TRUE(host);
  SWindow* r = host->GetRoot();
  const int W = dp(200), H = dp(300), pad = dp(10);
  const CRect a = r->FindChildByName(L"a")->GetWindowRect();
  // Centre gravity puts a in the middle of the padded width. At scale 100 that is 10 + (200 - 20 -
  // 50) / 2 = 75, giving 75,10,125,50.
  EXPECT_EQ(a, CRect(pad + (W - 2 * pad - dp(50)) / 2, pad, pad + (W - 2 * pad - dp(50)) / 2 + dp(50), pad + dp(40)));
  // The spare height leaves out the padding, the fixed heights of a and c, and b's top and bottom
  // extend; the hidden window's 30 dp is not subtracted. At scale 100 this gives 300 - 20 - 40 -
  // 30 - 10 = 200.
  const int spare = H - 2 * pad - dp(40) - dp(30) - 2 * dp(5);
  // b's third of the spare is rounded half up: 66.67 becomes 67 at scale 100.
  const int bh = static_cast<int>(std::floor(spare / 3.0 + 0.5));
  const CRect b = r->FindChildByName(L"b")->GetWindowRect();
  EXPECT_EQ(b, CRect(pad + dp(5), pad + dp(40) + dp(5), W - pad - dp(5), pad + dp(40) + dp(5) + bh));
  const CRect c = r->FindChildByName(L"c")->GetWindowRect();
  EXPECT_EQ(c.right, W - pad);
  EXPECT_EQ(c.top, b.bottom + dp(5));
  const CRect d = r->FindChildByName(L"d")->GetWindowRect();
  // d runs from c down to the bottom padding, so it absorbs what b's rounding left over: 133
  // pixels at scale 100.
  EXPECT_EQ(d.top, c.bottom);
  EXPECT_EQ(d.bottom, H - pad);
}

// An hbox with 4 dp between children: the text sizes to its content, the button is 60 dp wide, and
// the weighted window takes the rest. Height -2 makes each child as tall as the 40 dp root.
TEST_P(LinearLayout, HboxWrapsTextAndSharesRest) {
  const int s = GetParam();
  auto dp = [s](double v) { return DpToPx(v, s); };
  auto host = HostFromXml(R"(<SOUI width="300" height="40"><root layout="hbox" interval="4">
      <text name="t" text="文件" height="-2"/>
      <window name="fill" weight="1" height="-2"/>
      <button name="b" size="60,-2"/>
    </root></SOUI>)", s);
  ASSERT_TRUE(host);
  SWindow* r = host->GetRoot();
  const CRect t = r->FindChildByName(L"t")->GetWindowRect();
  EXPECT_GT(t.Width(), 0);
  EXPECT_EQ(t.Height(), dp(40));
  const CRect f = r->FindChildByName(L"fill")->GetWindowRect();
  const CRect b = r->FindChildByName(L"b")->GetWindowRect();
  EXPECT_EQ(f.left, t.right + dp(4));
  EXPECT_EQ(b.left, f.right + dp(4));
  // The button ending on the root's right edge shows that the weighted window took all the
  // remaining width between the two gaps.
  EXPECT_EQ(b.right, dp(300));
}

INSTANTIATE_TEST_SUITE_P(Scales, LinearLayout, ::testing::Values(100, 150, 200));

TEST(Layout, DpRoundingAndUnits) {
  // App() sets dp as the default unit, which the bare "10" below relies on.
  soui_test::App();
  EXPECT_EQ(DpToPx(15, 125), 19);  // 18.75 rounds up
  EXPECT_EQ(DpToPx(1, 150), 2);    // 1.5 rounds up
  EXPECT_EQ(DpToPx(3, 150), 5);    // 4.5 rounds up
  // px ignores the scale, while sp is scaled like dp here: 10sp at 200 gives 20.
  EXPECT_EQ(SLayoutSize::Parse(L"10px").toPixelSize(200), 10);
  EXPECT_EQ(SLayoutSize::Parse(L"10sp").toPixelSize(200), 20);
  EXPECT_EQ(SLayoutSize::Parse(L"10dip").toPixelSize(150), 15);
  EXPECT_EQ(SLayoutSize::Parse(L"10").toPixelSize(150), 15);  // the default unit is dp
  EXPECT_TRUE(SLayoutSize::Parse(L"-1").isWrapContent());
  EXPECT_TRUE(SLayoutSize::Parse(L"full").isMatchParent());
}

// DpToPx clamps to plus or minus kMaxLayoutPx and maps NaN to 0. The layout below feeds huge
// values into sizes, anchors, percentages, offsets and vbox weights.
TEST(Layout, HugeAndNonNumericLengthsAreClampedToTheLimit) {
  EXPECT_EQ(DpToPx(1e300, 150), kMaxLayoutPx);
  EXPECT_EQ(DpToPx(-1e300, 150), -kMaxLayoutPx);
  EXPECT_EQ(DpToPx(std::nan(""), 150), 0);
  EXPECT_EQ(DpToPx(1e10, 100), kMaxLayoutPx);
  auto host = HostFromXml(R"(<SOUI width="400" height="300"><root>
    <window name="a" pos="0,0" width="99999999999999999999" height="1e300"/>
    <window name="b" pos="[99999999999999999,[-99999999999999999,@99999999999999999,@99999999999999999"/>
    <window name="c" pos="%99999999999999999,%-99999999999999999,-0,-0" offset="-1e300,1e300"/>
    <vbox name="v" pos="0,0,-0,-0"><window width="99999999999999999" height="99999999999999999" weight="1e300"/>
      <window height="99999999999999999" weight="1e-300"/><window height="99999999999999999"/>
      <window height="99999999999999999"/></vbox></root></SOUI>)", 150);
  ASSERT_TRUE(host);
  // For a, b and c only bounds are checked: no negative width, and neither size beyond four times
  // the limit.
  for (const wchar_t* name : {L"a", L"b", L"c"}) {
    const CRect r = host->GetRoot()->FindChildByName(name)->GetWindowRect();
    EXPECT_LE(r.Width(), 4 * kMaxLayoutPx) << name;
    EXPECT_LE(r.Height(), 4 * kMaxLayoutPx) << name;
    EXPECT_GE(r.Width(), 0) << name;
  }
  EXPECT_EQ(host->GetRoot()->FindChildByName(L"a")->GetWindowRect().Width(), kMaxLayoutPx);
}

TEST(Layout, AttributeChangeRelaysOut) {
  auto host = HostFromXml(R"(<SOUI width="200" height="100"><root><window name="t" pos="0,0,@10,@10"/></root></SOUI>)");
  SWindow* t = host->GetRoot()->FindChildByName(L"t");
  t->SetAttribute(L"POS", L"5,5,-5,-5");
  host->UpdateLayoutIfNeeded();
  EXPECT_EQ(t->GetWindowRect(), CRect(5, 5, 195, 95));
  // SetScale lays out again with no further update call: 200 x 100 dp becomes 400 x 200 pixels,
  // and the 5 dp margins become 10.
  host->SetScale(200);
  EXPECT_EQ(host->GetSize(), CSize(400, 200));
  EXPECT_EQ(t->GetWindowRect(), CRect(10, 10, 390, 190));
}

TEST(Layout, StringKeysOrderByText) {
  // Ordered maps keyed by SStringW must compare the text, not the buffer addresses.
  std::map<SStringW, int> m;
  m[SStringW(L"window")] = 1;
  m[SStringW(L"button")] = 2;
  EXPECT_EQ(m.count(SStringW(L"window")), 1u);
  EXPECT_EQ(m.begin()->first, SStringW(L"button"));
}

TEST(Layout, MinSizeBoundsWrappedSizes) {
  auto host = HostFromXml(R"(<SOUI><root layout="hbox"><button name="b" size="-1,30" minsize="76,30" text="否"/>
      <button name="wide" size="-1,30" minsize="20,30" text="一段很长的按钮文字"/></root></SOUI>)", 150);
  // The minimum raises the wrapped width to 76 dp, which is 114 pixels at scale 150. The long
  // caption shows the minimum only acts as a floor.
  EXPECT_EQ(host->GetRoot()->FindChildByName(L"b")->GetWindowRect().Width(), DpToPx(76, 150));
  EXPECT_GT(host->GetRoot()->FindChildByName(L"wide")->GetWindowRect().Width(), DpToPx(20, 150));
}

TEST(Layout, HostWrapsContentWithoutSize) {
  // With no size on the SOUI element, the host wraps the vbox: width 80 + 2 x 5 = 90 and height 20
  // + 10 + 2 x 5 = 40. The single padding value therefore applies to all four sides.
  auto host = HostFromXml(R"(<SOUI><root layout="vbox" padding="5"><window size="50,20"/><window size="80,10"/></root></SOUI>)");
  EXPECT_EQ(host->GetSize(), CSize(90, 40));
}

}  // namespace
