#pragma once
// SDlgTipH: the small box of a finished batch ("导出成功"), one page of a tab control per
// kind; the modules open page 14 and go to the output folder when it returns 1.
#include "uikit/dlg_base.h"

namespace SOUI {

// The box's size at a DPI percent for a page (page 14: 292 x 242 at 100 %).
CSize TipBoxSize(int page, int percent);

class SDlgTipH : public SDlgBase {
 public:
  SDlgTipH(int page, SStringW text1, SStringW text2, SStringW text3, SStringW text4, SStringW text5);
  ~SDlgTipH() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  bool _HandleEvent(EventArgs* evt) override;
  void OnClose() { EndDialog(8); }
  SWindow* PageWindow() const { return page_wnd_; }

 protected:
  void OnInitDialog();
  SStringW text1_, text2_, text3_, text4_, text5_;
  int page_;
  SWindow* page_wnd_ = nullptr;
};

}  // namespace SOUI
