// What a user sees of the package's layouts, checked headlessly: the video slider's value label
// stands above the thumb, combo boxes keep their texts off the left border, and an animation in
// a hidden window does not play.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "soui/controls.h"
#include "soui/host.h"
#include "uikit/controls/combobox_ex.h"
#include "uikit_test_util.h"
#include "win32/text.h"

using namespace SOUI;

namespace {

using Looks = uikit_test::ControlsTest;

void CollectCombos(SWindow* w, std::vector<SComboBoxEx*>& out) {
  if (w->IsClass(L"comboboxEx")) out.push_back(static_cast<SComboBoxEx*>(w));
  for (SWindow* c : w->Children()) CollectCombos(c, out);
}

// The video page and the row settings dialog carry the same slider with a "60%" label that the
// page moves along it: at every value the label stays inside the slider, above the thumb.
TEST_F(Looks, TheVideoSliderLabelStandsAboveItsThumb) {
  struct Case { const wchar_t* layout; bool part; };
  for (const Case c : {Case{L"layout:part_video_compress", true}, Case{L"layout:dlg_video_compress_setting", false}}) {
    for (int scale : {100, 150}) {
      SCOPED_TRACE(win32::WideToUtf8Str(c.layout) + " at " + std::to_string(scale));
      SOffscreenHost host;
      host.GetRoot()->SetScale(scale);
      ASSERT_TRUE(host.LoadLayout(c.layout));
      if (c.part) host.Resize(DpToPx(880, scale), DpToPx(560, scale));
      auto* slider = host.GetRoot()->FindChildByName2<SSliderBar>(L"video_slider");
      SWindow* label = host.GetRoot()->FindChildByName(L"video_slider_tooltip_img");
      ASSERT_NE(slider, nullptr);
      ASSERT_NE(label, nullptr);
      for (int value : {0, 50, 90}) {
        slider->SetValue(value);
        host.Render();
        const CRect thumb = slider->ThumbRect();
        const CRect box = label->GetWindowRect();
        EXPECT_LE(box.bottom, thumb.top) << "value " << value;
        EXPECT_GE(box.top, slider->GetWindowRect().top) << "value " << value;
        // The rail stays thinner than the thumb however tall the slider is.
        EXPECT_LT(slider->GetWindowRect().Height(), DpToPx(60, scale));
      }
    }
  }
}

// Every combo box of the module pages: the closed box's text and the drop-down's item texts
// start a few pixels in from the border.
TEST_F(Looks, ComboBoxTextsKeepOffTheLeftBorder) {
  int seen = 0;
  for (const wchar_t* layout : {L"layout:part_image_compress", L"layout:part_audio_compress", L"layout:part_gif_compress",
                                L"layout:part_pdf_compress", L"layout:part_office_compress",
                                L"layout:part_video_compress"}) {
    SOffscreenHost host;
    ASSERT_TRUE(host.LoadLayout(layout));
    host.Resize(880, 560);
    host.Render();
    std::vector<SComboBoxEx*> combos;
    CollectCombos(host.GetRoot(), combos);
    for (SComboBoxEx* combo : combos) {
      SCOPED_TRACE(win32::WideToUtf8Str(layout) + " " + win32::WideToUtf8Str(combo->GetName().c_str()));
      ++seen;
      EXPECT_GE(combo->TextRect().left - combo->GetClientRect().left, 4);
      SListBox* list = combo->GetListBox();
      ASSERT_NE(list, nullptr);
      EXPECT_GE(std::wcstol(list->GetAttribute(L"text-x").c_str(), nullptr, 10), 4);
    }
  }
  EXPECT_GE(seen, 10);
}

// The busy overlay exists hidden from start-up: its loading animation plays only while it shows.
TEST_F(Looks, AHiddenHostsAnimationWaitsUntilItShows) {
  SHostWnd overlay(L"LAYOUT:XML_MODALDLG");
  ASSERT_TRUE(overlay.Create(nullptr, WS_POPUP, 0, 0, 0, 200, 200));
  auto* gif = overlay.GetRoot()->FindChildByName2<SGifPlayer>(L"gif_loading");
  ASSERT_NE(gif, nullptr);
  uikit_test::Advance(2000);
  const int frame = gif->CurrentFrame();
  uikit_test::Advance(2000);
  EXPECT_EQ(gif->CurrentFrame(), frame);
  ::ShowWindow(overlay.m_hWnd, SW_SHOWNOACTIVATE);
  uikit_test::Advance(400);
  EXPECT_NE(gif->CurrentFrame(), frame);
  ::ShowWindow(overlay.m_hWnd, SW_HIDE);
  uikit_test::Advance(200);
  const int hidden = gif->CurrentFrame();
  uikit_test::Advance(2000);
  EXPECT_EQ(gif->CurrentFrame(), hidden);
  overlay.DestroyWindow();
}

}  // namespace
