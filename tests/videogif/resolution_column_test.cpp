// The video list's resolution column shows a common frame size whole at every scale the
// program runs at: "1280×720" and "3840×2160" are never cut to an ellipsis.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <optional>
#include <string>

#include "foundation/data_folder.h"
#include "soui/soui.h"
#include "support/temp_env.h"
#include "support/toolkit_app.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/controls/register.h"
#include "win32/headless.h"
#include "win32/text.h"

using namespace SOUI;

namespace {

SApplication& App() {
  static SApplication* app = [] {
    auto* a = testsupport::NewToolkitApp(L"LpVideoColumnTest");
    RegisterProgramControlsFirst(*a);
    RegisterProgramControlsSecond(*a);
    return a;
  }();
  return *app;
}

}  // namespace

TEST(VideoListColumns, ResolutionFitsItsColumnAtEveryScale) {
  win32::SelectBackend(win32::BackendKind::Headless);
  if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
  testsupport::ScopedXdgEnv env("lp-vg-col-");
  App();
  pugi::xml_document doc;
  ASSERT_TRUE(App().LoadXmlDocment(doc, L"layout:part_video_compress"));
  const pugi::xml_node tmpl = doc.find_node([](pugi::xml_node n) { return std::string(n.name()) == "template"; });
  ASSERT_TRUE(tmpl);
  for (int scale : {100, 125, 150, 200}) {
    SCOPED_TRACE(scale);
    SOffscreenHost host;
    host.GetRoot()->SetScale(scale);
    ASSERT_TRUE(host.LoadLayout(L"layout:part_video_compress"));
    // The module area of the main window at its smallest size.
    host.Resize(DpToPx(880, scale), DpToPx(560, scale));
    host.Render();
    auto* list = host.GetRoot()->FindChildByName2<SMCListViewEx>(L"lv_video");
    ASSERT_NE(list, nullptr);
    SHeaderCtrl* header = list->GetHeaderCtrl();
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->GetItemCount(), 7);
    // A row as the list builds it, at the same scale.
    auto* panel = new SWindow();
    host.GetRoot()->InsertChild(panel);
    panel->CreateChildren(tmpl);
    // The room a column leaves its text: the header's width less the row cell's padding.
    auto roomOf = [&](const wchar_t* cellName, int column) {
      SWindow* cell = panel->FindChildByName(cellName);
      EXPECT_NE(cell, nullptr) << win32::WideToUtf8Str(cellName);
      if (cell == nullptr) return 0;
      const CRect padding = cell->GetPaddingPx();
      return header->GetItemRect(column).Width() - padding.left - padding.right;
    };
    SWindow* text = panel->FindChildByName(L"ratio");
    ASSERT_NE(text, nullptr);
    const int room = roomOf(L"col5", 4);
    for (const wchar_t* size : {L"1280×720", L"1920×1080", L"3840×2160"}) {
      const int need = MeasureTextSize(text->GetFont(), size).cx;
      EXPECT_LE(need, room) << win32::WideToUtf8Str(size) << " needs " << need << " of " << room;
    }
    // The status column beside it keeps room for its longest state: the icon and "已保留原文件".
    SWindow* status = panel->FindChildByName(L"item_txt_status");
    ASSERT_NE(status, nullptr);
    const int statusRoom = roomOf(L"col6", 5);
    const int statusNeed = DpToPx(16 + 4, scale) + MeasureTextSize(status->GetFont(), L"已保留原文件").cx;
    EXPECT_LE(statusNeed, statusRoom) << "the status needs " << statusNeed << " of " << statusRoom;
  }
}
