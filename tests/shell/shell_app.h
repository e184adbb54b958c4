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
#include "soui/soui.h"
#include "support/message_pump.h"
#include "uikit/controls/register.h"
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

inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 5000) {
  return testsupport::PumpUntil(done, std::chrono::milliseconds(limitMs));
}
// Serves what arrives within a short while.
inline void Pump() { PumpUntil([] { return false; }, 30); }

}  // namespace shelltest
