// The file list's gestures: plain, Ctrl and Shift clicks, rubber bands with automatic
// scrolling, keys, and selection requests out of range.
#include <gtest/gtest.h>

#include "soui/host.h"
#include "uikit/controls/file_list_adapter.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/controls/register.h"
#include "uikit_test_util.h"
#include "win32/headless.h"

using namespace SOUI;

namespace {

class Rows : public SMcAdapterBaseEx {
 public:
  explicit Rows(int n) : n(n) {}
  bool OnMoveSelected(int position, const std::list<int>& sel) override {
    moves.push_back({position, sel});
    return true;
  }
  std::vector<std::pair<int, std::list<int>>> moves;
  int getCount() override { return n; }
  void getView(int row, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->CreateChildren(tpl);
    if (SWindow* t = item->FindChildByName(L"txt")) t->SetWindowText(SStringW(std::to_wstring(row).c_str()));
  }
  SStringW GetColumnName(int col) const override { return SStringW(col == 0 ? L"col0" : L"col1"); }
  int n;
};

const char* kListXml = R"(<SOUI width="400" height="330"><root>
  <mclistviewex name="lv" pos="0,0,-0,-0" headerHeight="30" canSwapItem="0" focusable="1">
    <ctrlheader name="hd" pos="0,0,-0,30" matchParent="1">
      <items><item width="200" weight="1">name</item><item width="100">size</item></items>
    </ctrlheader>
    <template itemHeight="30">
      <window name="col0" pos="0,0,100,-0"><text name="txt" pos="0,0,-0,-0"/></window>
      <window name="col1" pos="100,0,200,-0"/>
    </template>
  </mclistviewex></root></SOUI>)";

class ListGestures : public uikit_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (IsSkipped()) return;
    RegisterProgramControlsFirst(uikit_test::App());
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(kListXml));
    host = std::make_unique<SOffscreenHost>();
    ASSERT_TRUE(host->LoadLayoutFromXml(doc.document_element()));
    lv = host->GetRoot()->FindChildByName2<SMCListViewEx>(L"lv");
    ASSERT_NE(lv, nullptr);
    rows = new Rows(20);
    ASSERT_TRUE(lv->SetAdapter(rows));
    lv->SubscribeEvent(EVT_LV_SELCHANGING, [this](EventArgs* e) {
      auto* a = static_cast<EventLVSelChanging*>(e);
      events.push_back({a->iOldSel, a->iNewSel});
      return false;
    });
    lv->SubscribeEvent(EVT_LV_SELCHANGED, [this](EventArgs* e) {
      auto* a = static_cast<EventLVSelChanged*>(e);
      events.push_back({a->iOldSel, a->iNewSel});
      return false;
    });
    host->Render();
  }
  void TearDown() override {
    host.reset();
    if (rows) rows->Release();
    UiTest::TearDown();
  }
  // Row r's centre (the list starts at the top with a 30-pixel header, rows 30 high).
  CPoint RowPt(int r) const { return CPoint(50, 30 + r * 30 + 15 - lv->GetScrollPos(true)); }
  void Mouse(UINT msg, WPARAM keys, CPoint pt) { lv->SSendMessage(msg, keys, MAKELPARAM(pt.x, pt.y)); }
  void Click(int r, WPARAM extra = 0) {
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON | extra, RowPt(r));
    Mouse(WM_LBUTTONUP, extra, RowPt(r));
  }
  std::list<int> Sel() { return rows->GetSelectedList(); }

  std::unique_ptr<SOffscreenHost> host;
  SMCListViewEx* lv = nullptr;
  Rows* rows = nullptr;
  std::vector<std::pair<int, int>> events;
};

TEST_F(ListGestures, PlainClickSelectsExactlyTheRowThroughMinusOne) {
  lv->SetSel(2, false);
  events.clear();
  Click(5);
  EXPECT_EQ(lv->GetSel(), 5);
  EXPECT_EQ(Sel(), (std::list<int>{5}));
  const std::vector<std::pair<int, int>> expect = {{2, -1}, {2, -1}, {-1, 5}, {-1, 5}};
  EXPECT_EQ(events, expect);
  ASSERT_NE(lv->FindRowPanel(5), nullptr);
  EXPECT_TRUE(lv->FindRowPanel(5)->GetState() & WndState_Check);
}

TEST_F(ListGestures, CtrlAndShiftClicksBuildTheAdapterSelection) {
  struct Step { int row; WPARAM keys; std::list<int> expect; };
  const std::vector<Step> script = {
      {7, MK_CONTROL, {7}},
      {3, MK_SHIFT, {7, 6, 5, 4, 3}},
      {5, MK_CONTROL, {7, 6, 4, 3}},
      {5, MK_CONTROL, {7, 6, 4, 3, 5}},
  };
  for (const auto& s : script) {
    Click(s.row, s.keys);
    EXPECT_EQ(Sel(), s.expect) << s.row;
  }
  EXPECT_TRUE(events.empty());  // neither gesture moves the selection index
  Click(7, MK_CONTROL);
  ASSERT_NE(lv->FindRowPanel(7), nullptr);
  host->Render();
  EXPECT_FALSE(lv->FindRowPanel(7)->GetState() & WndState_Check);
}

