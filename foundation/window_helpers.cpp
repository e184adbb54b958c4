/*
 * Raises a window and returns the window calls that the single-instance guard needs.
 */
#include "foundation/window_helpers.h"

BOOL BringWindowToFront(HWND window) {
  ShowWindow(window, SW_SHOW);
  if (IsIconic(window) == TRUE) SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  const DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const DWORD thisThread = GetCurrentThreadId();
  if (foregroundThread == thisThread) return SetForegroundWindow(window);
  // Joining the foreground thread's input lets SetForegroundWindow succeed from a thread that does
  // not own the foreground. The join is undone afterwards, and its result replaces the result of
  // SetForegroundWindow.
  const BOOL attached = AttachThreadInput(foregroundThread, thisThread, TRUE);
  BOOL result = SetForegroundWindow(window);
  if (attached == TRUE) result = AttachThreadInput(foregroundThread, thisThread, FALSE);
  return result;
}

void ActivateWindow(HWND window) {
  BringWindowToFront(window);
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

SingleExeWindowCalls WindowLayerSingleExeCalls() {
  SingleExeWindowCalls calls;
  calls.findWindow = [](const wchar_t* className, const wchar_t* title) { return FindWindowW(className, title); };
  calls.activateWindow = [](HWND window) { ActivateWindow(window); };
  return calls;
}
