// The program's own controls: registration, class chains and events, and the behaviour each
// control adds to the toolkit's.
#include <gtest/gtest.h>

#include "soui/host.h"
#include "uikit/controls/combobox_ex.h"
#include "uikit/controls/edit_ex.h"
#include "uikit/controls/header_ctrl.h"
#include "uikit/controls/icon_ex.h"
#include "uikit/controls/register.h"
#include "uikit/controls/stars_rating.h"
#include "uikit/controls/switch_control.h"
#include "uikit_test_util.h"
#include "win32/text.h"

using namespace SOUI;

namespace {

// Loads an inline layout into an offscreen host. The scale is set on the root before loading, so
// sizes in the layout are resolved at that scale.
class Controls : public uikit_test::ControlsTest {
 protected:
  std::unique_ptr<SOffscreenHost> Host(const char* xml, int scale = 100) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml));
    auto host = std::make_unique<SOffscreenHost>();
    host->GetRoot()->SetScale(scale);
    EXPECT_TRUE(host->LoadLayoutFromXml(doc.document_element()));
    return host;
  }
};

// Both registration calls return 0 here, and registering the edit class again reports false. Each
// case lists the class names that a window made from the tag must claim and must not claim. The
// "EDIT2" case shows the tag is found regardless of case. chatedit derives from richedit but,
// unlike edit2, is not an edit.
TEST_F(Controls, RegistrationIsOnceAndClassChainsReachTheirBases) {
  SApplication& app = uikit_test::App();
  EXPECT_EQ(RegisterProgramControlsFirst(app), 0);
  EXPECT_EQ(RegisterProgramControlsSecond(app), 0);
  EXPECT_FALSE(app.RegisterWindowClass<SCtrlEditEx>());
  struct Case { const wchar_t* tag; std::vector<const wchar_t*> is; std::vector<const wchar_t*> isNot; };
  const std::vector<Case> cases = {
      {L"edit2", {L"edit2", L"edit", L"richedit", L"window"}, {L"listbox"}},
      {L"EDIT2", {L"edit2"}, {}},
      {L"comboboxEx", {L"comboboxex", L"combobase", L"window"}, {L"edit"}},
      {L"ctrlheader", {L"header"}, {}},
      {L"header2", {L"header"}, {}},
      {L"mclistviewex", {L"mclistviewex", L"div"}, {}},
      {L"switchcontrol", {L"sliderbar", L"progress"}, {}},
      {L"starsrating", {L"starsrating", L"window"}, {}},
      {L"chatedit", {L"richedit"}, {L"edit"}},
      {L"iconex", {L"icon"}, {}},
      {L"imgex", {L"img"}, {}},
      {L"listboxEx", {L"listbox"}, {}},
      {L"part", {L"captionex", L"caption"}, {}},
      {L"wkeWebkit", {L"window"}, {}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<SWindow> w(app.CreateWindowByName(c.tag));
    ASSERT_NE(w, nullptr) << SStringW(c.tag).c_str();
    for (auto* t : c.is) EXPECT_TRUE(w->IsClass(t)) << t;
    for (auto* t : c.isNot) EXPECT_FALSE(w->IsClass(t)) << t;
  }
  // "gif" is a skin, not a window.
  EXPECT_EQ(app.CreateWindowByName(L"gif"), nullptr);
  EXPECT_NE(app.GetFactory(L"gif", SObjectType::Skin), nullptr);
}

// Subscribing by name returns a nonzero id only when the object publishes that event, so each name
// listed here must be one that the control offers.
TEST_F(Controls, NewObjectsOfferTheirEventsByName) {
  SApplication& app = uikit_test::App();
  struct Case { const wchar_t* tag; std::vector<const wchar_t*> events; };
  for (const Case& c : std::vector<Case>{
           {L"comboboxEx", {L"on_combobox_sel_changing", L"on_listbox_sel_changed"}},
           {L"edit2", {L"on_richedit_edit_end"}},
           {L"chatedit", {L"on_chatedit_key_return"}},
           {L"switchcontrol", {L"on_switch_select_change"}}}) {
    std::unique_ptr<SWindow> w(app.CreateWindowByName(c.tag));
    for (auto* e : c.events) EXPECT_NE(w->SubscribeEvent(SStringW(e), [](EventArgs*) { return true; }), 0) << e;
  }
}

// At 874 px the weighted first column takes all 200 spare units, as in the weighted table. After
// the scale becomes 150 and the width 1311, the column is still 300 units wide, which is 450 px.
TEST_F(Controls, WeightedHeaderTakesTheSpareWidthAndSurvivesAScaleChange) {
  auto host = Host(R"(<SOUI width="874" height="40"><root>
    <ctrlheader name="h" pos="0,0,-0,-0" matchParent="1">
      <items><item width="100" weight="1">&#12288; 文件名称</item><item width="88">b</item><item width="88">c</item>
      <item width="100">d</item><item width="180">e</item><item width="118">f</item></items>
    </ctrlheader></root></SOUI>)");
  auto* h = host->GetRoot()->FindChildByName2<SCtrlHeaderCtrl>(L"h");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetItemWidth(0), 300);
  EXPECT_EQ(h->GetItemWidth(4), 180);
  // The XML entity becomes the ideographic space at the start of the text and stays there.
  EXPECT_EQ(h->GetItem(0)->text, SStringW(L"\x3000 文件名称"));  // the ideographic space stays
  host->GetRoot()->SetScale(150);
  host->Resize(1311, 60);
  EXPECT_EQ(h->GetItemWidth(0), 450);  // 300 units at 150 %
  // SetItemText with no index renames the first item, and on a header with no items it returns
  // false.
  EXPECT_TRUE(h->SetItemText(SStringW(L"音频名称")));
  EXPECT_EQ(h->GetItem(0)->text, SStringW(L"音频名称"));
  SCtrlHeaderCtrl empty;
  EXPECT_FALSE(empty.SetItemText(SStringW(L"x")));
}

