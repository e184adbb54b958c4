/*
 * Keeps one process-wide stack of open modal entries and a list of registered top-level windows.
 * Push and Pop disable those windows while the stack holds anything, and Pop may recall entries
 * opened later. GetOwnerWnd picks the parent for the next dialog from both lists.
 */
#include "uikit/modal_stack.h"

#include <algorithm>

namespace {
bool ShownAndNotMinimised(HWND wnd) { return wnd && IsWindow(wnd) && IsWindowVisible(wnd) && !IsIconic(wnd); }
}  // namespace

CModalDlgStack& CModalDlgStack::Instance() {
  // Never deleted, so it outlives other static objects.
  static CModalDlgStack* instance = new CModalDlgStack();  // lives until the process ends
  return *instance;
}

int CModalDlgStack::Push(IDlgRecall* dlg) {
  CModalDlgStack& s = Instance();
  if (dlg) s.m_vecDlgs.push_back(dlg);
  if (!s.m_vecDlgs.empty())
    for (HWND w : s.m_vecTopWnds) EnableWindow(w, FALSE);
  return 101;
}

int CModalDlgStack::Pop(IDlgRecall* dlg) {
  CModalDlgStack& s = Instance();
  if (!dlg) return 100;
  auto it = std::find(s.m_vecDlgs.begin(), s.m_vecDlgs.end(), dlg);
  if (it == s.m_vecDlgs.end()) return 100;
  // The entries are copied and erased before any Recall, so a Recall that pops itself finds
  // nothing left. Example: with A, B, C stacked, Pop(A) empties the stack and recalls C then B.
  // Entries without a live window, such as the file picker, are not recalled.
  const std::vector<IDlgRecall*> above(it + 1, s.m_vecDlgs.end());
  if (s.m_nPopMode == 0) {
    s.m_vecDlgs.erase(it, s.m_vecDlgs.end());
    // Dialogs opened from the one that ends go with it, newest first.
    for (auto r = above.rbegin(); r != above.rend(); ++r) {
      HWND w = (*r)->GetHwnd();
      if (w && IsWindow(w)) (*r)->Recall();
    }
  } else {
    s.m_vecDlgs.erase(it);
  }
  if (s.m_vecDlgs.empty())
    for (HWND w : s.m_vecTopWnds) EnableWindow(w, TRUE);
  return 100;
}

HWND CModalDlgStack::GetOwnerWnd() {
  CModalDlgStack& s = Instance();
  for (auto r = s.m_vecDlgs.rbegin(); r != s.m_vecDlgs.rend(); ++r)
    if (ShownAndNotMinimised((*r)->GetHwnd())) return (*r)->GetHwnd();
  for (auto r = s.m_vecTopWnds.rbegin(); r != s.m_vecTopWnds.rend(); ++r)
    if (ShownAndNotMinimised(*r)) return *r;
  return GetDesktopWindow();
}

void CModalDlgStack::AddTopWindow(HWND wnd) {
  CModalDlgStack& s = Instance();
  if (std::find(s.m_vecTopWnds.begin(), s.m_vecTopWnds.end(), wnd) == s.m_vecTopWnds.end())
    s.m_vecTopWnds.push_back(wnd);
}
