// Sources the audio page cannot read as files: a FIFO named like a sound is refused at once
// instead of holding the loader or a probe worker for ever, and a name whose bytes were not
// UTF-8 gets its true reason; neither leaves anything behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "audio_fixtures.h"
#include "foundation/source_check.h"
#include "modules/audio/page_core.h"
#include "support/hostile_sources.h"
#include "support/page_test_doubles.h"
#include "support/page_test_fixture.h"
#include "support/source_admission.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

class QuietPage : public testsupport::RecordingPageView<CaAudioPageCore> {
 public:
  QuietPage(HWND host, CaBllMain* b) : RecordingPageView(host, b) {}
  void SetStartButtonText(const SStringW&) override {}
  void RefreshListAndSelect(int) override {}
  void RefreshOptions(const CaConvertSettings&) override {}
  void SelectOutputChoice(int index) override { outputDirChoice = index; }
  void EnableOpenDir(bool) override {}
  void NotifyItemChanged(int) override {}
  void RedrawVisibleRows() override {}
  void ShowRowCount() override {}
};

class AudioSourceAdmissionTest : public testsupport::PageTestFixture<CaBllMain, QuietPage, CaAudioPageCore>,
                                 public ::testing::WithParamInterface<testsupport::AdmissionCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenHome("lp-audio-admit-"));
    UseScriptedWorld(new CaBllMain(win32::Utf8ToWideStr((home / "convert_params.ini").string()).c_str()));
    bll->Working().outputDir = win32::Utf8ToWideStr(out.string()).c_str();
    bll->Working().outputDirMode = 1;
    OpenPage();
    page->initialised = true;
  }
  void TearDown() override {
    ClosePage([this] { return bll->manager.scheduler.IsBusy(true); });
  }
};

TEST_P(AudioSourceAdmissionTest, RefusedWithoutAWriterAndNothingWritten) {
  testsupport::ExpectSourceRefused(
      {home, src, [this](const std::vector<std::wstring>& paths) { page->LoadFiles(paths); },
       [this] { return host->Count(WM_LP_IMPORT_FAILURES) > 0 && !bll->manager.scheduler.IsBusy(true); },
       [this] { return host->lastFailures; }, [this] { return bll->manager.itemStore.Count(); }},
      GetParam());
}

// A refused path in the middle of a batch takes no other path's probe with it: every file
// after it still becomes its own row, and the report names only the refused one.
using AudioMixedBatchTest = AudioSourceAdmissionTest;

TEST_F(AudioMixedBatchTest, ARefusedPathLeavesTheOthersTheirOwnProbes) {
    audiotest::MakeTone((src / "a.wav").string(), 8000, 1, 0.2);
    fs::copy_file(src / "a.wav", src / "b.wav");
    fs::copy_file(src / "a.wav", src / "c.wav");
    ASSERT_TRUE(testsupport::MakeFifo(src / "pipe.mp3"));
    const auto W = [](const fs::path& p) { return win32::Utf8ToWideStr(p.string()); };
    // Refused first, in the middle and last.
    const std::vector<std::wstring> paths = {W(src / "pipe.mp3"), W(src / "a.wav"), W(src), W(src / "b.wav"),
                                             W(src / "c.wav"), W(src / "pipe.mp3")};
    EXPECT_TRUE(testsupport::LoadWithin(
        [&] { page->LoadFiles(paths); },
        [&] { return host->Count(WM_LP_IMPORT_FAILURES) > 0 && !bll->manager.scheduler.IsBusy(true); },
        std::vector<fs::path>{src / "pipe.mp3"}, std::chrono::milliseconds(300000)));
    EXPECT_EQ(host->lastFailures,
              (LoadFailureMap{{kSourceNotRegularFile, {W(src / "pipe.mp3"), W(src), W(src / "pipe.mp3")}}}));
    ASSERT_EQ(bll->manager.itemStore.Count(), 3u);
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        EXPECT_EQ(bll->manager.GetItem(W(src / name).c_str()).key, SStringW(W(src / name).c_str())) << name;
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioSourceAdmissionTest,
                         ::testing::Values(testsupport::AdmissionCase{"mp3", true}, testsupport::AdmissionCase{"wav", true},
                                           testsupport::AdmissionCase{"flac", false}),
                         [](const auto& info) { return testsupport::AdmissionCaseName(info.param); });

}  // namespace
