// The audio page's loading: the added files are probed on a few threads ahead of the loop,
// rows and reasons keep the order of the paths, a cancel stops the batch, and a file on which
// MediaInfo would run for minutes ends within the helper's CPU-time and memory bound.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>

#include "audio_fixtures.h"
#include "engine/mc_mediainfo.h"
#include "engine/mc_mediainfo_protocol.h"
#include "modules/audio/audio_settings.h"
#include "modules/audio/page_core.h"
#include "shell/failed_file_collector.h"
#include "support/mediainfo_helpers.h"
#include "support/page_test_fixture.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

size_t FilesUnder(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

class QuietPage : public testsupport::RecordingPageView<CaAudioPageCore> {
public:
    QuietPage(HWND host, CaBllMain* b) : RecordingPageView(host, b) {}
    void SetStartButtonText(const SStringW&) override {}
    void RefreshListAndSelect(int) override {}
    void RefreshOptions(const CaConvertSettings&) override {}
    void SelectOutputChoice(int) override {}
    void EnableOpenDir(bool) override {}
    void NotifyItemChanged(int) override {}
    void RedrawVisibleRows() override {}
    void ShowRowCount() override {}
};

class AudioLoadingTest : public testsupport::PageTestFixture<CaBllMain, QuietPage, CaAudioPageCore> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenHome("lp-audioload-"));
        UseScriptedWorld(new CaBllMain(W(home / "convert_params.ini").c_str()));
        OpenPage();
        page->initialised = true;
    }
    void TearDown() override {
        ClosePage([this] { return bll->manager.scheduler.IsBusy(true); });
    }
    std::vector<std::wstring> Sounds(int n) {
        audiotest::MakeTone((src / "seed.wav").string(), 8000, 1, 0.2);
        std::vector<std::wstring> paths;
        for (int i = 0; i < n; ++i) {
            std::string name = "s";
            name += std::to_string(100 + i);
            name += ".wav";
            fs::copy_file(src / "seed.wav", src / name);
            paths.push_back(W(src / name));
        }
        return paths;
    }
};

}  // namespace

TEST_F(AudioLoadingTest, RowsAndReasonsKeepTheirOrderAndAHostileFileEndsWithinItsBound) {
    const std::vector<std::wstring> sounds = Sounds(40);
    // A file of a listed type whose contents send MediaInfo off for minutes.
    const char* source = std::getenv("LP_SOURCE_DIR");
    fs::copy_file(fs::path(source ? source : ".") / "fuzz/known/libmediainfo-4gib.avi", src / "hostile.mka");
    audiotest::WriteFile((src / "text.mp3").string(), std::string(3000, 't'));
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < sounds.size(); ++i) {
        paths.push_back(sounds[i]);
        if (i == 2) paths.push_back(W(src / "hostile.mka"));
        if (i == 5) paths.push_back(W(src / "text.mp3"));
        if (i == 9) paths.push_back(sounds[0]);
    }

    testsupport::EndIdleMediaInfoHelpers();
    const testsupport::ChildCost before = testsupport::EndedChildrenCost();
    // The hostile file takes seconds of CPU time; a machine whose cores are all busy gives
    // the helper a small share of one, so the load may take many times that in wall time.
    ASSERT_TRUE(host->LoadOnThread(paths, 600000));
    testsupport::EndIdleMediaInfoHelpers();
    const testsupport::ChildCost after = testsupport::EndedChildrenCost();
    // One file's CPU time, a second for the limit's granularity, one for the helpers' starts.
    EXPECT_LT(after.cpuSeconds - before.cpuSeconds, mediainfo_protocol::kCpuSecondsPerFile + 2.0);
    EXPECT_LT(after.peakMiB, 300.0) << "the helpers' peak";
    EXPECT_TRUE(testsupport::LiveChildren().empty()) << "a helper was left behind";

    ASSERT_EQ(bll->Items().Count(), sounds.size());
    for (size_t i = 0; i < sounds.size(); ++i) {
        const CaAudioItem row = bll->Items().At(i);
        EXPECT_EQ(std::wstring(row.SourcePath().c_str()), sounds[i]) << i;
        EXPECT_EQ(row.probed, 1);
        EXPECT_EQ(row.mediaInfo.audio.sampleRate, 8000);
    }
    EXPECT_EQ(page->loadedFiles.load(), int(paths.size()));
    // The hostile file is refused: over the limit when MediaInfo reached its CPU time, or, when
    // the library gave up at its memory cap with nothing to say, for what FFmpeg finds in it
    // (a video stream and no sound).
    LoadFailureMap f = host->lastFailures;
    const std::wstring hostile = W(src / "hostile.mka");
    std::vector<std::wstring> unsupported{W(src / "text.mp3")};
    if (f.count(mc::kMediaInfoOverLimitText)) {
        EXPECT_EQ(f.at(mc::kMediaInfoOverLimitText), std::vector<std::wstring>{hostile});
        f.erase(mc::kMediaInfoOverLimitText);
    } else {
        unsupported.insert(unsupported.begin(), hostile);
    }
    EXPECT_EQ(f.size(), 2u);
    EXPECT_EQ(f[L"不支持该文件格式"], unsupported);
    EXPECT_EQ(f[L"已存在重复文件"], std::vector<std::wstring>{sounds[0]});
}

