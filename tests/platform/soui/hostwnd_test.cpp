// Host windows and modal dialogs on the headless window layer: painting, input, end codes, owners.
#include <gtest/gtest.h>

#include "soui_test_util.h"
#include "win32/headless.h"

using namespace SOUI;
using soui_test::App;
using soui_test::Res;
using soui_test::Rgb;

namespace {

// Posted by the dialog to itself from WM_INITDIALOG, so the test's step runs only once the modal
// loop is dispatching messages.
constexpr UINT kAct = WM_USER + 77;

// Each test runs on the headless window layer. The named ids give btn_ok the id 1, which the first
// test shows ends a dialog with code 1, and btn_no an id that the same test shows does not end it.
class HostWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::SelectBackend(win32::BackendKind::Headless);
    // The backend can be chosen only once per process, so a run on another backend skips these
    // tests instead of failing them.
    if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
    App();
    static const wchar_t* names[] = {L"btn_close", L"btn_no", L"btn_ok"};
    static const int ids[] = {8, 65607, 1};
    App().InitXmlNamedID(names, ids, 3, true);
    // The tests click by position in this layout: (10,10) is on btn_ok, (80,10) on btn_no,
    // (150,15) on the digits-only edit, and (100,75) in the probe area, which fills everything
    // below y 50 with #336699.
    Res().Add(L"LAYOUT", L"T_DLG", R"(<SOUI width="200" height="100"><root colorBkgnd="#FFFFFF">
        <button name="btn_ok" pos="0,0,@50,@30" text="确定"/>
        <button name="btn_no" pos="60,0,@50,@30" text="否"/>
        <window name="probe" pos="0,50,-0,-0" colorBkgnd="#336699"/>
        <edit name="num" pos="120,0,@70,@30" number="1"/>
      </root></SOUI>)");
  }
};

// A dialog that runs a step once its loop is running.
class StepDialog : public SHostDialog {
 public:
  StepDialog() : SHostDialog(L"LAYOUT:T_DLG") {}
  std::function<void(StepDialog&)> onInit, step;
  // WM_INITDIALOG runs onInit and then falls through to the base class, so the dialog is still
  // initialised normally. kAct is handled here with TRUE and never reaches the base class.
  BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& res, DWORD id) override {
    if (msg == WM_INITDIALOG) {
      if (onInit) onInit(*this);
      // Posting rather than calling the step directly makes the step wait for the loop. A dialog
      // that ends inside onInit therefore never runs it.
      PostMessage(kAct);
    } else if (msg == kAct) {
      if (step) step(*this);
      return TRUE;
    }
    return SHostDialog::ProcessWindowMessage(h, msg, wp, lp, res, id);
  }
};

