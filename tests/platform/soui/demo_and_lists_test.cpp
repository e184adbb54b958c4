// The demo layout renders headlessly with every glyph; virtual lists recycle their panels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "win32/text.h"

#include "soui_test_util.h"

using namespace SOUI;
using soui_test::App;
using soui_test::HostFromXml;
using soui_test::Rgb;

namespace {

TEST(Demo, RendersEveryControlWithoutMissingGlyphs) {
  const char* src = std::getenv("LP_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  auto files = std::make_shared<SResProviderFiles>();
  ASSERT_TRUE(files->Init(SStringW(win32::Utf8ToWideStr(std::string(src) + "/resources/demo"))));
  App().AddResProvider(files);
  SOffscreenHost host;
  ASSERT_TRUE(host.LoadLayout(L"LAYOUT:toolkit_demo"));
  EXPECT_EQ(host.GetSize(), CSize(900, 640));
  IBitmap* bmp = host.Render();
  EXPECT_EQ(host.UnknownGlyphs(), 0);
  EXPECT_EQ(Rgb(bmp->GetPixel(450, 3)), 0x2B7CFFu);  // the caption skin
  // Every built-in tag is on the demo.
  std::set<std::wstring> seen;
  std::function<void(SWindow*)> walk = [&](SWindow* w) {
    seen.insert(w->GetObjectClass());
    for (SWindow* c : w->Children()) walk(c);
  };
  walk(host.GetRoot());
  for (const wchar_t* tag : {L"caption", L"icon", L"text", L"imgbtn", L"button", L"check", L"radio", L"link", L"img",
                             L"gifplayer", L"progress", L"sliderbar", L"edit", L"combobox", L"tabctrl", L"page",
                             L"listbox", L"scrollview", L"richedit", L"listview", L"mclistview", L"header", L"div"})
    EXPECT_TRUE(seen.count(tag)) << "missing " << win32::WideToUtf8Str(tag);
}

// Rows numbered from 0; counts how many panels were ever built.
class CountingAdapter : public SMcAdapterBase {
 public:
  int rows = 1000;
  int builds = 0;
  int getCount() override { return rows; }
  void getView(int row, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) {
      item->CreateChildren(tpl);
      ++builds;
    }
    SStringW t;
    t.Format(L"row %d", row);
    item->FindChildByName(L"col0")->SetWindowText(t);
  }
  SStringW GetColumnName(int col) const override { return col == 0 ? L"col0" : L"col1"; }
};

const char* kListXml = R"(<SOUI width="300" height="330"><root>
  <mclistview name="mc" pos="0,0,-0,-0" headerHeight="30">
    <header name="h"><items><item width="150">A</item><item width="150">B</item></items></header>
    <template itemHeight="30"><window pos="0,0,-0,-0"><text name="col0"/><text name="col1" text="x"/></window></template>
  </mclistview></root></SOUI>)";

TEST(ListView, ShowsOnlyVisibleRowsAndRecyclesPanels) {
  auto host = HostFromXml(kListXml);
  auto* mc = host->GetRoot()->FindChildByName2<SMCListView>(L"mc");
  ASSERT_NE(mc, nullptr);
  auto adapter = MakeRef<CountingAdapter>();
  ASSERT_TRUE(mc->SetAdapter(adapter.get()));
  host->UpdateLayoutIfNeeded();
  EXPECT_EQ(mc->VisibleRowCount(), 10);  // 300 pixels of rows, 30 each
  const int built = adapter->builds;
  for (int i = 0; i < 20; ++i) mc->SetScrollPos(true, mc->GetScrollPos(true) + 300);
  EXPECT_EQ(mc->GetFirstVisibleRow(), 200);
  EXPECT_LE(adapter->builds, built + 1);  // scrolling reuses the panels it has
  SItemPanel* p = mc->FindRowPanel(205);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->FindChildByName(L"col0")->GetWindowText(), SStringW(L"row 205"));
  // Cells follow the header's columns.
  EXPECT_EQ(p->FindChildByName(L"col1")->GetWindowRect().left, 150);
}