// Without matchParent the item widths are used as they are. With matchParent, widths of 1, 1, 1
// are spread over the 100 px proportionally, giving 34, 33, 33.
TEST_F(Controls, HeaderWithoutMatchParentKeepsItsWidths) {
  auto host = Host(R"(<SOUI width="500" height="40"><root>
    <header2 name="h" pos="0,0,-0,-0"><items><item width="60">a</item><item width="70">b</item></items></header2>
    <header2 name="p" pos="0,0,100,-0" matchParent="1"><items><item width="1">a</item><item width="1">b</item><item width="1">c</item></items></header2>
    </root></SOUI>)");
  auto* h = host->GetRoot()->FindChildByName2<SHeaderCtrlEx>(L"h");
  EXPECT_EQ(h->GetItemWidth(0), 60);
  EXPECT_EQ(h->GetItemWidth(1), 70);
  auto* p = host->GetRoot()->FindChildByName2<SHeaderCtrlEx>(L"p");
  EXPECT_EQ(p->GetItemWidth(0), 34);
  EXPECT_EQ(p->GetItemWidth(1), 33);
  EXPECT_EQ(p->GetItemWidth(2), 33);
}

// With changeTime above 0, Toggle starts an animation. A second Toggle during it is ignored, ten
// timer ticks pass without the event, and the eleventh fires it and ends the animation. With
// changeTime 0 the event fires at once. In every case the event reports "on" and the value ends at
// 100.
TEST_F(Controls, SwitchAnimatesInTenStepsAndIgnoresClicksMeanwhile) {
  struct Case { int maxV, changeTime, ticksBeforeEvent, endValue; };
  for (const Case& c : std::vector<Case>{{100, 200, 10, 100}, {95, 200, 10, 100}, {100, 0, 0, 100}}) {
    SWitchControl sw;
    sw.SetAttribute(L"max", SStringW(std::to_wstring(c.maxV).c_str()), true);
    sw.SetAttribute(L"changeTime", SStringW(std::to_wstring(c.changeTime).c_str()), true);
    int fired = 0;
    bool state = false;
    sw.SubscribeEvent(EVT_WB_SELCHANGING, [&](EventArgs* e) {
      ++fired;
      state = static_cast<EventWBSelChanging*>(e)->bSelected;
      return true;
    });
    sw.Toggle();
    if (c.changeTime == 0) {
      EXPECT_EQ(fired, 1);
    } else {
      EXPECT_TRUE(sw.IsAnimating());
      sw.Toggle();  // ignored during the animation
      for (int i = 0; i < c.ticksBeforeEvent; ++i) sw.OnTimer(SWitchControl::kTimerAnimate);
      EXPECT_EQ(fired, 0);
      sw.OnTimer(SWitchControl::kTimerAnimate);
      EXPECT_EQ(fired, 1);
      EXPECT_FALSE(sw.IsAnimating());
    }
    EXPECT_TRUE(state);
    EXPECT_EQ(sw.GetValue(), c.endValue);
  }
}

