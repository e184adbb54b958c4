#pragma once
// The backend of a program that shows windows. Tests and tools choose theirs with
// SelectBackend (win32/window.h); a program that is meant to be seen must not end up headless
// because its display would not open.
#include <string>

namespace win32 {

// The headless backend only when LP_WIN32_BACKEND asks for it ("headless"), else the
// display's, never headless in its place. False when the display cannot be opened: no backend
// exists then, and the program says so (DisplayName) and ends rather than run with windows
// nobody sees.
bool OpenDisplayBackend();
// The display the window system is asked to open: $DISPLAY, else $WAYLAND_DISPLAY; empty when
// neither is set.
std::string DisplayName();

}  // namespace win32
