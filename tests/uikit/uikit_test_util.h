#pragma once
// Shared set-up of the UI kit tests: the application as the program sets it up (dp, the
// resource package, the named ids, XML_INIT, the global tables with the default theme) on the
// headless window layer, and helpers to drive the loop.
#include <gtest/gtest.h>

#include <cstdint>

#include "soui/soui.h"
#include "uikit/modal_stack.h"
#include "win32/headless.h"

namespace uikit_test {

SOUI::SApplication& App();
// Serves every queued message, the loop's filters first, as the real loop does.
void Pump();
// Moves the fake clock in steps, serving the loop after each step.
void Advance(std::uint64_t ms, std::uint64_t step = 10);
// Colour of a window's pixel (unpremultiplied) as painted now.
SOUI::COLORREF Pixel(HWND hwnd, int x, int y);

// Headless backend, one 96-DPI monitor, an empty owner stack and no dialog hook.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// UiTest with the program's own controls registered.
class ControlsTest : public UiTest {
 protected:
  void SetUp() override;
};

// UiTest with a visible main window on top of the owner stack, as dialogs find it.
class OwnedTest : public UiTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  SOUI::SHostWnd main{L"LAYOUT:XML_MODALDLG"};
};

}  // namespace uikit_test
