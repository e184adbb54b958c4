/*
 * Walks a toolkit window tree in one fixed order and applies either a drop-target registration or
 * an edit context-menu handler to each window. A separate handler keeps a combo box's selection in
 * range.
 */
#include "foundation/window_tree_helpers.h"

#include "soui/controls.h"
#include "soui/host.h"

namespace foundation_detail {

void VisitTree(SOUI::SWindow* window, const std::function<void(SOUI::SWindow*)>& visit) {
  if (!window) return;
  const int count = window->GetChildrenCount();
  for (int i = 1; i <= count; ++i) {
    SOUI::SWindow* child = window->GetChild(i);
    if (!child) continue;
    // A child with children is passed down whole, and the recursive call visits it last, so every
    // window is visited once, after everything beneath it.
    if (child->GetChildrenCount() > 0) VisitTree(child, visit);
    else visit(child);
  }
  visit(window);
}

}  // namespace foundation_detail

void RegisterDropTargetTree(SOUI::SWindow* window, IDropTarget* target) {
  foundation_detail::VisitTree(window, [target](SOUI::SWindow* w) {
    if (auto* host = dynamic_cast<SOUI::SHostWnd*>(w->GetContainer())) host->RegisterDragDrop(w->GetSwnd(), target);
  });
}

void SubscribeEditEvents(SOUI::SWindow* window) {
  foundation_detail::VisitTree(window, [](SOUI::SWindow* w) {
    if (!w->IsClass(L"edit")) return;
    w->SubscribeEvent(SOUI::EVT_CTXMENU, [](SOUI::EventArgs* e) {
      if (auto* menu = dynamic_cast<SOUI::EventCtxMenu*>(e)) menu->bCancel = true;
      return true;
    });
  });
}

bool ValidateComboSelChange(SOUI::EventArgs* event) {
  auto* change = dynamic_cast<SOUI::EventCBSelChange*>(event);
  auto* combo = change ? dynamic_cast<SOUI::SComboBase*>(change->Sender()) : nullptr;
  if (!combo) return true;
  // With no items every index fails this test, so SetCurSel(0) runs even on an empty combo box.
  if (change->nCurSel >= 0 && change->nCurSel < combo->GetCount()) return true;
  combo->SetCurSel(0);
  return false;
}
