// The program's list box (attributes, desired size, drawing places, hot-tracking picks) and
// round head pictures.
#include <gtest/gtest.h>

#include "uikit/listbox_ex.h"
#include "uikit/measure_text.h"
#include "uikit/round_image.h"
#include "uikit_test_util.h"

using namespace SOUI;
using uikit_test::Pump;
using uikit_test::UiTest;

namespace {

// The fixture is a 400 by 400 host holding one list box at 10,10, 200 wide and 300 tall, with
// 28-pixel rows.
class ListBoxEx : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (IsSkipped()) return;
    RegisterListBoxEx(uikit_test::App(), true);
    host.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 400, 400);
    list = new SListBoxEx();
    host.GetRoot()->InsertChild(list);
    list->SetAttribute(L"pos", L"10,10,@200,@300");
    list->SetAttribute(L"itemHeight", L"28");
    // The layout is applied now, so ItemRect and GetClientRect have real positions before any test
    // reads them.
    host.UpdateLayoutIfNeeded();
  }
  void TearDown() override {
    host.DestroyWindow();
    UiTest::TearDown();
  }
  void Click(int x, int y) {
    // Moving first gives hot tracking the hover position before the press.
    win32::headless::MouseMove(host.m_hWnd, x, y);
    win32::headless::Click(host.m_hWnd, x, y);
    Pump();
    uikit_test::Advance(600, 600);  // never a double click
  }
  SHostWnd host;
  SListBoxEx* list = nullptr;
};

TEST_F(ListBoxEx, AttributesAreCheckedExactly) {
  // Values are checked case-sensitively: "Check" is refused and the type stays kIcon, while
  // "radio" is taken.
  EXPECT_FALSE(list->SetAttribute(L"imageType", L"Check"));
  EXPECT_EQ(list->GetImageType(), SListBoxEx::kIcon);
  EXPECT_TRUE(list->SetAttribute(L"imageType", L"radio"));
  EXPECT_EQ(list->GetImageType(), SListBoxEx::kRadio);
  // Padding needs four values, while the attribute name itself is matched regardless of case.
  EXPECT_FALSE(list->SetAttribute(L"itemPadding", L"2,3"));
  EXPECT_TRUE(list->SetAttribute(L"ITEMPADDING", L"4,2,4,2"));
}

TEST_F(ListBoxEx, DesiredWidthMeasuresTheTextWithTheMostCharacters) {
  list->SetAttribute(L"pos", L"10,10");
  list->AddString(L"a");
  list->AddString(L"abc");
  list->AddString(L"ab");
  // The width comes from the item with the most characters, not the widest in pixels; on a tie the
  // first item counts.
  EXPECT_EQ(list->GetDesiredSize(-1, -1).cx, MeasureWindowText(list, L"abc").cx);
  list->DeleteAll();
  list->AddString(L"ii");
  list->AddString(L"WW");  // wider in pixels, same length: the first counts
  EXPECT_EQ(list->GetDesiredSize(-1, -1).cx, MeasureWindowText(list, L"ii").cx);
  // Height: items, one interval between neighbours, padding.
  list->SetAttribute(L"interval", L"5");
  list->SetAttribute(L"padding", L"0,3,0,3");
  // Two items at 28 plus one interval of 5 plus padding 3 and 3 gives 67.
  EXPECT_EQ(list->GetDesiredSize(-1, -1).cy, 28 * 2 + 5 + 6);
}

TEST_F(ListBoxEx, ItemsAreDrawnAtTheirRowsWithOneIntervalInAll) {
  for (int i = 0; i < 4; ++i) list->AddString(L"项");
  const CRect client = list->GetClientRect();
  // Without an interval the rows sit back to back: row i's top is client.top + 28i.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list->ItemRect(i).top, client.top + i * 28);
  list->SetAttribute(L"interval", L"6");
  EXPECT_EQ(list->ItemRect(0).top, client.top);
  EXPECT_EQ(list->ItemRect(1).top, client.top + 28 + 6);
  // Row 3 is at 3*28 + 6 = 90, one interval past back-to-back rows, not 3*28 + 3*6 = 102.
  EXPECT_EQ(list->ItemRect(3).top, client.top + 3 * 28 + 6);
}

