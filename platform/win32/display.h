#pragma once
// The backend of a program that shows windows. Tests and tools choose theirs with
// SelectBackend (win32/window.h); a program that is meant to be seen must not end up headless
// because its display would not open.
#include <string>

namespace win32 {

// The headless backend only when LP_WIN32_BACKEND asks for it ("headless"), else the
// display's, never headless in its place. False when the display cannot be opened: no backend
// exists then, and the program says so (DisplayName) and ends rather than run with windows
// nobody sees. Once open, an X display that goes away ends the process at once with 1 and
// "PROGRAM: lost the connection to display NAME" on stderr: with the window system gone there
// is nothing left to show or save, and what a batch leaves is cleaned up by the next start as
// after any kill.
bool OpenDisplayBackend(const char* program);
// The display the window system is asked to open: $DISPLAY, else $WAYLAND_DISPLAY; empty when
// neither is set.
std::string DisplayName();

}  // namespace win32
