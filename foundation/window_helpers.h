#pragma once
// Raising another window (ours or the running instance's) and the window calls of the
// single-instance guard.
#include "foundation/single_instance.h"
#include "win32/window.h"

// Shows the window, restores it when minimised and brings it to the foreground. Returns the
// result of the last window call it made (callers ignore it).
BOOL BringWindowToFront(HWND window);

// BringWindowToFront, then puts the window at the top of the Z order.
void ActivateWindow(HWND window);

// FindWindowW and ActivateWindow for CSingleExe; the start-up hands them to
// SetSingleExeWindowCalls before the first check.
SingleExeWindowCalls WindowLayerSingleExeCalls();
