#pragma once
// The program-wide message box: a title, an optional icon, text rows and up to two buttons.
// DoModal returns 1 for "btn_ok", 2 for "btn_no" and WM_CLOSE, 8 for "btn_close" and 100 when
// the owner stack closed it; only 1 means consent.
#include <functional>
#include <vector>

#include "uikit/dlg_base.h"

namespace SOUI {

class SImageWnd;
class SScrollView;

class SDlgTipChina : public SDlgBase {
 public:
  SDlgTipChina();
  SDlgTipChina(SStringW title, SStringW okText, SStringW noText);
  SDlgTipChina(SStringW title, SStringW line1, SStringW line2, SStringW iconSkin, SStringW okText,
               SStringW noText);
  ~SDlgTipChina() override;

  SDlgTipChina& AddText(SStringW line);
  SDlgTipChina& SetTitle(SStringW title);
  SDlgTipChina& SetOkText(SStringW text);

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  bool _HandleEvent(EventArgs* evt) override;

  // Builds title, icon, rows and buttons; may run again on an open box (rows are added).
  void InitContent();
  bool IsScrolling() const;

  SStringW m_strTitle;
  SStringW m_strIconSkin;
  SStringW m_strOkText;
  SStringW m_strNoText;
  std::vector<SStringW> m_vecText;
  std::function<bool()> m_fnOnOk;
  std::function<bool()> m_fnOnNo;
  int m_nMaxRows = -1;
  int m_nMaxTextWidth = 800;
  int m_nMinWidth = 320;
  int m_bCenterText = 0;
  int m_bInited = 0;
  int m_bEditRows = 1;
  bool m_bTopMost = false;

 protected:
  void AddRow(const SStringW& line, std::vector<SWindow*>& rows);
  void SetButtonText(SWindow* btn, const SStringW& text);
  void EnsureMinWidth();
  void FixHostSize();

  SImageWnd* m_pImgTip = nullptr;
  SScrollView* m_pWndTip = nullptr;
  SWindow* m_pTitle = nullptr;
  SWindow* m_pBkgnd = nullptr;
  SWindow* m_pBtnOk = nullptr;
  SWindow* m_pBtnNo = nullptr;
  SWindow* m_pBtnClose = nullptr;
};

// Installs the box that OpenOutputFolder (foundation/file_ops.h) shows when a folder can be
// neither opened nor created: title "提示", the folder, then "该目录不存在", buttons "确认" and
// "取消", owned by the top of the modal owner stack. The program calls it once at start-up.
void InstallOpenFolderFailureBox();

}  // namespace SOUI
