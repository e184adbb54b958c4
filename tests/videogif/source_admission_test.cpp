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
#include "support/temp_env.h"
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
  const char* ext;
  bool fifo;  // else a name that is not UTF-8
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.page << " ." << c.ext << (c.fifo ? " FIFO" : " not UTF-8"); }

class VgSourceAdmissionTest : public ::testing::TestWithParam<Case> {};

TEST_P(VgSourceAdmissionTest, RefusedWithinASecondAndNothingWritten) {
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

  fs::path made;
  std::wstring path;
  if (c.fifo) {
    made = src / (std::string("stream.") + c.ext);
    ASSERT_TRUE(testsupport::MakeFifo(made));
    path = testsupport::AsReceived(made);
  } else {
    made = testsupport::NonUtf8Name(src, "clip", c.ext);
    std::ofstream(made) << "x";
    path = testsupport::AsReceived(made);
  }
  const auto before = testsupport::TreeOf(env.root());
  EXPECT_TRUE(testsupport::LoadWithin([&] { page->LoadFiles({path}); },
                                      [&] { return host.Count(WM_LP_IMPORT_FAILURES) > 0; },
                                      c.fifo ? std::vector<fs::path>{made} : std::vector<fs::path>{},
                                      std::chrono::milliseconds(1000)));
  EXPECT_EQ(host.lastFailures, (LoadFailureMap{{c.fifo ? kSourceNotRegularFile : kSourceNameNotUtf8, {path}}}));
  EXPECT_EQ(page->rows.Count(), 0u);
  EXPECT_EQ(testsupport::TreeOf(env.root()), before);
  host.page = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Pages, VgSourceAdmissionTest,
                         ::testing::Values(Case{"video", "mp4", true}, Case{"gif", "gif", true},
                                           Case{"video", "mkv", false}, Case{"gif", "gif", false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.page) + "_" + info.param.ext +
                                  (info.param.fifo ? "_fifo" : "_not_utf8");
                         });

}  // namespace
