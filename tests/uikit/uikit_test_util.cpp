/*
 * Builds the shared harness the UI tests run on. App creates the toolkit application and its
 * default theme on the first call and keeps it for the rest of the process. Pump serves queued
 * messages, Advance moves the headless clock in steps and pumps after each step, and Pixel reads a
 * window's painted surface back. UiTest::SetUp must run before a test creates any window, because
 * it selects the backend, the monitor and composition, then clears the owner stack and the modal
 * hook. Derived fixtures call it first and return early when it skipped.
 */
#include <gtest/gtest.h>

#include "uikit_test_util.h"
#include "support/message_pump.h"
#include "support/toolkit_app.h"

#include <cairo.h>

#include <cstdlib>
#include <string>

#include "resources/named_ids.h"
#include "resources/res_names.h"
#include "uikit/dlg_base.h"
#include "uikit/controls/register.h"
#include "uikit/modal_stack.h"
#include "win32/text.h"

using namespace SOUI;

namespace uikit_test {

SApplication& App() {
  // The lambda runs once, on the first call; the application is never deleted, so every test in
  // the process shares it and its theme.
  static SApplication* app = [] {
    auto* a = testsupport::NewToolkitApp(L"LpUikitTest");
    testsupport::PushDefaultTheme(*a);
    return a;
  }();
  return *app;
}

void Pump() { testsupport::PumpQueued(); }

void Advance(std::uint64_t ms, std::uint64_t step) {
  // Pumping before the first clock step serves messages already queued at the current time.
  Pump();
  // Each pass moves the clock by a whole step, so Advance(4980, 10) takes 498 steps, and
  // Advance(15, 10) moves the clock 20 ms because it rounds up.
  for (std::uint64_t done = 0; done < ms; done += step) {
    win32::headless::AdvanceClock(step);
    Pump();
  }
}

// Returns CR_INVALID when the window has no surface. Each pixel is read as 32 bits with alpha in
// the top byte, as cairo stores premultiplied ARGB.
COLORREF Pixel(HWND hwnd, int x, int y) {
  auto* s = static_cast<cairo_surface_t*>(win32::headless::Surface(hwnd));
  if (!s) return CR_INVALID;
  cairo_surface_flush(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const uint32_t px = *reinterpret_cast<const uint32_t*>(d + y * stride + x * 4);
  const int a = px >> 24;
  // Undoes the premultiplication, capped at 255, with alpha 0 giving 0: for a = 85 and a stored
  // channel of 40, 40 * 255 / 85 = 120.
  auto un = [a](int c) { return a ? std::min(255, c * 255 / a) : 0; };
  return RGBA(static_cast<BYTE>(un((px >> 16) & 0xff)), static_cast<BYTE>(un((px >> 8) & 0xff)),
              static_cast<BYTE>(un(px & 0xff)), static_cast<BYTE>(a));
}

void UiTest::SetUp() {
  win32::SelectBackend(win32::BackendKind::Headless);
  // GTEST_SKIP only leaves this SetUp, so every derived SetUp checks IsSkipped before going on.
  if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
  win32::headless::SetMonitors({win32::headless::Monitor{}});
  win32::headless::SetComposited(true);
  App();
  // Stack and hook are reset on both SetUp and TearDown, so windows a previous test left on the
  // owner stack cannot become owners here.
  CModalDlgStack::Instance().ResetForTesting();
  SDlgBase::SetModalHook(nullptr);
}

void UiTest::TearDown() {
  SDlgBase::SetModalHook(nullptr);
  CModalDlgStack::Instance().ResetForTesting();
  // The last pump serves the messages queued while the test's windows went away.
  Pump();
}

void ControlsTest::SetUp() {
  UiTest::SetUp();
  if (IsSkipped()) return;
  // Both registration passes run on every SetUp, in this order, on the same application.
  RegisterProgramControlsFirst(App());
  RegisterProgramControlsSecond(App());
}

void OwnedTest::SetUp() {
  UiTest::SetUp();
  if (IsSkipped()) return;
  main.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 80, 900, 600);
  // Pushed on the owner stack so that dialogs created in the test find this window as their owner.
  CModalDlgStack::AddTopWindow(main.m_hWnd);
}

void OwnedTest::TearDown() {
  main.DestroyWindow();
  UiTest::TearDown();
}

}  // namespace uikit_test
