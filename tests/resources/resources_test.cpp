// The resource package loaded by the toolkit as the program loads it: every layout builds, every
// named window is found with its table id, skins find their pictures, the menu and icons load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resources/named_ids.h"
#include "resources/res_names.h"
#include "soui/soui.h"
#include "support/toolkit_app.h"
#include "win32/text.h"

using namespace SOUI;

namespace {

SStringW W(const char* s) { return SStringW(win32::Utf8ToWideStr(s)); }

std::string PackageFolder() {
  const char* src = std::getenv("LP_SOURCE_DIR");
  return std::string(src ? src : ".") + "/resources";
}

// The application as the program sets it up: dp, the package, the named ids, XML_INIT and the
// global tables with the default theme.
SApplication& App() {
  static SApplication* app = [] {
    auto* a = testsupport::NewToolkitApp(L"LpResourcesTest");
    testsupport::PushDefaultTheme(*a);
    return a;
  }();
  return *app;
}

// Every case runs against the application set up as above.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { App(); }
};
[[maybe_unused]] ::testing::Environment* const g_app_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

std::vector<SStringW> Layouts() {
  std::vector<SStringW> out;
  auto files = std::make_shared<SResProviderFiles>();
  files->Init(W(PackageFolder().c_str()));
  for (const wchar_t* type : {L"LAYOUT", L"LAYOUTGLOBAL"})
    for (const SStringW& name : files->EnumResources(type)) out.push_back(SStringW(type) + L":" + name);
  return out;
}

// Walks a layout the way the toolkit builds it: into included layouts, never below a tag the
// toolkit does not make (the program registers those controls itself).
void ForEachBuiltWindow(pugi::xml_node node, const std::function<void(pugi::xml_node)>& f) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (strcmp(c.name(), "include") == 0 && c.attribute("src")) {
      pugi::xml_document doc;
      if (App().LoadXmlDocment(doc, W(c.attribute("src").value()))) ForEachBuiltWindow(doc.document_element(), f);
      continue;
    }
    if (!App().GetFactory(W(c.name()), SObjectType::Window)) continue;
    f(c);
    // Controls that read their children themselves (lists, combo boxes, tabs' items) are walked
    // only for the windows they create as children.
    if (strcmp(c.name(), "listview") == 0 || strcmp(c.name(), "mclistview") == 0 || strcmp(c.name(), "combobox") == 0) continue;
    ForEachBuiltWindow(c, f);
  }
}

TEST(NamedIdTable, HoldsTheMarkerAndTheNamesInCodeUnitOrder) {
  ASSERT_EQ(lpres::kNamedIdCount, 407);
  EXPECT_STREQ(lpres::kNamedIds[0].name, L"_name_start");
  EXPECT_EQ(lpres::kNamedIds[0].id, 65535);
  for (int i = 1; i < lpres::kNamedIdCount; ++i)
    EXPECT_LT(std::wcscmp(lpres::kNamedIds[i - 1].name, lpres::kNamedIds[i].name), 0) << i;
  EXPECT_EQ(lpres::ElementNames()[5], lpres::kNamedIds[5].name);
  EXPECT_EQ(lpres::ElementIds()[5], lpres::kNamedIds[5].id);
}

TEST(NamedIdTable, KeepsTheIdsTheCodeReliesOn) {
  const struct { const wchar_t* name; int id; } cases[] = {
      {L"btn_ok", 1}, {L"btn_close", 8}, {L"btn_help", 9}, {L"btn_back", 10},
      {L"btn_imagecomress", 11}, {L"btn_videocompress", 12}, {L"btn_audiocompress", 13}, {L"btn_pdfcompress", 14},
      {L"btn_gifcompress", 15}, {L"btn_pptcompress", 16}, {L"btn_wordcompress", 17}, {L"btn_excelcompress", 18},
      {L"moudle_imagecompress", 1}, {L"moudle_videocompress", 2}, {L"moudle_audiocompress", 3}, {L"moudle_pdfcompress", 4},
      {L"moudle_gifcompress", 5}, {L"moudle_pptcompress", 6}, {L"moudle_wordcompress", 7}, {L"moudle_excelcompress", 8},
      {L"col0", 510}, {L"col1", 511}, {L"col2", 512}, {L"col3", 511}, {L"col4", 513}, {L"col5", 514},
      {L"btn_cancel", 65591}, {L"imgLogo", 65591}, {L"btn_no", 65607},
      {L"rdoSourceFormat", 65639}, {L"rdoVideoQuick", 65641}, {L"rdoVideoQuality", 65643},
      {L"lv_filter", 65910}, {L"img_header", 65911}, {L"text_header", 65912}, {L"edit_txt", 65913},
      {L"no_such_element", 0}};
  for (const auto& c : cases) EXPECT_EQ(lpres::NamedId(c.name), c.id) << win32::WideToUtf8Str(c.name);
}