TEST_F(ListGestures, ShiftClickOnAnEmptySelectionDoesNothing) {
  Click(3, MK_SHIFT);
  EXPECT_TRUE(Sel().empty());
  // After a press on empty space the list is -1 and Shift extends from there.
  Mouse(WM_LBUTTONDOWN, MK_LBUTTON, CPoint(390, 320));  // the scroll bar is not empty space
  Mouse(WM_LBUTTONUP, 0, CPoint(390, 320));
  rows->SetSelectAnchor(-1);
  Click(3, MK_SHIFT);
  EXPECT_EQ(Sel(), (std::list<int>{-1, 0, 1, 2, 3}));
}

// A click on empty space below the rows lets the selected row go, with the selection events.
TEST_F(ListGestures, ClickOnEmptySpaceClearsTheSelectedRow) {
  rows->n = 5;
  rows->notifyDataSetChanged();
  host->Render();
  Click(2);
  ASSERT_EQ(lv->GetSel(), 2);
  events.clear();
  Mouse(WM_LBUTTONDOWN, MK_LBUTTON, CPoint(50, 300));
  Mouse(WM_LBUTTONUP, 0, CPoint(50, 300));
  host->Render();
  EXPECT_EQ(lv->GetSel(), -1);
  const std::vector<std::pair<int, int>> expect = {{2, -1}, {2, -1}};
  EXPECT_EQ(events, expect);
  ASSERT_NE(lv->FindRowPanel(2), nullptr);
  EXPECT_FALSE(lv->FindRowPanel(2)->GetState() & WndState_Check);
  EXPECT_FALSE(rows->IsSelected(2));
}

TEST_F(ListGestures, RubberBandFromBelowTheRowsSelectsUpwards) {
  rows->n = 5;
  rows->notifyDataSetChanged();
  host->Render();
  Mouse(WM_LBUTTONDOWN, MK_LBUTTON, CPoint(50, 300));  // below the last row
  EXPECT_TRUE(lv->IsMarqueeActive());
  Mouse(WM_MOUSEMOVE, MK_LBUTTON, RowPt(2));
  EXPECT_EQ(Sel(), (std::list<int>{4, 3, 2}));
  Mouse(WM_MOUSEMOVE, MK_LBUTTON, RowPt(4));
  EXPECT_EQ(Sel(), (std::list<int>{4}));
  Mouse(WM_LBUTTONUP, 0, RowPt(4));
  EXPECT_FALSE(lv->IsMarqueeActive());
}

TEST_F(ListGestures, RubberBandAboveTheItemsScrollsUpByItself) {
  lv->SetScrollPos(true, 300);  // row 10 at the top
  host->Render();
  Mouse(WM_LBUTTONDOWN, MK_LBUTTON, RowPt(14));
  Mouse(WM_MOUSEMOVE, MK_LBUTTON, CPoint(50, 10));  // over the header
  EXPECT_TRUE(lv->IsAutoScrollRunning());
  const int before = lv->GetScrollPos(true);
  for (int i = 0; i < 5; ++i) lv->OnTimer(kTimerAutoScroll);
  EXPECT_LT(lv->GetScrollPos(true), before);
  EXPECT_EQ(Sel().front(), 14);
  EXPECT_LT(Sel().back(), 10);
  // Losing focus ends the band; the next band scrolls again.
  lv->OnKillFocus(0);
  EXPECT_FALSE(lv->IsMarqueeActive());
  EXPECT_FALSE(lv->IsAutoScrollRunning());
  Mouse(WM_LBUTTONDOWN, MK_LBUTTON, RowPt(12));
  Mouse(WM_MOUSEMOVE, MK_LBUTTON, CPoint(50, 10));
  EXPECT_TRUE(lv->IsAutoScrollRunning());
  Mouse(WM_LBUTTONUP, 0, CPoint(50, 10));
}

TEST_F(ListGestures, SelectionRequestsOutOfRangeAreSafe) {
  lv->SetSel(20, true);
  EXPECT_EQ(lv->GetSel(), -1);
  EXPECT_TRUE(events.empty());
  lv->SetSel(-5, false);
  EXPECT_EQ(lv->GetSel(), -1);
  EXPECT_EQ(Sel(), (std::list<int>{-1}));
  lv->ScrollRowIntoView(-1);
  lv->ScrollRowIntoView(99);
  EXPECT_EQ(lv->FindRowPanel(-1), nullptr);
  // Keys on an empty list and with the -1 marker read nothing out of range.
  rows->n = 0;
  rows->notifyDataSetChanged();
  for (UINT vk : {VK_DOWN, VK_UP, VK_HOME, VK_END, VK_NEXT, VK_PRIOR}) lv->OnKeyDown(vk, 1, 0);
  EXPECT_EQ(lv->GetSel(), -1);
}

