#pragma once
// "comboboxEx": the output-folder choice of the module pages. Drop-down sized by its items,
// with an offset and a minimum width; the wheel steps only when asked; a pick in the open
// drop-down also fires "on_combobox_sel_changing".
#include <memory>

#include "soui/controls.h"
#include "soui/host.h"
#include "uikit/tooltip.h"

// The combo box's drop-down with the program's tooltip manager, so that list items show their
// text as a tooltip.
class SDropDownWndEx_ComboBox : public SOUI::SDropDownWnd {
 public:
  explicit SDropDownWndEx_ComboBox(SOUI::SWindow* owner);
  ~SDropDownWndEx_ComboBox() override;
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  bool HasMgrTooltip() const { return tooltip_ != nullptr; }

 private:
  std::unique_ptr<SOUI::SMgrTooltip> tooltip_;
};

namespace SOUI {

constexpr int EVT_CB_SELCHANGING_EX = 10001010;
struct EventCBSelChanging : EventArgs {
  explicit EventCBSelChanging(SWindow* s) : EventArgs(s, EVT_CB_SELCHANGING_EX) {}
  int nOldSel = -1, nNewSel = -1;
};

class SComboBoxEx : public SComboBox {
 public:
  static const wchar_t* GetClassName() { return L"comboboxEx"; }
  static const wchar_t* BaseClassName() { return L"combobase"; }
  const wchar_t* GetObjectClass() const override { return L"comboboxEx"; }
  bool IsClass(const wchar_t* name) const override {
    return ClassNameEquals(name, L"comboboxEx") || SComboBox::IsClass(name);
  }
  SComboBoxEx();
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool OnMouseWheel(UINT flags, short delta, CPoint pt) override;
  bool FireEvent(EventArgs& evt) override;
  void OnPaint(IRenderTarget* rt) override;
  int GetListBoxHeight() override;
  SListBox* CreateListBox(pugi::xml_node listStyle) override;
  SDropDownWnd* CreateDropDownWnd() override;
  // Where the closed combo box draws the selected item's icon: the icon skin's size at the
  // control's scale, at the client's left edge, centred vertically; empty when the list has no
  // icon skin.
  CRect IconRect() const;
  // Where the closed combo box draws its text: after the icon area and the offsets.
  CRect TextRect() const;
  CRect GetDropDownRect(int height) override;

 protected:
  // An item written without "icon" shows the icon skin's first image.
  int DefaultItemIcon() const override { return 0; }
  bool wrap_content_ = false, can_wheel_ = false, cus_tooltip_ = true;
  SLayoutSize offset_x_, offset_y_, min_width_ = SLayoutSize::Px(-1), x_offset_, y_offset_, spacing_;
};

}  // namespace SOUI
