#pragma once
// The base of every modal dialog: theme styles, the program's tooltips, parts routing, DPI,
// the owner stack and the dimming mask over the owner while the dialog runs.
#include <functional>
#include <memory>
#include <vector>

#include "uikit/dlg_base_wnd.h"
#include "uikit/modal_stack.h"

namespace SOUI {

// Asked of the owner before the mask is shown; no window of the program answers it.
constexpr UINT WM_QUERY_MASK_RECT = 1175;
// Keeps the mask over its owner while the dialog is open.
constexpr UINT_PTR IDT_MASK_FOLLOW = 2022072717;

#pragma pack(push, 4)
struct MaskRectQuery {
  BYTE bOwnerLayered = 0;
  LONG nRadiusX = -1, nRadiusY = -1;
  BYTE bHasMargins = 0;
  LONG nMarginLeft = 0, nMarginTop = 0, nMarginRight = 0, nMarginBottom = 0;
};
#pragma pack(pop)

class SDlgBase : public SHostDialog, public IDlgRecall, public SDpiHandler<SDlgBase> {
 public:
  explicit SDlgBase(const SStringW& layout);
  ~SDlgBase() override;

  BOOL InitFromXml(pugi::xml_node soui) override;
  // Runs the dialog over a mask on `owner` and returns the end code.
  INT_PTR DoModal(HWND owner = nullptr) override;
  // The first code given wins.
  void EndDialog(INT_PTR code) override;
  // DoModal on the owner stack's choice, or the newest registered window instead of the desktop.
  virtual INT_PTR DoModalDefault();
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

  // IDlgRecall
  int Recall() override;
  HWND GetHwnd() override { return m_hWnd; }

  // The mask area over an owner and the corner radii the owner asked for.
  static CRect MaskArea(HWND owner, CPoint* radii = nullptr);
  SMgrTooltip* GetMgrTooltip() const { return m_pMgrTooltip.get(); }
  SDlgBaseWnd* GetMaskWnd() const { return m_pMask.get(); }
  bool IsInModal() const { return m_bInModal; }

  // Tests answer dialogs: the hook runs once each dialog's loop is running.
  using ModalHook = std::function<void(SDlgBase& dlg)>;
  static void SetModalHook(ModalHook hook);

  std::vector<SCtrlPart*> m_arrParts;

 protected:
  SAutoRefPtr<SStylePool> m_pThemePool;
  std::shared_ptr<SDlgBaseWnd> m_pMask;
  bool m_bOwnTooltip = true;
  bool m_bShowMask = true;
  HWND m_hMaskOwner = nullptr;
  bool m_bInModal = false;
  std::unique_ptr<SMgrTooltip> m_pMgrTooltip;
};

}  // namespace SOUI
