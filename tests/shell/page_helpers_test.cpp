// Path expansion, list moves and header texts shared by the pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <numeric>
#include <time.h>

#include "shell/page_helpers.h"
#include "shell_env.h"

namespace {

namespace fs = shelltest::fs;

using CollectTest = shelltest::ShellEnv;

TEST_F(CollectTest, FolderTreeWithHiddenFilesAndLinks) {
  const fs::path top = root / "drop";
  WriteBytes(top / "a.jpg", "a");
  WriteBytes(top / ".hidden.png", "h");
  WriteBytes(top / "sub" / "b.png", "b");
  WriteBytes(top / "sub" / "deeper" / "c.gif", "c");
  fs::create_directories(top / "empty");
  WriteBytes(root / "outside.jpg", "o");
  // A link to a file outside the tree is listed under the link's own path. The loop link and the
  // dangling link add nothing.
  fs::create_symlink(root / "outside.jpg", top / "link-to-file.jpg");
  fs::create_symlink(top, top / "sub" / "loop");  // would recurse for ever if followed
  fs::create_symlink(root / "gone", top / "dangling");

  std::vector<std::wstring> out;
  CollectFilesFromPath((W(top) + L"/").c_str(), out);  // one trailing separator is dropped
  std::vector<std::wstring> sorted = out;
  std::sort(sorted.begin(), sorted.end());
  const std::wstring t = W(top);
  // Hidden files are listed. The empty folder adds no entry.
  EXPECT_EQ(sorted, (std::vector<std::wstring>{t + L"/.hidden.png", t + L"/a.jpg", t + L"/link-to-file.jpg",
                                               t + L"/sub/b.png", t + L"/sub/deeper/c.gif"}));
  // A sub-folder's files come together, where the sub-folder was met.
  const auto b = std::find(out.begin(), out.end(), t + L"/sub/b.png");
  const auto c = std::find(out.begin(), out.end(), t + L"/sub/deeper/c.gif");
  // A distance of 1 means b.png and c.gif sit next to each other in the output, with nothing from
  // the top level between them.
  EXPECT_EQ(std::abs(static_cast<int>(b - c)), 1);
}

TEST_F(CollectTest, FilesMissingPathsAndNull) {
  WriteBytes(root / "one.jpg", "x");
  std::vector<std::wstring> out = {L"kept"};
  CollectFilesFromPath(W(root / "one.jpg").c_str(), out);
  CollectFilesFromPath(W(root / "vanished.jpg").c_str(), out);
  CollectFilesFromPath(nullptr, out);
  CollectFilesFromPath(L"", out);
  // Existing entries stay. A file adds its own path, while a missing path, null and an empty
  // string add nothing.
  EXPECT_EQ(out, (std::vector<std::wstring>{L"kept", W(root / "one.jpg")}));
}

TEST_F(CollectTest, DropOfFilesAndFoldersInItsOrder) {
  WriteBytes(root / "z.jpg", "z");
  WriteBytes(root / "dir" / "a.png", "a");
  // The block lists a file, a missing path and a folder. The output keeps that order, skips the
  // missing path and expands the folder into its files.
  HGLOBAL block = win32::MakeDropFilesBlock({W(root / "z.jpg"), W(root / "gone.jpg"), W(root / "dir")});
  std::vector<std::wstring> out = {L"kept"};
  CollectDroppedFiles(static_cast<HDROP>(GlobalLock(block)), out);
  GlobalUnlock(block);
  GlobalFree(block);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"kept", W(root / "z.jpg"), W(root / "dir" / "a.png")}));
}

