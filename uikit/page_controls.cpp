#include "uikit/page_controls.h"

namespace SOUI {

void SetVisible(SWindow* w, bool visible, bool update) {
  if (w) w->SetVisible(visible, update);
}

void Enable(SWindow* w, bool enable, bool update) {
  if (w) w->EnableWindow(enable, update);
}

void SetText(SWindow* w, const std::wstring& text) {
  if (w) w->SetWindowText(text.c_str());
}

void ShowDropHover(SWindow* dropButton, bool hover) {
  if (dropButton == nullptr) return;
  if (!hover) {
    dropButton->ModifyState(0, WndState_Hover, true);
  } else if (dropButton->IsVisible()) {
    dropButton->ModifyState(WndState_Hover, 0, true);
  }
}

}  // namespace SOUI
