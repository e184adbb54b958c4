// Every layout and dialog of the resource package, loaded headlessly at 100 %, 150 % and
// 200 %: each text fits its control (unless the control elides or scrolls by design), every
// tooltip window is as wide as its single-line text (up to the tip's wrapping width), and no
// glyph is missing from the fonts.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "soui/controls.h"
#include "soui/render.h"
#include "uikit/controls/register.h"
#include "uikit/tooltip.h"
#include "uikit_test_util.h"
#include "win32/text.h"

using namespace SOUI;

namespace {

struct LayoutRef {
  std::wstring ref;
  bool dialog;  // a "SOUI" root with its own size; else a part, shown in the main window's area
};

// The layouts the package lists, by their resource names.
std::vector<LayoutRef> PackageLayouts() {
  const char* src = std::getenv("LP_SOURCE_DIR");
  const std::string folder = std::string(src ? src : ".") + "/resources/";
  pugi::xml_document index;
  EXPECT_TRUE(index.load_file((folder + "uires.idx").c_str()));
  std::vector<LayoutRef> out;
  for (const char* type : {"LAYOUT", "LAYOUTGLOBAL"}) {
    for (pugi::xml_node f : index.document_element().child(type).children("file")) {
      pugi::xml_document doc;
      if (!doc.load_file((folder + f.attribute("path").value()).c_str())) continue;
      const std::string root = doc.document_element().name();
      if (root != "SOUI" && root != "include") continue;  // menus are not layouts
      out.push_back({win32::Utf8ToWideStr(std::string(type) + ":" + f.attribute("name").value()), root == "SOUI"});
    }
  }
  return out;
}

bool Flag(SWindow* w, const wchar_t* name) {
  const SStringW v = w->GetAttribute(name);
  return !v.IsEmpty() && v != L"0" && v.CompareNoCase(L"false") != 0;
}

// Controls that scroll or elide their text by design: input fields, and controls whose layout
// asks for the ellipsis. A label that only elides by its class's default is checked: cut
// with "..." it hides what it should say.
bool ScrollsOrElides(SWindow* w) {
  if ((w->IsClass(L"edit") || w->IsClass(L"richedit")) && !Flag(w, L"readonly")) return true;
  return Flag(w, L"endellipsis") || Flag(w, L"dotted");
}

std::string Name(SWindow* w) {
  std::string n = win32::WideToUtf8Str(w->GetName().c_str());
  return n.empty() ? std::string("<") + win32::WideToUtf8Str(w->GetObjectClass()) + ">" : n;
}

bool ShownOnScreen(SWindow* w) { return !w->GetWindowRect().IsRectEmpty(); }

int g_checked = 0;

void CheckTexts(SWindow* w, std::vector<std::string>& faults, std::set<std::wstring>& tips) {
  // The host's root counts as shown; below it a hidden window hides its whole branch.
  if (w->GetParent() && !w->IsVisible(false)) return;
  if (!w->GetToolTipText().IsEmpty()) tips.insert(w->GetToolTipText().c_str());
  const SStringW text = w->GetWindowText();
  if (!text.IsEmpty() && ShownOnScreen(w) && w->GetChildrenCount() == 0 && !ScrollsOrElides(w)) {
    CRect inner = w->GetClientRect();
    inner.DeflateRect(w->GetPaddingPx());
    ++g_checked;
    const UINT align = w->GetTextAlign();
    const bool wraps = (align & DT_WORDBREAK) && !(align & DT_SINGLELINE);
    const CSize line = MeasureTextSize(w->GetFont(), text);
    const CSize need = wraps ? MeasureTextSize(w->GetFont(), text, std::max<int>(1, inner.Width()), DT_WORDBREAK) : line;
    // A wrapping control may show its text on more lines, but never cut inside a character.
    const int widest = wraps ? MeasureTextSize(w->GetFont(), text.Left(1)).cx : line.cx;
    if (need.cy > inner.Height() + 1 || widest > inner.Width() + 1) {
      std::ostringstream s;
      s << Name(w) << " \"" << win32::WideToUtf8Str(text.c_str()) << "\": needs " << (wraps ? need.cx : line.cx) << "x"
        << need.cy << ", has " << inner.Width() << "x" << inner.Height();
      faults.push_back(s.str());
    }
  }
  for (SWindow* child : w->Children()) CheckTexts(child, faults, tips);
}

using LayoutFit = uikit_test::ControlsTest;

TEST_F(LayoutFit, EveryTextFitsAndEveryGlyphExistsAtEveryScale) {
  const std::vector<LayoutRef> layouts = PackageLayouts();
  ASSERT_GT(layouts.size(), 20u);
  std::set<std::wstring> tips;
  for (int scale : {100, 150, 200}) {
    for (const LayoutRef& l : layouts) {
      SCOPED_TRACE(win32::WideToUtf8Str(l.ref) + " at " + std::to_string(scale));
      SOffscreenHost host;
      host.GetRoot()->SetScale(scale);
      ASSERT_TRUE(host.LoadLayout(SStringW(l.ref.c_str())));
      // A part is shown in the main window's module area.
      if (!l.dialog) host.Resize(DpToPx(880, scale), DpToPx(560, scale));
      host.Render();
      EXPECT_EQ(host.UnknownGlyphs(), 0) << "glyphs missing from the fonts";
      std::vector<std::string> faults;
      CheckTexts(host.GetRoot(), faults, tips);
      for (const std::string& f : faults) ADD_FAILURE() << f;
    }
  }
  EXPECT_GT(tips.size(), 5u);
  EXPECT_GT(g_checked, 100);
}

// The headers of the shown file lists, below w.
void FindHeaders(SWindow* w, std::vector<SHeaderCtrl*>& out) {
  if (w->GetParent() && !w->IsVisible(false)) return;
  if (auto* h = dynamic_cast<SHeaderCtrl*>(w); h && ShownOnScreen(w)) out.push_back(h);
  for (SWindow* child : w->Children()) FindHeaders(child, out);
}

// The main window at its default size shows every module's list with room for the file
// names: the weighted name column at least 160 pixels, and no header text cut.
TEST_F(LayoutFit, EveryListHeaderLeavesTheNameColumnRoomAtTheDefaultWindowSize) {
  for (int scale : {100, 150}) {
    SOffscreenHost host;
    host.GetRoot()->SetScale(scale);
    ASSERT_TRUE(host.LoadLayout(L"LAYOUT:XML_MAINWND"));
    host.Resize(DpToPx(1204, scale), DpToPx(688, scale));
    auto* home = dynamic_cast<STabCtrl*>(host.GetRoot()->FindChildByName(L"tab_home"));
    auto* modules = dynamic_cast<STabCtrl*>(host.GetRoot()->FindChildByName(L"tab_moudle"));
    ASSERT_NE(home, nullptr);
    ASSERT_NE(modules, nullptr);
    home->SetCurSel(1);
    int headers = 0;
    for (int page = 0; page < modules->GetItemCount(); ++page) {
      modules->SetCurSel(page);
      host.Render();
      std::vector<SHeaderCtrl*> found;
      FindHeaders(host.GetRoot(), found);
      for (SHeaderCtrl* h : found) {
        SCOPED_TRACE(win32::WideToUtf8Str(h->GetName().c_str()) + " at " + std::to_string(scale));
        ++headers;
        const int pad = 2 * DpToPx(4, scale);
        for (int i = 0; i < h->GetItemCount(); ++i) {
          const SHeaderItem* item = h->GetItem(i);
          const int width = h->GetItemRect(i).Width();
          if (item->weight > 0 || (i == 0 && h->GetItemCount() > 1)) {
            EXPECT_GE(width, 160) << "name column \"" << win32::WideToUtf8Str(item->text.c_str()) << "\"";
          }
          const int need = MeasureTextSize(h->GetFont(), item->text).cx + pad;
          EXPECT_LE(need, width) << '"' << win32::WideToUtf8Str(item->text.c_str()) << "\" needs " << need;
        }
      }
    }
    EXPECT_GE(headers, 5);
  }
}

// The total counter beside each page's progress bar shows the largest count a page holds,
// "100% 10000/10000", whole at every scale, in the module area at its smallest; the title and
// the progress bar beside it keep their places (the bar shrinks), nothing overlaps and nothing
// is pushed out of the row.
TEST_F(LayoutFit, TheTotalCounterShowsTheLargestCountWholeAtEveryScale) {
  struct PageBar {
    const wchar_t* layout;
    const wchar_t* bar;
    const wchar_t* title;
  };
  const PageBar kPages[] = {
      {L"layout:part_image_compress", L"wnd_image_total", L"txt_image_total_title"},
      {L"layout:part_video_compress", L"wnd_video_total", L"txt_video_total_title"},
      {L"layout:part_audio_compress", L"wnd_audio_total", L"txt_audio_total_title"},
      {L"layout:part_pdf_compress", L"wnd_pdf_total", L"txt_pdf_total_title"},
      {L"layout:part_gif_compress", L"wnd_gif_total", L"txt_gif_total_title"},
      {L"layout:part_office_compress", L"wnd_office_total", L"txt_office_total_title"},
  };
  const SStringW kLargest = L"100% 10000/10000";
  for (int scale : {100, 125, 150, 175, 200}) {
    for (const PageBar& page : kPages) {
      SCOPED_TRACE(win32::WideToUtf8Str(page.layout) + " at " + std::to_string(scale));
      SOffscreenHost host;
      host.GetRoot()->SetScale(scale);
      ASSERT_TRUE(host.LoadLayout(page.layout));
      host.Resize(DpToPx(880, scale), DpToPx(560, scale));
      SWindow* bar = host.GetRoot()->FindChildByName(page.bar);
      SWindow* title = host.GetRoot()->FindChildByName(page.title);
      SWindow* progress = host.GetRoot()->FindChildByName(L"proTotalProgress");
      SWindow* status = host.GetRoot()->FindChildByName(L"txtTotalStatus");
      ASSERT_TRUE(bar && title && progress && status);
      status->SetWindowText(kLargest);
      host.Render();
      CRect inner = status->GetClientRect();
      inner.DeflateRect(status->GetPaddingPx());
      const CSize need = MeasureTextSize(status->GetFont(), kLargest);
      EXPECT_LE(need.cx, inner.Width()) << "the counter needs " << need.cx << " of " << inner.Width();
      EXPECT_LE(need.cy, inner.Height());
      const CSize titleNeed = MeasureTextSize(title->GetFont(), title->GetWindowText());
      EXPECT_LE(titleNeed.cx, title->GetClientRect().Width());
      const CRect row = bar->GetClientRect();
      const CRect t = title->GetWindowRect(), p = progress->GetWindowRect(), s = status->GetWindowRect();
      EXPECT_GE(t.left, row.left);
      EXPECT_LE(t.right, p.left);
      EXPECT_GT(p.Width(), 0) << "the progress bar was squeezed out";
      EXPECT_LE(p.right, s.left);
      EXPECT_LE(s.right, row.right) << "the counter was pushed out of its row";
      EXPECT_LE(row.right, host.GetRoot()->GetClientRect().right);
    }
  }
}

// The check itself: a label too small for its text is reported, one that fits is not.
TEST_F(LayoutFit, TheCheckFindsACutText) {
  SOffscreenHost host;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<SOUI width="300" height="100"><root>
      <text name="cut" pos="0,0,@40,@20" text="是否关闭客户端?"/>
      <text name="low" pos="0,30,@300,@4" text="是否关闭客户端?"/>
      <text name="whole" pos="0,40,@200,@30" text="是否关闭客户端?"/>
      <text name="elided" pos="0,70,@40,@20" text="是否关闭客户端?" endellipsis="1"/>
    </root></SOUI>)"));
  ASSERT_TRUE(host.LoadLayoutFromXml(doc.document_element()));
  std::vector<std::string> faults;
  std::set<std::wstring> tips;
  CheckTexts(host.GetRoot(), faults, tips);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].rfind("cut ", 0), 0u) << faults[0];
  EXPECT_EQ(faults[1].rfind("low ", 0), 0u) << faults[1];
}

