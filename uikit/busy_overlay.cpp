#include "uikit/busy_overlay.h"

namespace SOUI {

bool SDlgMoDal::CreateOver(HWND owner) {
  if (!Create(owner, 0x80880000, 0, 0, 0, 0, 0)) return false;
  ::ShowWindow(m_hWnd, SW_HIDE);
  CRect rc;
  if (owner && ::GetWindowRect(owner, &rc))
    ::SetWindowPos(m_hWnd, nullptr, rc.left, rc.top, rc.Width(), rc.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

bool SDlgMoDal::_HandleEvent(EventArgs*) { return false; }

}  // namespace SOUI