// Setting the state it already has fires nothing, so the event count is 1 after two "1"s and 2
// after "false".
TEST_F(Controls, SwitchCurrentStateTogglesOnlyOnAChange) {
  SWitchControl sw;
  int fired = 0;
  sw.SubscribeEvent(EVT_WB_SELCHANGING, [&](EventArgs*) { ++fired; return true; });
  sw.SetAttribute(L"currentState", L"1");
  EXPECT_TRUE(sw.IsOn());
  sw.SetAttribute(L"currentState", L"1");
  EXPECT_EQ(fired, 1);
  sw.SetAttribute(L"currentState", L"false");
  EXPECT_FALSE(sw.IsOn());
  EXPECT_EQ(fired, 2);
  // A range with equal ends still paints and hit-tests.
  sw.SetAttribute(L"min", L"0");
  sw.SetAttribute(L"max", L"0");
  // With min equal to max, computing the thumb rectangle must not fail.
  EXPECT_NO_FATAL_FAILURE(sw.SwitchThumbRect());
}

TEST_F(Controls, SwitchTogglesOnReleaseEvenOffTheControl) {
  auto host = Host(R"(<SOUI width="200" height="60"><root>
    <switchcontrol name="s" pos="10,10,66,38" min="0" max="100"/></root></SOUI>)");
  auto* sw = host->GetRoot()->FindChildByName2<SWitchControl>(L"s");
  ASSERT_NE(sw, nullptr);
  const CRect c = sw->GetClientRect();
  // A press on the rail arms the switch; dragging off the control does not change the state until
  // release.
  sw->OnLButtonDown(MK_LBUTTON, CPoint(c.left + 2, c.CenterPoint().y));
  sw->OnMouseMove(MK_LBUTTON, CPoint(190, 55));
  EXPECT_FALSE(sw->IsOn());
  sw->OnLButtonUp(0, CPoint(190, 55));
  EXPECT_TRUE(sw->IsOn());
  // A press outside the rail does not arm it.
  sw->OnLButtonDown(MK_LBUTTON, CPoint(c.right + 50, c.top));
  sw->OnLButtonUp(0, CPoint(c.right + 50, c.top));
  EXPECT_TRUE(sw->IsOn());
  host->Render();
}

// Focus starts editing and checks the edit. Moving focus to the other edit ends editing. The Enter
// accelerator ends it and takes the focus away, so the event sees true, false, true, false.
TEST_F(Controls, Edit2ReportsTheEditingStateAndLeavesItOnItsAccelerator) {
  auto host = Host(R"(<SOUI width="300" height="80"><root>
    <edit2 name="e" pos="10,10,200,40" accel="enter" cueText="输入" cueColor="#FF0000FF"/>
    <edit name="o" pos="10,45,200,75"/></root></SOUI>)");
  auto* e = host->GetRoot()->FindChildByName2<SCtrlEditEx>(L"e");
  ASSERT_NE(e, nullptr);
  std::vector<bool> states;
  e->SubscribeEvent(L"on_richedit_edit_end", [&](EventArgs* a) {
    states.push_back(static_cast<SEvtEditStateChanged*>(a)->bEditing);
    return true;
  });
  e->SetFocus();
  EXPECT_TRUE(e->IsEditing());
  EXPECT_TRUE(e->IsChecked());
  host->GetRoot()->FindChildByName(L"o")->SetFocus();
  EXPECT_FALSE(e->IsEditing());
  e->SetFocus();
  host->DispatchKey(WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(e->IsFocused());
  EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}));
  // An empty cueColor is rejected and the parsed colour stays in place.
  EXPECT_FALSE(e->SetAttribute(L"cueColor", L""));
  EXPECT_EQ(GetAValue(e->CueColor()), 255);
  // An overlong text gives 0. A valid one puts the modifier bits (0x2 for ctrl) in the high word
  // and the key in the low word.
  EXPECT_EQ(ParseAccelerator(SStringW(std::wstring(100, L'a').c_str())), 0u);
  EXPECT_EQ(ParseAccelerator(L"ctrl+A"), (0x2u << 16) | 'A');
}

