// Resources, styles, skins, factories, the window tree and event delivery.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "win32/text.h"

#include "soui_test_util.h"

using namespace SOUI;
using soui_test::App;
using soui_test::HostFromXml;
using soui_test::Res;
using soui_test::Rgb;

namespace {

// Type and name are matched without regard to case. A name without a colon and an unknown name
// both fail to load.
TEST(Resources, LookupIgnoresCase) {
  Res().Add(L"LAYOUT", L"PART_IMAGE_COMPRESS", "<include><text name=\"x\"/></include>");
  pugi::xml_document a, b;
  EXPECT_TRUE(App().LoadXmlDocment(a, L"layout:part_image_compress"));
  EXPECT_TRUE(App().LoadXmlDocment(b, L"LAYOUT:PART_IMAGE_COMPRESS"));
  EXPECT_STREQ(a.document_element().name(), "include");
  EXPECT_FALSE(App().LoadXmlDocment(b, L"layout:missing"));
  EXPECT_FALSE(App().LoadXmlDocment(b, L"no colon"));
}

// Icons are stored per size as name_size. A request for 29 gets the 32 pixel image, and an exact
// 16 gets the 16 pixel one.
TEST(Resources, IconsAreNamedWithASize) {
  Res().Add(L"ICON", L"ICON_T_16", soui_test::ColumnsPng({0xff0000}, 16, 16));
  Res().Add(L"ICON", L"ICON_T_32", soui_test::ColumnsPng({0x00ff00}, 32, 32));
  auto i29 = App().LoadIcon(L"ICON_T:29");
  ASSERT_TRUE(i29);
  EXPECT_EQ(i29->Width(), 32);
  auto i16 = App().LoadIcon(L"icon_t:16");
  ASSERT_TRUE(i16);
  EXPECT_EQ(i16->Width(), 16);
}

// The table maps names to ids: btn_ok takes 1 from it, an explicit id attribute overrides the
// table, and a name not in it gives 0. Two names may share 511.
TEST(NamedIds, NamesGiveIdsUnlessTheLayoutSetsOne) {
  static const wchar_t* names[] = {L"_name_start", L"btn_close", L"btn_ok", L"col1", L"col3"};
  static const int ids[] = {65535, 8, 1, 511, 511};
  App().InitXmlNamedID(names, ids, 5, true);
  auto host = HostFromXml(R"(<SOUI><root><button name="btn_ok"/><button name="btn_close" id="77"/><text name="other"/></root></SOUI>)");
  EXPECT_EQ(host->GetRoot()->FindChildByName(L"btn_ok")->GetID(), 1);
  EXPECT_EQ(host->GetRoot()->FindChildByName(L"btn_close")->GetID(), 77);
  EXPECT_EQ(host->GetRoot()->FindChildByName(L"other")->GetID(), 0);
  EXPECT_EQ(App().Name2ID(L"col3"), 511);
}

// SGifPlayer and SSkinGif are already registered, so registering them again without the replace
// flag returns false. The new class succeeds once, is refused once, and is accepted again with the
// flag set.
TEST(Factories, SecondRegistrationIsRefused) {
  App();
  EXPECT_FALSE(App().RegisterWindowClass<SGifPlayer>(false));
  EXPECT_FALSE(App().RegisterSkinClass<SSkinGif>(false));
  struct SFreshCtrl : SEdit {
    SOUI_CLASS_NAME(SFreshCtrl, SEdit, L"freshCtrl")
  };
  EXPECT_TRUE(App().RegisterWindowClass<SFreshCtrl>(false));
  EXPECT_FALSE(App().RegisterWindowClass<SFreshCtrl>(false));
  EXPECT_TRUE(App().RegisterWindowClass<SFreshCtrl>(true));
  // Class names are looked up without regard to case, and IsClass follows the base chain through
  // edit, richedit and window.
  SWindow* w = App().CreateWindowByName(L"FRESHCTRL");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->IsClass(L"freshctrl"));
  EXPECT_TRUE(w->IsClass(L"edit"));
  EXPECT_TRUE(w->IsClass(L"richedit"));
  EXPECT_TRUE(w->IsClass(L"window"));
  EXPECT_FALSE(w->IsClass(L"listbox"));
  // The window was made outside any tree, so the test frees it itself.
  delete w;
  const auto chain = App().ClassChain(L"freshCtrl");
  ASSERT_GE(chain.size(), 4u);
  EXPECT_EQ(chain[1], SStringW(L"edit"));
  // Skins and windows have separate factories: gif makes a skin, released through its reference
  // count, but no window.
  ISkinObj* gif = App().CreateSkinByName(L"gif");
  ASSERT_NE(gif, nullptr);
  EXPECT_STREQ(gif->GetObjectClass(), L"gif");
  gif->Release();
  EXPECT_EQ(App().CreateWindowByName(L"gif"), nullptr);  // a skin tag makes no window
}

