// The audio business object and page logic driven headlessly: a host window of the window layer
// routes the page's messages, the dialogs answer from a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "audio_fixtures.h"
#include "foundation/json_record.h"
#include "modules/audio/page/audio_page.h"
#include "modules/audio/page_core.h"
#include "support/headless_window.h"
#include "support/alac_frames.h"
#include "support/hostile_sources.h"
#include "support/message_pump.h"
#include "support/page_host_window.h"
#include "support/page_test_doubles.h"
#include "support/page_test_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_env.h"
#include "win32/text.h"
#include "win32/window.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

class RecordingPage : public testsupport::RecordingPageView<CaAudioPageCore> {
public:
    RecordingPage(HWND host, CaBllMain* b) : RecordingPageView(host, b) {}
    void SetStartButtonText(const SStringW& text) override { buttonText = text.c_str(); }
    void RefreshListAndSelect(int row) override { selected = row; }
    void RefreshOptions(const CaConvertSettings& s) override { shownMode = s.mode; }
    void SelectOutputChoice(int index) override { outputDirChoice = index; }
    void EnableOpenDir(bool enable) override { openDirEnabled = enable; }
    // The list redraws its rows from the store: with recordRows, each row's status as drawn.
    void NotifyListChanged() override {
        RecordingPageView::NotifyListChanged();
        if (!recordRows) return;
        shownRows.clear();
        for (size_t i = 0; i < bll->Items().Count(); ++i) shownRows.push_back(MakeAudioRowLook(bll->Items().At(i)).statusText);
    }
    void NotifyItemChanged(int row) override {
        ++rowsChanged;
        if (!recordRows || row < 0 || size_t(row) >= bll->Items().Count()) return;
        if (shownRows.size() <= size_t(row)) shownRows.resize(size_t(row) + 1);
        shownRows[size_t(row)] = MakeAudioRowLook(bll->Items().At(size_t(row))).statusText;
    }
    void RedrawVisibleRows() override {}
    void ShowRowCount() override {}

    bool recordRows = false;
    int rowsChanged = 0;
    std::vector<std::wstring> shownRows;
    std::wstring buttonText = L"立即压缩";
    int selected = -2, shownMode = -1;
    bool openDirEnabled = true;
};

using HostWindow = testsupport::PageHostWindow<CaAudioPageCore>;
using testsupport::TaskGate;

class AudioPageTest : public testsupport::PageTestFixture<CaBllMain, RecordingPage, CaAudioPageCore> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenHome("lp-audiopage-"));
        UseScriptedWorld(new CaBllMain(W(home / "convert_params.ini").c_str()));
        bll->Working().outputDir = W(out).c_str();
        bll->Working().outputDirMode = 1;
        bll->Working().format = FindAudioFormat(kAudioTypeMp3);
        OpenPage();
    }
    void TearDown() override {
        ClosePage([this] { return bll->manager.scheduler.IsBusy(true); });
    }

    // n short WAVs copied from one.
    std::vector<std::wstring> MakeSounds(int n) {
        const fs::path seed = src / "seed.wav";
        if (!fs::exists(seed)) audiotest::MakeTone(seed.string(), 8000, 1, 0.2);
        std::vector<std::wstring> paths;
        for (int i = 0; i < n; ++i) {
            // Built in steps: GCC 12 warns falsely on the chained expression.
            std::string name = "s";
            name += std::to_string(1000 + i);
            name += ".wav";
            const fs::path p = src / name;
            fs::copy_file(seed, p, fs::copy_options::overwrite_existing);
            paths.push_back(W(p));
        }
        return paths;
    }

    // Runs the loading as the loading dialog does: on its own thread, the UI loop served.
    void Load(const std::vector<std::wstring>& paths) { ASSERT_TRUE(host->LoadOnThread(paths)); }

    bool WaitIdle() {
        return HostWindow::Settle([this] {
            return !bll->CheckState(kAudioStateRunning) && !bll->manager.scheduler.IsBusy(true);
        });
    }

    // Holds the worker that is about to run the task of one row until released.
    void GateRow(const std::wstring& key) { TaskGate::CloseOn<CaTaskCompress>(key, &CaTaskCompress::key); }
};

}  // namespace