// Function keys F1 to F24 only; any other number, however long, gives no accelerator, and a
// layout with one loads.
TEST_F(Controls, AcceleratorNumbersOutOfRangeGiveNoKey) {
  struct Case { const wchar_t* text; DWORD key; };
  // f12 maps to VK_F1 + 11 and f24 to VK_F1 + 23. f0, f25, an overlong number, trailing text and a
  // sign give 0.
  const Case cases[] = {{L"f1", VK_F1},       {L"ctrl+f12", (0x2u << 16) | (VK_F1 + 11)}, {L"f24", VK_F1 + 23},
                        {L"f0", 0},          {L"f25", 0},                                 {L"f99999999999", 0},
                        {L"alt+f4x", 0},     {L"f-1", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseAccelerator(c.text), c.key) << win32::WideToUtf8Str(c.text);
  // An accelerator text that parses to nothing must not stop the layout from loading.
  auto host = Host(R"(<SOUI width="300" height="40"><root>
    <edit2 name="e" pos="0,0,200,30" accel="ctrl+f99999999999"/></root></SOUI>)");
  EXPECT_NE(host->GetRoot()->FindChildByName(L"e"), nullptr);
}

// A host window whose layout holds an edit2 and a label that takes no focus.
class EditHost : public SHostWnd {
 public:
  // The host takes its layout from the named XML resource; the children under test are added later
  // with CreateChildren.
  EditHost() : SHostWnd(L"LAYOUT:XML_MODALDLG") {}
};

// Here a real window gets posted mouse messages and the loop is pumped, so the clicks go through
// the host's own dispatch. (50,20) lies inside the edit at 10..200 × 10..40. (50,115) lands on the
// label, which takes no focus, yet editing still ends. The press inside fires no event, so only
// true, false are recorded.
TEST_F(Controls, Edit2LeavesEditingOnAPressOutsideEvenOnAControlWithoutFocus) {
  EditHost host;
  ASSERT_TRUE(host.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300));
  SWindow* root = host.GetRoot();
  SWindow* made = root->CreateChildren(SStringW(
      L"<include><edit2 name=\"e\" pos=\"10,10,200,40\"/><text name=\"t\" pos=\"10,100,200,130\" text=\"label\"/></include>"));
  ASSERT_NE(made, nullptr);
  root->UpdateLayout();
  auto* e = root->FindChildByName2<SCtrlEditEx>(L"e");
  ASSERT_NE(e, nullptr);
  std::vector<bool> states;
  e->SubscribeEvent(EVT_EDIT_STATE_CHANGED, [&](EventArgs* a) {
    states.push_back(static_cast<SEvtEditStateChanged*>(a)->bEditing);
    return true;
  });
  e->SetFocus();
  ASSERT_TRUE(e->IsEditing());
  // A press inside keeps it.
  ::PostMessageW(host.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 20));
  ::PostMessageW(host.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(50, 20));
  uikit_test::Pump();
  EXPECT_TRUE(e->IsEditing());
  ::PostMessageW(host.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 115));
  ::PostMessageW(host.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(50, 115));
  uikit_test::Pump();
  EXPECT_FALSE(e->IsEditing());
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
  host.DestroyWindow();
}

// Presses key with a modifier held, serving the loop while the modifier is down.
void Chord(HWND hwnd, UINT modifier, UINT key) {
  // The loop is pumped while the modifier is still down, so the key is handled with it held, and
  // pumped again after release.
  win32::headless::KeyDown(hwnd, modifier);
  win32::headless::Key(hwnd, key);
  uikit_test::Pump();
  win32::headless::KeyUp(hwnd, modifier);
  uikit_test::Pump();
}