TEST(Styles, ClassThenOwnAttributesAndTheStack) {
  pugi::xml_document d;
  d.load_string(R"(<style><class name="cls_a" colorBkgnd="#FF0000" text="from class" tip="class tip"/></style>)");
  // The global pool lives in the static application, so cls_a stays defined for later tests in the
  // same process.
  App().GetGlobalStylePool()->Init(d.document_element());
  auto host = HostFromXml(R"(<SOUI><root><text name="t" class="cls_a" tip="own tip"/></root></SOUI>)");
  SWindow* t = host->GetRoot()->FindChildByName(L"t");
  // Class attributes apply first and the element's own attributes override them: text and colour
  // come from the class, the tip from the element.
  EXPECT_EQ(t->GetWindowText(), SStringW(L"from class"));
  EXPECT_EQ(t->GetToolTipText(), SStringW(L"own tip"));
  EXPECT_EQ(t->GetBkgndColor(), RGBA(255, 0, 0, 255));

  // A pushed pool wins while it is on the stack.
  auto pool = MakeRef<SStylePool>();
  pugi::xml_document theme;
  theme.load_string(R"(<themeStyle><style theme="dark"><class name="cls_a" colorBkgnd="#000000"/></style>
                        <style theme="default"><class name="cls_a" colorBkgnd="#0000FF"/></style></themeStyle>)");
  // Only the style block whose theme matches is loaded, so cls_a turns blue. An unknown theme name
  // returns false below.
  ASSERT_TRUE(pool->InitTheme(theme.document_element(), L"default"));
  App().PushStylePool(pool.get());
  auto host2 = HostFromXml(R"(<SOUI><root><text name="t" class="cls_a"/></root></SOUI>)");
  EXPECT_EQ(host2->GetRoot()->FindChildByName(L"t")->GetBkgndColor(), RGBA(0, 0, 255, 255));
  // After the pop, the global red definition applies again.
  App().PopStylePool(pool.get());
  auto host3 = HostFromXml(R"(<SOUI><root><text name="t" class="cls_a"/></root></SOUI>)");
  EXPECT_EQ(host3->GetRoot()->FindChildByName(L"t")->GetBkgndColor(), RGBA(255, 0, 0, 255));
  auto none = MakeRef<SStylePool>();
  EXPECT_FALSE(none->InitTheme(theme.document_element(), L"panda"));
}

// A layout's own style and skin blocks are visible to its windows.
TEST(Styles, LocalBlocksOfALayout) {
  auto host = HostFromXml(R"(<SOUI><style><class name="loc" colorText="#123456"/></style>
      <skin><colorrect name="loc_skin" normal="#00FF00"/></skin>
      <root><text name="t" class="loc" skin="loc_skin" text="x"/></root></SOUI>)");
  SWindow* t = host->GetRoot()->FindChildByName(L"t");
  EXPECT_NE(t->GetBkgndSkin(), nullptr);
  EXPECT_EQ(Rgb(t->GetTextColorForState()), 0x123456u);
}

// Each case pairs a window state with the colour of the matching column in a four-state image
// list.
class SkinStates : public ::testing::TestWithParam<std::tuple<DWORD, uint32_t>> {};

TEST_P(SkinStates, ImageListDrawsTheStateColumn) {
  // Four 10 x 10 columns in red, green, blue and grey. The button stretches one column over 100 x
  // 40, so pixel 50,20 lies well inside it.
  Res().Add(L"PNG", L"BTN4", soui_test::ColumnsPng({0xFF0000, 0x00FF00, 0x0000FF, 0x808080}, 10, 10));
  auto host = HostFromXml(R"(<SOUI width="100" height="40"><skin><imglist name="btn4" src="png:btn4" states="4"/></skin>
      <root><button name="b" pos="0,0,-0,-0" skin="btn4"/></root></SOUI>)");
  SWindow* b = host->GetRoot()->FindChildByName(L"b");
  const auto& [state, colour] = GetParam();
  // The disabled state is reached through EnableWindow; the other states set their bit directly.
  if (state & WndState_Disable) b->EnableWindow(false);
  else b->ModifyState(state, 0);
  IBitmap* bmp = host->Render();
  EXPECT_EQ(Rgb(bmp->GetPixel(50, 20)), colour);
}

INSTANTIATE_TEST_SUITE_P(Columns, SkinStates,
                         ::testing::Values(std::make_tuple(DWORD(0), 0xFF0000u), std::make_tuple(DWORD(WndState_Hover), 0x00FF00u),
                                           std::make_tuple(DWORD(WndState_PushDown), 0x0000FFu),
                                           std::make_tuple(DWORD(WndState_Disable), 0x808080u)));

TEST(Skins, NinePatchKeepsCornersAndColourRectFollowsState) {
  // A 30 pixel square with a 10 pixel black border. The 10 pixel margins keep the corners and
  // edges unstretched when the image is drawn over 200 x 60.
  Res().Add(L"PNG", L"FRAME", soui_test::FramePng(30, 10, 0x000000, 0xFFFFFF));
  auto host = HostFromXml(R"(<SOUI width="200" height="100"><skin>
      <imgframe name="fr" src="png:frame" margin="10,10,10,10"/>
      <colorrect name="cr" normal="#FF0000" hover="#00FF00" border="#0000FF"/></skin>
      <root><window name="f" pos="0,0,200,60" skin="fr"/><window name="c" pos="0,60,200,100" skin="cr"/></root></SOUI>)");
  IBitmap* bmp = host->Render();
  EXPECT_EQ(Rgb(bmp->GetPixel(5, 5)), 0x000000u);      // corner
  EXPECT_EQ(Rgb(bmp->GetPixel(195, 55)), 0x000000u);   // opposite corner
  EXPECT_EQ(Rgb(bmp->GetPixel(100, 30)), 0xFFFFFFu);   // stretched centre
  EXPECT_EQ(Rgb(bmp->GetPixel(100, 5)), 0x000000u);    // top edge keeps its thickness
  EXPECT_EQ(Rgb(bmp->GetPixel(100, 15)), 0xFFFFFFu);
  EXPECT_EQ(Rgb(bmp->GetPixel(100, 80)), 0xFF0000u);
  // x = 0 is on the colour rectangle's border, drawn in blue.
  EXPECT_EQ(Rgb(bmp->GetPixel(0, 80)), 0x0000FFu);     // border
  // Setting hover and rendering again switches the fill to the hover colour.
  host->GetRoot()->FindChildByName(L"c")->ModifyState(WndState_Hover, 0);
  bmp = host->Render();
  EXPECT_EQ(Rgb(bmp->GetPixel(100, 80)), 0x00FF00u);
}

TEST(Tree, FindEnableVisibleAndChildren) {
  auto host = HostFromXml(R"(<SOUI><root>
      <window name="outer"><window name="mid"><edit name="deep"/></window><button name="btn"/></window>
    </root></SOUI>)");
  SWindow* r = host->GetRoot();
  SWindow* outer = r->FindChildByName(L"outer");
  ASSERT_NE(outer, nullptr);
  EXPECT_NE(r->FindChildByName2<SEdit>(L"deep"), nullptr);
  EXPECT_EQ(r->FindChildByName2<SListBox>(L"deep"), nullptr);
  // The second argument limits search depth. deep sits three levels down, under outer and mid, so
  // depth 2 misses it.
  EXPECT_EQ(r->FindChildByName(L"deep", 2), nullptr);
  EXPECT_EQ(outer->GetChild(1)->GetName(), SStringW(L"mid"));
  EXPECT_EQ(outer->GetChild(2)->GetName(), SStringW(L"btn"));
  // GetChild counts from 1: index 0 and an index past the last child both return null.
  EXPECT_EQ(outer->GetChild(3), nullptr);
  EXPECT_EQ(outer->GetChild(0), nullptr);

  // Disabling outer shows on its descendants. Enabling it again restores only those that were not
  // disabled on their own.
  outer->EnableWindow(false);
  EXPECT_TRUE(r->FindChildByName(L"deep")->IsDisabled());
  r->FindChildByName(L"btn")->EnableWindow(false);
  outer->EnableWindow(true);
  EXPECT_FALSE(r->FindChildByName(L"deep")->IsDisabled());
  EXPECT_TRUE(r->FindChildByName(L"btn")->IsDisabled());  // disabled on its own

  // CreateChildren returns the last window made from the include, here n2.
  SWindow* made = outer->CreateChildren(SStringW(L"<include><text name=\"n1\"/><text name=\"n2\"/></include>"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName(), SStringW(L"n2"));
  EXPECT_TRUE(outer->DestroyChild(r->FindChildByName(L"n1")));
  EXPECT_EQ(r->FindChildByName(L"n1"), nullptr);

  SWindow* deep = r->FindChildByName(L"deep");
  deep->SetUserData(42);
  EXPECT_EQ(deep->GetUserData(), 42u);
  // The attribute name is matched without regard to case, and GetAttribute returns the stored
  // text.
  deep->SetAttribute(L"VISIBLE", L"0");
  EXPECT_FALSE(deep->IsVisible());
  EXPECT_EQ(deep->GetAttribute(L"visible"), SStringW(L"0"));
}

class RecordingHost : public SOffscreenHost {
 public:
  std::vector<std::string>* log = nullptr;
  // Stands in for the host's own handler: it logs commands and returns false, so the event stays
  // unclaimed.
  bool _HandleEvent(EventArgs* evt) override {
    if (evt->GetID() == EVT_CMD) log->push_back("host-map");
    return false;
  }
};

TEST(Events, SubscribersThenOwnerThenHost) {
  App();
  RecordingHost host;
  std::vector<std::string> log;
  host.log = &log;
  pugi::xml_document d;
  d.load_string(R"(<SOUI width="100" height="100"><root><window name="owner"/><button name="b" pos="0,0,50,50"/></root></SOUI>)");
  host.LoadLayoutFromXml(d.document_element());
  SWindow* b = host.GetRoot()->FindChildByName(L"b");
  SWindow* owner = host.GetRoot()->FindChildByName(L"owner");
  b->SubscribeEvent(EVT_CMD, [&](EventArgs*) { log.push_back("subscriber"); return false; });
  owner->SubscribeEvent(EVT_CMD, [&](EventArgs*) { log.push_back("owner"); return false; });
  // This host-level handler is keyed by the sender's name, b.
  host.SubscribeHostEvent(EVT_CMD, SStringW(L"b"), [&](EventArgs*) { log.push_back("host-by-name"); return false; });
  b->SetOwner(owner);
  b->FireCommand();
  // An unclaimed command visits the sender's subscribers, then its owner, then host handlers by
  // name, then the host's own handler.
  EXPECT_EQ(log, (std::vector<std::string>{"subscriber", "owner", "host-by-name", "host-map"}));

  // A claim stops the event where it was claimed.
  log.clear();
  // Handlers accumulate: the earlier owner handler still runs, then this one returns true and
  // nothing after it runs.
  owner->SubscribeEvent(EVT_CMD, [&](EventArgs*) { log.push_back("owner-claims"); return true; });
  b->FireCommand();
  EXPECT_EQ(log, (std::vector<std::string>{"subscriber", "owner", "owner-claims"}));

  // A click through the host raises the command.
  log.clear();
  // Without an owner the click skips that stage. The press and release at 10,10 land on b.
  b->SetOwner(nullptr);
  host.DispatchMouse(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  host.DispatchMouse(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(log, (std::vector<std::string>{"subscriber", "host-by-name", "host-map"}));
}

TEST(Events, HoverLeaveAndStateChange) {
  auto host = HostFromXml(R"(<SOUI width="100" height="100"><root><button name="b" pos="0,0,50,50"/></root></SOUI>)");
  SWindow* b = host->GetRoot()->FindChildByName(L"b");
  std::vector<int> ids;
  for (int id : {EVT_MOUSE_HOVER, EVT_MOUSE_LEAVE, EVT_STATECHANGED})
    b->SubscribeEvent(id, [&ids, id](EventArgs*) { ids.push_back(id); return false; });
  host->DispatchMouse(WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  EXPECT_TRUE(b->GetState() & WndState_Hover);
  host->DispatchMouse(WM_MOUSEMOVE, 0, MAKELPARAM(80, 80));
  EXPECT_FALSE(b->GetState() & WndState_Hover);
  // Each transition raises the state change before the hover or leave event.
  EXPECT_EQ(ids, (std::vector<int>{EVT_STATECHANGED, EVT_MOUSE_HOVER, EVT_STATECHANGED, EVT_MOUSE_LEAVE}));
}

TEST(Controls, RadiosAreGroupedByParent) {
  auto host = HostFromXml(R"(<SOUI><root>
      <window name="g1"><radio name="a" checked="1"/><radio name="b"/></window>
      <window name="g2"><radio name="c" checked="1"/></window></root></SOUI>)");
  SWindow* r = host->GetRoot();
  // Only a, in the same parent, is cleared; c, under another parent, keeps its check.
  r->FindChildByName(L"b")->OnClick();
  EXPECT_FALSE(r->FindChildByName(L"a")->IsChecked());
  EXPECT_TRUE(r->FindChildByName(L"b")->IsChecked());
  EXPECT_TRUE(r->FindChildByName(L"c")->IsChecked());
}

TEST(Controls, SliderAndProgress) {
  auto host = HostFromXml(R"(<SOUI width="220" height="40"><root>
      <sliderbar name="s" pos="0,0,220,20" min="0" max="10" value="3"/>
      <progress name="p" pos="0,20,220,40" value="150"/></root></SOUI>)");
  auto* s = host->GetRoot()->FindChildByName2<SSliderBar>(L"s");
  ASSERT_NE(s, nullptr);
  int reported = -1;
  s->SubscribeEvent(EVT_SLIDER_POS, [&](EventArgs* e) { reported = static_cast<EventSliderPos*>(e)->nPos; return true; });
  // A click at x = 219, the far right of the 220 pixel track, reports the maximum of 10.
  host->DispatchMouse(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(219, 10));
  host->DispatchMouse(WM_LBUTTONUP, 0, MAKELPARAM(219, 10));
  EXPECT_EQ(reported, 10);
  auto* p = host->GetRoot()->FindChildByName2<SProgress>(L"p");
  p->SetValue(150);
  EXPECT_EQ(p->GetValue(), 100);  // clamped to the range
}

TEST(Controls, TabsSwitchPagesAndCanBeRefused) {
  auto host = HostFromXml(R"(<SOUI width="300" height="200"><root>
      <tabctrl name="tab" pos="0,0,-0,-0" tabWidth="80" tabHeight="30">
        <page title="一"><text name="p1"/></page><page title="二"><text name="p2"/></page></tabctrl></root></SOUI>)");
  auto* tab = host->GetRoot()->FindChildByName2<STabCtrl>(L"tab");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->GetItemCount(), 2);
  EXPECT_TRUE(tab->GetItem(0)->IsVisible());
  EXPECT_FALSE(tab->GetItem(1)->IsVisible());
  // Tabs are 80 pixels wide, so x = 100 hits the second one. Its page starts below the 30 pixel
  // tab row.
  host->DispatchMouse(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 10));
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_EQ(tab->GetItem(1)->GetWindowRect().top, 30);
  // Setting bCancel in the changing event refuses the switch: SetCurSel returns false and the
  // selection stays.
  tab->SubscribeEvent(EVT_TAB_SELCHANGING, [](EventArgs* e) { static_cast<EventTabSelChanging*>(e)->bCancel = true; return true; });
  EXPECT_FALSE(tab->SetCurSel(0));
  EXPECT_EQ(tab->GetCurSel(), 1);
}

TEST(Controls, HeaderResizeAndSwapEvents) {
  auto host = HostFromXml(R"(<SOUI width="300" height="30"><root>
      <header name="h" pos="0,0,-0,-0" itemSwapEnable="1"><items><item width="100">A</item><item width="100">B</item></items></header>
    </root></SOUI>)");
  auto* h = host->GetRoot()->FindChildByName2<SHeaderCtrl>(L"h");
  ASSERT_NE(h, nullptr);
  std::vector<int> ev;
  for (int id : {EVT_HEADER_CLICK, EVT_HEADER_ITEMCHANGING, EVT_HEADER_ITEMSWAP})
    h->SubscribeEvent(id, [&ev, id](EventArgs*) { ev.push_back(id); return true; });
  // Drag the divider after the first column by 20 pixels.
  host->DispatchMouse(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 10));
  host->DispatchMouse(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(120, 10));
  host->DispatchMouse(WM_LBUTTONUP, 0, MAKELPARAM(120, 10));
  // Dragging the divider at x = 100 to 120 widens the first column to 120.
  EXPECT_EQ(h->GetItemWidth(0), 120);
  // Click the second column, then drag it onto the first.
  host->DispatchMouse(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(180, 10));
  host->DispatchMouse(WM_LBUTTONUP, 0, MAKELPARAM(180, 10));
  // The second column now spans 120 to 220. Pressing at 180 and dropping at 40 swaps it in front
  // of A.
  host->DispatchMouse(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(180, 10));
  host->DispatchMouse(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, 10));
  host->DispatchMouse(WM_LBUTTONUP, 0, MAKELPARAM(40, 10));
  EXPECT_EQ(h->GetItem(0)->text, SStringW(L"B"));
  // Every handler claims its event. The resize raised only ITEMCHANGING, the plain click raised
  // CLICK, and the drag raised only ITEMSWAP.
  EXPECT_EQ(ev, (std::vector<int>{EVT_HEADER_ITEMCHANGING, EVT_HEADER_CLICK, EVT_HEADER_ITEMSWAP}));
}

}  // namespace