TEST(NamedIdTable, GivesEveryOtherNameAnIdOfItsOwn) {
  std::set<int> seen;
  for (int i = 1; i < lpres::kNamedIdCount; ++i) {
    const int id = lpres::kNamedIds[i].id;
    if (id < 65536 || id == 65591) continue;  // the fixed ids above, some shared on purpose
    EXPECT_TRUE(seen.insert(id).second) << win32::WideToUtf8Str(lpres::kNamedIds[i].name);
  }
}

TEST(ResourcePackage, LooksUpNamesWithoutRegardToCase) {
  pugi::xml_document lower, upper;
  ASSERT_TRUE(App().LoadXmlDocment(lower, L"layout:part_image_compress"));
  ASSERT_TRUE(App().LoadXmlDocment(upper, L"LAYOUT:PART_IMAGE_COMPRESS"));
  std::ostringstream a, b;
  lower.save(a);
  upper.save(b);
  EXPECT_EQ(a.str(), b.str());
  EXPECT_TRUE(App().LoadImage(L"pngTooltip:bg_tooltip"));
  EXPECT_TRUE(App().LoadImage(L"PNGTOOLTIP:BG_TOOLTIP"));
}

TEST(ResourcePackage, EveryLayoutBuildsAndItsNamedWindowsCarryTheirIds) {
  const std::vector<SStringW> layouts = Layouts();
  ASSERT_GT(layouts.size(), 40u);
  for (const SStringW& ref : layouts) {
    SCOPED_TRACE(win32::WideToUtf8Str(ref.str()));
    pugi::xml_document doc;
    ASSERT_TRUE(App().LoadXmlDocment(doc, ref));
    if (strcmp(doc.document_element().name(), "menu") == 0) continue;
    SOffscreenHost host;
    ASSERT_TRUE(host.LoadLayout(ref));
    EXPECT_GT(host.GetSize().cx, 0);
    EXPECT_GT(host.GetSize().cy, 0);
    pugi::xml_node content = doc.document_element();
    if (strcmp(content.name(), "SOUI") == 0) content = content.child("root");
    std::set<std::string> checked;
    ForEachBuiltWindow(content, [&](pugi::xml_node el) {
      const char* name = el.attribute("name").value();
      if (!*name || !checked.insert(name).second) return;
      SWindow* w = host.GetRoot()->FindChildByName(W(name));
      ASSERT_NE(w, nullptr) << name;
      const int want = el.attribute("id") ? el.attribute("id").as_int() : lpres::NamedId(W(name).c_str());
      EXPECT_EQ(w->GetID(), want) << name;
    });
    ASSERT_NE(host.Render(), nullptr);
  }
}

// A file list's header shares the list's width, so its name column gives way and the row buttons
// stay in view in the smallest window instead of hiding behind a sideways scroll.
TEST(ResourcePackage, FileListHeadersShareTheirListsWidth) {
  int headers = 0;
  for (const SStringW& ref : Layouts()) {
    pugi::xml_document doc;
    ASSERT_TRUE(App().LoadXmlDocment(doc, ref));
    for (pugi::xpath_node found : doc.select_nodes("//ctrlheader")) {
      ++headers;
      EXPECT_TRUE(found.node().attribute("matchParent").as_bool())
          << win32::WideToUtf8Str(ref.str()) << " " << found.node().attribute("name").value();
    }
  }
  EXPECT_GE(headers, 6);
}

TEST(ResourcePackage, DialogButtonsEndDialogsThroughTheirIds) {
  SOffscreenHost host;
  ASSERT_TRUE(host.LoadLayout(lpres::kLayout_XML_TIP));
  const struct { const wchar_t* name; int id; } cases[] = {{L"btn_ok", 1}, {L"btn_close", 8}, {L"btn_no", 65607}};
  for (const auto& c : cases) {
    SWindow* w = host.GetRoot()->FindChildByName(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetID(), c.id);
  }
}