TEST_F(AudioPageTest, TwoHundredFilesLoadStartStopRemoveAndSummaries) {
    std::vector<std::wstring> sounds = MakeSounds(200);
    // Failures of the loading: a text file named .mp3, a FLAC cut after its first bytes, a
    // duplicate and an unsupported extension.
    audiotest::WriteFile((src / "text.mp3").string(), std::string(3000, 't'));
    audiotest::MakeTone((src / "full.flac").string(), 44100, 2, 2.0);
    audiotest::WriteFile((src / "cut.flac").string(), audiotest::ReadFile((src / "full.flac").string()).substr(0, 2000));
    audiotest::WriteFile((src / "notes.txt").string(), "x");
    // An AMR at 4.75 kbps grows as MP3 (8 kbps at the least): "文件已无压缩空间" in the summary.
    audiotest::MakeTone((src / "tiny.amr").string(), 8000, 1, 1.0, "-c:a libopencore_amrnb -b:a 4.75k");
    std::vector<std::wstring> input = sounds;
    for (const char* extra : {"text.mp3", "cut.flac", "notes.txt", "tiny.amr"}) input.push_back(W(src / extra));
    input.push_back(sounds[3]);
    page->initialised = true;
    Load(input);
    ASSERT_EQ(bll->Items().Count(), 201u);
    const LoadFailureMap& f = host->lastFailures;
    ASSERT_EQ(f.count(L"不支持该文件格式"), 1u);
    EXPECT_EQ(f.at(L"不支持该文件格式").size(), 3u);  // text.mp3, cut.flac, notes.txt
    ASSERT_EQ(f.count(L"已存在重复文件"), 1u);
    EXPECT_EQ(f.at(L"已存在重复文件"), std::vector<std::wstring>{sounds[3]});
    // One refresh waits at a time, and this host never takes it (the view does): one while the
    // load runs, one at its end.
    EXPECT_EQ(host->Count(WM_LP_REFRESH_LISTS), 2);
    const CaAudioItem first = bll->Items().At(0);
    EXPECT_EQ(first.durationText, L"00:00:00");
    EXPECT_EQ(first.mediaInfo.audio.sampleRate, 8000);

    // Options: mode, strength of the combo that changed, output type.
    page->OnModeChosen(1);
    EXPECT_EQ(bll->Working().mode, 1);
    EXPECT_EQ(page->shownMode, 1);
    page->OnStrengthChosen(false, 4);
    page->OnStrengthChosen(true, 2);
    EXPECT_EQ(bll->Working().sizeIndex, 4);
    EXPECT_EQ(bll->Working().level, 2);
    EXPECT_EQ(bll->settings.savedSettings.level, 2);
    page->OnFormatRadio(0);
    EXPECT_EQ(bll->Working().format.type, 67);
    page->OnFormatRadio(1);
    EXPECT_EQ(bll->Working().format.type, 0);
    page->OnModeChosen(0);
    page->OnStrengthChosen(true, 0);
    page->OnOutputDirChoice(1);
    EXPECT_EQ(bll->Working().outputDirMode, 0);
    EXPECT_FALSE(page->openDirEnabled);
    page->OnOutputDirChoice(0);
    EXPECT_EQ(bll->Working().outputDirMode, 1);

    // Remove a pending row.
    dialogs->boxAnswer = 1;
    EXPECT_TRUE(page->OnItemRemove(5));
    EXPECT_EQ(bll->Items().Count(), 200u);
    EXPECT_EQ(bll->Items().IndexOf(sounds[5].c_str()), -1);
    EXPECT_EQ(page->selected, 5);

    // Start the whole list; the first row is held on its worker and stopped from its button.
    GateRow(sounds[0]);
    page->OnStart();
    EXPECT_EQ(page->buttonText, L"停止压缩");
    EXPECT_TRUE(bll->RunningAll());
    ASSERT_TRUE(HostWindow::Pump([] { return TaskGate::reached.load(); }));
    // Removing a row whose task is listed is refused.
    const size_t boxes = dialogs->boxes.size();
    EXPECT_FALSE(page->OnItemRemove(0));
    EXPECT_EQ(dialogs->boxes.size(), boxes + 1);
    EXPECT_EQ(page->OnItemStart(0, sounds[0].c_str(), kAudioButtonCancel), kAudioButtonStart);
    TaskGate::open = true;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(page->buttonText, L"立即压缩");
    ASSERT_EQ(dialogs->reports.size(), 1u);
    const auto& r = dialogs->reports[0];
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.message, L"导出完成！成功198个，失败1个，用户取消1个，失败原因如下");
    ASSERT_EQ(r.reasons.count(L"文件已无压缩空间"), 1u);
    EXPECT_EQ(r.reasons.at(L"文件已无压缩空间"), std::vector<std::wstring>{W(src / "tiny.amr")});
    ASSERT_EQ(r.reasons.count(L"用户取消"), 1u);
    EXPECT_EQ(r.reasons.at(L"用户取消"), std::vector<std::wstring>{sounds[0]});
    EXPECT_EQ(bll->Items().At(0).status, kAudioPending);
    EXPECT_EQ(bll->Items().At(1).status, kAudioDone);
    EXPECT_EQ(bll->Items().At(1).buttonState, kAudioButtonRedo);
    EXPECT_NE(bll->Items().At(1).resultText, L" --");
    EXPECT_TRUE(fs::exists(out / "s1001.mp3"));
    EXPECT_EQ(audiotest::Probe((out / "s1001.mp3").string(), "stream=codec_name", "a:0")["codec_name"], "mp3");
    EXPECT_EQ(usage.size(), 200u);
    page->RefreshTotalProgress();
    EXPECT_EQ(page->progress.text, L"100% 199/199");  // the cancelled row is pending again; failed counts 100

    // The output folder disappears under a running batch: every file fails with the path text.
    GateRow(sounds[0]);
    page->OnStart();
    ASSERT_TRUE(HostWindow::Pump([] { return TaskGate::reached.load(); }));
    fs::remove_all(out);
    audiotest::WriteFile(out.string(), "a file where the folder was");
    TaskGate::open = true;
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(dialogs->reports.size(), 2u);
    EXPECT_EQ(dialogs->reports[1].kind, 1);
    EXPECT_EQ(dialogs->reports[1].message, L"导出失败，失败原因如下");
    ASSERT_EQ(dialogs->reports[1].reasons.count(L"输出路径错误"), 1u);
    EXPECT_EQ(dialogs->reports[1].reasons.at(L"输出路径错误").size(), 200u);
}

