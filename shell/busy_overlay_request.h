#pragma once
#include <atomic>

#include "shell/page_interfaces.h"
#include "win32/window.h"

// A page's request for the main window's busy overlay. The main window counts nested requests,
// so each WM_LP_BUSY_ON of a page has exactly one WM_LP_BUSY_OFF: asking again while it is
// shown, or ending when it was never asked for, posts nothing. Any thread may end it.
class CBusyOverlayRequest {
 public:
  void Show(HWND mainWindow) {
    if (!shown_.exchange(true)) PostMessageW(mainWindow, WM_LP_BUSY_ON, 0, 0);
  }
  void Hide(HWND mainWindow) {
    if (shown_.exchange(false)) PostMessageW(mainWindow, WM_LP_BUSY_OFF, 0, 0);
  }
  bool Shown() const { return shown_.load(); }

 private:
  std::atomic<bool> shown_{false};
};
