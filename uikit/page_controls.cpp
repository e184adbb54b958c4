/*
 * Helpers that module pages call on their controls. Each one checks its window pointer first, so a
 * layout that lacks the control leaves the call without effect.
 */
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

void SubscribePress(SWindow* w, std::function<void()> onPress) {
  if (!w) return;
  w->GetEventSet()->SubscribeEvent(EVT_STATECHANGED, [onPress = std::move(onPress)](EventArgs* e) {
    auto* change = static_cast<EventSwndStateChanged*>(e);
    // This fires only when the pushed-down bit changed and is now set, so the release, which
    // clears the bit, does not fire.
    if (change->CheckState(WndState_PushDown) && (change->dwNewState & WndState_PushDown)) onPress();
    return false;
  });
}

void ShowListOrDropButton(SWindow* dropButton, SWindow* optionPanel, bool rows) {
  SetVisible(dropButton, !rows, true);
  Enable(optionPanel, rows, true);
}

void ShowDropHover(SWindow* dropButton, bool hover) {
  if (dropButton == nullptr) return;
  if (!hover) {
    // Hover is always cleared, but it is set only on a visible button.
    dropButton->ModifyState(0, WndState_Hover, true);
  } else if (dropButton->IsVisible()) {
    dropButton->ModifyState(WndState_Hover, 0, true);
  }
}

void ShowOutputFolderItem(SComboBox* box, SWindow* openFolderButton, const std::wstring& folder, const SStringW& shown) {
  if (box == nullptr) return;
  const int choice = box->GetCurSel();
  if (box->GetCount() > 0) box->DeleteString(0);
  box->InsertItem(0, shown, -1, 0);
  // Deleting and inserting item 0 can move the selection, so the choice read before is set again.
  box->SetCurSel(choice);
  const bool besideSources = choice == 1;
  Enable(openFolderButton, !besideSources, true);
  box->SetAttribute(L"tip", besideSources ? L"" : folder.c_str());
}

}  // namespace SOUI
