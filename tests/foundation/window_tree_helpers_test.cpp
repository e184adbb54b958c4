// The window-tree helpers on a real toolkit host (headless backend).
#include <gtest/gtest.h>

#include "foundation/window_tree_helpers.h"
#include "soui/app.h"
#include "soui/controls.h"
#include "soui/host.h"
#include "win32/headless.h"

namespace {

using namespace SOUI;

// One in-memory resource store for the whole process; SetUp adds the test layout to it.
SResProviderMemory& Res() {
  static SResProviderMemory res;
  return res;
}

// The application is made once and never destroyed; the provider is shared with a no-op deleter
// because Res returns a static object.
SApplication& App() {
  static SApplication* app = [] {
    auto* a = new SApplication(nullptr, nullptr, L"LpTreeHelpers");
    a->SetDefaultUnit(SLayoutUnit::dp);
    a->AddResProvider(std::shared_ptr<IResProvider>(&Res(), [](IResProvider*) {}));
    return a;
  }();
  return *app;
}

class WindowTreeHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::SelectBackend(win32::BackendKind::Headless);
    // Tests skip rather than fail when a different backend was already chosen in this process.
    if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
    App();
    Res().Add(L"LAYOUT", L"T_TREE", R"(<SOUI width="300" height="200"><root>
        <window name="panel" pos="0,0,-0,100">
          <edit name="e1" pos="0,0,100,30"/>
          <edit name="e2" pos="0,40,100,70"/>
        </window>
        <window name="lone" pos="0,110,50,150"/>
        <combobox name="cb" pos="100,110,@100,@30" dropDown="1">
          <items><item text="a"/><item text="b"/><item text="c"/></items>
        </combobox>
      </root></SOUI>)");
    // The host builds its window tree from the T_TREE layout, so every lookup by name below
    // depends on these names.
    ASSERT_NE(host.Create(nullptr, WS_POPUP), nullptr);
  }
  void TearDown() override {
    if (host.m_hWnd) host.DestroyWindow();
  }
  SWindow* Find(const wchar_t* name) { return host.GetRoot()->FindChildByName(name); }
  SHostWnd host{L"LAYOUT:T_TREE"};
};

// A do-nothing drop target; its reference counts never reach zero, so releases by the host never
// free it.
class NullTarget final : public IDropTarget {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
};

TEST_F(WindowTreeHelpers, ChildrenComeBeforeTheirParents) {
  std::vector<SStringW> order;
  foundation_detail::VisitTree(Find(L"panel"), [&](SWindow* w) { order.push_back(w->GetName()); });
  // The visit is post-order: both edits come before their parent panel.
  EXPECT_EQ(order, (std::vector<SStringW>{L"e1", L"e2", L"panel"}));
  order.clear();
  foundation_detail::VisitTree(Find(L"lone"), [&](SWindow* w) { order.push_back(w->GetName()); });
  EXPECT_EQ(order, (std::vector<SStringW>{L"lone"}));  // a window without children: itself alone
}

TEST_F(WindowTreeHelpers, EveryWindowOfTheTreeGetsTheTarget) {
  // The host releases its registered targets when it is destroyed in TearDown, so the target outlives it.
  static NullTarget target;
  RegisterDropTargetTree(Find(L"panel"), &target);
  // The panel and its children get the target; the sibling lone lies outside the subtree and has
  // none.
  for (const wchar_t* name : {L"panel", L"e1", L"e2"}) EXPECT_EQ(host.DropTargetOf(Find(name)->GetSwnd()), &target) << name;
  EXPECT_EQ(host.DropTargetOf(Find(L"lone")->GetSwnd()), nullptr);
}

TEST_F(WindowTreeHelpers, EditsLoseTheirContextMenuAndOthersKeepIt) {
  SubscribeEditEvents(host.GetRoot());
  for (const wchar_t* name : {L"e1", L"e2", L"panel"}) {
    EventCtxMenu evt(Find(name));
    Find(name)->FireEvent(evt);
    // The edits cancel the menu event, while the panel leaves it uncancelled.
    EXPECT_EQ(evt.bCancel, std::wstring(name) != L"panel") << name;
  }
}

TEST_F(WindowTreeHelpers, ComboSelectionStaysInsideTheItems) {
  auto* combo = dynamic_cast<SComboBase*>(Find(L"cb"));
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->GetCount(), 3);
  struct Case {
    int index;
    bool kept;
  };
  for (Case c : {Case{2, true}, Case{0, true}, Case{-1, false}, Case{3, false}}) {
    combo->SetCurSel(1);
    EventCBSelChange evt(combo);
    evt.nCurSel = c.index;
    // Indexes 0 to 2 are inside the three items and keep the selection at 1; -1 and 3 are refused
    // and leave the selection at 0.
    EXPECT_EQ(ValidateComboSelChange(&evt), c.kept) << c.index;
    EXPECT_EQ(combo->GetCurSel(), c.kept ? 1 : 0) << c.index;
  }
  EventCmd other(combo);
  // Any other event type passes through as true.
  EXPECT_TRUE(ValidateComboSelChange(&other));
}

}  // namespace