namespace {

TEST(Controls, ScrollViewMovesChildrenAndShowsOnlyNeededBars) {
  auto host = HostFromXml(R"(<SOUI width="300" height="200"><root>
      <scrollview name="s" pos="0,0,-0,-0" viewSize="-1,600" layout="vbox" sbWid="10">
        <window name="a" height="40" width="-2"/><window name="b" height="40" width="-2"/></scrollview></root></SOUI>)");
  auto* s = host->GetRoot()->FindChildByName2<SScrollView>(L"s");
  ASSERT_NE(s, nullptr);
  // A view height of 600 exceeds the 200 pixel client, so only the vertical bar shows. The
  // children are 300 - 10 = 290 wide beside the 10 pixel bar.
  EXPECT_TRUE(s->HasScrollBar(true));
  EXPECT_FALSE(s->HasScrollBar(false));
  SWindow* b = host->GetRoot()->FindChildByName(L"b");
  EXPECT_EQ(b->GetWindowRect(), CRect(0, 40, 290, 80));
  // Scrolling by 30 moves b from 40 up to 10.
  s->SetScrollPos(true, 30);
  EXPECT_EQ(b->GetWindowRect(), CRect(0, 10, 290, 50));
  s->SetScrollPos(true, 10000);
  EXPECT_EQ(s->GetScrollPos(true), 400);  // 600 - 200
  // The wheel scrolls a line.
  s->SetScrollPos(true, 0);
  // -120 is one wheel notch; the WORD cast places the negative delta in the high word of wParam.
  host->DispatchMouse(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), MAKELPARAM(100, 100));
  EXPECT_GT(s->GetScrollPos(true), 0);
}

}  // namespace

