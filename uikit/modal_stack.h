#pragma once
// The modal-dialog owner stack: which window owns a new dialog, and the program's top-level
// windows kept disabled while any modal UI is open.
#include <vector>

#include "win32/window.h"

// Anything that sits on the owner stack while it runs modally.
class IDlgRecall {
 public:
  virtual ~IDlgRecall() = default;
  // Ends the modal UI with code 100; returns 100.
  virtual int Recall() = 0;
  // The modal UI's window; may be none.
  virtual HWND GetHwnd() = 0;
};

// One per process, UI thread only.
class CModalDlgStack {
 public:
  static CModalDlgStack& Instance();

  // Appends a non-null entry; disables every registered window while the stack is not empty.
  // Always 101.
  static int Push(IDlgRecall* dlg);
  // Removes the entry (and, in mode 0, every entry above it, which is then recalled); enables
  // the registered windows once the stack is empty. Always 100.
  static int Pop(IDlgRecall* dlg);
  // The topmost stacked dialog that is visible and not minimised, else such a registered
  // window (newest first), else the desktop.
  static HWND GetOwnerWnd();
  // Registers a top-level window once.
  static void AddTopWindow(HWND wnd);

  const std::vector<IDlgRecall*>& Stack() const { return m_vecDlgs; }
  const std::vector<HWND>& TopWindows() const { return m_vecTopWnds; }
  // Tests start from an empty stack and no registered window.
  void ResetForTesting() {
    m_vecDlgs.clear();
    m_vecTopWnds.clear();
    m_nPopMode = 0;
  }

  int m_nPopMode = 0;

 private:
  CModalDlgStack() = default;
  std::vector<IDlgRecall*> m_vecDlgs;  // newest last
  std::vector<HWND> m_vecTopWnds;
};