// The btn_no click is a command, but its id is not an end code, so the dialog stays open until
// btn_ok ends it with 1. After DoModal returns, the window is gone.
TEST_F(HostWindows, ButtonIdsEndTheDialogAndOtherNamesDoNot) {
  StepDialog dlg;
  dlg.step = [](StepDialog& d) {
    win32::headless::Click(d.m_hWnd, 80, 10);  // btn_no: not an end code
    EXPECT_FALSE(d.IsEnded());
    win32::headless::Click(d.m_hWnd, 10, 10);  // btn_ok
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_FALSE(dlg.IsWindow());
}

// The first EndDialog code is kept. In the first dialog, 8 beats the later 1 and the close
// request. A close request alone ends the second dialog with 2.
TEST_F(HostWindows, CloseRequestEndsWithTwoAndFirstCodeWins) {
  StepDialog dlg;
  dlg.step = [](StepDialog& d) {
    d.EndDialog(8);
    d.EndDialog(1);
    win32::headless::CloseRequest(d.m_hWnd);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  StepDialog dlg2;
  dlg2.step = [](StepDialog& d) { win32::headless::CloseRequest(d.m_hWnd); };
  EXPECT_EQ(dlg2.DoModal(nullptr), 2);
}

// EndDialog(100) during WM_INITDIALOG makes DoModal return 100 without running a loop, so the
// posted kAct step is never dispatched.
TEST_F(HostWindows, EndedDuringInitRunsNoLoop) {
  StepDialog dlg;
  bool stepped = false;
  dlg.onInit = [](StepDialog& d) { d.EndDialog(100); };
  dlg.step = [&](StepDialog&) { stepped = true; };
  EXPECT_EQ(dlg.DoModal(nullptr), 100);
  EXPECT_FALSE(stepped);
}

// DoModal disables the owner for the length of the loop and enables it again before returning.
TEST_F(HostWindows, OwnerIsDisabledDuringTheLoopAndPaintingReachesTheSurface) {
  SHostWnd owner(L"LAYOUT:T_DLG");
  ASSERT_NE(owner.Create(nullptr, WS_POPUP | WS_VISIBLE), nullptr);
  StepDialog dlg;
  dlg.step = [&](StepDialog& d) {
    EXPECT_FALSE(IsWindowEnabled(owner.m_hWnd));
    UpdateWindow(d.m_hWnd);
    auto* surface = static_cast<cairo_surface_t*>(win32::headless::Surface(d.m_hWnd));
    ASSERT_NE(surface, nullptr);
    // Cairo requires a flush before the surface's pixel bytes are read directly.
    cairo_surface_flush(surface);
    // Row 75, column 100 lies in the probe area. In cairo's 32-bit image format on a little-endian
    // machine, each pixel's bytes are blue, green, red, alpha, so px[2] is red.
    const unsigned char* px = cairo_image_surface_get_data(surface) + 75 * cairo_image_surface_get_stride(surface) + 100 * 4;
    EXPECT_EQ((px[2] << 16) | (px[1] << 8) | px[0], 0x336699);
    // Typing into the digits-only edit keeps only digits.
    win32::headless::Click(d.m_hWnd, 150, 15);
    win32::headless::TypeText(d.m_hWnd, L"a1b2");
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    EXPECT_EQ(d.GetRoot()->FindChildByName(L"num")->GetWindowText(), SStringW(L"12"));
    d.EndDialog(1);
  };
  EXPECT_EQ(dlg.DoModal(owner.m_hWnd), 1);
  EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
  owner.DestroyWindow();
}

// A button pressed, then its host disabled by a modal dialog, disabled, hidden or robbed of the
// pointer, then released: no click, and the button is no longer pushed. Uninterrupted, the
// press and release click; after each case an ordinary click clicks again.
TEST_F(HostWindows, AButtonWhosePressIsCancelledGivesNoClick) {
  using Between = std::function<void(SHostWnd&, const std::function<void()>&)>;
  // releaseAfter gets the host and a function that sends the release, and decides what happens
  // around it. clicks is how many EVT_CMD the press and release should give.
  struct Case {
    const char* name;
    Between releaseAfter;
    int clicks;
  };
  MSG m;
  const auto pump = [&] { while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m); };
  // The release comes while the host is off, which it is no longer afterwards.
  const auto releaseWhile = [&](void (*off)(HWND), void (*on)(HWND)) {
    // Turns the host off, releases while it is off, and pumps so the release is handled in that
    // state. Only then does it turn the host back on, so the next case step sees an ordinary
    // window.
    return [=](SHostWnd& host, const std::function<void()>& release) {
      off(host.m_hWnd);
      release();
      pump();
      on(host.m_hWnd);
    };
  };
  // Only "nothing between" expects a click. Each other case interrupts the press before the
  // release arrives.
  const std::vector<Case> cases = {
      {"nothing between", [](SHostWnd&, const std::function<void()>& release) { release(); }, 1},
      {"a modal dialog",
       [&](SHostWnd& host, const std::function<void()>& release) {
         StepDialog dlg;
         dlg.step = [&](StepDialog& d) {
           release();
           pump();
           d.EndDialog(1);
         };
         EXPECT_EQ(dlg.DoModal(host.m_hWnd), 1);
       },
       0},
      {"disabled", releaseWhile([](HWND h) { ::EnableWindow(h, FALSE); }, [](HWND h) { ::EnableWindow(h, TRUE); }), 0},
      {"hidden", releaseWhile([](HWND h) { ::ShowWindow(h, SW_HIDE); }, [](HWND h) { ::ShowWindow(h, SW_SHOW); }), 0},
      {"the pointer let go elsewhere",
       [](SHostWnd&, const std::function<void()>& release) {
         ::ReleaseCapture();
         release();
       },
       0},
  };
  // Each case gets a fresh host window, so a cancelled press cannot leave state behind for the
  // next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SHostWnd host(L"LAYOUT:T_DLG");
    ASSERT_NE(host.Create(nullptr, WS_POPUP | WS_VISIBLE), nullptr);
    SWindow* button = host.GetRoot()->FindChildByName(L"btn_no");
    ASSERT_NE(button, nullptr);
    int clicks = 0;
    button->SubscribeEvent(EVT_CMD, [&](EventArgs*) { ++clicks; return true; });
    win32::headless::AdvanceClock(1000);
    win32::headless::MouseDown(host.m_hWnd, win32::headless::Button::Left, 80, 10);
    pump();
    ASSERT_TRUE(button->GetState() & WndState_PushDown);
    c.releaseAfter(host, [&] {
      // Cancelled, the press has left the button before the release comes.
      EXPECT_EQ((button->GetState() & WndState_PushDown) != 0, c.clicks > 0);
      win32::headless::MouseUp(host.m_hWnd, win32::headless::Button::Left, 80, 10);
    });
    pump();
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_FALSE(button->GetState() & WndState_PushDown);
    // Neither the toolkit's own capture nor the window layer's capture may survive the cancelled
    // or completed press.
    EXPECT_EQ(host.GetCapture(), 0u);
    EXPECT_EQ(::GetCapture(), nullptr);
    win32::headless::AdvanceClock(1000);
    // An ordinary click afterwards must click again, proving that the cancel left nothing stuck.
    win32::headless::Click(host.m_hWnd, 80, 10);
    pump();
    EXPECT_EQ(clicks, c.clicks + 1);
    host.DestroyWindow();
  }
}

