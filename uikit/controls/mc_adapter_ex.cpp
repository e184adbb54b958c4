#include "uikit/controls/mc_adapter_ex.h"

#include <algorithm>

#include "uikit/controls/control_math.h"

namespace SOUI {

SMcAdapterBaseEx::~SMcAdapterBaseEx() {
  selection_.clear();
  observers_.clear();
}

void SMcAdapterBaseEx::ToggleSelect(int row) {
  auto it = std::find(selection_.begin(), selection_.end(), row);
  if (it != selection_.end()) selection_.erase(it);
  else selection_.push_back(row);
}

void SMcAdapterBaseEx::SelectRangeFromLast(int row) {
  if (selection_.empty()) return;
  selection_ = lp_ctrl::RowRange(selection_.back(), row);
  notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::SelectSingle(int value) {
  selection_.assign(1, value);
  notifyDataSetInvalidated();
}

bool SMcAdapterBaseEx::IsSelected(int value) const {
  return std::find(selection_.begin(), selection_.end(), value) != selection_.end();
}

void SMcAdapterBaseEx::SetSelectAnchor(int row) {
  anchor_ = row;
  selection_.assign(1, row);
  notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::SelectRangeFromAnchor(int row) {
  if (row == -1) return;
  // An empty list has no start; treat it like a band that began on no row.
  if (selection_.empty()) selection_.push_back(-1);
  if (selection_.front() == -1) {
    const int last = getCount() - 1;
    if (row >= last) {
      selection_.front() = row;
      notifyDataSetInvalidated();
      return;
    }
    selection_.front() = last;
  }
  const int start = anchor_ != -1 ? anchor_ : selection_.front();
  selection_ = lp_ctrl::RowRange(start, row);
  notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::MoveSelectedTo(int position) {
  if (position == -1 || IsSelected(position)) return;
  if (OnMoveSelected(position, selection_)) notifyDataSetInvalidated();
}

}  // namespace SOUI