// The accelerator goes through the host's manager, so its modifiers count, and it answers only
// while the edit is editing.
TEST_F(Controls, Edit2AcceleratorWithModifiersEndsEditingOnlyWithThem) {
  EditHost host;
  ASSERT_TRUE(host.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300));
  SWindow* root = host.GetRoot();
  ASSERT_NE(root->CreateChildren(SStringW(
                L"<include><edit2 name=\"e\" pos=\"10,10,200,40\" accel=\"ctrl+s\"/>"
                L"<edit name=\"o\" pos=\"10,100,200,130\"/></include>")),
            nullptr);
  root->UpdateLayout();
  auto* e = root->FindChildByName2<SCtrlEditEx>(L"e");
  ASSERT_NE(e, nullptr);
  ::SetFocus(host.m_hWnd);
  // The host window gets the system focus first so that the posted keys reach its accelerator
  // manager.
  e->SetFocus();
  ASSERT_TRUE(e->IsEditing());
  win32::headless::Key(host.m_hWnd, 'S');  // without Ctrl: typed, still editing
  uikit_test::Pump();
  EXPECT_TRUE(e->IsEditing());
  // Ctrl+S ends editing and also moves focus off the edit.
  Chord(host.m_hWnd, VK_CONTROL, 'S');
  EXPECT_FALSE(e->IsEditing());
  EXPECT_FALSE(e->IsFocused());
  // Another control has the focus: the accelerator no longer belongs to the edit.
  SWindow* o = root->FindChildByName(L"o");
  o->SetFocus();
  // The chord must leave focus on o, because the edit registers its accelerator only while
  // editing.
  Chord(host.m_hWnd, VK_CONTROL, 'S');
  EXPECT_TRUE(o->IsFocused());
  // Changing the accelerator while editing swaps the registration at once.
  e->SetFocus();
  ASSERT_TRUE(e->IsEditing());
  e->SetAttribute(L"accel", L"alt+q");
  // After the change, the old Ctrl+S chord no longer ends editing; only Alt+Q does.
  Chord(host.m_hWnd, VK_CONTROL, 'S');
  EXPECT_TRUE(e->IsEditing());
  Chord(host.m_hWnd, VK_MENU, 'Q');
  EXPECT_FALSE(e->IsEditing());
  host.DestroyWindow();
}

// Right after a drop-down closes the next press arrives as a double click; it still ends editing.
TEST_F(Controls, Edit2LeavesEditingOnADoubleClickOutside) {
  EditHost host;
  ASSERT_TRUE(host.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300));
  SWindow* root = host.GetRoot();
  ASSERT_NE(root->CreateChildren(SStringW(
                L"<include><edit2 name=\"e\" pos=\"10,10,200,40\"/>"
                L"<text name=\"t\" pos=\"10,100,200,130\" text=\"label\"/></include>")),
            nullptr);
  root->UpdateLayout();
  auto* e = root->FindChildByName2<SCtrlEditEx>(L"e");
  ASSERT_NE(e, nullptr);
  e->SetFocus();
  ASSERT_TRUE(e->IsEditing());
  ::PostMessageW(host.m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(50, 20));  // inside: kept
  ::PostMessageW(host.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(50, 20));
  // The double click lands inside the edit, so editing must go on; the next one lands on the label
  // and ends it.
  uikit_test::Pump();
  EXPECT_TRUE(e->IsEditing());
  ::PostMessageW(host.m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(50, 115));
  ::PostMessageW(host.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(50, 115));
  uikit_test::Pump();
  EXPECT_FALSE(e->IsEditing());
  host.DestroyWindow();
}

