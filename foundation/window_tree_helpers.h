#pragma once
// Operations on a toolkit window tree that the main window and the module pages use when they
// set up their layouts: one drop target for a whole tree, no context menu on any edit, and a
// combo box's selection kept inside its items.
#include <functional>

#include "soui/event.h"
#include "soui/swnd.h"
#include "win32/ole.h"

// Registers target for window and every window below it: children first (a child with children
// is handled the same way), the window itself last. Each window once; results are ignored.
void RegisterDropTargetTree(SOUI::SWindow* window, IDropTarget* target);

// Every "edit" of the tree (same order) gets a handler of the context-menu event (10001) that
// cancels it and claims it.
void SubscribeEditEvents(SOUI::SWindow* window);

// Handler of "on_combobox_sel_change": true when the new index lies inside the items; otherwise
// selects item 0 and returns false. An event of another kind is left alone (true).
bool ValidateComboSelChange(SOUI::EventArgs* event);

namespace foundation_detail {
// The visit order shared by the two tree operations.
void VisitTree(SOUI::SWindow* window, const std::function<void(SOUI::SWindow*)>& visit);
}  // namespace foundation_detail
