// Sources the picture page cannot read as files: a FIFO named like a picture is refused at
// once instead of holding the loader for ever, and a name whose bytes were not UTF-8 gets its
// true reason; neither leaves anything behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/source_check.h"
#include "imgconv/imgconv.h"
#include "modules/image/bll_main.h"
#include "modules/image/img_item.h"
#include "modules/image/page_core.h"
#include "support/hostile_sources.h"
#include "support/page_test_doubles.h"
#include "support/page_test_fixture.h"
#include "support/scratch_dir.h"
#include "support/source_admission.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

class QuietPage : public testsupport::RecordingPageView<CiImgPageCore> {
 public:
  QuietPage(HWND host, CiBllMain* b) : RecordingPageView(host, b) {}
  void SetConvertButtonText(const SStringW&) override {}
  void RefreshListAndSelect(std::uint64_t) override {}
  void NotifyRowChanged(std::uint64_t) override {}
  void SelectOutputChoice(int index) override { outputDirChoice = index; }
};

class PictureSourceAdmissionTest : public testsupport::PageTestFixture<CiBllMain, QuietPage, CiImgPageCore>,
                                   public ::testing::WithParamInterface<testsupport::AdmissionCase> {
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

TEST_P(PictureSourceAdmissionTest, RefusedWithoutAWriterAndNothingWritten) {
  testsupport::ExpectSourceRefused({home, src, [this](const std::vector<std::wstring>& paths) { page->LoadFiles(paths); },
                                    [this] { return host->Count(WM_LP_IMPORT_FAILURES) > 0; },
                                    [this] { return host->lastFailures; }, [this] { return bll->Items().Count(); }},
                                   GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sources, PictureSourceAdmissionTest,
                         ::testing::Values(testsupport::AdmissionCase{"jpg", true}, testsupport::AdmissionCase{"png", true},
                                           testsupport::AdmissionCase{"jpg", false}),
                         [](const auto& info) { return testsupport::AdmissionCaseName(info.param); });

// The picture module's own reads of a source never wait on a FIFO, whoever put it there after
// the batch looked: each, called on a FIFO nobody writes to, ends by itself and reads nothing.
struct PictureReader {
  const char* name;
  std::function<bool(const fs::path& source)> refused;
};

void PrintTo(const PictureReader& r, std::ostream* os) { *os << r.name; }

const PictureReader kPictureReaders[] = {
    {"Analyze",
     [](const fs::path& source) {
       IImgConvert* converter = CrceateImgConvert();
       ImageInfo info{};
       converter->Analyze(&info, source.c_str(), 0, 0);
       ReleaseImgConvert(converter);
       return info.error != 0;
     }},
    {"Open",
     [](const fs::path& source) {
       IImgConvert* converter = CrceateImgConvert();
       const bool opened = converter->Open(source.c_str());
       ReleaseImgConvert(converter);
       return !opened;
     }},
    // The row's record holds its source open.
    {"ItemRecord",
     [](const fs::path& source) {
       return MakeImageItemRecord(win32::Utf8ToWideStr(source.string()).c_str()).heldFile == nullptr;
     }},
};

class PictureFifoSourceTest : public ::testing::TestWithParam<PictureReader> {};

TEST_P(PictureFifoSourceTest, RefusedWithoutAWriter) {
  testsupport::ScratchDir dir("lp-img-probe-");
  const fs::path fifo = fs::path(dir.path()) / "late.jpg";
  ASSERT_TRUE(testsupport::MakeFifo(fifo));
  bool refused = false;
  EXPECT_TRUE(testsupport::EndsWithoutAWriter([&] { refused = GetParam().refused(fifo); }, {fifo}));
  EXPECT_TRUE(refused);
}

INSTANTIATE_TEST_SUITE_P(Readers, PictureFifoSourceTest, ::testing::ValuesIn(kPictureReaders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