TEST_F(ListGestures, KeysMoveTheSelectionAndScrollItIntoView) {
  lv->SetSel(0, false);
  lv->OnKeyDown(VK_DOWN, 1, 0);
  EXPECT_EQ(lv->GetSel(), 1);
  lv->OnKeyDown(VK_END, 1, 0);
  EXPECT_EQ(lv->GetSel(), 19);
  EXPECT_NE(lv->FindRowPanel(19), nullptr);
  lv->OnKeyDown(VK_HOME, 1, 0);
  EXPECT_EQ(lv->GetSel(), 0);
  EXPECT_EQ(Sel(), (std::list<int>{0}));
}

// Records the keys its list view passes on.
class KeyOwner : public SWindow {
 public:
  void OnKeyDown(UINT vk, UINT, UINT) override { keys.push_back(vk); }
  std::vector<UINT> keys;
};

TEST_F(ListGestures, EscapeAndEnterGoToTheOwnerAndLeaveTheSelection) {
  KeyOwner owner;
  lv->SetOwner(&owner);
  lv->SetSel(3, false);
  events.clear();
  for (UINT vk : {VK_ESCAPE, VK_RETURN}) lv->SSendMessage(WM_KEYDOWN, vk, 1);
  EXPECT_EQ(owner.keys, (std::vector<UINT>{VK_ESCAPE, VK_RETURN}));
  EXPECT_EQ(lv->GetSel(), 3);
  EXPECT_TRUE(events.empty());
  lv->SetOwner(nullptr);
  lv->SSendMessage(WM_KEYDOWN, VK_ESCAPE, 1);  // without an owner it goes nowhere
  EXPECT_EQ(lv->GetSel(), 3);
}

// A control in a row that takes the wheel, as a combo box does.
class WheelTaker : public SWindow {
  SOUI_CLASS_NAME(WheelTaker, SWindow, L"wheeltaker")
 public:
  bool OnMouseWheel(UINT, short delta, CPoint) override {
    deltas.push_back(delta);
    return true;
  }
  static std::vector<short> deltas;
};
std::vector<short> WheelTaker::deltas;

TEST_F(ListGestures, WheelGoesToTheSelectedRowBeforeTheListScrolls) {
  ASSERT_TRUE(uikit_test::App().RegisterWindowClass<WheelTaker>(true));
  const char* xml = R"(<SOUI width="400" height="330"><root>
    <mclistviewex name="lv" pos="0,0,-0,-0" headerHeight="30" canSwapItem="0">
      <ctrlheader name="hd" pos="0,0,-0,30" matchParent="1">
        <items><item width="200" weight="1">name</item><item width="100">size</item></items>
      </ctrlheader>
      <template itemHeight="30">
        <window name="col0" pos="0,0,100,-0"><text name="txt" pos="0,0,-0,-0"/></window>
        <window name="col1" pos="100,0,200,-0"><wheeltaker pos="0,0,-0,-0"/></window>
      </template>
    </mclistviewex></root></SOUI>)";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml));
  SOffscreenHost h;
  ASSERT_TRUE(h.LoadLayoutFromXml(doc.document_element()));
  auto* list = h.GetRoot()->FindChildByName2<SMCListViewEx>(L"lv");
  ASSERT_NE(list, nullptr);
  Rows many(40);
  ASSERT_TRUE(list->SetAdapter(&many));
  h.Render();
  auto wheel = [&](CPoint pt) {
    list->SSendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(pt.x, pt.y));
  };
  WheelTaker::deltas.clear();
  list->SetSel(1, false);
  wheel(CPoint(340, 30 + 30 + 15));  // over the selected row's taker (second column): the row keeps it
  EXPECT_EQ(WheelTaker::deltas, (std::vector<short>{-120}));
  EXPECT_EQ(list->GetScrollPos(true), 0);
  wheel(CPoint(50, 30 + 30 + 15));  // over the selected row's text: nothing takes it, the list scrolls
  EXPECT_EQ(WheelTaker::deltas.size(), 1u);
  EXPECT_GT(list->GetScrollPos(true), 0);
  list->SetSel(-1, false);
  const int pos = list->GetScrollPos(true);
  wheel(CPoint(340, 30 + 30 + 15));  // no selection: the list scrolls
  EXPECT_EQ(WheelTaker::deltas.size(), 1u);
  EXPECT_GT(list->GetScrollPos(true), pos);
  list->SetAdapter(nullptr);
}