TEST(ResourcePackage, SkinsFindTheirPictures) {
  int pictures = 0;
  for (const wchar_t* ref : {lpres::kValues_SKIN, lpres::kUidefglobal_GLOBAL_SKIN}) {
    pugi::xml_document doc;
    ASSERT_TRUE(App().LoadXmlDocment(doc, ref));
    pugi::xml_node table = doc.document_element();
    if (table.child("skin")) table = table.child("skin");
    for (pugi::xml_node s : table.children()) {
      const SStringW name = W(s.attribute("name").value());
      ISkinObj* skin = App().GetSkin(name);
      ASSERT_NE(skin, nullptr) << s.attribute("name").value();
      if (s.attribute("src")) {
        EXPECT_GT(skin->GetSkinSize().cx, 0) << s.attribute("name").value();
        ++pictures;
      }
    }
  }
  EXPECT_GT(pictures, 30);
  ISkinObj* gif = App().GetSkin(L"skin_gif_loading");
  ASSERT_NE(gif, nullptr);
  EXPECT_GT(gif->GetStates(), 1);  // the loading animation has frames
}

// The loading animation stands on a transparent ground in every frame: its corners are clear
// and its spokes are opaque.
TEST(ResourcePackage, LoadingAnimationHasATransparentGround) {
  ISkinObj* gif = App().GetSkin(L"skin_gif_loading");
  ASSERT_NE(gif, nullptr);
  const CSize size = gif->GetSkinSize();
  ASSERT_GT(size.cx, 20);
  for (int frame = 0; frame < gif->GetStates(); ++frame) {
    SAutoRefPtr<IBitmap> bmp = IBitmap::Create(size.cx, size.cy);
    IRenderTarget rt(bmp->Surface());
    gif->DrawByIndex(&rt, CRect(0, 0, size.cx, size.cy), frame);
    int opaque = 0;
    for (int y = 0; y < size.cy; ++y)
      for (int x = 0; x < size.cx; ++x) opaque += GetAValue(bmp->GetPixel(x, y)) == 255;
    for (const CPoint p : {CPoint(0, 0), CPoint(size.cx - 1, 0), CPoint(0, size.cy - 1), CPoint(size.cx / 2, size.cy / 2)})
      EXPECT_EQ(GetAValue(bmp->GetPixel(p.x, p.y)), 0) << "frame " << frame << " at " << p.x << "," << p.y;
    EXPECT_GT(opaque, 100) << "frame " << frame;
    EXPECT_LT(opaque, size.cx * size.cy / 3) << "frame " << frame;
  }
}

// The home page's eight tiles carry signs of their own (picture, film, note, PDF, GIF, P, W, X),
// not one glyph in eight colours: the white marks of any two tiles differ in many pixels.
TEST(ResourcePackage, EveryModuleTileHasItsOwnSign) {
  const std::vector<std::string> names = {"image", "video", "audio", "pdf", "gif", "ppt", "word", "excel"};
  std::vector<std::vector<bool>> marks;
  for (const std::string& name : names) {
    SAutoRefPtr<IBitmap> bmp = IBitmap::LoadFromFile(W((PackageFolder() + "/image/module/" + name + ".png").c_str()));
    ASSERT_TRUE(bmp) << name;
    const int cell = bmp->Height();  // normal and hover columns, square cells
    std::vector<bool> mark;
    int white = 0;
    for (int y = 0; y < cell; ++y)
      for (int x = 0; x < cell; ++x) {
        const COLORREF c = bmp->GetPixel(x, y);
        const bool w = GetAValue(c) > 200 && GetRValue(c) > 220 && GetGValue(c) > 220 && GetBValue(c) > 220;
        mark.push_back(w);
        white += w;
      }
    EXPECT_GT(white, 40) << name << " shows no sign";
    marks.push_back(std::move(mark));
  }
  for (std::size_t a = 0; a < marks.size(); ++a)
    for (std::size_t b = a + 1; b < marks.size(); ++b) {
      int differ = 0;
      for (std::size_t i = 0; i < marks[a].size(); ++i) differ += marks[a][i] != marks[b][i];
      EXPECT_GT(differ, 60) << names[a] << " and " << names[b] << " look alike";
    }
}

TEST(ResourcePackage, MainMenuAndIconsLoad) {
  SMenuEx menu;
  ASSERT_TRUE(menu.LoadMenu(lpres::kSmenuex_MENU));
  EXPECT_EQ(menu.ItemCount(), 5);
  std::vector<int> ids;
  for (pugi::xml_node item : menu.Xml().children()) ids.push_back(item.attribute("id").as_int());
  EXPECT_EQ(ids, (std::vector<int>{14, 1, 4, 3, 6}));
  for (int size : {16, 29, 32}) {
    SStringW ref;
    ref.Format(L"ICON_LOGO:%d", size);
    SAutoRefPtr<IBitmap> icon = App().LoadIcon(ref);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->Width(), size);
  }
}

}  // namespace