TEST_F(HostWindows, ControlTimersAndScaleMessage) {
  SHostWnd host(L"LAYOUT:T_DLG");
  ASSERT_NE(host.Create(nullptr, WS_POPUP | WS_VISIBLE), nullptr);
  struct Ticker : SWindow {
    int ticks = 0;
    // Counts only ticks of its own timer 5. The window-level timer with the same id must not be
    // delivered here.
    void OnTimer(UINT id) override { if (id == 5) ++ticks; }
  };
  auto* t = new Ticker();
  host.GetRoot()->InsertChild(t);
  ASSERT_TRUE(t->SetTimer(5, 100));
  // A window timer with the same small id is a different timer.
  ::SetTimer(host.m_hWnd, 5, 1000, nullptr);
  // Three 100 ms advances, each followed by a pump, should give exactly three control ticks.
  for (int i = 0; i < 3; ++i) {
    win32::headless::AdvanceClock(100);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  EXPECT_EQ(t->ticks, 3);
  t->KillTimer(5);
  ::SendMessageW(host.m_hWnd, UM_SETSCALE, 150, 0);
  EXPECT_EQ(host.GetRoot()->FindChildByName(L"btn_ok")->GetScale(), 150);
  host.UpdateLayoutIfNeeded();
  EXPECT_EQ(host.GetRoot()->FindChildByName(L"btn_ok")->GetWindowRect().Width(), 75);
  host.DestroyWindow();
}

// Values round down to a scale step. 124 gives 100 and 199 gives 175, and 400 stops at 300.
TEST(DpiHandler, SnapsToScaleSteps) {
  EXPECT_EQ(SDpiHandler<SHostWnd>::SnapScale(100), 100);
  EXPECT_EQ(SDpiHandler<SHostWnd>::SnapScale(124), 100);
  EXPECT_EQ(SDpiHandler<SHostWnd>::SnapScale(150), 150);
  EXPECT_EQ(SDpiHandler<SHostWnd>::SnapScale(199), 175);
  EXPECT_EQ(SDpiHandler<SHostWnd>::SnapScale(400), 300);
}

// Key names are case-insensitive: "esc" gives VK_ESCAPE and "f4" gives VK_F1 + 3. "ctrl+" names no
// key and fails.
TEST(Accelerators, Parse) {
  SAccelerator a;
  ASSERT_TRUE(SAccelerator::Parse(L"ctrl+shift+S", a));
  EXPECT_TRUE(a.ctrl && a.shift && !a.alt);
  EXPECT_EQ(a.vk, static_cast<UINT>('S'));
  ASSERT_TRUE(SAccelerator::Parse(L"esc", a));
  EXPECT_EQ(a.vk, static_cast<UINT>(VK_ESCAPE));
  ASSERT_TRUE(SAccelerator::Parse(L"alt+f4", a));
  EXPECT_EQ(a.vk, static_cast<UINT>(VK_F1 + 3));
  EXPECT_FALSE(SAccelerator::Parse(L"ctrl+", a));
}

}  // namespace

namespace {

// A drop target on the stack that records what it receives. Release never deletes it. refs starts
// at 1, so a count back at 1 shows the host released every reference it took.
struct RecordingDrop : IDropTarget {
  std::vector<std::string> calls;
  ULONG refs = 1;
  // Answers every interface id with itself, which is enough for the host's registration.
  HRESULT QueryInterface(REFIID, void** ppv) override { *ppv = this; return S_OK; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* e) override { calls.push_back("enter"); *e = DROPEFFECT_COPY; return S_OK; }
  HRESULT DragOver(DWORD, POINTL, DWORD* e) override { *e = DROPEFFECT_COPY; return S_OK; }
  HRESULT DragLeave() override { calls.push_back("leave"); return S_OK; }
  HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD* e) override { calls.push_back("drop"); *e = DROPEFFECT_COPY; return S_OK; }
};

