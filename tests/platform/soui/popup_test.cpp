// Menus and the combo box drop-down on the headless window layer.
#include <gtest/gtest.h>

#include "soui_test_util.h"
#include "win32/headless.h"

using namespace SOUI;
using soui_test::App;
using soui_test::Res;

namespace {

// The wParam of this message indexes StepHost::steps. Posting it just before a call that runs its
// own modal loop makes the step run inside that loop.
constexpr UINT kStep = WM_USER + 90;

// A host that runs queued steps from inside whatever loop is running.
class StepHost : public SHostWnd {
 public:
  explicit StepHost(const SStringW& layout) : SHostWnd(layout) {}
  // Steps are run by index, so a test appends new steps and posts their index rather than clearing
  // the list.
  std::vector<std::function<void()>> steps;
  std::vector<WPARAM> commands;
  // kStep is consumed here without reaching the base host, and an index past the end does nothing.
  // WM_COMMAND is recorded and then handled normally.
  BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& res, DWORD id) override {
    if (msg == kStep) {
      if (wp < steps.size()) steps[wp]();
      return TRUE;
    }
    if (msg == WM_COMMAND) commands.push_back(wp);
    return SHostWnd::ProcessWindowMessage(h, msg, wp, lp, res, id);
  }
};

class Popups : public ::testing::Test {
 protected:
  // Each test needs the headless backend for its synthetic clicks and surfaces, so the fixture
  // skips when another backend is already active. The resources are added again before every test.
  void SetUp() override {
    win32::SelectBackend(win32::BackendKind::Headless);
    if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
    App();
    SMessageLoop::Instance();
    Res().Add(L"LAYOUT", L"T_POP", R"(<SOUI width="300" height="200"><root>
        <combobox name="cb" pos="10,10,@200,@30" dropDown="1"><liststyle itemHeight="28"/>
          <items><item text="一"/><item text="二"/><item text="三"/></items></combobox>
        <edit name="ed" pos="10,100,@200,@30"/></root></SOUI>)");
    Res().Add(L"SMENUEX", L"T_MENU", R"(<menu itemHeight="30"><item id="14" text="打开"/><item id="1" text="设置"/>
        <sep/><item id="4" text="关于" disable="1"/><item id="3" text="退出"/></menu>)");
  }
};

TEST_F(Popups, MenuReturnsOrPostsTheChosenItem) {
  StepHost host(L"LAYOUT:T_POP");
  ASSERT_NE(host.Create(nullptr, WS_POPUP | WS_VISIBLE), nullptr);
  SMenuEx menu;
  ASSERT_TRUE(menu.LoadMenu(L"smenuex:t_menu"));
  EXPECT_EQ(menu.ItemCount(), 5);
  // Second item: its middle is 4 + 30 + 15 pixels from the top.
  host.steps.push_back([] { win32::headless::Click(win32::TopModalWindow(), 40, 49); });
  // Posted before TrackPopupMenu, so the click lands inside the menu's loop and the call returns
  // id 1.
  host.PostMessage(kStep, 0);
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 100, 100, host.m_hWnd), 1u);
  // The disabled item does nothing; a click outside closes with nothing chosen.
  host.steps.push_back([&] {
    HWND menuWnd = win32::TopModalWindow();
    RECT rc;
    GetClientRect(menuWnd, &rc);
    EXPECT_EQ(rc.bottom, 4 + 4 * 30 + 7 + 4);  // padding, four items, one separator
    // y = 4 + 60 + 7 + 15 = 86 is the middle of the disabled item, below two items and the
    // separator.
    win32::headless::Click(menuWnd, 40, 4 + 60 + 7 + 15);
    win32::headless::Click(host.m_hWnd, 290, 190);
  });
  host.PostMessage(kStep, 1);
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 100, 100, host.m_hWnd), 0u);
  // Without TPM_RETURNCMD the choice arrives as WM_COMMAND(id, 0).
  host.steps.push_back([] { win32::headless::Click(win32::TopModalWindow(), 40, 19); });
  host.PostMessage(kStep, 2);
  // The call still returns 14. The queue is drained next, before the recorded commands are
  // compared.
  EXPECT_EQ(menu.TrackPopupMenu(0, 100, 100, host.m_hWnd), 14u);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(host.commands, (std::vector<WPARAM>{MAKEWPARAM(14, 0)}));
  host.DestroyWindow();
}

