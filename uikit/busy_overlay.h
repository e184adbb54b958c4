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
  // Every event goes on unhandled.
  bool _HandleEvent(EventArgs* evt) override;
};

}  // namespace SOUI
