#include "webview_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "resources/named_ids.h"
#include "resources/res_names.h"
#include "uikit/webview/wke_webkit.h"
#include "win32/headless.h"
#include "win32/text.h"

using namespace SOUI;

namespace webview_test {

SApplication& App() {
  static SApplication* app = [] {
    auto* a = new SApplication(nullptr, nullptr, L"LpWebViewTest");
    a->SetDefaultUnit(SLayoutUnit::dp);
    const char* src = std::getenv("LP_SOURCE_DIR");
    const std::string folder = std::string(src ? src : ".") + "/resources";
    auto files = std::make_shared<SResProviderFiles>();
    EXPECT_TRUE(files->Init(SStringW(win32::Utf8ToWideStr(folder).c_str())));
    a->AddResProvider(files);
    a->AddResProvider(std::shared_ptr<IResProvider>(&Res(), [](IResProvider*) {}));
    a->InitXmlNamedID(lpres::ElementNames(), lpres::ElementIds(), lpres::kNamedIdCount, true);
    EXPECT_TRUE(a->Init(lpres::kUidef_XML_INIT));
    for (const wchar_t* ref :
         {lpres::kUidefglobal_GLOBAL_SKIN, lpres::kUidefglobal_GLOBAL_STYLE, lpres::kUidefglobal_GLOBAL_COLOR}) {
      pugi::xml_document doc;
      EXPECT_TRUE(a->LoadXmlDocment(doc, ref));
      a->InitUiDef(doc.document_element());
    }
    pugi::xml_document theme;
    EXPECT_TRUE(a->LoadXmlDocment(theme, lpres::kUidefglobal_GLOBAL_THEME_STYLE));
    static auto pool = MakeRef<SStylePool>();
    pool->InitTheme(theme.document_element().child("themeStyle"), L"default");
    a->PushStylePool(pool.get());
    RegisterWebViewControl(*a);
    return a;
  }();
  return *app;
}

SResProviderMemory& Res() {
  static SResProviderMemory res;
  return res;
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (win32::RunMessageFilter(&m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void Advance(std::uint64_t ms) {
  Pump();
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
FakeView::~FakeView() { std::replace(FakeViews().begin(), FakeViews().end(), this, static_cast<FakeView*>(nullptr)); }

void UseFakeEngine() {
  FakeViews().clear();
  lpweb::SetWebViewFactory([] { return std::make_unique<FakeView>(); });
}

void UseRealEngine() { lpweb::SetWebViewFactory(nullptr); }

}  // namespace webview_test
