#pragma once
// The toolkit application of a test as the program sets it up, on the resource package of
// the source tree (LP_SOURCE_DIR): dp units, the named ids, XML_INIT and the global skin,
// style and colour tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "resources/named_ids.h"
#include "resources/res_names.h"
#include "soui/soui.h"
#include "win32/text.h"

namespace testsupport {

// Lives for the rest of the run, as the program's does.
inline SOUI::SApplication* NewToolkitApp(const wchar_t* name) {
  using namespace SOUI;
  auto* a = new SApplication(nullptr, nullptr, name);
  a->SetDefaultUnit(SLayoutUnit::dp);
  const char* src = std::getenv("LP_SOURCE_DIR");
  const std::string folder = std::string(src ? src : ".") + "/resources";
  auto files = std::make_shared<SResProviderFiles>();
  EXPECT_TRUE(files->Init(SStringW(win32::Utf8ToWideStr(folder).c_str())));
  a->AddResProvider(files);
  a->InitXmlNamedID(lpres::ElementNames(), lpres::ElementIds(), lpres::kNamedIdCount, true);
  EXPECT_TRUE(a->Init(lpres::kUidef_XML_INIT));
  for (const wchar_t* ref :
       {lpres::kUidefglobal_GLOBAL_SKIN, lpres::kUidefglobal_GLOBAL_STYLE, lpres::kUidefglobal_GLOBAL_COLOR}) {
    pugi::xml_document doc;
    EXPECT_TRUE(a->LoadXmlDocment(doc, ref));
    a->InitUiDef(doc.document_element());
  }
  return a;
}

// The default theme's style pool on top of the global tables.
inline void PushDefaultTheme(SOUI::SApplication& app) {
  using namespace SOUI;
  pugi::xml_document theme;
  EXPECT_TRUE(app.LoadXmlDocment(theme, lpres::kUidefglobal_GLOBAL_THEME_STYLE));
  static auto pool = MakeRef<SStylePool>();
  EXPECT_TRUE(pool->InitTheme(theme.document_element().child("themeStyle"), L"default"));
  app.PushStylePool(pool.get());
}

}  // namespace testsupport
