#pragma once
// The file lists' adapter base: the toolkit's multi-column adapter plus the selection model
// (an ordered list of rows with an anchor) that the list view drives.
#include <list>
#include <vector>

#include "soui/adapter.h"

namespace SOUI {

class IMcAdapterEx : public IMcAdapter {
 public:
  virtual void ToggleSelect(int row) = 0;
  virtual void SelectRangeFromLast(int row) = 0;
  virtual void ClearSelect() = 0;
  virtual void SelectSingle(int value) = 0;
  virtual bool IsSelected(int value) const = 0;
  virtual void SetSelectAnchor(int row) = 0;
  virtual void SelectRangeFromAnchor(int row) = 0;
  virtual void OnSelectEnd() = 0;
  virtual void MoveSelectedTo(int position) = 0;
  // Moves the rows of `selection` before `position`; true when anything moved.
  virtual bool OnMoveSelected(int position, const std::list<int>& selection) = 0;
  virtual std::list<int>& GetSelectedList() = 0;
};

class SMcAdapterBaseEx : public TAdapterBase<IMcAdapterEx> {
 public:
  ~SMcAdapterBaseEx() override;

  void ToggleSelect(int row) override;
  void SelectRangeFromLast(int row) override;
  void ClearSelect() override {
    selection_.clear();
    sorted_stale_ = true;
  }
  void SelectSingle(int value) override;
  bool IsSelected(int value) const override;
  void SetSelectAnchor(int row) override;
  void SelectRangeFromAnchor(int row) override;
  void OnSelectEnd() override {}
  void MoveSelectedTo(int position) override;
  bool OnMoveSelected(int position, const std::list<int>& selection) override {
    (void)position; (void)selection;
    return false;
  }
  // The caller may change the list through the reference.
  std::list<int>& GetSelectedList() override {
    sorted_stale_ = true;
    return selection_;
  }
  bool OnSort(int iCol, UINT* stFlags, int nCols) override {
    (void)iCol; (void)stFlags; (void)nCols;
    return false;
  }
  int GetAnchor() const { return anchor_; }

 protected:
  std::list<int> selection_;
  int anchor_ = -1;

 private:
  // IsSelected searches a sorted copy of the selection, made again after a change, so binding
  // a row costs O(log n) however many rows are selected.
  mutable std::vector<int> sorted_;
  mutable bool sorted_stale_ = true;
};

}  // namespace SOUI
