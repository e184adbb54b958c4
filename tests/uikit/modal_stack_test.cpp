// The owner stack: which window owns a new dialog, and the registered windows disabled while
// anything modal is open.
#include <gtest/gtest.h>

#include <vector>

#include "uikit/modal_stack.h"
#include "uikit_test_util.h"

using namespace SOUI;
using uikit_test::UiTest;

namespace {

// A stacked entry with a real top-level window (or none).
class Entry : public IDlgRecall {
 public:
  // Creates a visible 100x100 popup host only when withWindow is set; without it GetHwnd returns
  // null, and the owner lookup is expected to pass over such an entry.
  explicit Entry(bool withWindow, std::vector<Entry*>* log = nullptr) : log_(log) {
    if (withWindow) {
      host_ = std::make_unique<SHostWnd>();
      host_->Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 100, 100);
    }
  }
  // Counts the call and logs this entry when a log was given, so tests can see which entries were
  // recalled and in what order; it then removes itself from the stack and returns 100.
  int Recall() override {
    ++recalls;
    if (log_) log_->push_back(this);
    CModalDlgStack::Pop(this);
    return 100;
  }
  HWND GetHwnd() override { return host_ ? host_->m_hWnd : nullptr; }
  int recalls = 0;
  std::unique_ptr<SHostWnd> host_;

 private:
  std::vector<Entry*>* log_;
};

class ModalStack : public UiTest {};

TEST_F(ModalStack, OwnerIsTopVisibleDialogThenRegisteredWindowThenDesktop) {
  SHostWnd main;
  main.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 300, 200);
  // Before any window is registered, the owner falls back to the desktop.
  EXPECT_EQ(CModalDlgStack::GetOwnerWnd(), GetDesktopWindow());
  CModalDlgStack::AddTopWindow(main.m_hWnd);
  // Registering the same window twice keeps a single entry, as the size check shows.
  CModalDlgStack::AddTopWindow(main.m_hWnd);
  EXPECT_EQ(CModalDlgStack::Instance().TopWindows().size(), 1u);
  EXPECT_EQ(CModalDlgStack::GetOwnerWnd(), main.m_hWnd);

  Entry a(true), hidden(false), b(true);
  CModalDlgStack::Push(&a);
  EXPECT_FALSE(IsWindowEnabled(main.m_hWnd));
  CModalDlgStack::Push(&hidden);  // a picker without a window is skipped
  EXPECT_EQ(CModalDlgStack::GetOwnerWnd(), a.GetHwnd());
  CModalDlgStack::Push(&b);
  EXPECT_EQ(CModalDlgStack::GetOwnerWnd(), b.GetHwnd());
  // Hiding b makes the owner drop to the next visible entry below it, which is a.
  ShowWindow(b.GetHwnd(), SW_HIDE);
  EXPECT_EQ(CModalDlgStack::GetOwnerWnd(), a.GetHwnd());
  // Sets the stack's pop mode to 1, then pops in push order; after all three pops the registered
  // window is enabled again.
  CModalDlgStack::Instance().m_nPopMode = 1;
  CModalDlgStack::Pop(&a);
  CModalDlgStack::Pop(&hidden);
  CModalDlgStack::Pop(&b);
  EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));

  // With the main window minimised and no dialog open: the desktop.
  win32::headless::Minimize(main.m_hWnd);
  // Messages are pumped after minimising so the owner is read afterwards; a minimised registered
  // window is not chosen.
  uikit_test::Pump();
  EXPECT_EQ(CModalDlgStack::GetOwnerWnd(), GetDesktopWindow());
}

TEST_F(ModalStack, PoppingALowerDialogRecallsTheOnesAboveNewestFirst) {
  SHostWnd main;
  main.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 300, 200);
  CModalDlgStack::AddTopWindow(main.m_hWnd);
  std::vector<Entry*> log;
  // All four entries share one log, so the order of recalls across entries can be compared.
  Entry a(true, &log), b(true, &log), c(true, &log), gone(true, &log);
  CModalDlgStack::Push(&a);
  CModalDlgStack::Push(&b);
  CModalDlgStack::Push(&gone);
  CModalDlgStack::Push(&c);
  gone.host_->DestroyWindow();  // a recall of a window that no longer exists is skipped
  // Popping b recalls only c, the entry above it that still has a window. b itself is removed
  // without a recall and gone is skipped. a stays on the stack, so the main window stays disabled.
  EXPECT_EQ(CModalDlgStack::Pop(&b), 100);
  EXPECT_EQ(log, (std::vector<Entry*>{&c}));
  EXPECT_EQ(b.recalls, 0);
  EXPECT_EQ(gone.recalls, 0);
  EXPECT_EQ(CModalDlgStack::Instance().Stack(), (std::vector<IDlgRecall*>{&a}));
  EXPECT_FALSE(IsWindowEnabled(main.m_hWnd));
  // Popping an entry that is gone changes nothing.
  EXPECT_EQ(CModalDlgStack::Pop(&c), 100);
  // Pop also accepts a null entry and returns the same 100.
  EXPECT_EQ(CModalDlgStack::Pop(nullptr), 100);
  EXPECT_EQ(CModalDlgStack::Instance().Stack().size(), 1u);
  CModalDlgStack::Pop(&a);
  EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));
}

TEST_F(ModalStack, NullPushAddsNothingButDisablesWhileTheStackHoldsEntries) {
  SHostWnd main;
  main.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 300, 200);
  CModalDlgStack::AddTopWindow(main.m_hWnd);
  // Pushing null returns 101 and, with the stack empty, leaves the main window enabled.
  EXPECT_EQ(CModalDlgStack::Push(nullptr), 101);
  EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));
  EXPECT_TRUE(CModalDlgStack::Instance().Stack().empty());
  Entry a(true);
  CModalDlgStack::Push(&a);
  // Re-enabling the main window by hand shows that a null push still disables registered windows
  // while a real entry is on the stack.
  EnableWindow(main.m_hWnd, TRUE);
  CModalDlgStack::Push(nullptr);
  EXPECT_FALSE(IsWindowEnabled(main.m_hWnd));
  EXPECT_EQ(CModalDlgStack::Instance().Stack().size(), 1u);
  CModalDlgStack::Pop(&a);
  EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));
}

}  // namespace
