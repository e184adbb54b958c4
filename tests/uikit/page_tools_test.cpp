// The helpers the module pages share on the UI kit: long texts shortened in the middle, the box
// of a folder that cannot be opened, and the folder and file pickers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/file_ops.h"
#include "foundation/text_conv.h"
#include "soui/controls.h"
#include "soui/render.h"
#include "support/scratch_dir.h"
#include "uikit/file_picker.h"
#include "uikit/tip_china.h"
#include "uikit_test_util.h"
#include "win32/text.h"
#include "win32/window.h"

using namespace SOUI;

namespace {

// Its TearDown clears the file dialog hook and the open-folder failure handler, so neither carries
// into the next test.
class PageTools : public uikit_test::OwnedTest {
 protected:
  void TearDown() override {
    win32::SetFileDialogHook(nullptr);
    SetOpenOutputFolderFailureHandler(nullptr);
    OwnedTest::TearDown();
  }
  // A text control of the given width inside the host, with an inset on both sides.
  SWindow* Label(int width, int scale) {
    // Sets the scale on the root before the text is created, so the label's size and padding are
    // resolved at that scale. UpdateLayout runs before returning, so callers read a laid-out
    // client rect.
    main.GetRoot()->SetScale(scale);
    SStringW xml;
    xml.Format(L"<text pos=\"0,0,@%d,@30\" padding=\"5,0,5,0\" font=\"size:14\"/>", width);
    SWindow* t = main.GetRoot()->CreateChildren(xml);
    main.GetRoot()->UpdateLayout();
    return t;
  }
  // Gives the pixel width of text in w's font, the measure that the ellipsis check compares
  // against the content area.
  static int Width(SWindow* w, const SStringW& text) { return MeasureTextSize(w->GetFont(), text).cx; }
};

TEST_F(PageTools, EllipsisKeepsHeadAndTailAndFitsTheContentArea) {
  const SStringW path(L"/home/user/文档/一个很长很长的文件夹名称/另一个子文件夹/最后的图片名称.jpg");
  for (int scale : {100, 150, 200}) {
    SCOPED_TRACE(scale);
    SWindow* narrow = Label(160, scale);
    ASSERT_NE(narrow, nullptr);
    // The content area is the client rect minus the label's padding, and it is the width the
    // shortened text must fit.
    CRect area = narrow->GetClientRect();
    area.DeflateRect(narrow->GetPaddingPx());
    const SStringW cut = MakeEllipsisText(path, narrow);
    const std::wstring s = cut.str();
    ASSERT_NE(s.find(L"..."), std::wstring::npos) << win32::WideToUtf8Str(s);
    EXPECT_LE(Width(narrow, cut), area.Width());
    // The cut text keeps the first characters of the path and its extension, with the ellipsis
    // somewhere between them.
    EXPECT_EQ(s.substr(0, 3), L"/ho");
    EXPECT_EQ(s.substr(s.size() - 4), L".jpg");
    // A text that fits comes back as it is.
    EXPECT_EQ(MakeEllipsisText(L"a.jpg", narrow), SStringW(L"a.jpg"));
    // Narrower than "..." itself: nothing.
    SWindow* tiny = Label(12, scale);
    EXPECT_TRUE(MakeEllipsisText(path, tiny).IsEmpty());
    // With no window to measure against, the text comes back unchanged.
    EXPECT_EQ(MakeEllipsisText(path, nullptr), path);
  }
}

TEST_F(PageTools, FolderThatCannotBeMadeShowsTheMissingFolderBox) {
  testsupport::ScratchDir dir;
  // A plain file named blocker makes blocker/out impossible to create, which drives
  // OpenOutputFolder into its failure path.
  std::ofstream(dir / "blocker").put('x');
  const std::wstring folder = win32::Utf8ToWideStr(dir / "blocker/out");
  // Installs the message box as the failure handler; TearDown removes it again.
  InstallOpenFolderFailureBox();
  std::vector<std::wstring> lines;
  std::wstring title, ok, no;
  bool ownerDisabled = false;
  int shown = 0;
  // The modal hook reads the tip box's rows, title and button texts, and whether the main window
  // is disabled while the box shows. It ends every dialog with code 2 so the call returns.
  SDlgBase::SetModalHook([&](SDlgBase& d) {
    if (auto* tip = dynamic_cast<SDlgTipChina*>(&d)) {
      ++shown;
      for (const auto& l : tip->m_vecText) lines.emplace_back(l.c_str());
      title = tip->m_strTitle.c_str();
      ok = tip->m_strOkText.c_str();
      no = tip->m_strNoText.c_str();
      ownerDisabled = !::IsWindowEnabled(main.m_hWnd);
    }
    d.EndDialog(2);
  });
  OpenOutputFolder(nullptr, SStringW(folder));
  EXPECT_EQ(shown, 1);
  // The box shows the folder on its first row and the missing-folder message below it.
  EXPECT_EQ(lines, (std::vector<std::wstring>{folder, L"该目录不存在"}));
  EXPECT_EQ(title, L"提示");
  EXPECT_EQ(ok, L"确认");
  EXPECT_EQ(no, L"取消");
  EXPECT_TRUE(ownerDisabled);  // owned by the top of the owner stack
  // A folder that can be made is made, and nothing is shown.
  OpenOutputFolder(nullptr, SStringW(win32::Utf8ToWideStr(dir / "fresh/out")));
  // The count stays at one: the second folder could be created, so no box was raised.
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "fresh/out"));
}