TEST(ListView, ClickSelectsWithEventsAndObserversReload) {
  auto host = HostFromXml(kListXml);
  auto* mc = host->GetRoot()->FindChildByName2<SMCListView>(L"mc");
  auto adapter = MakeRef<CountingAdapter>();
  mc->SetAdapter(adapter.get());
  host->UpdateLayoutIfNeeded();
  std::vector<std::pair<int, int>> changes;
  mc->SubscribeEvent(EVT_LV_SELCHANGED, [&](EventArgs* e) {
    auto* ev = static_cast<EventLVSelChanged*>(e);
    changes.emplace_back(ev->iOldSel, ev->iNewSel);
    return true;
  });
  host->DispatchMouse(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 30 + 30 * 3 + 5));
  host->DispatchMouse(WM_LBUTTONUP, 0, MAKELPARAM(20, 30 + 30 * 3 + 5));
  EXPECT_EQ(mc->GetSel(), 3);
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{-1, 3}}));
  EXPECT_TRUE(mc->FindRowPanel(3)->GetState() & WndState_Check);
  adapter->rows = 2;
  adapter->notifyDataSetChanged();
  EXPECT_EQ(mc->VisibleRowCount(), 2);
  EXPECT_EQ(mc->GetSel(), -1);
}

// Rows that record every bind; each row shows its number and the data's version. Rows with
// extra height are taller by that much in a list of variable heights.
class StreamAdapter : public SMcAdapterBase {
 public:
  int rows = 1000;
  int version = 0;
  std::vector<int> bound;
  std::map<int, int> extra;
  int getCount() override { return rows; }
  void getView(int row, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->CreateChildren(tpl);
    bound.push_back(row);
    SStringW t;
    t.Format(L"row %d v%d", row, version);
    item->FindChildByName(L"col0")->SetWindowText(t);
  }
  void getViewDesiredSize(SIZE* ret, int row, SWindow*, int wid, int) override {
    ret->cx = wid;
    ret->cy = 30 + (extra.count(row) ? extra[row] : 0);
  }
  SStringW GetColumnName(int col) const override { return col == 0 ? L"col0" : L"col1"; }
};

// Ten rows of 30 pixels on screen, both with fixed heights under a header and with measured heights.
struct ListCase {
  const char* name;
  const char* xml;
  int top;  // where the rows start
};
const ListCase kListCases[] = {
    {"fixed heights", kListXml, 30},
    {"measured heights", R"(<SOUI width="300" height="300"><root>
      <listview name="mc" pos="0,0,-0,-0"><template defHeight="30">
        <window pos="0,0,-0,-0"><text name="col0" pos="0,0,-0,-0"/></window></template></listview>
      </root></SOUI>)", 0},
};

SStringW RowText(SListView* lv, int row) {
  SItemPanel* p = lv->FindRowPanel(row);
  return p ? p->FindChildByName(L"col0")->GetWindowText() : SStringW(L"(not shown)");
}

// A stream of changes between two frames (files added one by one, each notifying) costs one
// bind of the visible rows, at the frame; a question asked in between sees the rows as they are.
TEST(ListView, AStreamOfChangesIsBoundOnceAtTheNextFrame) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.name);
    auto host = HostFromXml(c.xml);
    auto* lv = host->GetRoot()->FindChildByName2<SListView>(L"mc");
    ASSERT_NE(lv, nullptr);
    auto adapter = MakeRef<StreamAdapter>();
    adapter->rows = 0;
    ASSERT_TRUE(lv->SetAdapter(adapter.get()));
    host->Render();
    EXPECT_EQ(lv->VisibleRowCount(), 0);
    adapter->bound.clear();
    for (int i = 1; i <= 5000; ++i) {
      adapter->rows = i;
      adapter->version = i;
      adapter->notifyDataSetChanged();
    }
    host->Render();
    EXPECT_EQ(adapter->bound.size(), 10u);
    EXPECT_EQ(RowText(lv, 9), SStringW(L"row 9 v5000"));

    // Right after a notification the view answers for the new rows.
    adapter->bound.clear();
    adapter->rows = 20;
    adapter->version = 1;
    adapter->notifyDataSetChanged();
    EXPECT_TRUE(lv->HasScrollBar(true));
    EXPECT_EQ(lv->GetScrollMax(true), 20 * 30 - 1);
    lv->SetScrollPos(true, 10000);
    EXPECT_EQ(lv->GetFirstVisibleRow(), 10);
    EXPECT_EQ(RowText(lv, 19), SStringW(L"row 19 v1"));
    CPoint pt(20, c.top + 30 * 9 + 5);
    SItemPanel* hit = lv->HitTest(pt);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->GetItemIndex(), 19);
    adapter->rows = 3;
    adapter->notifyDataSetChanged();
    EXPECT_EQ(lv->VisibleRowCount(), 3);
    EXPECT_EQ(lv->GetFirstVisibleRow(), 0);
    EXPECT_FALSE(lv->HasScrollBar(true));
    EXPECT_EQ(RowText(lv, 2), SStringW(L"row 2 v1"));
    // Each of those questions met at most one waiting change.
    EXPECT_LE(adapter->bound.size(), 10u + 10u + 3u);
  }
}