TEST_F(ListGestures, DraggingSelectedRowsDropsThemBeforeTheRowUnderTheMouse) {
  lv->SetAttribute(L"canSwapItem", L"1");
  Click(2, MK_CONTROL);
  Click(3, MK_CONTROL);
  Mouse(WM_LBUTTONDOWN, MK_LBUTTON, RowPt(2));  // on a selected row: a drag may start
  EXPECT_FALSE(lv->IsMarqueeActive());
  win32::headless::AdvanceClock(150);
  CPoint upper = RowPt(6);
  upper.y -= 8;  // upper half of row 6: the drop goes before it
  Mouse(WM_MOUSEMOVE, MK_LBUTTON, upper);
  EXPECT_TRUE(lv->IsDragging());
  host->Render();  // the drop line
  Mouse(WM_LBUTTONUP, 0, upper);
  EXPECT_FALSE(lv->IsDragging());
  ASSERT_EQ(rows->moves.size(), 1u);
  EXPECT_EQ(rows->moves[0].first, 6);
  EXPECT_EQ(rows->moves[0].second, (std::list<int>{2, 3}));
  // Within 100 ms of the press there is no drag; a click on a selected row selects just it.
  Mouse(WM_LBUTTONDOWN, MK_LBUTTON, RowPt(2));
  Mouse(WM_MOUSEMOVE, MK_LBUTTON, RowPt(2));
  EXPECT_FALSE(lv->IsDragging());
  Mouse(WM_LBUTTONUP, 0, RowPt(2));
  EXPECT_EQ(rows->moves.size(), 1u);
  EXPECT_EQ(lv->GetSel(), 2);
  EXPECT_EQ(Sel(), (std::list<int>{2}));
}

TEST_F(ListGestures, SettingTheSameAdapterAgainKeepsTheSelection) {
  lv->SetSel(4, false);
  EXPECT_TRUE(lv->SetAdapter(rows));
  EXPECT_EQ(lv->GetSel(), 4);
}

TEST_F(ListGestures, HiddenHorizontalBarKeepsPositionZero) {
  lv->SetAttribute(L"hscrollshow", L"false");
  host->Resize(150, 330);
  EXPECT_FALSE(lv->HasScrollBar(false));
  EXPECT_EQ(lv->GetScrollPos(false), 0);
}

// A page's file list while a batch of 10,000 files runs with every row selected: a finished
// file rebinds its own row when it is on screen, files added one by one cost one bind of the
// visible rows at the next frame, and the selection still shows on every row.
struct BatchStore {
  size_t Count() const { return count; }
  size_t count = 10000;
};
struct NoListener {};
class BatchRows : public SFileListAdapterBase<BatchStore, NoListener> {
 public:
  void getView(int row, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->CreateChildren(tpl);
    bound.push_back(row);
    SStringW t;
    t.Format(L"%d %s", row, row < done ? L"完成" : L"待处理");
    item->FindChildByName(L"txt")->SetWindowText(t);
  }
  int done = 0;
  std::vector<int> bound;
};

TEST_F(ListGestures, ABatchOfTenThousandFilesCostsTheVisibleRowsOnly) {
  BatchStore store;
  auto* batch = new BatchRows();
  batch->store = &store;
  ASSERT_TRUE(lv->SetAdapter(batch));
  batch->SetSelectAnchor(0);
  batch->SelectRangeFromAnchor(9999);
  host->Render();
  const int shown = lv->VisibleRowCount();
  ASSERT_EQ(shown, 10);
  batch->bound.clear();
  for (int r = 0; r < 10000; ++r) {
    batch->done = r + 1;
    batch->NotifyItemChanged(r);
  }
  EXPECT_EQ(batch->bound.size(), 10u);
  EXPECT_EQ(lv->FindRowPanel(9)->FindChildByName(L"txt")->GetWindowText(), SStringW(L"9 完成"));
  for (int r = 0; r < shown; ++r) EXPECT_TRUE(lv->FindRowPanel(r)->GetState() & WndState_Check) << r;
  host->Render();
  EXPECT_EQ(batch->bound.size(), 10u);

  batch->bound.clear();
  store.count = 0;
  batch->NotifyChanged();
  for (size_t n = 1; n <= 10000; ++n) {
    store.count = n;
    batch->NotifyChanged();
  }
  host->Render();
  EXPECT_EQ(batch->bound.size(), 10u);
  // The selection can be changed through its list as before.
  batch->GetSelectedList().clear();
  EXPECT_FALSE(batch->IsSelected(3));
  batch->GetSelectedList().push_back(3);
  EXPECT_TRUE(batch->IsSelected(3));
  lv->SetAdapter(nullptr);
  batch->Release();
}

}  // namespace