// The summary box opens over a page that already shows the batch's end: every row drawn in its
// final state and the total complete, whether the batch succeeded or had a failure.
TEST_F(AudioPageTest, TheSummaryOpensOverTheFinalRowsAndTotal) {
    page->recordRows = true;
    for (bool withFailure : {false, true}) {
        SCOPED_TRACE(withFailure);
        ASSERT_TRUE(bll->ClearList());
        ASSERT_EQ(bll->Items().Count(), 0u);
        std::vector<std::wstring> sounds = MakeSounds(4);
        Load(sounds);
        ASSERT_EQ(bll->Items().Count(), 4u);
        // A source gone after it was taken in fails its row.
        if (withFailure) fs::remove(win32::WideToUtf8Str(sounds.back()));
        std::vector<std::wstring> totals, rowsSeen;
        dialogs->beforeSummary = [&] {
            totals.push_back(page->progress.text);
            rowsSeen = page->shownRows;
        };
        const size_t reports = dialogs->reports.size();
        const int tips = dialogs->successTips;
        page->OnStart();
        ASSERT_TRUE(WaitIdle());
        dialogs->beforeSummary = nullptr;
        ASSERT_EQ(dialogs->reports.size() - reports + size_t(dialogs->successTips - tips), 1u);
        EXPECT_EQ(dialogs->reports.size() - reports, withFailure ? 1u : 0u);
        ASSERT_EQ(totals.size(), 1u);
        EXPECT_EQ(totals[0], L"100% 4/4");
        // What was drawn is each row's final look: done, or failed for the missing source.
        std::vector<std::wstring> looks;
        for (size_t i = 0; i < bll->Items().Count(); ++i) looks.push_back(MakeAudioRowLook(bll->Items().At(i)).statusText);
        EXPECT_EQ(rowsSeen, looks);
        std::vector<std::wstring> expected(4, L"100 %");
        if (withFailure) expected.back() = L"失败";
        EXPECT_EQ(looks, expected);
    }
}