// A finished file updates its own row: one bind when it is on screen, none when it is not,
// however many rows change.
TEST(ListView, AnItemChangeBindsOnlyItsOwnVisibleRow) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.name);
    auto host = HostFromXml(c.xml);
    auto* lv = host->GetRoot()->FindChildByName2<SListView>(L"mc");
    ASSERT_NE(lv, nullptr);
    auto adapter = MakeRef<StreamAdapter>();
    adapter->rows = 10000;
    ASSERT_TRUE(lv->SetAdapter(adapter.get()));
    host->Render();
    adapter->bound.clear();
    adapter->version = 7;
    adapter->notifyItemDataChanged(3);
    EXPECT_EQ(adapter->bound, std::vector<int>{3});
    EXPECT_EQ(RowText(lv, 3), SStringW(L"row 3 v7"));
    EXPECT_EQ(RowText(lv, 4), SStringW(L"row 4 v0"));
    for (int r = 0; r < 10000; ++r) adapter->notifyItemDataChanged(r);
    host->Render();
    EXPECT_EQ(adapter->bound.size(), 1u + 10u);
    EXPECT_EQ(RowText(lv, 9), SStringW(L"row 9 v7"));
    adapter->bound.clear();
    adapter->notifyItemDataChanged(500);
    host->Render();
    EXPECT_TRUE(adapter->bound.empty());
  }
}

// With measured heights a row that grows moves the rows below it and the scroll range; one
// that keeps its height moves nothing.
TEST(ListView, AMeasuredRowThatGrowsMovesTheRowsBelow) {
  auto host = HostFromXml(kListCases[1].xml);
  auto* lv = host->GetRoot()->FindChildByName2<SListView>(L"mc");
  ASSERT_NE(lv, nullptr);
  auto adapter = MakeRef<StreamAdapter>();
  ASSERT_TRUE(lv->SetAdapter(adapter.get()));
  host->Render();
  adapter->bound.clear();
  adapter->notifyItemDataChanged(2);
  host->Render();
  EXPECT_EQ(adapter->bound, std::vector<int>{2});
  EXPECT_EQ(lv->GetScrollMax(true), 1000 * 30 - 1);

  adapter->extra[2] = 20;
  adapter->notifyItemDataChanged(2);
  ASSERT_NE(lv->FindRowPanel(3), nullptr);
  EXPECT_EQ(lv->FindRowPanel(3)->GetItemRectInHost().top, 3 * 30 + 20);
  EXPECT_EQ(lv->FindRowPanel(2)->GetItemRectInHost().Height(), 50);
  EXPECT_EQ(lv->GetScrollMax(true), 1000 * 30 + 20 - 1);
  // Rows far below are found where the taller row put them.
  lv->SetScrollPos(true, 3000);
  EXPECT_EQ(lv->GetFirstVisibleRow(), 99);  // row 99 spans 2990..3020
  lv->SetScrollPos(true, 3010);
  EXPECT_EQ(lv->GetFirstVisibleRow(), 99);
  lv->SetScrollPos(true, 3020);
  EXPECT_EQ(lv->GetFirstVisibleRow(), 100);
  ASSERT_NE(lv->FindRowPanel(101), nullptr);
  EXPECT_EQ(lv->FindRowPanel(101)->GetItemRectInHost().top, 101 * 30 + 20 - 3020);
}