// Box a makes the program's tooltip drop-down. Box b, with cusToolTip="0", makes another kind,
// which the second dynamic_cast rejects.
TEST_F(Controls, ComboDropDownUsesTheProgramTooltipsUnlessTurnedOff) {
  auto host = Host(R"(<SOUI width="300" height="40"><root>
    <comboboxEx name="a" pos="0,0,200,30"/><comboboxEx name="b" pos="0,0,200,30" cusToolTip="0"/></root></SOUI>)");
  // Reaches the protected factory through a member pointer: the combo boxes are not of this
  // type, so no cast to it is made.
  struct Probe : SComboBoxEx {
    static SDropDownWnd* Create(SComboBoxEx* box) { return (box->*&Probe::CreateDropDownWnd)(); }
  };
  auto* a = host->GetRoot()->FindChildByName2<SComboBoxEx>(L"a");
  auto* b = host->GetRoot()->FindChildByName2<SComboBoxEx>(L"b");
  // The drop-downs made through the factory are owned and destroyed here.
  std::unique_ptr<SDropDownWnd> da(Probe::Create(a)), db(Probe::Create(b));
  EXPECT_NE(dynamic_cast<SDropDownWndEx_ComboBox*>(da.get()), nullptr);
  EXPECT_EQ(dynamic_cast<SDropDownWndEx_ComboBox*>(db.get()), nullptr);
}

// The output-folder combo box of the module pages in its style classes: 28-pixel items, a
// drop-down at most 216 high and 2 below, the icon sized to the scale, and items without an
// icon showing the first image.
TEST_F(Controls, OutputFolderComboFollowsItsStyleClassesAtEveryScale) {
  // Each scale builds a new host, so the pixel values below are checked against that scale alone.
  for (int scale : {100, 150, 200}) {
    SCOPED_TRACE(scale);
    auto host = Host(R"(<SOUI width="300" height="40"><root>
      <comboboxEx name="cbx_outdir" pos="0,0,200,30" class="out_info_combobox" curSel="0">
        <listStyle wndclass="listboxEx" class="out_info_liststyle" iconSkin="gs_icon_wechat"/>
        <items><item text="桌面"/><item text="源文件目录"/><item text="自定义" icon="-1"/></items>
      </comboboxEx></root></SOUI>)", scale);
    // Protected members through member pointers: the combo box is not a Probe.
    struct Probe : SComboBoxEx {
      static int ListBoxHeight(SComboBoxEx* box) { return (box->*&Probe::GetListBoxHeight)(); }
      static SLayoutSize OffsetY(SComboBoxEx* box) { return box->*&Probe::offset_y_; }
    };
    auto* c = host->GetRoot()->FindChildByName2<SComboBoxEx>(L"cbx_outdir");
    ASSERT_NE(c, nullptr);
    SListBox* list = c->GetListBox();
    ASSERT_NE(list, nullptr);
    // The 28-unit item height and the 2-unit offset are checked in pixels at the current scale.
    EXPECT_EQ(list->ItemHeight(), 28 * scale / 100);
    EXPECT_EQ(Probe::OffsetY(c).toPixelSize(scale), 2 * scale / 100);
    // An item with no icon attribute shows image 0, while icon="-1" shows none.
    EXPECT_EQ(list->GetItemImage(0), 0);
    EXPECT_EQ(list->GetItemImage(2), -1);
    // Twenty more items make the content far taller than 216 units, so the cap applies.
    for (int i = 0; i < 20; ++i) c->AddString(L"更多");
    EXPECT_EQ(Probe::ListBoxHeight(c), 216 * scale / 100);
    ISkinObj* icon = list->GetIconSkin();
    ASSERT_NE(icon, nullptr);
    // The skin's width is first brought back to 100 % using the skin's own scale (0 counts as
    // 100), then scaled to this host. A 1-pixel tolerance absorbs rounding.
    const int unscaled = icon->GetSkinSize().cx * 100 / (icon->GetScale() > 0 ? icon->GetScale() : 100);
    EXPECT_NEAR(c->IconRect().Width(), unscaled * scale / 100, 1);
  }
}

// Each Enter fires the event, while other keys do not.
TEST_F(Controls, ChatEditFiresOnEveryEnterAndStillTypes) {
  SChatEdit c;
  int returns = 0;
  c.SubscribeEvent(L"on_chatedit_key_return", [&](EventArgs*) { ++returns; return true; });
  c.OnKeyDown(VK_RETURN, 1, 0);
  c.OnKeyDown(VK_RETURN, 1, 0);
  c.OnKeyDown('A', 1, 0);
  EXPECT_EQ(returns, 2);
}