TEST_F(LayoutFit, TooltipsAreAsWideAsTheirTextAtEveryScale) {
  std::set<std::wstring> texts;
  for (const LayoutRef& l : PackageLayouts()) {
    SOffscreenHost host;
    ASSERT_TRUE(host.LoadLayout(SStringW(l.ref.c_str())));
    std::vector<std::string> ignored;
    CheckTexts(host.GetRoot(), ignored, texts);
  }
  ASSERT_FALSE(texts.empty());
  struct Probe : STooltipCmn {
    int MaxWidth() const { return m_nMaxTextWidth; }
  } tip;
  ASSERT_TRUE(tip.CreateTipWindow());
  for (int scale : {100, 150, 200}) {
    for (const std::wstring& text : texts) {
      SCOPED_TRACE(win32::WideToUtf8Str(text) + " at " + std::to_string(scale));
      tip.UpdateTipEx(0, CRect(10, 10, 60, 40), SStringW(text.c_str()), scale);
      tip.Show();
      SWindow* label = tip.GetRoot()->FindChildByName(L"txt_tip");
      ASSERT_NE(label, nullptr);
      const int line = MeasureTextSize(label->GetFont(), SStringW(text.c_str())).cx;
      const int wrapAt = DpToPx(tip.MaxWidth(), scale);
      CRect inner = label->GetClientRect();
      inner.DeflateRect(label->GetPaddingPx());
      EXPECT_GE(inner.Width(), std::min(line, wrapAt - 1));
      EXPECT_GE(tip.GetWindowRect().Width(), std::min(line, wrapAt - 1));
      tip.Hide();
    }
  }
  tip.DestroyWindow();
}

}  // namespace
