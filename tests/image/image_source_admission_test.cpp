// Sources the picture page cannot read as files: a FIFO named like a picture is refused at
// once instead of holding the loader for ever, and a name whose bytes were not UTF-8 gets its
// true reason; neither leaves anything behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "foundation/source_check.h"
#include "imgconv/imgconv.h"
#include "modules/image/bll_main.h"
#include "modules/image/page_core.h"
#include "support/hostile_sources.h"
#include "support/page_test_doubles.h"
#include "support/page_test_fixture.h"
#include "support/scratch_dir.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

class QuietPage : public testsupport::RecordingPageView<CiImgPageCore> {
 public:
  QuietPage(HWND host, CiBllMain* b) : RecordingPageView(host, b) {}
  void SetConvertButtonText(const SStringW&) override {}
  void RefreshListAndSelect(std::uint64_t) override {}
  void SelectOutputChoice(int index) override { outputDirChoice = index; }
};

struct Case {
  const char* ext;
  bool fifo;  // else a name that is not UTF-8
};

void PrintTo(const Case& c, std::ostream* os) { *os << "." << c.ext << (c.fifo ? " FIFO" : " not UTF-8"); }

class PictureSourceAdmissionTest : public testsupport::PageTestFixture<CiBllMain, QuietPage, CiImgPageCore>,
                                   public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenHome("lp-img-admit-"));
    fs::create_directories(home / "data/Lumapack");
    UseScriptedWorld(new CiBllMain());
    bll->settings.current.outputFolder = win32::Utf8ToWideStr(out.string()).c_str();
    bll->settings.current.outputType = 1;
    OpenPage();
    page->initialised = true;
  }
  void TearDown() override {
    ClosePage([this] { return bll->pool.IsBusy(true); });
  }
};

TEST_P(PictureSourceAdmissionTest, RefusedWithinASecondAndNothingWritten) {
  const Case c = GetParam();
  fs::path made;
  if (c.fifo) {
    made = src / (std::string("camera.") + c.ext);
    ASSERT_TRUE(testsupport::MakeFifo(made));
  } else {
    made = testsupport::NonUtf8Name(src, "photo", c.ext);
    std::ofstream(made) << "x";
  }
  const std::wstring path = testsupport::AsReceived(made);
  const auto before = testsupport::TreeOf(home);
  EXPECT_TRUE(testsupport::LoadWithin([&] { page->LoadFiles({path}); },
                                      [&] { return host->Count(WM_LP_IMPORT_FAILURES) > 0; },
                                      c.fifo ? std::vector<fs::path>{made} : std::vector<fs::path>{},
                                      std::chrono::milliseconds(1000)));
  EXPECT_EQ(host->lastFailures, (LoadFailureMap{{c.fifo ? kSourceNotRegularFile : kSourceNameNotUtf8, {path}}}));
  EXPECT_EQ(bll->Items().Count(), 0u);
  EXPECT_EQ(testsupport::TreeOf(home), before);
}

INSTANTIATE_TEST_SUITE_P(Sources, PictureSourceAdmissionTest,
                         ::testing::Values(Case{"jpg", true}, Case{"png", true}, Case{"jpg", false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.ext) + (info.param.fifo ? "_fifo" : "_not_utf8");
                         });

// The picture module's own read of a source never waits on a FIFO, whoever put it there after
// the batch looked.
TEST(PictureSourceProbe, NeverWaitsOnAFifo) {
  testsupport::ScratchDir dir("lp-img-probe-");
  const fs::path fifo = fs::path(dir.path()) / "late.jpg";
  ASSERT_TRUE(testsupport::MakeFifo(fifo));
  IImgConvert* converter = CrceateImgConvert();
  ImageInfo info{};
  bool opened = true;
  std::atomic<int> done{0};
  EXPECT_TRUE(testsupport::LoadWithin(
      [&] {
        converter->Analyze(&info, fifo.c_str(), 0, 0);
        opened = converter->Open(fifo.c_str());
        done = 1;
      },
      [&] { return done.load() == 1; }, {fifo}, std::chrono::milliseconds(1000)));
  EXPECT_NE(info.error, 0);
  EXPECT_FALSE(opened);
  ReleaseImgConvert(converter);
}

}  // namespace