namespace {

TEST(Controls, EditableComboTypesIntoItsEdit) {
  auto host = HostFromXml(R"(<SOUI width="200" height="30"><root>
      <combobox name="c" pos="0,0,-0,-0" dropDown="0" curSel="0"><items><item text="75"/><item text="90"/></items></combobox>
    </root></SOUI>)");
  auto* c = host->GetRoot()->FindChildByName2<SComboBox>(L"c");
  // With dropDown 0 the combo has an edit. Its text tracks the selection, and text typed into it
  // becomes the combo's text.
  ASSERT_NE(c->GetEditCtrl(), nullptr);
  EXPECT_EQ(c->GetWindowText(), SStringW(L"75"));
  c->SetCurSel(1);
  EXPECT_EQ(c->GetWindowText(), SStringW(L"90"));
  c->GetEditCtrl()->SetSel(0, -1);
  c->GetEditCtrl()->ReplaceSel(L"88");
  EXPECT_EQ(c->GetWindowText(), SStringW(L"88"));
  // The edit stops short of the combo's right edge.
  EXPECT_LT(c->GetEditCtrl()->GetWindowRect().right, 200);
}

TEST(Resources, FolderProviderFindsTypesByFolder) {
  // mkdtemp replaces the X's with a unique suffix and creates the directory.
  char tmpl[] = "/tmp/lp_soui_res_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/layout_global");
  std::filesystem::create_directories(root + "/png");
  { std::ofstream(root + "/layout_global/Dlg_Mask.xml") << "<include/>"; }
  { std::ofstream(root + "/png/Shot.png") << soui_test::ColumnsPng({0x112233}, 2, 2); }
  { std::ofstream(root + "/uires.idx") << R"(<resource><UIDEF><file name="XML_INIT" path="png/../layout_global/Dlg_Mask.xml"/></UIDEF></resource>)"; }
  // The type LAYOUTGLOBAL finds the layout_global folder. Names match files without regard to case
  // or extension, and uires.idx adds UIDEF:XML_INIT, whose path passes through png/.. to the same
  // layout file.
  SResProviderFiles res;
  ASSERT_TRUE(res.Init(SStringW(win32::Utf8ToWideStr(root))));
  std::string out;
  EXPECT_TRUE(res.GetRawBuffer(L"LAYOUTGLOBAL", L"DLG_MASK", out));
  EXPECT_EQ(out, "<include/>");
  EXPECT_TRUE(res.HasResource(L"png", L"shot"));
  EXPECT_TRUE(res.HasResource(L"UIDEF", L"xml_init"));  // through the index
  EXPECT_FALSE(res.HasResource(L"png", L"missing"));
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

TEST(Focus, TabWalksFocusableWindows) {
  auto host = HostFromXml(R"(<SOUI width="200" height="100"><root>
      <edit name="a" pos="0,0,@50,@20"/><text name="label" pos="0,20,@50,@20"/><button name="b" pos="0,40,@50,@20"/>
      <edit name="c" pos="0,60,@50,@20" enable="0"/></root></SOUI>)");
  SWindow* a = host->GetRoot()->FindChildByName(L"a");
  SWindow* b = host->GetRoot()->FindChildByName(L"b");
  a->SetFocus();
  // Tab skips the text label and moves from a to b. The next Tab skips the disabled edit c and
  // wraps back to a.
  host->DispatchKey(WM_KEYDOWN, VK_TAB, 0);
  EXPECT_TRUE(b->IsFocused());
  host->DispatchKey(WM_KEYDOWN, VK_TAB, 0);  // the disabled edit is skipped
  EXPECT_TRUE(a->IsFocused());
  // Keys and characters go to the focused control.
  host->DispatchKey(WM_CHAR, L'压', 0);
  EXPECT_EQ(a->GetWindowText(), SStringW(L"压"));
}

}  // namespace