// Step 0 clicks the combo (10,10 to 210,40) and posts step 1, which then runs inside the
// drop-down's loop. Step 1 reads the hover colour and clicks the third item at y = 28 x 2 + 14 =
// 70.
TEST_F(Popups, ComboDropDownSelectsAndCloses) {
  StepHost host(L"LAYOUT:T_POP");
  ASSERT_NE(host.Create(nullptr, WS_POPUP | WS_VISIBLE), nullptr);
  auto* cb = host.GetRoot()->FindChildByName2<SComboBox>(L"cb");
  ASSERT_NE(cb, nullptr);
  int changed = -1;
  cb->SubscribeEvent(EVT_CB_SELCHANGE, [&](EventArgs* e) { changed = static_cast<EventCBSelChange*>(e)->nCurSel; return true; });
  bool wasOpen = false;
  host.steps.push_back([&] {
    win32::headless::Click(host.m_hWnd, 50, 20);
    host.PostMessage(kStep, 1);  // runs inside the drop-down's loop
  });
  uint32_t hoverPixel = 0;
  host.steps.push_back([&] {
    wasOpen = cb->IsDropDownOpen();
    HWND popup = win32::TopModalWindow();
    // Hovering an item paints its highlight in the popup itself.
    win32::headless::MouseMove(popup, 20, 14);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    UpdateWindow(popup);
    auto* surface = static_cast<cairo_surface_t*>(win32::headless::Surface(popup));
    cairo_surface_flush(surface);
    // This is row 14, column 100 of the popup's image. In cairo's ARGB32 layout on a little-endian
    // machine the bytes run blue, green, red, and the next line reassembles them as 0xRRGGBB.
    const unsigned char* px = cairo_image_surface_get_data(surface) + 14 * cairo_image_surface_get_stride(surface) + 100 * 4;
    hoverPixel = (px[2] << 16) | (px[1] << 8) | px[0];
    win32::headless::Click(popup, 20, 28 * 2 + 14);
  });
  host.PostMessage(kStep, 0);
  // At most 20 drains, so a missing selection event fails instead of hanging.
  for (int i = 0; i < 20 && changed < 0; ++i) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  EXPECT_TRUE(wasOpen);
  EXPECT_EQ(hoverPixel, 0xF0F5FFu);
  EXPECT_EQ(changed, 2);
  EXPECT_FALSE(cb->IsDropDownOpen());
  EXPECT_EQ(cb->GetWindowText(), SStringW(L"三"));
  // Picking the selected item again closes the list without a change.
  changed = -1;
  bool closed = false;
  // The new steps take indices 2 and 3: step 2 opens the list again and posts 3.
  host.steps.push_back([&] {
    win32::headless::Click(host.m_hWnd, 50, 20);
    host.PostMessage(kStep, 3);
  });
  bool reopened = false;
  host.steps.push_back([&] {
    reopened = cb->IsDropDownOpen();
    win32::headless::Click(win32::TopModalWindow(), 20, 28 * 2 + 14);
  });
  host.PostMessage(kStep, 2);
  for (int i = 0; i < 20 && !closed; ++i) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    closed = !cb->IsDropDownOpen();
  }
  EXPECT_TRUE(reopened);
  EXPECT_TRUE(closed);
  EXPECT_EQ(changed, -1);
  host.DestroyWindow();
}

TEST_F(Popups, AnEditClickedAfterTheClickThatClosedADropDownTakesTheKeys) {
  StepHost host(L"LAYOUT:T_POP");
  ASSERT_NE(host.Create(nullptr, WS_POPUP | WS_VISIBLE), nullptr);
  auto* cb = host.GetRoot()->FindChildByName2<SComboBox>(L"cb");
  auto* ed = host.GetRoot()->FindChildByName2<SEdit>(L"ed");
  ASSERT_TRUE(cb && ed);
  bool wasOpen = false;
  host.steps.push_back([&] {
    win32::headless::Click(host.m_hWnd, 50, 20);
    host.PostMessage(kStep, 1);
  });
  // The press on the edit only closes the list; the next press on the same spot is the second
  // half of a double click.
  host.steps.push_back([&] {
    wasOpen = cb->IsDropDownOpen();
    win32::headless::Click(host.m_hWnd, 50, 115);
  });
  host.PostMessage(kStep, 0);
  MSG m;
  // Keeps draining until step 1 has seen the list open and the press on the edit has closed it.
  for (int i = 0; i < 20 && (!wasOpen || cb->IsDropDownOpen()); ++i)
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  ASSERT_TRUE(wasOpen);
  ASSERT_FALSE(cb->IsDropDownOpen());
  // The second press on the same spot, followed by typed text, must leave the edit focused and
  // holding 42.
  win32::headless::Click(host.m_hWnd, 50, 115);
  win32::headless::TypeText(host.m_hWnd, L"42");
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_TRUE(ed->IsFocused());
  EXPECT_EQ(ed->GetWindowText(), SStringW(L"42"));
  host.DestroyWindow();
}

}  // namespace

namespace {

// Step 1 destroys the combo from inside its own open drop-down. DestroyChild must succeed, and the
// name must be gone after five drains of the queue.
TEST_F(Popups, ComboDestroyedWhileItsListIsOpen) {
  StepHost host(L"LAYOUT:T_POP");
  ASSERT_NE(host.Create(nullptr, WS_POPUP | WS_VISIBLE), nullptr);
  auto* cb = host.GetRoot()->FindChildByName2<SComboBox>(L"cb");
  bool destroyed = false;
  host.steps.push_back([&] {
    win32::headless::Click(host.m_hWnd, 50, 20);
    host.PostMessage(kStep, 1);
  });
  host.steps.push_back([&] {
    destroyed = host.GetRoot()->DestroyChild(cb);
  });
  host.PostMessage(kStep, 0);
  MSG m;
  for (int i = 0; i < 5; ++i)
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(host.GetRoot()->FindChildByName(L"cb"), nullptr);
  host.DestroyWindow();
}

}  // namespace
