#pragma once
// The toolkit application of the shell tests as the program sets it up (the program's
// controls, the resource package of the source tree, the named ids and XML_INIT), one per
// process whichever suite asks first, and the loop served as the shell's tests need it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "resources/named_ids.h"
#include "shell/main/main_window.h"
#include "soui/soui.h"
#include "support/message_pump.h"
#include "uikit/controls/register.h"
#include "uikit/modal_stack.h"
#include "win32/headless.h"
#include "win32/text.h"

namespace shelltest {

inline SOUI::SApplication& App() {
  using namespace SOUI;
  static SApplication* app = [] {
    if (SApplication* existing = SApplication::getSingletonPtr()) return existing;
    auto* a = new SApplication(nullptr, nullptr, L"LpShellTest");
    a->SetDefaultUnit(SLayoutUnit::dp);
    RegisterProgramControlsFirst(*a);
    RegisterProgramControlsSecond(*a);
    const char* src = std::getenv("LP_SOURCE_DIR");
    auto files = std::make_shared<SResProviderFiles>();
    EXPECT_TRUE(files->Init(SStringW(win32::Utf8ToWideStr(std::string(src ? src : ".") + "/resources"))));
    a->AddResProvider(files);
    a->InitXmlNamedID(lpres::ElementNames(), lpres::ElementIds(), lpres::kNamedIdCount, true);
    a->Init(L"UIDEF:XML_INIT");
    return a;
  }();
  return *app;
}

// Serves the loop until done() is true; false when the limit passes first. The default is a
// backstop of minutes for a slow machine that is busy besides: passing runs end long before.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 300000) {
  return testsupport::PumpUntil(done, std::chrono::milliseconds(limitMs));
}
// The same for an end (a load, a hand-over), then serves what the end posted behind it.
inline bool PumpUntilSettled(const std::function<bool()>& done, int limitMs = 300000) {
  return testsupport::PumpUntilSettled(done, std::chrono::milliseconds(limitMs));
}
// Serves what arrives within a short while.
inline void Pump() { PumpUntil([] { return false; }, 30); }

// The headless stage a main-window test runs on: one monitor, the real clock, no update check
// and no command socket. False when another backend is active (the test then skips).
inline bool PrepareHeadlessMainWindow() {
  win32::SelectBackend(win32::BackendKind::Headless);
  if (win32::ActiveBackend() != win32::BackendKind::Headless) return false;
  win32::headless::SetMonitors({win32::headless::Monitor{}});
  win32::headless::UseRealClock(true);
  App();
  CModalDlgStack::Instance().ResetForTesting();
  SOUI::SPartCaption::s_updateCheck = [](HWND, bool) { return false; };
  SOUI::SDlgMain::s_bOpenCommandSocket = false;
  return true;
}

// Undoes PrepareHeadlessMainWindow after the test's own clean-up.
inline void ReleaseHeadlessMainWindow() {
  SOUI::SDlgMain::DeleteInstance();
  SOUI::SDlgMain::s_bOpenCommandSocket = true;
}

}  // namespace shelltest