TEST_F(ListBoxEx, HotTrackingPicksOnReleaseAgainAndNeverBelowTheItems) {
  list->SetAttribute(L"hotTrack", L"1");
  list->AddString(L"第一");
  list->AddString(L"第二");
  int changing = 0, changed = 0, lastOld = -2, lastNew = -2;
  list->SubscribeEvent(EVT_LB_SELCHANGING, [&](EventArgs*) { ++changing; return false; });
  list->SubscribeEvent(EVT_LB_SELCHANGED, [&](EventArgs* e) {
    ++changed;
    lastOld = static_cast<EventLBSelChanged*>(e)->nOldSel;
    lastNew = static_cast<EventLBSelChanged*>(e)->nNewSel;
    return false;
  });
  const CRect second = list->ItemRect(1);
  Click(second.left + 5, second.top + 5);
  EXPECT_EQ(list->GetCurSel(), 1);
  EXPECT_EQ(changed, 1);
  // Clicking the selected row again still raises both events, with old and new both 1.
  Click(second.left + 5, second.top + 5);
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(lastOld, 1);
  EXPECT_EQ(lastNew, 1);
  EXPECT_EQ(list->GetToolTipText(), SStringW(L"第二"));
  // A click 60 pixels below the last item raises no event and keeps row 1.
  Click(second.left + 5, list->ItemRect(1).bottom + 60);
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(list->GetCurSel(), 1);
}

TEST_F(ListBoxEx, ClickBelowTheItemsKeepsTheSelectionWithoutHotTracking) {
  list->AddString(L"一");
  list->AddString(L"二");
  const CRect first = list->ItemRect(0);
  Click(first.left + 5, first.top + 5);
  EXPECT_EQ(list->GetCurSel(), 0);
  // Without hot tracking, a click below the items also leaves the selection alone.
  Click(first.left + 5, first.top + 200);
  EXPECT_EQ(list->GetCurSel(), 0);
}

class RoundImage : public UiTest {};

SAutoRefPtr<IBitmap> Solid(int w, int h) {
  SAutoRefPtr<IBitmap> bmp = IBitmap::Create(w, h);
  cairo_t* cr = cairo_create(bmp->Surface());
  // Blue at 0.8 becomes 204 in 8 bits, the value the round test reads at the centre.
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Flushing writes cairo's drawing to the surface before other code reads its pixels.
  cairo_surface_flush(bmp->Surface());
  return bmp;
}

TEST_F(RoundImage, SquareBecomesACircleAndWideBecomesAnEllipse) {
  struct Case { int w, h; };
  // The square case checks a circle; 200 by 100 checks an ellipse of the same height.
  for (const Case c : {Case{100, 100}, Case{200, 100}}) {
    SCOPED_TRACE(c.w);
    SAutoRefPtr<IBitmap> src = Solid(c.w, c.h);
    CGdipBitmapPtr g = BitmapToGdiplus(src.get());
    ASSERT_TRUE(g);
    CGdipBitmapPtr round = MakeRoundBitmap(g.get());
    ASSERT_TRUE(round);
    SAutoRefPtr<IBitmap> out = GdiplusToBitmap(round.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Width(), c.w);
    EXPECT_EQ(out->Height(), c.h);
    // All four corners lie outside the ellipse and must be fully transparent.
    for (POINT corner : {POINT{0, 0}, POINT{c.w - 1, 0}, POINT{0, c.h - 1}, POINT{c.w - 1, c.h - 1}})
      EXPECT_EQ(GetAValue(out->GetPixel(corner.x, corner.y)), 0);
    // The centre stays opaque and keeps the source's blue of 204.
    EXPECT_EQ(GetAValue(out->GetPixel(c.w / 2, c.h / 2)), 255);
    EXPECT_EQ(GetBValue(out->GetPixel(c.w / 2, c.h / 2)), 204);
    // On the ellipse's axes, just inside its edge: opaque; the edge itself is smoothed.
    EXPECT_EQ(GetAValue(out->GetPixel(2, c.h / 2)), 255);
    EXPECT_EQ(GetAValue(out->GetPixel(c.w / 2, 2)), 255);
    // A tenth in is outside: on 100 by 100, (10,10) is 56.6 from the centre against a radius of
    // 50; on 200 by 100, (20,10) gives 0.64 + 0.64 = 1.28, which is more than 1.
    EXPECT_EQ(GetAValue(out->GetPixel(c.w / 10, c.h / 10)), 0);
    // The source is untouched.
    EXPECT_EQ(GetAValue(src->GetPixel(0, 0)), 255);
  }
}

TEST_F(RoundImage, NullInNullOut) {
  // Each conversion, and the rounding, returns an empty result for null input.
  EXPECT_FALSE(BitmapToGdiplus(nullptr));
  EXPECT_FALSE(MakeRoundBitmap(nullptr));
  EXPECT_FALSE(GdiplusToBitmap(nullptr));
}

}  // namespace