// The CPU time this thread has taken, in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // tv_sec is turned into milliseconds (×1e3) and tv_nsec is added (÷1e6).
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Dropped files are read in one pass over the block: four times the names cost about four
// times the CPU time, not the sixteen times of looking each name up from the block's start
// (seconds for ten thousand). CPU time, the least of three reads, is what the load of the
// machine leaves alone.
TEST_F(CollectTest, ALargeDropIsReadInOnePass) {
  const fs::path dir = root / "many";
  fs::create_directories(dir);
  std::vector<std::wstring> names;
  for (int i = 0; i < 10000; ++i) {
    const fs::path p = dir / ("photo_with_a_longer_name_" + std::to_string(i) + ".jpg");
    std::ofstream(p).put('x');
    names.push_back(W(p));
  }
  std::vector<std::wstring> fromFolder;
  CollectFilesFromPath(W(dir).c_str(), fromFolder);
  // The folder path is checked first, so the drop reads below cover the same 10,000 files.
  EXPECT_EQ(fromFolder.size(), names.size());

  std::vector<std::wstring> fromDrop;
  // A block is built from the first n names and read three times. The least CPU time is kept, and
  // the block is freed once at the end.
  auto cpuOfDrop = [&](std::size_t n) {
    const std::vector<std::wstring> dropped(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n));
    HGLOBAL block = win32::MakeDropFilesBlock(dropped);
    // The starting value is far above any real reading, so the first read always replaces it.
    double least = 1e12;
    for (int read = 0; read < 3; ++read) {
      // fromDrop is cleared before each read, so after the last call it holds exactly the whole
      // list, in drop order.
      fromDrop.clear();
      const double before = ThreadCpuMs();
      CollectDroppedFiles(static_cast<HDROP>(GlobalLock(block)), fromDrop);
      least = std::min(least, ThreadCpuMs() - before);
      GlobalUnlock(block);
    }
    GlobalFree(block);
    return least;
  };
  const double quarterMs = cpuOfDrop(names.size() / 4);
  const double wholeMs = cpuOfDrop(names.size());
  EXPECT_EQ(fromDrop, names);
  // A one-pass read costs about four times the quarter. Allowing 8× plus 20 ms absorbs noise when
  // the quarter takes only a few milliseconds, while a 16× cost still fails.
  EXPECT_LT(wholeMs, 8 * quarterMs + 20) << "a quarter of the names " << quarterMs << " ms";
}

// Returns 0, 1, …, n-1, so each row's value is its starting position.
std::vector<int> Rows(int n) {
  std::vector<int> rows(static_cast<std::size_t>(n));
  std::iota(rows.begin(), rows.end(), 0);
  return rows;
}

TEST(MoveSelectedRows, DragResults) {
  struct Case {
    const char* what;
    std::vector<int> selection;
    int target;
    std::vector<int> rows;
    std::vector<int> selectionAfter;
  };
  const Case cases[] = {
      {"two rows down onto 7", {3, 2}, 7, {0, 1, 4, 5, 6, 2, 3, 7, 8, 9}, {5, 6}},
      {"one row onto the next lands below it", {2}, 3, {0, 1, 3, 2, 4, 5, 6, 7, 8, 9}, {3}},
      {"one row further down lands just above", {2}, 6, {0, 1, 3, 4, 5, 2, 6, 7, 8, 9}, {5}},
      {"upwards lands just above the target", {8}, 1, {0, 8, 1, 2, 3, 4, 5, 6, 7, 9}, {1}},
      {"past the end", {0}, 50, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {9}},
  };
  for (const auto& c : cases) {
    std::vector<int> rows = Rows(10);
    std::vector<int> selection = c.selection;
    EXPECT_TRUE(MoveSelectedRows(rows, c.target, selection));
    EXPECT_EQ(rows, c.rows) << c.what;
    EXPECT_EQ(selection, c.selectionAfter) << c.what;
  }
  std::vector<int> empty;
  std::vector<int> selection = {0};
  // An empty list still reports success and leaves the selection untouched.
  EXPECT_TRUE(MoveSelectedRows(empty, 0, selection));
  EXPECT_EQ(selection, std::vector<int>{0});
}

TEST(ListTexts, HeaderAndColumns) {
  // The header keeps three leading spaces. A count of 0 adds no count suffix.
  EXPECT_EQ(FormatHeaderCountText(0), L"   文件名称");
  EXPECT_EQ(FormatHeaderCountText(3), L"   文件名称（3）");
  // Column names are numbered from 1 while indexes start at 0.
  EXPECT_EQ(GetColumnName(0), L"col1");
  EXPECT_EQ(GetColumnName(4), L"col5");
}

}  // namespace
