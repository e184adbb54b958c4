#pragma once
// The few system calls the foundation makes on windows (IsWindow, PostMessageW, SendMessageW)
// and its debug output, in one place. They reach the window layer unless a test diverts them.
#include <functional>
#include <string>

#include "win32/win32_types.h"

namespace foundation::detail {

bool IsLiveWindow(HWND wnd);
BOOL PostToWindow(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendToWindow(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

struct WindowCalls {
  std::function<bool(HWND)> isWindow;
  std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> post;
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> send;
};

// Replaces the window calls until reset with an empty set. Not for use while workers post.
void SetWindowCallsForTesting(WindowCalls calls);

// One line of debug output (the debugger's stream; stderr when LP_DEBUG_OUTPUT is set).
void DebugOutput(const std::wstring& text);
// Diverts the debug output until reset with an empty function.
void SetDebugOutputForTesting(std::function<void(const std::wstring&)> sink);

}  // namespace foundation::detail
