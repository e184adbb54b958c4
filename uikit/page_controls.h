#pragma once
// Small steps on the controls of a module page that the picture and audio pages take alike:
// null-safe visibility, enabling and text, the drop button of an empty list and its hover
// while files are dragged over the page, the output-folder box, and the buttons of a list row
// panel.
#include <functional>
#include <string>

#include "soui/controls.h"
#include "soui/swnd.h"

namespace SOUI {

// Each does nothing when the window is missing from the layout.
void SetVisible(SWindow* w, bool visible, bool update);
void Enable(SWindow* w, bool enable, bool update);
void SetText(SWindow* w, const std::wstring& text);
// Calls onPress each time the mouse presses w down (its pushed state turns on), before the
// release that may make a click of it.
void SubscribePress(SWindow* w, std::function<void()> onPress);

// An empty list shows the drop button in its place and turns the option panel off; with rows
// the button goes and the panel is on.
void ShowListOrDropButton(SWindow* dropButton, SWindow* optionPanel, bool rows);

// Lights the drop button up while files are dragged over the page (only while it is shown,
// that is while the list is empty), and puts it back when they leave.
void ShowDropHover(SWindow* dropButton, bool hover);

// Puts shown in as item 0 of the output-folder box, keeping the box's choice. Choice 1 (beside
// the sources) turns the open-folder button off and clears the box's tip; any other turns the
// button on and makes folder the tip.
void ShowOutputFolderItem(SComboBox* box, SWindow* openFolderButton, const std::wstring& folder, const SStringW& shown);

// Builds a list row panel from its template the first time it is shown, and only then
// subscribes its start, remove and open-folder buttons to the adapter: the handlers read the
// row from the buttons' user data, so one subscription serves every row the panel shows.
template <class Adapter>
void BuildRowPanelOnce(SWindow* panel, pugi::xml_node xmlTemplate, const wchar_t* startButton,
                       const wchar_t* removeButton, const wchar_t* openFolderButton, Adapter* adapter) {
  if (panel->GetChildrenCount() != 0) return;
  panel->CreateChildren(xmlTemplate);
  if (SWindow* b = panel->FindChildByName(startButton))
    b->GetEventSet()->SubscribeEvent(EVT_CMD, [adapter](EventArgs* e) { return adapter->OnStartClick(e); });
  if (SWindow* b = panel->FindChildByName(removeButton))
    b->GetEventSet()->SubscribeEvent(EVT_CMD, [adapter](EventArgs* e) { return adapter->OnRemoveClick(e); });
  if (SWindow* b = panel->FindChildByName(openFolderButton))
    b->GetEventSet()->SubscribeEvent(EVT_CMD, [adapter](EventArgs* e) { return adapter->OnOpenFolderClick(e); });
}

}  // namespace SOUI
