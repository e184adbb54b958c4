#pragma once
// The headless backend's controls for tests and tools: a fake clock, injected input,
// configurable monitors and rendering a window's surface to PNG. Every function here runs on
// the UI thread (AdvanceClock may run on any thread) and does nothing under the GTK backend.
#include <string>
#include <vector>

#include "win32/window.h"

namespace win32::headless {

// Moves the fake clock forward and wakes the loop so due timers fire.
void AdvanceClock(std::uint64_t ms);
// Tools that run a real loop headless (no display) switch to the monotonic clock.
void UseRealClock(bool real);
// Lists this process's top-level windows for other processes (FindWindowW, WM_COPYDATA) and
// looks at theirs. Off by default here, so tests do not touch the runtime folder.
void EnableCrossProcess(bool enable);

struct Monitor {
  RECT rect{0, 0, 1920, 1080};
  RECT work{0, 0, 1920, 1040};
  int dpi = 96;
};
// The first monitor is the primary one. Sends WM_DISPLAYCHANGE to every top-level window.
void SetMonitors(const std::vector<Monitor>& monitors);
// The opacity last given to a top-level window (1 when never set).
double WindowOpacity(HWND hwnd);
// Whether the fake screen has a compositing manager (it has one at first).
void SetComposited(bool composited);
// Makes the fake window system refuse drop sites (RegisterDragDrop fails), or accept them again.
void SetDropRegistrationFails(bool fails);

// Input arrives as the window system would deliver it; points are client coordinates.
// Input to a disabled window is dropped (and the top modal window is raised).
enum class Button { Left, Right, Middle };
void MouseMove(HWND hwnd, int x, int y);
void MouseDown(HWND hwnd, Button button, int x, int y);
void MouseUp(HWND hwnd, Button button, int x, int y);
void Click(HWND hwnd, int x, int y, Button button = Button::Left);  // down + up
void MouseWheel(HWND hwnd, int x, int y, int delta);                // multiples of 120
void MouseLeave(HWND hwnd);
void KeyDown(HWND hwnd, UINT vk);
void KeyUp(HWND hwnd, UINT vk);
void Key(HWND hwnd, UINT vk);                               // down + WM_CHAR when printable + up
void TypeText(HWND hwnd, const std::wstring& text);         // one WM_CHAR per character (input method)
void CloseRequest(HWND hwnd);                               // the title bar's close button
// A drag of files across the window: enter at the first point, over each point, then drop
// (or leave when drop is false) at the last point.
void DragFiles(HWND hwnd, const std::vector<std::wstring>& paths, const std::vector<POINT>& points, bool drop = true);
void DropFiles(HWND hwnd, const std::vector<std::wstring>& paths, int x, int y);
// Records the window manager's state changes as the real one would report them.
void Minimize(HWND hwnd);
void Maximize(HWND hwnd);
void Restore(HWND hwnd);
void UserMoveResize(HWND hwnd, const RECT& rect);  // WM_SIZING/WM_MOVING, then WM_SIZE/WM_MOVE

// Paints what is invalid now and writes the window's surface to a PNG file.
bool RenderToPng(HWND hwnd, const std::string& path);
// The window's surface (cairo_surface_t*), painted up to date; null for a window without one.
void* Surface(HWND hwnd);
// True when a move drag was started (WM_SYSCOMMAND 0xF012) since the last call.
bool TakeMoveDragRequest(HWND hwnd);
// The cursor last set while the pointer was over a window (one of the IDC_* ids, 0 for none).
ULONG_PTR CurrentCursorId();
// Where the input method was last told the caret is (client coordinates of the top-level window).
RECT ImeCursor();

}  // namespace win32::headless