// A source a FIFO replaced after it was added fails its row with "不是普通文件", and the
// batch's summary lists it under that reason, not under "文件压缩失败".
TEST_F(AudioPageTest, TheSummaryNamesASourceNoLongerARegularFile) {
    const std::vector<std::wstring> sounds = MakeSounds(2);
    Load(sounds);
    ASSERT_EQ(bll->Items().Count(), 2u);
    const fs::path fifo = win32::WideToUtf8Str(sounds[1]);
    fs::remove(fifo);
    ASSERT_TRUE(testsupport::MakeFifo(fifo));
    page->OnStart();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(bll->Items().At(1).errorMessage, L"不是普通文件");
    ASSERT_EQ(dialogs->reports.size(), 1u);
    const auto& reasons = dialogs->reports[0].reasons;
    ASSERT_EQ(reasons.count(L"不是普通文件"), 1u);
    EXPECT_EQ(reasons.at(L"不是普通文件"), std::vector<std::wstring>{sounds[1]});
    EXPECT_EQ(reasons.count(L"文件压缩失败"), 0u);
}

// An M4A whose only ALAC packet decodes to no sample fails its row with the engine's reason
// and is listed in the batch's summary: its MP3 would hold an ID3 tag and no frame. The other
// row of the batch converts, and only its result is in the output folder.
TEST_F(AudioPageTest, ASourceFromWhichNothingDecodesFailsItsRow) {
    std::vector<std::wstring> input = MakeSounds(1);
    const fs::path empty = src / "nothing.m4a";
    ASSERT_TRUE(testsupport::WriteAlacM4a(empty.string(), testsupport::kAlacDefaultFrameLength, 44100, {0}));
    input.push_back(W(empty));
    Load(input);
    ASSERT_EQ(bll->Items().Count(), 2u);
    page->OnStart();
    ASSERT_TRUE(WaitIdle());
    const CaAudioItem row = bll->Items().At(bll->Items().IndexOf(W(empty).c_str()));
    EXPECT_EQ(row.errorMessage, L"检测到无效数据输入(检测输入文件)");
    EXPECT_EQ(dialogs->successTips, 0);
    ASSERT_EQ(dialogs->reports.size(), 1u);
    std::vector<std::wstring> listed;
    for (const auto& [reason, files] : dialogs->reports[0].reasons) listed.insert(listed.end(), files.begin(), files.end());
    EXPECT_EQ(listed, std::vector<std::wstring>{W(empty)});
    // Only the other row's result: no work file, nothing under the empty source's name.
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (!e.is_directory()) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"s1000.mp3"});
}

TEST_F(AudioPageTest, ClosingWhileTasksRunWaitsThenCloses) {
    std::vector<std::wstring> sounds = MakeSounds(6);
    Load(sounds);
    ASSERT_EQ(bll->Items().Count(), 6u);
    GateRow(sounds[0]);
    page->OnStart();
    ASSERT_TRUE(HostWindow::Pump([] { return TaskGate::reached.load(); }));
    EXPECT_FALSE(page->StopAndClear());
    EXPECT_TRUE(bll->CheckState(kAudioStateClosing));
    ASSERT_TRUE(HostWindow::Pump([this] { return host->Count(WM_LP_BUSY_ON) == 1; }));
    EXPECT_FALSE(page->closeReady);
    TaskGate::open = true;
    ASSERT_TRUE(HostWindow::Pump([this] { return host->Count(WM_CLOSE) > 0; }));
    EXPECT_EQ(host->Count(WM_LP_BUSY_OFF), 1);
    EXPECT_TRUE(page->closeReady);
    EXPECT_EQ(bll->Items().Count(), 0u);
    EXPECT_TRUE(dialogs->reports.empty());
    EXPECT_EQ(dialogs->successTips, 0);
    // Nothing runs any more: the next close goes through at once.
    EXPECT_TRUE(page->StopAndClear());
}

TEST_F(AudioPageTest, ClearAndSwitchWaitForTasksAndDeleteTemporaryWavs) {
    std::vector<std::wstring> input = MakeSounds(2);
    const fs::path ape = src / "a.ape";
    fs::copy_file(audiotest::Resource("tone_44k_stereo.ape"), ape);
    input.push_back(W(ape));
    Load(input);
    ASSERT_EQ(bll->Items().Count(), 3u);
    const std::string wav = win32::WideToUtf8Str(bll->Items().At(2).tempWavPath.c_str());
    ASSERT_TRUE(fs::exists(wav));
    // One row running alone: the list may be cleared; the task is stopped and waited for.
    dialogs->boxAnswer = 1;
    GateRow(input[2]);
    EXPECT_EQ(page->OnItemStart(2, input[2].c_str(), kAudioButtonStart), kAudioButtonCancel);
    ASSERT_TRUE(HostWindow::Pump([] { return TaskGate::reached.load(); }));
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TaskGate::open = true;
    });
    page->OnClearList();
    release.join();
    EXPECT_EQ(bll->Items().Count(), 0u);
    EXPECT_FALSE(bll->manager.scheduler.IsBusy(true));
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_GE(page->emptyShown, 1);
    ASSERT_TRUE(WaitIdle());

    // Switching module with an empty list asks nothing and writes the settings.
    const size_t boxes = dialogs->boxes.size();
    EXPECT_TRUE(page->ConfirmSwitch(L"图片压缩"));
    EXPECT_EQ(dialogs->boxes.size(), boxes);
    EXPECT_TRUE(fs::exists(home / "convert_params.ini"));
}