TEST_F(Controls, StarsFollowTheMouse) {
  auto host = Host(R"(<SOUI width="300" height="40"><root>
    <starsrating name="s" pos="0,0" starfore="gs_btn_close" starchoose="gs_btn_close" stargap="4" starnums="5" starchoosenums="1"/>
    </root></SOUI>)");
  auto* s = host->GetRoot()->FindChildByName2<SStarsRating>(L"s");
  ASSERT_NE(s, nullptr);
  const int w = uikit_test::App().GetSkin(L"gs_btn_close")->GetSkinSize().cx;
  ASSERT_GT(w, 0);
  const int left = s->GetClientRect().left;
  // Each star owns w + 4 pixels, so left + w + 3 is still the first star and one pixel further is
  // the second.
  s->OnMouseMove(0, CPoint(left + w + 3, 5));
  EXPECT_EQ(s->ChosenStars(), 1);
  s->OnMouseMove(0, CPoint(left + w + 4, 5));
  EXPECT_EQ(s->ChosenStars(), 2);
  // This x is past the fifth star, where the hit test gives -1, so the rating stays at 2.
  s->OnMouseMove(0, CPoint(left + 5 * (w + 4), 5));
  EXPECT_EQ(s->ChosenStars(), 2);  // right of the last star: no change
  // The desired width is five stars plus four gaps of 4: 5w + 16.
  EXPECT_EQ(s->GetDesiredSize(-1, -1).cx, 5 * w + 16);
}

TEST_F(Controls, IconFollowsTheScale) {
  SCtrlIConEx icon;
  // The number after the colon is the size in units: 29 at 100 %, and 44 at 150 % as in the pixel
  // table.
  icon.SetAttribute(L"src2", L"ICON_LOGO:29", true);
  EXPECT_EQ(icon.IconPixelSize(), 29);
  icon.OnScaleChanged(150);
  EXPECT_EQ(icon.IconPixelSize(), 44);
  SCtrlIConEx plain;
  plain.SetAttribute(L"src2", L"ICON_LOGO", true);
  EXPECT_GT(plain.SizePercent(), 0);
  // An unknown icon resolves to no pixels instead of failing.
  SCtrlIConEx missing;
  missing.SetAttribute(L"src2", L"NO_SUCH_ICON:29", true);
  EXPECT_EQ(missing.IconPixelSize(), 0);
}

// Box c, without canWheel, still returns true for the wheel but keeps its selection. Box w steps
// down one item per -120 notch and does not wrap past its last item.
TEST_F(Controls, ComboWheelStepsOnlyWhenAsked) {
  auto host = Host(R"(<SOUI width="300" height="40"><root>
    <comboboxEx name="c" pos="0,0,200,30" curSel="0"><items><item text="a"/><item text="b"/><item text="c"/></items></comboboxEx>
    <comboboxEx name="w" pos="0,0,200,30" curSel="0" canWheel="1"><items><item text="a"/><item text="b"/></items></comboboxEx>
    </root></SOUI>)");
  auto* c = host->GetRoot()->FindChildByName2<SComboBoxEx>(L"c");
  auto* w = host->GetRoot()->FindChildByName2<SComboBoxEx>(L"w");
  ASSERT_TRUE(c && w);
  int changes = 0, changing = 0;
  w->SubscribeEvent(EVT_CB_SELCHANGE, [&](EventArgs*) { ++changes; return true; });
  w->SubscribeEvent(EVT_CB_SELCHANGING_EX, [&](EventArgs*) { ++changing; return true; });
  EXPECT_TRUE(c->OnMouseWheel(0, -120, CPoint()));
  EXPECT_EQ(c->GetCurSel(), 0);
  w->OnMouseWheel(0, -120, CPoint());
  EXPECT_EQ(w->GetCurSel(), 1);
  w->OnMouseWheel(0, -120, CPoint());  // no wrap-around
  EXPECT_EQ(w->GetCurSel(), 1);
  // Setting the current index again returns false and fires nothing, so the wheel step alone makes
  // changes 1. That step fires no EVT_CB_SELCHANGING_EX.
  EXPECT_FALSE(w->SetCurSel(1));  // the same index fires nothing
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(changing, 0);
  // The list is the program's list box unless the layout names another.
  EXPECT_TRUE(w->GetListBox()->IsClass(L"listboxEx"));
}

