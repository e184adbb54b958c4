// Sources the video and GIF pages cannot read as files: a FIFO named like a clip or a GIF is
// refused at once instead of holding the loader for ever, and a name whose bytes were not
// UTF-8 gets its true reason; neither leaves anything behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "foundation/data_folder.h"
#include "foundation/source_check.h"
#include "modules/videogif/page_core.h"
#include "support/hostile_sources.h"
#include "support/page_host_window.h"
#include "support/source_admission.h"
#include "support/temp_env.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

// The view half, silent.
template <typename Core>
class QuietPage : public Core {
 public:
  explicit QuietPage(HWND host) : Core(host) {}
  ~QuietPage() override { this->StopAndWait(); }
  void SetConvertButtonText(const std::wstring&) override {}
  void ShowOutputDir() override {}
  void NotifyListChanged() override {}
  void UpdateHeaderCount() override {}
  void ShowBatchProgress(const CPBatchProgress&) override {}
  void SelectOutputChoice(int index) override { this->outputDirChoice = index; }
  void UpdateOutputDir(bool) override {}
  void UpdateListViews() override {}
  void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
  void OnDragLeave() override {}
};

struct Case {
  const char* page;
  testsupport::AdmissionCase source;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.page << " ";
  testsupport::PrintTo(c.source, os);
}

class VgSourceAdmissionTest : public ::testing::TestWithParam<Case> {};

TEST_P(VgSourceAdmissionTest, RefusedWithoutAWriterAndNothingWritten) {
  const Case c = GetParam();
  testsupport::ScopedXdgEnv env("lp-vg-admit-");
  CreateDataFolders();
  const fs::path src = env.root() / "src";
  fs::create_directories(src);
  testsupport::PageHostWindow<CPPageCore> host;
  std::unique_ptr<CPPageCore> page;
  if (std::string(c.page) == "gif") page = std::make_unique<QuietPage<CGGifPageCore>>(host.hwnd);
  else page = std::make_unique<QuietPage<CVVideoPageCore>>(host.hwnd);
  page->initialised = true;
  host.page = page.get();
  testsupport::ExpectSourceRefused({env.root(), src, [&](const std::vector<std::wstring>& paths) { page->LoadFiles(paths); },
                                    [&] { return host.Count(WM_LP_IMPORT_FAILURES) > 0; }, [&] { return host.lastFailures; },
                                    [&] { return page->rows.Count(); }},
                                   c.source);
  host.page = nullptr;
}

// A refused path in the middle of a batch takes no other path's probe with it: every file
// after it still becomes its own row, and the report names only the refused one.
TEST(VgSourceAdmissionMixedTest, ARefusedPathLeavesTheOthersTheirOwnProbes) {
  testsupport::ScopedXdgEnv env("lp-vg-mixed-");
  CreateDataFolders();
  const fs::path src = env.root() / "src";
  fs::create_directories(src);
  ASSERT_TRUE(vgtest::MakeClip((src / "a.mp4").string(), 64, 48, 0.2, 10, false));
  fs::copy_file(src / "a.mp4", src / "b.mp4");
  fs::copy_file(src / "a.mp4", src / "c.mp4");
  ASSERT_TRUE(testsupport::MakeFifo(src / "pipe.mp4"));
  testsupport::PageHostWindow<CPPageCore> host;
  auto page = std::make_unique<QuietPage<CVVideoPageCore>>(host.hwnd);
  page->initialised = true;
  host.page = page.get();
  const auto W = [](const fs::path& p) { return win32::Utf8ToWideStr(p.string()); };
  // Refused first, in the middle and last.
  const std::vector<std::wstring> paths = {W(src / "pipe.mp4"), W(src / "a.mp4"), W(src), W(src / "b.mp4"),
                                           W(src / "c.mp4"), W(src / "pipe.mp4")};
  EXPECT_TRUE(testsupport::LoadWithin([&] { page->LoadFiles(paths); },
                                      [&] { return host.Count(WM_LP_IMPORT_FAILURES) > 0; },
                                      std::vector<fs::path>{src / "pipe.mp4"}, std::chrono::milliseconds(300000)));
  EXPECT_EQ(host.lastFailures,
            (LoadFailureMap{{kSourceNotRegularFile, {W(src / "pipe.mp4"), W(src), W(src / "pipe.mp4")}}}));
  ASSERT_EQ(page->rows.Count(), 3u);
  EXPECT_EQ(page->rows.At(0)->path, W(src / "a.mp4"));
  EXPECT_EQ(page->rows.At(1)->path, W(src / "b.mp4"));
  EXPECT_EQ(page->rows.At(2)->path, W(src / "c.mp4"));
  host.page = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Pages, VgSourceAdmissionTest,
                         ::testing::Values(Case{"video", {"mp4", true}}, Case{"gif", {"gif", true}},
                                           Case{"video", {"mkv", false}}, Case{"gif", {"gif", false}}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.page) + "_" + testsupport::AdmissionCaseName(info.param.source);
                         });

}  // namespace