TEST_F(AudioPageTest, RowButtonsAndRefusals) {
    std::vector<std::wstring> sounds = MakeSounds(3);
    Load(sounds);
    // Start with an empty list does nothing; running all refuses adding and clearing.
    CaBllMain empty(W(home / "other.ini").c_str());
    empty.OnStartButton();
    EXPECT_EQ(empty.State(), 0);
    GateRow(sounds[1]);
    page->OnStart();
    ASSERT_TRUE(HostWindow::Pump([] { return TaskGate::reached.load(); }));
    const size_t boxes = dialogs->boxes.size();
    EXPECT_FALSE(bll->CheckIdle());
    EXPECT_FALSE(bll->ClearList());
    EXPECT_FALSE(page->ConfirmSwitch(L"图片压缩"));
    EXPECT_EQ(dialogs->boxes.size(), boxes + 3);
    EXPECT_EQ(dialogs->boxes.back().lines[0], L"正在执行转换操作中！");
    // The start button while running all stops the batch.
    page->OnStart();
    TaskGate::open = true;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(page->buttonText, L"立即压缩");
    // Only cancellations (and maybe successes that finished first): no failure report.
    EXPECT_TRUE(dialogs->reports.empty());
    // Open-folder on a row without output shows the missing-file box.
    page->OnItemOpenFolder(1);
    EXPECT_EQ(dialogs->boxes.back().lines[0], L"文件不存在；文件可能被删除/重命名\n或被移动到其他路径");
    // A custom folder the check refuses stops the start silently.
    bll->Working().outputDir = L"";
    struct Refuse : IUIShareCustom {
        bool PromptSuggestedFolder(std::wstring) override { return false; }
        int PromptLowSpace(std::wstring) override { return -1; }
    } refuse;
    bll->prompts = &refuse;
    EXPECT_EQ(page->OnItemStart(0, sounds[0].c_str(), kAudioButtonStart), kAudioButtonStart);
    EXPECT_FALSE(bll->CheckState(kAudioStateRunning));
}

TEST(AudioPageView, RowLooksAndTotalProgress) {
    CaAudioItem pending;
    pending.fileName = L"a.mp3";
    CiRowLook l = MakeAudioRowLook(pending);
    EXPECT_EQ(l.sizeText, L"loading...");
    EXPECT_EQ(l.statusText, L"待处理");
    EXPECT_EQ(l.statusClass, L"ft-wryh-13--ct-24C0A0");
    EXPECT_FALSE(l.progressVisible);
    CaAudioItem running;
    running.status = kAudioRunning;
    running.progress = 0.376;
    running.buttonState = kAudioButtonCancel;
    l = MakeAudioRowLook(running);
    EXPECT_EQ(l.statusText, L"37 %");
    EXPECT_EQ(l.percent, 37);
    EXPECT_FALSE(l.openFolderEnabled);
    EXPECT_FALSE(l.removeEnabled);
    EXPECT_EQ(l.startSkin, L"list_btn_cancel");
    EXPECT_EQ(l.name, L"无");
    CaAudioItem failed;
    failed.status = kAudioFailed;
    failed.errorCode = -2;
    failed.errorMessage = L"x";
    failed.buttonState = kAudioButtonRedo;
    l = MakeAudioRowLook(failed);
    EXPECT_EQ(l.statusTip, L"错误代码：-2\r\n错误信息：x");
    EXPECT_EQ(l.statusCursor, L"hand");
    EXPECT_EQ(l.progressPosSkin, L"list_progress_bar_pos2");
    EXPECT_EQ(l.startSkin, L"list_btn_rerun");
    CaAudioItem odd;
    odd.status = 7;
    odd.buttonState = 5;
    l = MakeAudioRowLook(odd);
    EXPECT_FALSE(l.known);
    EXPECT_TRUE(l.startSkin.empty());

    CaAudioItemStore store;
    EXPECT_EQ(ComputeAudioBatchProgress(store).text, L"无转换任务");
    CaAudioItem a, b, c;
    a.mediaInfo.path = L"/a";
    b.mediaInfo.path = L"/b";
    b.status = kAudioFailed;
    c.mediaInfo.path = L"/c";
    c.status = kAudioRunning;
    c.progress = 0.4;
    for (const auto& i : {a, b, c}) store.Put(i);
    const CiBatchProgress p = ComputeAudioBatchProgress(store);
    EXPECT_EQ(p.percent, 70);
    EXPECT_EQ(p.text, L"70% 1/2");
    EXPECT_EQ(AudioHeaderText(0), L"   文件名称");
    EXPECT_EQ(AudioHeaderText(3), L"   文件名称（3）");
}

