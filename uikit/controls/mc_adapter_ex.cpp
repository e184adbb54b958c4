/*
 * Keeps the selection as a list of rows in the order they were added, with anchor_ as the start of
 * band ranges. Each change marks the sorted copy stale. The range, single and anchor calls ask the
 * list to refresh through notifyDataSetInvalidated, while ToggleSelect and ClearSelect leave that
 * to their caller.
 */
#include "uikit/controls/mc_adapter_ex.h"

#include <algorithm>

#include "uikit/controls/control_math.h"

namespace SOUI {

SMcAdapterBaseEx::~SMcAdapterBaseEx() {
  selection_.clear();
  observers_.clear();
}

void SMcAdapterBaseEx::ToggleSelect(int row) {
  sorted_stale_ = true;
  auto it = std::find(selection_.begin(), selection_.end(), row);
  if (it != selection_.end()) selection_.erase(it);
  else selection_.push_back(row);
}

void SMcAdapterBaseEx::SelectRangeFromLast(int row) {
  if (selection_.empty()) return;
  // The row added last is where the range starts.
  selection_ = lp_ctrl::RowRange(selection_.back(), row);
  sorted_stale_ = true;
  notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::SelectSingle(int value) {
  selection_.assign(1, value);
  sorted_stale_ = true;
  notifyDataSetInvalidated();
}

bool SMcAdapterBaseEx::IsSelected(int value) const {
  // A subclass that changed the list itself changed its size, most likely.
  if (sorted_stale_ || sorted_.size() != selection_.size()) {
    sorted_.assign(selection_.begin(), selection_.end());
    std::sort(sorted_.begin(), sorted_.end());
    sorted_stale_ = false;
  }
  return std::binary_search(sorted_.begin(), sorted_.end(), value);
}

void SMcAdapterBaseEx::SetSelectAnchor(int row) {
  anchor_ = row;
  selection_.assign(1, row);
  sorted_stale_ = true;
  notifyDataSetInvalidated();
}

void SMcAdapterBaseEx::SelectRangeFromAnchor(int row) {
  if (row == -1) return;
  sorted_stale_ = true;
  // An empty list has no start; treat it like a band that began on no row.
  if (selection_.empty()) selection_.push_back(-1);
  if (selection_.front() == -1) {
    const int last = getCount() - 1;
    // With the band begun off the rows and no anchor, a row at or past the last row becomes the
    // selection alone; any other row ranges from the last row, so with 10 rows and row 4 the range
    // runs between 9 and 4.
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
  // A drop onto a selected row, or off the rows, moves nothing.
  if (position == -1 || IsSelected(position)) return;
  const bool moved = OnMoveSelected(position, selection_);
  sorted_stale_ = true;  // a subclass may have renumbered the selection
  if (moved) notifyDataSetInvalidated();
}

}  // namespace SOUI
