#pragma once
// The busy overlay the main window lays over itself: a dark panel, a loading animation and a
// waiting text. It handles no command; clicks on it change nothing.
#include "uikit/dlg_base_wnd.h"

namespace SOUI {

class SDlgMoDal : public SDlgBaseWnd {
 public:
  SDlgMoDal() : SDlgBaseWnd(L"LAYOUT:XML_MODALDLG") {}
  // Created hidden, owned by `owner`, covering its window rectangle.
  bool CreateOver(HWND owner);
  // Lays the overlay on its owner's window rectangle as it is now: the owner may have moved
  // since (it is centred after the overlay is made, and moved or sized by the program).
  void CoverOwner();
  // Every event goes on unhandled.
  bool _HandleEvent(EventArgs* evt) override;

 private:
  HWND owner_ = nullptr;
};

}  // namespace SOUI