TEST(AudioBusinessObject, ProgressOfUnknownLength) {
    testsupport::ScopedXdgEnv env("lp-audiobll-");
    CaBllMain bll(win32::Utf8ToWideStr((env.root() / "c.ini").string()).c_str());
    CaAudioItem item;
    item.mediaInfo.path = L"/x.mp3";
    bll.Items().Put(item);
    EXPECT_TRUE(bll.OnProgress(L"/x.mp3", 50, 0));
    EXPECT_DOUBLE_EQ(bll.Items().At(0).progress, 0.0);
    EXPECT_TRUE(bll.OnProgress(L"/x.mp3", 150, 100));
    EXPECT_DOUBLE_EQ(bll.Items().At(0).progress, 0.0);
    EXPECT_TRUE(bll.OnProgress(L"/x.mp3", 50, 100));
    EXPECT_DOUBLE_EQ(bll.Items().At(0).progress, 0.5);
    EXPECT_EQ(bll.OnTaskFinished(nullptr), 0);
}

// Each failure's row shows its message; the summary lists the file under that message when it
// names a reason in the program's words (the task's refusals, -1, and the engine's own codes),
// and under "文件压缩失败" when the row shows none or FFmpeg's description of a failure.
TEST(AudioBusinessObject, EachFailureIsListedUnderTheReasonItsRowShows) {
    testsupport::ScopedXdgEnv env("lp-audiobll-");
    CaBllMain bll(win32::Utf8ToWideStr((env.root() / "c.ini").string()).c_str());
    const auto engineText = [](int32_t code) {
        MCErrorInfo e;
        e.Set(code, "test");
        return win32::Utf8ToWideStr(e.message);
    };
    struct Case {
        int32_t result;
        std::wstring message;  // what the task reports, and the row shows
        std::wstring group;    // where the summary lists the file
    };
    const Case cases[] = {
        {-1, L"文件已无压缩空间", L"文件已无压缩空间"},
        {-1, L"不支持该文件格式", L"不支持该文件格式"},
        {-1, L"输出路径错误", L"输出路径错误"},
        {-1, L"", kReasonCompressFailed},
        {kMCErrorUnrealSampleRate, engineText(kMCErrorUnrealSampleRate), L"不支持该文件格式"},
        {kMCErrorSourceNotRegularFile, L"不是普通文件", L"不是普通文件"},
        {AVERROR_INVALIDDATA, engineText(AVERROR_INVALIDDATA), kReasonCompressFailed},
        {AVERROR(ENOSPC), engineText(AVERROR(ENOSPC)), kReasonCompressFailed},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.result);
        const std::wstring path = L"/sounds/" + std::to_wstring(i) + L".mp3";
        CaAudioItem item;
        item.mediaInfo.path = path;
        bll.Items().Put(item);
        CaTaskNotify n;
        n.key = path.c_str();
        n.result = c.result;
        n.message = c.message.c_str();
        EXPECT_EQ(bll.OnTaskFinished(&n), 1);
        const CaAudioItem row = bll.Items().At(bll.Items().IndexOf(path.c_str()));
        EXPECT_EQ(row.errorMessage, c.message);
        EXPECT_NE(MakeAudioRowLook(row).statusTip.find(c.message), std::wstring::npos);
        std::lock_guard<std::mutex> lock(bll.failures.mutex);
        std::vector<std::wstring> groups;
        for (const auto& [reason, files] : bll.failures.failures)
            if (std::find(files.begin(), files.end(), path) != files.end()) groups.push_back(reason);
        EXPECT_EQ(groups, std::vector<std::wstring>{c.group});
    }
}

