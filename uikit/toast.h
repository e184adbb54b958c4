#pragma once
// Toasts: a small translucent window centred over the window that owns dialogs, opaque for
// 800 ms, fading during its last 200 ms, then hidden.
#include <vector>

#include "uikit/dlg_base_wnd.h"

namespace SOUI {

class SImageWnd;

class SDlgToastBase : public SDlgBaseWnd {
 public:
  explicit SDlgToastBase(const SStringW& layout) : SDlgBaseWnd(layout) {}
  // Builds the content before the toast is shown.
  virtual void Layout() = 0;
  // Full life, fading timer, lay-out, shown topmost without activation.
  void Show();
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  BYTE CurrentAlpha() const { return m_byAlpha; }

  float m_fLife = 0;
  float m_fTick = 0;

 protected:
  void SetAlpha(BYTE alpha);
  BYTE m_byAlpha = 255;
};

// The program's one toast: an icon and text rows.
class SDlgToastOwn : public SDlgToastBase {
 public:
  SDlgToastOwn();
  SDlgToastOwn& ShowToast(SStringW text, SStringW iconSkin);
  void SetLines(const SStringW& text);
  void Layout() override;
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  // The hidden window of start-up: no parent, 0 x 0 at 0, 0.
  bool CreateHidden();

  SStringW m_strIconSkin;
  std::vector<SStringW> m_vecLines;
  std::vector<SWindow*> m_vecRows;

 protected:
  SWindow* m_pWndTip = nullptr;
  SImageWnd* m_pImgTip = nullptr;
};

}  // namespace SOUI
