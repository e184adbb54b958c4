#pragma once
// Column headers of the file lists: "ctrlheader" shares the width out by weights, "header2" by
// the columns' own widths. Both draw one-pixel dividers and never offer the resize cursor.
#include <vector>

#include "soui/controls.h"

namespace SOUI {

class SCtrlHeaderCtrl : public SHeaderCtrl {
  SOUI_CLASS_NAME(SCtrlHeaderCtrl, SHeaderCtrl, L"ctrlheader")
 public:
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool InitFromXml(pugi::xml_node node) override;
  void OnRelayout(const CRect& rc) override;
  void OnScaleChanged(int scale) override;
  void OnPaint(IRenderTarget* rt) override;
  // Renames the first column; false without columns.
  bool SetItemText(const SStringW& text);
  using SHeaderCtrl::SetItemText;
  // Applies the weights to the current width (also run on every size change).
  void DistributeWidths();
  const std::vector<int>& BaseWidths() const { return base_; }

 protected:
  std::vector<int> base_, weights_;
  int match_parent_ = 0;
  bool divider_right_ = false, weight_ex_ = false;
  SAutoRefPtr<ISkinObj> divider_skin_;
};

class SHeaderCtrlEx : public SHeaderCtrl {
  SOUI_CLASS_NAME(SHeaderCtrlEx, SHeaderCtrl, L"header2")
 public:
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool InitFromXml(pugi::xml_node node) override;
  void OnRelayout(const CRect& rc) override;
  void OnScaleChanged(int scale) override { (void)scale; OnRelayout(GetWindowRect()); }
  void OnPaint(IRenderTarget* rt) override;

 protected:
  std::vector<int> widths_;
  int match_parent_ = 0;
  bool divider_right_ = false;
  SAutoRefPtr<ISkinObj> divider_skin_;
};

// Header item texts keep blanks other than CR, LF, space and tab at their ends.
SStringW TrimHeaderText(const SStringW& text);
// "0"/"false" (any case) is false, anything else true.
bool ParseBoolAttr(const SStringW& v);
// Decimal, or hexadecimal with 0x.
int ParseIntAttr(const SStringW& v, int def = 0);

}  // namespace SOUI