namespace {

TEST(Accelerators, AccelAttributeClicksVisibleEnabledControls) {
  auto host = HostFromXml(R"(<SOUI width="100" height="40"><root>
      <button name="hidden_close" accel="esc" visible="0"/><button name="btn_close" accel="esc"/></root></SOUI>)");
  std::vector<SStringW> fired;
  host->SubscribeHostEvent(EVT_CMD, SStringW(L"btn_close"), [&](EventArgs* e) { fired.push_back(e->nameFrom); return true; });
  host->SubscribeHostEvent(EVT_CMD, SStringW(L"hidden_close"), [&](EventArgs* e) { fired.push_back(e->nameFrom); return true; });
  // Escape matches both buttons, but only the visible one fires. DispatchKey returns true when a
  // control took the key.
  EXPECT_TRUE(host->DispatchKey(WM_KEYDOWN, VK_ESCAPE, 0));
  EXPECT_EQ(fired, (std::vector<SStringW>{SStringW(L"btn_close")}));
  host->GetRoot()->FindChildByName(L"btn_close")->EnableWindow(false);
  // With the only visible match disabled, the key goes unhandled.
  EXPECT_FALSE(host->DispatchKey(WM_KEYDOWN, VK_ESCAPE, 0));
}

TEST(Timelines, HandlersGetFramesUntilRemoved) {
  auto host = HostFromXml(R"(<SOUI width="10" height="10"><root/></SOUI>)");
  struct Counter : ITimelineHandler {
    int frames = 0;
    void OnNextFrame() override { ++frames; }
  } c;
  host->RegisterTimelineHandler(&c);
  host->RegisterTimelineHandler(&c);  // once only
  // One frame is counted, then none after unregistering.
  host->OnTimelineFrame();
  host->UnregisterTimelineHandler(&c);
  host->OnTimelineFrame();
  EXPECT_EQ(c.frames, 1);
}

}  // namespace

