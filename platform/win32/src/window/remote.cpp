// Windows of other processes.
#include "win32/src/window/window_state.h"

namespace win32::detail {

void PublishWindow(const std::shared_ptr<Window>& w) { w->published = false; }
void UnpublishWindow(const std::shared_ptr<Window>& w) { w->published = false; }
HWND FindRemoteWindow(const wchar_t*, const wchar_t*) { return nullptr; }
LRESULT RemoteSend(HWND, UINT, WPARAM, LPARAM, bool* ok) {
  if (ok) *ok = false;
  return 0;
}
DWORD RemoteProcessId(HWND) { return 0; }
BOOL RemoteCall(HWND, int, int) { return FALSE; }
bool RemoteIsWindow(HWND) { return false; }

}  // namespace win32::detail
