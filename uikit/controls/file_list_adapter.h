#pragma once
// The adapter base of a module page's file list: the rows are counted in a store, each row
// template names its cells col0, col1, ... one per header column, and the row panels' remove
// and open-folder buttons go to the page as its listener, with the row read from the button's
// user data. A module's adapter adds the row view and the start button, whose row record is
// its own.
#include <string>

#include "uikit/controls/mc_adapter_ex.h"

namespace SOUI {

class ISTipWnd;
class SMgrTooltip;

template <class Store, class Listener>
class SFileListAdapterBase : public SMcAdapterBaseEx {
 public:
  int getCount() override { return store ? static_cast<int>(store->Count()) : 0; }
  SStringW GetColumnName(int iCol) const override { return SStringW(L"col") + std::to_wstring(iCol).c_str(); }
  // The rows changed (added, removed, reordered): the list rebuilds once, at its next frame.
  void NotifyChanged() { notifyDataSetChanged(); }
  // One row's record changed: its panel alone is bound again when it is on screen.
  void NotifyItemChanged(int row) { notifyItemDataChanged(row); }

  bool OnRemoveClick(EventArgs* e) {
    if (store == nullptr) return true;
    if (listener == nullptr) return false;
    if (!listener->OnItemRemove(RowOf(e, &Listener::OnItemRemove))) return false;
    notifyDataSetChanged();
    return true;
  }
  bool OnOpenFolderClick(EventArgs* e) {
    if (listener == nullptr) return false;
    listener->OnItemOpenFolder(RowOf(e, &Listener::OnItemOpenFolder));
    return true;
  }

  Store* store = nullptr;
  Listener* listener = nullptr;
  ISTipWnd* tooltip = nullptr;
  SMgrTooltip* tooltipManager = nullptr;

 protected:
  // The row a button stands for, in the index type of the listener's method.
  template <class R, class C, class Index>
  static Index RowOf(EventArgs* e, R (C::*)(Index)) {
    return static_cast<Index>(e->Sender()->GetUserData());
  }
};

}  // namespace SOUI