TEST_F(AudioLoadingTest, ACancelledBatchEndsAfterThePathUnderWay) {
    const std::vector<std::wstring> sounds = Sounds(30);
    page->stopLoading = 1;
    ASSERT_TRUE(host->LoadOnThread(sounds));
    ASSERT_EQ(bll->Items().Count(), 1u);
    EXPECT_EQ(std::wstring(bll->Items().At(0).SourcePath().c_str()), sounds[0]);
    EXPECT_EQ(page->loadedFiles.load(), 1);
}

// APEs of frames flagged silent that state more sound than their size holds (96 bytes stating a
// 1 GB WAV, 176 bytes stating 5.4 GB), added as the file manager adds them: refused with the
// reason of a file the page cannot read, in well under a second of CPU time and a few bytes
// written, while an honest APE beside them is listed.
TEST_F(AudioLoadingTest, AnApeStatingMoreSoundThanItHoldsIsRefusedAtOnce) {
    constexpr uint32_t kDecoderMost = 268435447;
    audiotest::WriteFile((src / "one-frame.ape").string(), audiotest::SilentApe(1, kDecoderMost, kDecoderMost));
    audiotest::WriteFile((src / "five-frames.ape").string(), audiotest::SilentApe(5, kDecoderMost, kDecoderMost));
    fs::copy_file(audiotest::Resource("tone_8k_mono.ape"), src / "honest.ape");
    const std::vector<std::wstring> paths{W(src / "one-frame.ape"), W(src / "honest.ape"), W(src / "five-frames.ape")};

    const double cpu = ProcessCpuSeconds();
    const int64_t written = audiotest::BytesWritten();
    ASSERT_TRUE(host->LoadOnThread(paths, 600000));
    EXPECT_LT(ProcessCpuSeconds() - cpu, 2.0);
    EXPECT_LT(audiotest::BytesWritten() - written, 10 << 20);

    ASSERT_EQ(bll->Items().Count(), 1u);
    EXPECT_EQ(std::wstring(bll->Items().At(0).SourcePath().c_str()), paths[1]);
    LoadFailureMap expected;
    expected[L"不支持该文件格式"] = {paths[0], paths[2]};
    EXPECT_EQ(host->lastFailures, expected);
    // The honest row's reserved WAV is all the cache holds.
    EXPECT_EQ(FilesUnder(win32::WideToUtf8Str(GetAudioCacheDir().c_str())), 1u);
}

// A cancel (or a close of the window, which cancels) ends the decode of an APE under way: the
// file is not listed, goes under the cancel's reason and leaves nothing in the cache.
TEST_F(AudioLoadingTest, ACancelEndsTheDecodeOfAnApeUnderWay) {
    fs::copy_file(audiotest::Resource("tone_44k_stereo.ape"), src / "album.ape");
    const std::vector<std::wstring> sounds = Sounds(3);
    std::vector<std::wstring> paths{W(src / "album.ape")};
    paths.insert(paths.end(), sounds.begin(), sounds.end());
    page->stopLoading = 1;
    ASSERT_TRUE(host->LoadOnThread(paths));
    EXPECT_EQ(bll->Items().Count(), 0u);
    EXPECT_EQ(page->loadedFiles.load(), 1);
    LoadFailureMap expected;
    expected[kReasonUserCancelled] = {paths[0]};
    EXPECT_EQ(host->lastFailures, expected);
    EXPECT_EQ(FilesUnder(win32::WideToUtf8Str(GetAudioCacheDir().c_str())), 0u);
}
