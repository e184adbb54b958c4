/*
 * Creates the busy overlay hidden over its owner, then keeps it on the owner's current window
 * rectangle, skipping the move when the rectangle is unchanged.
 */
#include "uikit/busy_overlay.h"

namespace SOUI {

bool SDlgMoDal::CreateOver(HWND owner) {
  if (!Create(owner, 0x80880000, 0, 0, 0, 0, 0)) return false;
  owner_ = owner;
  ::ShowWindow(m_hWnd, SW_HIDE);
  CoverOwner();
  return true;
}

void SDlgMoDal::CoverOwner() {
  CRect rc;
  if (!IsWindow() || !owner_ || !::GetWindowRect(owner_, &rc)) return;
  CRect now;
  if (::GetWindowRect(m_hWnd, &now) && now == rc) return;
  ::MoveWindow(m_hWnd, rc.left, rc.top, rc.Width(), rc.Height(), TRUE);
}

bool SDlgMoDal::_HandleEvent(EventArgs*) { return false; }

}  // namespace SOUI
