#pragma once
// The program's tooltips: a manager installed in every window of the program, the common tip
// window shown near the cursor, and the dark page tip shown centred above its control.
#include <map>

#include "uikit/dlg_base_wnd.h"

namespace SOUI {

// A tooltip window of the program. The tip id is the toolkit handle of the control.
class ISTipWnd : public IToolTip {
 public:
  virtual void UpdateTipEx(SWND id, const CRect& rc, const SStringW& text, int scale) = 0;
  void UpdateTip(const RECT& rc, const SStringW& text) override { UpdateTipEx(0, CRect(rc), text, 100); }
};

class STooltipCmn;

// Installed as the tooltip of each window on the dialog or window base.
class SMgrTooltip : public IToolTip {
 public:
  explicit SMgrTooltip(SHostWnd* host);
  ~SMgrTooltip() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void UpdateTip(const RECT& rc, const SStringW& text) override;
  void ClearTip() override;
  void RelayEvent(const MSG* msg) override;
  SStringW CurrentText() const override;
  // Shows the tips of `ctrl` in `tip` instead of the common window (replaces an earlier one).
  void SetToolTip(SWindow* ctrl, ISTipWnd* tip);
  STooltipCmn* CommonTip() const;

  std::map<SWND, ISTipWnd*> m_mapTips;  // key 0: the common window, owned here

 private:
  SHostWnd* host_;
};

// Shared behaviour of the two tip windows: show delay, auto-hide, following the mouse.
class STipWndBase : public ISTipWnd, public SDlgBaseWnd {
 public:
  STipWndBase(const SStringW& layout, int showDelay, int maxTextWidth);
  // A tip window that goes away is taken out of every manager that maps controls to it.
  ~STipWndBase() override;
  // Creates the hidden window: popup, no activation, tool window, topmost.
  bool CreateTipWindow();
  BOOL PreTranslateMessage(MSG* msg) override;
  void UpdateTipEx(SWND id, const CRect& rc, const SStringW& text, int scale) override;
  void ClearTip() override;
  void RelayEvent(const MSG* msg) override;
  SStringW CurrentText() const override { return m_strText; }
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  void OnFinalMessage(HWND hWnd) override;
  // Ends a tip window its owner made: the window goes, and the object with it whether or not its
  // window deletes it on destruction (or was never made).
  static void Dispose(STipWndBase* tip);
  // Puts the text in, fits the window to it and shows it where it belongs.
  void Show();
  void Hide();
  const CRect& TriggerRect() const { return m_rcTrigger; }
  // The host window whose client coordinates the trigger rectangle is in.
  void SetTipHost(HWND host) { m_hTipHost = host; }

  int m_nShowDelay;
  int m_nAutoHide = 5000;
  bool m_bDeleteOnDestroy = false;

 protected:
  void FitToText();
  // Where the window goes before it is shown (mouse point in host client coordinates).
  virtual CPoint PlaceFor(CPoint mouse) = 0;
  // Final rectangle when shown.
  virtual CRect FinalRect(const CRect& rc) = 0;
  bool HasTrigger() const { return !(m_rcTrigger == CRect()) && m_rcTrigger.Height() != 0; }

  SStringW m_strText;
  CRect m_rcTrigger;
  SWND m_tipId = 0;
  HWND m_hTipHost = nullptr;
  SWindow* m_pTxt = nullptr;
  int m_nMaxTextWidth;
  int m_nTipScale = 100;
};

// The common tip: white box with a grey frame, 24 pixels below the cursor, kept on the monitor.
class STooltipCmn : public STipWndBase {
 public:
  STooltipCmn();
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

 protected:
  CPoint PlaceFor(CPoint mouse) override;
  CRect FinalRect(const CRect& rc) override;
};

// A module page's dark tip with a pointer, centred 2 pixels above its control.
class STooltip : public STipWndBase {
 public:
  STooltip();
  void UpdateTipEx(SWND id, const CRect& rc, const SStringW& text, int scale) override;

 protected:
  CPoint PlaceFor(CPoint mouse) override;
  CRect FinalRect(const CRect& rc) override;
  CRect AboveTrigger(const CSize& size) const;
};

}  // namespace SOUI