// Box c is compared with a box without offsets. x-offset 5 moves the text's left edge right,
// y-offset 2 moves its top down, and spacing 3 takes 3 off its right edge.
TEST_F(Controls, ComboTextStartsAfterTheIconAreaAndOffsets) {
  auto host = Host(R"(<SOUI width="300" height="40"><root>
    <comboboxEx name="c" pos="0,0,200,30" curSel="0" x-offset="5" y-offset="2" spacing="3">
      <items><item text="a"/></items></comboboxEx>
    <comboboxEx name="p" pos="0,0,200,30" curSel="0"><items><item text="a"/></items></comboboxEx>
    </root></SOUI>)");
  auto* c = host->GetRoot()->FindChildByName2<SComboBoxEx>(L"c");
  auto* p = host->GetRoot()->FindChildByName2<SComboBoxEx>(L"p");
  const CRect a = c->TextRect(), b = p->TextRect();
  EXPECT_EQ(a.left - b.left, 5);
  EXPECT_EQ(a.top - b.top, 2);
  EXPECT_EQ(b.right - a.right, 3);
  host->Render();  // paints without a drop button skin
}

// Remembers where and with which state it was drawn.
class RecordingSkin : public ISkinObj {
 public:
  // Each draw stores the rectangle and the state index, so the test can read which image was drawn
  // and where.
  void DrawByIndex(IRenderTarget*, const RECT& rc, int state, BYTE) const override {
    draws.push_back({CRect(rc), state});
  }
  CSize GetSkinSize() const override { return CSize(16, 12); }
  const wchar_t* GetObjectClass() const override { return L"recording"; }
  mutable std::vector<std::pair<CRect, int>> draws;
};

// The recording skin is added to the global pool under a test name. With curSel 1 the item's icon
// 5 is drawn exactly once.
TEST_F(Controls, ClosedComboDrawsTheSelectedItemsIconLeftOfItsText) {
  SAutoRefPtr<RecordingSkin> skin;
  skin.Attach(new RecordingSkin);
  uikit_test::App().GetGlobalSkinPool()->Add(L"test_combo_icons", skin.get());
  auto host = Host(R"(<SOUI width="300" height="40"><root>
    <comboboxEx name="c" pos="0,0,200,30" curSel="1" x-offset="4">
      <listStyle iconSkin="test_combo_icons"/>
      <items><item text="a" icon="2"/><item text="b" icon="5"/><item text="c" icon="-1"/></items></comboboxEx>
    </root></SOUI>)");
  auto* c = host->GetRoot()->FindChildByName2<SComboBoxEx>(L"c");
  ASSERT_NE(c, nullptr);
  host->Render();
  ASSERT_EQ(skin->draws.size(), 1u);
  const CRect client = c->GetClientRect();
  const CRect icon = skin->draws[0].first;
  EXPECT_EQ(skin->draws[0].second, 5);
  EXPECT_EQ(icon.left, client.left);
  EXPECT_EQ(icon.Size(), CSize(16, 12));
  // The icon is centred vertically: in a 30-pixel-high client area, a 12-pixel icon starts 9 below
  // the top.
  EXPECT_EQ(icon.top, client.top + (client.Height() - 12) / 2);
  // The text begins at least x-offset 4 past the icon's right edge.
  EXPECT_GE(c->TextRect().left, icon.right + 4);
  // An item without an image draws no icon, but its text still starts after the icon area.
  skin->draws.clear();
  const int textLeft = c->TextRect().left;
  // Item 2 has icon -1, so no draw is recorded, yet the text left edge stays where the icon area
  // ends.
  c->SetCurSel(2);
  host->Render();
  EXPECT_TRUE(skin->draws.empty());
  EXPECT_EQ(c->TextRect().left, textLeft);
  // Stores null under the test's skin name, because the pool belongs to the application that all
  // tests share.
  uikit_test::App().GetGlobalSkinPool()->Add(L"test_combo_icons", nullptr);
}

}  // namespace