// The drag starts on btn_ok at (10,10) and ends in the probe at (100,75), then drops. btn_ok sees
// only enter and leave, and the probe sees enter and drop.
TEST_F(HostWindows, DropsGoToTheControlUnderThePointerAndTipsFollowHover) {
  RecordingDrop probe, ok;  // outlive the host
  SHostWnd host(L"LAYOUT:T_DLG");
  ASSERT_NE(host.Create(nullptr, WS_POPUP | WS_VISIBLE), nullptr);
  host.RegisterDragDrop(host.GetRoot()->FindChildByName(L"probe")->GetSwnd(), &probe);
  host.RegisterDragDrop(host.GetRoot()->FindChildByName(L"btn_ok")->GetSwnd(), &ok);
  // Across the button into the probe area, then dropped there.
  win32::headless::DragFiles(host.m_hWnd, {L"/tmp/a.png"}, {POINT{10, 10}, POINT{100, 75}}, true);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(ok.calls, (std::vector<std::string>{"enter", "leave"}));
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"enter", "drop"}));
  host.RevokeDragDrop(host.GetRoot()->FindChildByName(L"probe")->GetSwnd());
  // RevokeDragDrop gives back the references the host took on the probe.
  EXPECT_EQ(probe.refs, 1u);

  // The tooltip shows the text of the control under the pointer and clears over the probe, which
  // has no tip text.
  ASSERT_NE(host.GetToolTip(), nullptr);
  host.GetRoot()->FindChildByName(L"btn_no")->SetToolTipText(L"不保存");
  win32::headless::MouseMove(host.m_hWnd, 80, 10);
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(host.GetToolTip()->CurrentText(), SStringW(L"不保存"));
  win32::headless::MouseMove(host.m_hWnd, 100, 75);
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_TRUE(host.GetToolTip()->CurrentText().IsEmpty());
  host.DestroyWindow();
  EXPECT_EQ(ok.refs, 1u);  // released with the window
}

}  // namespace

namespace {

// The pointer shape follows the control under it: the hand over a button, the I-beam over the
// edit.
TEST_F(HostWindows, PointerTakesTheHoveredControlsCursor) {
  SHostWnd host(L"LAYOUT:T_DLG");
  ASSERT_NE(host.Create(nullptr, WS_POPUP | WS_VISIBLE), nullptr);
  MSG m;
  win32::headless::MouseMove(host.m_hWnd, 10, 10);  // a button: hand
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(win32::headless::CurrentCursorId(), reinterpret_cast<ULONG_PTR>(IDC_HAND));
  win32::headless::MouseMove(host.m_hWnd, 150, 15);  // the edit: I-beam
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(win32::headless::CurrentCursorId(), reinterpret_cast<ULONG_PTR>(IDC_IBEAM));
  host.DestroyWindow();
}

}  // namespace

namespace {

// The window is created at (100,100) with size 0,0, so it takes the layout's 300×200. Its minimum
// is 200×150.
TEST_F(HostWindows, ResizableWindowsResizeByTheirEdgesWithinTheMinimum) {
  Res().Add(L"LAYOUT", L"T_RESIZE", R"(<SOUI width="300" height="200" resizable="1" minsize="200,150"><root/></SOUI>)");
  SHostWnd host(L"LAYOUT:T_RESIZE");
  ASSERT_NE(host.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 0, 0), nullptr);
  MSG m;
  auto pump = [&] { while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m); };
  // Drag the right edge 50 pixels to the right.
  win32::headless::MouseMove(host.m_hWnd, 298, 100);
  pump();
  EXPECT_EQ(win32::headless::CurrentCursorId(), reinterpret_cast<ULONG_PTR>(IDC_SIZEWE));
  win32::headless::MouseDown(host.m_hWnd, win32::headless::Button::Left, 298, 100);
  win32::headless::MouseMove(host.m_hWnd, 348, 100);
  win32::headless::MouseUp(host.m_hWnd, win32::headless::Button::Left, 348, 100);
  pump();
  // Dragging the edge from 298 to 348 widens the window by 50, from 300 to 350.
  EXPECT_EQ(host.GetWindowRect().Width(), 350);
  // The bottom edge stops at the minimum height.
  win32::headless::MouseMove(host.m_hWnd, 100, 198);
  win32::headless::MouseDown(host.m_hWnd, win32::headless::Button::Left, 100, 198);
  // Dragging the bottom edge from 198 up to 20 would leave a height of 22, so the height is held
  // at the 150 minimum.
  win32::headless::MouseMove(host.m_hWnd, 100, 20);
  win32::headless::MouseUp(host.m_hWnd, win32::headless::Button::Left, 100, 20);
  pump();
  EXPECT_EQ(host.GetWindowRect().Height(), 150);
  // The root control follows the new window size.
  EXPECT_EQ(host.GetRoot()->GetWindowRect(), CRect(0, 0, 350, 150));
  host.DestroyWindow();
}

}  // namespace