// The row panel's remove and open-folder buttons hand the page the row stored in their user
// data; a refused remove leaves the list as it is.
TEST(AudioListAdapter, RowButtonsReachTheListenerWithTheirRow) {
    struct Listener : IAudioListItemClickListener {
        bool OnItemRemove(int index) override {
            removed.push_back(index);
            return allowRemove;
        }
        void OnItemOpenFolder(int index) override { opened.push_back(index); }
        int OnItemStart(int, const SStringW&, int buttonState) override { return buttonState; }
        std::vector<int> removed, opened;
        bool allowRemove = true;
    } listener;
    CaAudioItemStore store;
    for (const wchar_t* path : {L"/a.mp3", L"/b.mp3", L"/c.mp3"}) {
        CaAudioItem item;
        item.mediaInfo.path = path;
        store.Put(item);
    }
    CAdapterFileList adapter;
    EXPECT_EQ(adapter.getCount(), 0);
    adapter.store = &store;
    adapter.listener = &listener;
    EXPECT_EQ(adapter.getCount(), 3);
    EXPECT_EQ(adapter.GetColumnName(2), L"col2");
    SOUI::SWindow button;
    button.SetUserData(2);
    SOUI::EventCmd click(&button);
    EXPECT_TRUE(adapter.OnRemoveClick(&click));
    listener.allowRemove = false;
    EXPECT_FALSE(adapter.OnRemoveClick(&click));
    EXPECT_TRUE(adapter.OnOpenFolderClick(&click));
    EXPECT_EQ(listener.removed, (std::vector<int>{2, 2}));
    EXPECT_EQ(listener.opened, std::vector<int>{2});
    adapter.listener = nullptr;
    EXPECT_FALSE(adapter.OnOpenFolderClick(&click));
    EXPECT_FALSE(adapter.OnRemoveClick(&click));
    adapter.store = nullptr;
    EXPECT_TRUE(adapter.OnRemoveClick(&click));
}

// The audio page's pickers: input files of the given types (every type without any), input
// folders several at a time, and the one output folder opening where the caller says.
TEST(AudioPageDialogs, PickersAskTheChooserForWhatTheyPick) {
    std::vector<win32::FileDialogOptions> asked;
    std::vector<std::wstring> answer;
    win32::SetFileDialogHook([&](const win32::FileDialogOptions& o) {
        asked.push_back(o);
        return answer;
    });
    const std::unique_ptr<IImgDialogs> dialogs = MakeAudioDialogs();
    answer = {L"/music/a.mp3", L"/music/b.wav"};
    EXPECT_EQ(dialogs->PickFiles(nullptr, {{L"Audio", L"*.mp3;*.wav"}}), answer);
    answer = {L"/music/c.mp3"};
    EXPECT_EQ(dialogs->PickFiles(nullptr, {}), answer);
    answer = {L"/in/one/", L"/in/two"};
    EXPECT_EQ(dialogs->PickFolders(nullptr, true, L""), (std::vector<std::wstring>{L"/in/one", L"/in/two"}));
    answer = {L"/out/"};
    EXPECT_EQ(dialogs->PickFolders(nullptr, false, L"/start/here"), std::vector<std::wstring>{L"/out"});
    answer.clear();
    EXPECT_TRUE(dialogs->PickFolders(nullptr, false, L"/start/here").empty());
    win32::SetFileDialogHook(nullptr);

    ASSERT_EQ(asked.size(), 5u);
    EXPECT_FALSE(asked[0].selectFolder);
    EXPECT_TRUE(asked[0].multiSelect);
    ASSERT_EQ(asked[0].filters.size(), 1u);
    EXPECT_EQ(asked[0].filters[0].name, L"Audio");
    EXPECT_EQ(asked[0].filters[0].patterns, (std::vector<std::wstring>{L"*.mp3", L"*.wav"}));
    ASSERT_EQ(asked[1].filters.size(), 1u);
    EXPECT_EQ(asked[1].filters[0].name, L"All File Suport(*.*)");
    EXPECT_TRUE(asked[2].selectFolder);
    EXPECT_TRUE(asked[2].multiSelect);
    EXPECT_TRUE(asked[3].selectFolder);
    EXPECT_FALSE(asked[3].multiSelect);
    EXPECT_EQ(asked[3].initialFolder, L"/start/here");
}