TEST(ComboBox, ItemsAndSelectionEvent) {
  auto host = HostFromXml(R"(<SOUI width="200" height="40"><root>
      <combobox name="c" pos="0,0,-0,-0" curSel="1"><items><item text="甲"/><item text="乙"/><item text="丙"/></items></combobox>
    </root></SOUI>)");
  auto* c = host->GetRoot()->FindChildByName2<SComboBox>(L"c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetCount(), 3);
  EXPECT_EQ(c->GetCurSel(), 1);
  EXPECT_EQ(c->GetWindowText(), SStringW(L"乙"));
  int fired = -1;
  c->SubscribeEvent(EVT_CB_SELCHANGE, [&](EventArgs* e) { fired = static_cast<EventCBSelChange*>(e)->nCurSel; return true; });
  // The list's selection, as the drop-down makes it, reaches the combo box (its owner).
  int relayed = -1;
  c->SubscribeEvent(EVT_LB_SELCHANGED, [&](EventArgs* e) { relayed = static_cast<EventLBSelChanged*>(e)->nNewSel; return true; });
  // While closed, the list's own selection is offered on the combo box; the selection is the list's.
  c->GetListBox()->SetCurSel(2, true);
  EXPECT_EQ(relayed, 2);
  EXPECT_EQ(c->GetCurSel(), 2);
  EXPECT_EQ(c->GetWindowText(), SStringW(L"丙"));
  EXPECT_TRUE(c->SetCurSel(0));
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(c->SetCurSel(0));  // the same index again fires nothing
  EXPECT_FALSE(c->SetCurSel(3));
  EXPECT_EQ(c->GetListBox()->GetID(), SComboBase::kListId);
}

TEST(Edit, CaretSelectionClipboardAndLimits) {
  auto host = HostFromXml(R"(<SOUI width="200" height="40"><root><edit name="e" pos="0,0,-0,-0" maxBuf="5"/></root></SOUI>)");
  auto* e = host->GetRoot()->FindChildByName2<SEdit>(L"e");
  ASSERT_NE(e, nullptr);
  std::vector<int> codes;
  e->SubscribeEvent(EVT_RE_NOTIFY, [&](EventArgs* a) { codes.push_back(static_cast<int>(static_cast<EventRENotify*>(a)->iNotify)); return true; });
  e->ReplaceSel(L"压缩abcdef");
  EXPECT_EQ(e->GetWindowText(), SStringW(L"压缩abc"));  // five UTF-16 units
  e->SetSel(0, 2);
  EXPECT_EQ(e->GetSelText(), SStringW(L"压缩"));
  e->ReplaceSel(L"X");
  EXPECT_EQ(e->GetWindowText(), SStringW(L"Xabc"));
  EXPECT_TRUE(e->Undo());
  EXPECT_EQ(e->GetWindowText(), SStringW(L"压缩abc"));
  EXPECT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), EN_CHANGE);
  e->SetFocus();
  e->KillFocus();
  EXPECT_EQ(codes.back(), EN_KILLFOCUS);
}

}  // namespace

namespace {

TEST(GifPlayer, PlaysEveryFrameOnItsTimer) {
  const char* src = std::getenv("LP_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  FILE* f = fopen((std::string(src) + "/resources/demo/gif/demo_loading.gif").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string gif;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) gif.append(buf, n);
  fclose(f);
  soui_test::Res().Add(L"GIF", L"T_LOADING", gif);
  auto host = HostFromXml(R"(<SOUI width="24" height="24"><skin><gif name="t_gif" src="gif:t_loading"/></skin>
      <root><gifplayer name="g" pos="0,0,-0,-0" skin="t_gif"/></root></SOUI>)");
  auto* g = host->GetRoot()->FindChildByName2<SGifPlayer>(L"g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->FrameCount(), 8);
  EXPECT_EQ(g->CurrentFrame(), 0);
  host->Tick(80);
  EXPECT_EQ(g->CurrentFrame(), 1);
  host->Tick(80 * 7);
  EXPECT_EQ(g->CurrentFrame(), 0);  // it loops
}

// Frames nobody sees are not played: inside a hidden window the player waits, and goes on
// when that window is shown again.
TEST(GifPlayer, WaitsWhileAWindowAroundItIsHidden) {
  const char* src = std::getenv("LP_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  FILE* f = fopen((std::string(src) + "/resources/demo/gif/demo_loading.gif").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string gif;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) gif.append(buf, n);
  fclose(f);
  soui_test::Res().Add(L"GIF", L"T_LOADING2", gif);
  auto host = HostFromXml(R"(<SOUI width="24" height="24"><skin><gif name="t_gif2" src="gif:t_loading2"/></skin>
      <root><window name="box" pos="0,0,-0,-0" visible="0"><gifplayer name="g" pos="0,0,-0,-0" skin="t_gif2"/></window></root></SOUI>)");
  auto* g = host->GetRoot()->FindChildByName2<SGifPlayer>(L"g");
  SWindow* box = host->GetRoot()->FindChildByName(L"box");
  ASSERT_NE(g, nullptr);
  host->Tick(80 * 5);
  const int hiddenFrame = g->CurrentFrame();
  host->Tick(80 * 20);
  EXPECT_EQ(g->CurrentFrame(), hiddenFrame);
  box->SetVisible(true);
  host->Tick(80 * 3);
  EXPECT_EQ(g->CurrentFrame(), (hiddenFrame + 3) % 8);
  box->SetVisible(false);
  host->Tick(80 * 4);
  EXPECT_EQ(g->CurrentFrame(), (hiddenFrame + 3) % 8);
}

}  // namespace
