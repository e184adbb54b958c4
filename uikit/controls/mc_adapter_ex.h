#pragma once
// The file lists' adapter base: the toolkit's multi-column adapter plus the selection model
// (an ordered list of rows with an anchor) that the list view drives.
#include <list>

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
  void ClearSelect() override { selection_.clear(); }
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
  std::list<int>& GetSelectedList() override { return selection_; }
  bool OnSort(int iCol, UINT* stFlags, int nCols) override {
    (void)iCol; (void)stFlags; (void)nCols;
    return false;
  }
  int GetAnchor() const { return anchor_; }

 protected:
  std::list<int> selection_;
  int anchor_ = -1;
};

}  // namespace SOUI