TEST_F(PageTools, PickersAppendTheChoiceAndOfferTheirFileTypes) {
  struct Case {
    bool folders;
    std::vector<COMDLG_FILTERSPEC> filters;
    std::vector<std::wstring> answer;
    HRESULT code;
    std::vector<std::vector<std::wstring>> patterns;
    std::vector<std::wstring> names;
  };
  // Each case gives folder or file mode, the filters passed in, the scripted answer, the expected
  // code, and the patterns and names the chooser must be offered. With no filters, file mode
  // offers one catch-all filter.
  const std::vector<Case> cases = {
      {true, {}, {L"/media/a/", L"/media/b"}, S_OK, {}, {}},
      {true, {}, {}, kPickerCancelled, {}, {}},
      {false, {}, {L"/x/1.mp4"}, S_OK, {{L"*.*"}}, {L"All File Suport(*.*)"}},
      {false, {{L"视频", L"*.mp4;*.mkv"}, {L"GIF", L"*.gif"}}, {L"/x/1.gif", L"/x/2.mkv"}, S_OK,
       {{L"*.mp4", L"*.mkv"}, {L"*.gif"}}, {L"视频", L"GIF"}},
      {false, {}, {}, kPickerCancelled, {{L"*.*"}}, {L"All File Suport(*.*)"}},
  };
  for (const Case& c : cases) {
    win32::FileDialogOptions seen;
    bool stacked = false;
    // The hook answers in place of the chooser. It records the options and whether the modal stack
    // holds an entry while it runs, then returns the case's answer.
    win32::SetFileDialogHook([&](const win32::FileDialogOptions& o) {
      seen = o;
      stacked = !CModalDlgStack::Instance().Stack().empty();
      return c.answer;
    });
    // out starts non-empty to check that the pickers append to it rather than replace it.
    std::vector<std::wstring> out{L"/kept"};
    // When a case has no filters, a null pointer with a count of zero is passed, and this leads to
    // the catch-all filter.
    const HRESULT hr = c.folders ? ShowSelectFoldersDialog(out, main.m_hWnd)
                                 : ShowSelectFilesDialog(out, main.m_hWnd, c.filters.empty() ? nullptr : c.filters.data(),
                                                         static_cast<unsigned>(c.filters.size()));
    EXPECT_EQ(hr, c.code);
    std::vector<std::wstring> expected{L"/kept"};
    // Folder answers lose one trailing slash unless the path is longer than one character; file
    // answers are kept as given.
    for (auto p : c.answer) {
      if (c.folders && p.size() > 1 && p.back() == L'/') p.pop_back();
      expected.push_back(p);
    }
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(stacked);
    EXPECT_EQ(seen.owner, main.m_hWnd);
    EXPECT_EQ(seen.selectFolder, c.folders);
    // Both pickers ask for multiple selection in every case.
    EXPECT_TRUE(seen.multiSelect);
    ASSERT_EQ(seen.filters.size(), c.patterns.size());
    for (std::size_t i = 0; i < c.patterns.size(); ++i) {
      EXPECT_EQ(seen.filters[i].patterns, c.patterns[i]);
      EXPECT_EQ(seen.filters[i].name, c.names[i]);
    }
  }
}

}  // namespace
