// Selections to one category and one menu item.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "shellext/file_category.h"
#include "temp_env.h"

namespace {

using namespace shellext;

// One row per selection: its paths, the one category the whole selection must map to, and the
// title of the new-style item; kCategoryNone rows carry a null title because no item is built.
struct SelectionCase {
  const char* what;
  std::vector<std::wstring> paths;
  FileCategory category;
  const wchar_t* title;  // Explorer command style
};

// Only the text after the last dot of the last path component counts: "clips.mp4/README" has none,
// a backslash does not split a name, and "archive.tar.gz" is judged by "gz" alone. Mixed
// categories, or any path without one, give no item.
const SelectionCase kSelections[] = {
    {"photo alone, upper-case extension", {L"/d/a/Photo.JPG"}, kCategoryPicture, L"压缩图片体积"},
    {"two pictures", {L"/p/a.jpg", L"/p/b.png"}, kCategoryPicture, L"压缩图片体积"},
    {"gif goes to GIF, not picture", {L"/p/anim.gif"}, kCategoryGif, L"压缩GIF体积"},
    {"3gpp goes to video, not audio", {L"/v/clip.3gpp"}, kCategoryVideo, L"压缩视频体积"},
    {"video with upper-case extension", {L"/v/HOLIDAY.MP4", L"/v/b.mkv"}, kCategoryVideo, L"压缩视频体积"},
    {"folder named like a video", {L"/home/u/Trip.mp4"}, kCategoryVideo, L"压缩视频体积"},
    {"word in capitals", {L"/w/report.DOCX"}, kCategoryWord, L"压缩Word体积"},
    {"excel", {L"/w/sheet.xlsx"}, kCategoryExcel, L"压缩Excel体积"},
    {"powerpoint", {L"/w/talk.pptx"}, kCategoryPowerPoint, L"压缩PPT体积"},
    {"pdf", {L"/w/paper.pdf"}, kCategoryPdf, L"压缩PDF体积"},
    {"audio", {L"/m/song.mp3", L"/m/b.FLAC"}, kCategoryAudio, L"压缩音频体积"},
    {"picture with a pdf", {L"/p/a.jpg", L"/p/b.pdf"}, kCategoryNone, nullptr},
    {"picture with a plain folder", {L"/p/a.jpg", L"/p/Photos"}, kCategoryNone, nullptr},
    {"gif with a picture", {L"/p/anim.gif", L"/p/a.png"}, kCategoryNone, nullptr},
    {"first path without category", {L"/p/README", L"/p/a.png"}, kCategoryNone, nullptr},
    {"file without extension", {L"/p/README"}, kCategoryNone, nullptr},
    {"root folder", {L"/"}, kCategoryNone, nullptr},
    {"old word format", {L"/w/report.doc"}, kCategoryNone, nullptr},
    {"double extension", {L"/w/archive.tar.gz"}, kCategoryNone, nullptr},
    {"name ending in a dot", {L"/w/name."}, kCategoryNone, nullptr},
    {"dot only in the folder name", {L"/v/clips.mp4/README"}, kCategoryNone, nullptr},
    {"backslash is part of the name", {L"/v/a.mp4\\b"}, kCategoryNone, nullptr},
    {"empty selection", {}, kCategoryNone, nullptr},
};

class CategoryTest : public lptest::ShellextEnv {};

TEST_F(CategoryTest, SelectionGivesOneItemOrNone) {
  ModuleHelper helper;
  SetModulePath(L"/opt/lp/LumapackExtShell.so");
  for (const auto& c : kSelections) {
    SCOPED_TRACE(c.what);
    // One stale entry is put in first, so the checks show that BuildMenuItems replaces the
    // contents and returns the resulting count; a selection without a category must leave the
    // vector empty.
    std::vector<MenuItemInfo> items(1);
    items[0].title = L"stale";
    // true asks for the new command style; the classic style, built below with false, has the same
    // category, the title plus a fixed suffix, and no icon reference.
    const auto n = BuildMenuItems(helper, c.paths, true, items);
    ASSERT_EQ(n, items.size());
    if (c.category == kCategoryNone) {
      EXPECT_EQ(n, 0);
      continue;
    }
    ASSERT_EQ(n, 1);
    EXPECT_EQ(items[0].category, c.category);
    EXPECT_EQ(items[0].title, c.title);
    EXPECT_EQ(items[0].bitmap, nullptr);
    EXPECT_EQ(items[0].iconReference, L"/opt/lp/LumapackExtShell.so, 0");

    std::vector<MenuItemInfo> classic;
    ASSERT_EQ(BuildMenuItems(helper, c.paths, false, classic), 1);
    EXPECT_EQ(classic[0].title, std::wstring(c.title) + L"（官方）");
    EXPECT_EQ(classic[0].category, c.category);
    EXPECT_TRUE(classic[0].iconReference.empty());
  }
}

// Real folders show that GetPathCategory goes by the name even for a directory: "Trip.mp4" counts
// as video, and "Photos", with no extension, has no category.
TEST_F(CategoryTest, RealFolderCountsByNameOnly) {
  namespace fs = std::filesystem;
  fs::create_directories(root_ / "Trip.mp4");
  fs::create_directories(root_ / "Photos");
  const auto trip = win32::Utf8ToWideStr((root_ / "Trip.mp4").string());
  const auto photos = win32::Utf8ToWideStr((root_ / "Photos").string());
  EXPECT_EQ(GetPathCategory(trip), kCategoryVideo);
  EXPECT_EQ(GetPathCategory(photos), kCategoryNone);
}

TEST(CategoryTables, TitlesAndLists) {
  // Indices 0, 9 and -1 give an empty title in either style.
  EXPECT_EQ(GetMenuTitle(0, true), L"");
  EXPECT_EQ(GetMenuTitle(9, false), L"");
  EXPECT_EQ(GetMenuTitle(-1, false), L"");
  EXPECT_EQ(GetMenuTitle(kCategoryPicture, false), L"压缩图片体积（官方）");
  EXPECT_EQ(GetProductTitle(), L"Corvina图片压缩软件（官方版）");
  // The counts pin each list's size, so adding or dropping an extension means changing them here.
  EXPECT_EQ(VideoExtensions().size(), 28u);
  EXPECT_EQ(PictureExtensions().size(), 83u);
  EXPECT_EQ(AudioExtensions().size(), 27u);
  // Every list entry is lower case and unique within its list.
  for (const auto* list : {&VideoExtensions(), &PictureExtensions(), &AudioExtensions()}) {
    std::set<std::wstring> seen;
    for (const auto& e : *list) {
      EXPECT_TRUE(seen.insert(e).second) << win32::WideToUtf8Str(e);
      // Getting the entry back from "x." plus the entry shows that it is already lower case and
      // holds no dot.
      EXPECT_EQ(GetLowerExtension(L"x." + e), e);
    }
  }
}

TEST(CategoryTables, LowerExtension) {
  // The extension starts after the last dot only when that dot follows the last slash: "/a.b/c"
  // and "c." give empty strings, and "y.tar.GZ" gives "gz".
  EXPECT_EQ(GetLowerExtension(L"/a/B.JpEg"), L"jpeg");
  EXPECT_EQ(GetLowerExtension(L"/a.b/c"), L"");
  EXPECT_EQ(GetLowerExtension(L"c."), L"");
  EXPECT_EQ(GetLowerExtension(L"/x/y.tar.GZ"), L"gz");
  // Only A-Z are lowered.
  EXPECT_EQ(GetLowerExtension(L"f.ÄMP"), L"Ämp");
}

TEST(CategoryTables, IconStringOfEmptyModulePath) {
  SetModulePath(L"");
  // The icon string is the module path followed by ", 0", so an empty path leaves just ", 0".
  EXPECT_EQ(GetIconString(), L", 0");
}

TEST(CategoryTables, ModuleHelperRecordsProgramFile) {
  ModuleHelper helper;  // a null handle names the running program's own file
  const std::wstring path = GetModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), L'/');
  EXPECT_NE(path.find(L"shellext_tests"), std::wstring::npos);
  // A handle made from the address of a function in the test program also resolves to the test
  // program's file.
  ModuleHelper fromAddress(reinterpret_cast<HINSTANCE>(&GetModulePath));
  EXPECT_NE(GetModulePath().find(L"shellext_tests"), std::wstring::npos);
  SetModulePath(L"");
}

}  // namespace

namespace {

// Objects made on several threads at once all record the same module path, and readers
// on other threads see either nothing yet or that whole value.
TEST(CategoryTables, ModulePathSetFromManyThreads) {
  // Starting empty makes ", 0" the only other value a reader may see before a helper records the
  // path.
  shellext::SetModulePath(L"");
  const std::wstring expected = shellext::GetModuleFileNameOf(nullptr) + L", 0";
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        shellext::ModuleHelper helper;
        const std::wstring icon = shellext::GetIconString();
        // Any other string is a torn or wrong path; the counter is atomic because eight threads
        // increment it.
        if (icon != expected && icon != L", 0") ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Once every thread has joined, the whole path must be recorded.
  EXPECT_EQ(shellext::GetIconString(), expected);
  shellext::SetModulePath(L"");
}

}  // namespace