namespace {

TEST(Events, ASubscriberMayDestroyTheSender) {
  auto host = HostFromXml(R"(<SOUI width="100" height="40"><root><button name="b" pos="0,0,50,30"/></root></SOUI>)");
  SWindow* b = host->GetRoot()->FindChildByName(L"b");
  // The handler destroys its own sender while the click is still being handled. The later mouse
  // move and render must then run without it.
  b->SubscribeEvent(EVT_CMD, [&](EventArgs* e) { host->GetRoot()->DestroyChild(e->sender); return false; });
  host->DispatchMouse(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  host->DispatchMouse(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(host->GetRoot()->FindChildByName(L"b"), nullptr);
  host->DispatchMouse(WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  host->Render();
}

}  // namespace

namespace {

TEST(Edit, MultiLineShowsAScrollBarForTallText) {
  auto host = HostFromXml(R"(<SOUI width="200" height="60"><root>
      <richedit name="re" pos="0,0,-0,-0" multiLines="1" text="一\n二\n三\n四\n五\n六"/></root></SOUI>)");
  auto* re = host->GetRoot()->FindChildByName2<SRichEdit>(L"re");
  ASSERT_NE(re, nullptr);
  EXPECT_TRUE(re->IsMultiLine());
  EXPECT_EQ(re->GetWindowText(), SStringW(L"一\n二\n三\n四\n五\n六"));
  // Six lines are taller than the 60 pixel control, so the vertical bar shows; it goes away for
  // one short line.
  EXPECT_TRUE(re->HasScrollBar(true));
  re->SetWindowText(L"短");
  EXPECT_FALSE(re->HasScrollBar(true));
}

}  // namespace
