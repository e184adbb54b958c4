/*
 * Shared helpers for the web view tests: one process-wide application whose in-memory layouts are
 * searched first, a message pump, a headless clock stepped in 10 ms ticks, and a list of the fake
 * views that the view factory hands out after UseFakeEngine. Each FakeView adds itself when built,
 * and a destroyed one leaves a null in its place, so LastView gives the newest view, or null.
 */
#include "webview_test_util.h"

#include <algorithm>
#include <memory>

#include "support/message_pump.h"
#include "support/toolkit_app.h"
#include "uikit/webview/wke_webkit.h"
#include "win32/headless.h"

using namespace SOUI;

namespace webview_test {

SApplication& App() {
  static SApplication* app = [] {
    SApplication* a = testsupport::NewToolkitApp(L"LpWebViewTest");
    // Layouts the tests add on the fly, looked up before the package's.
    a->AddResProvider(std::shared_ptr<IResProvider>(&Res(), [](IResProvider*) {}));
    testsupport::PushDefaultTheme(*a);
    RegisterWebViewControl(*a);
    return a;
  }();
  return *app;
}

SResProviderMemory& Res() {
  static SResProviderMemory res;
  return res;
}

void Pump() { testsupport::PumpQueued(); }

void Advance(std::uint64_t ms) {
  Pump();
  // Each 10 ms tick is followed by a pump so timers fire in order; a span that is not a multiple
  // of 10 rounds up, so 25 runs to 30.
  for (std::uint64_t done = 0; done < ms; done += 10) {
    win32::headless::AdvanceClock(10);
    Pump();
  }
}

std::vector<FakeView*>& FakeViews() {
  static std::vector<FakeView*> views;
  return views;
}

FakeView* LastView() { return FakeViews().empty() ? nullptr : FakeViews().back(); }

FakeView::FakeView() { FakeViews().push_back(this); }
// A destroyed view is nulled rather than erased, so LastView returns null when the newest view is
// gone.
FakeView::~FakeView() { std::replace(FakeViews().begin(), FakeViews().end(), this, static_cast<FakeView*>(nullptr)); }

void UseFakeEngine() {
  // Pointers left from earlier tests are cleared, so LastView only sees views made in the current
  // test.
  FakeViews().clear();
  lpweb::SetWebViewFactory([] { return std::make_unique<FakeView>(); });
}

void UseRealEngine() { lpweb::SetWebViewFactory(nullptr); }

}  // namespace webview_test
