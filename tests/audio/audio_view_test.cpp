// The audio page on the toolkit, headless, with the real layouts: first display, loading into
// the list and the row drawing, start and stop from the start button, a module switch, a close
// while the batch runs, and batches of thousands of instant tasks clicked through the real loop.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "audio_fixtures.h"
#include "instant_task.h"
#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "foundation/result_file.h"
#include "modules/audio/page/audio_page.h"
#include "soui/soui.h"
#include "support/message_pump.h"
#include "support/page_test_doubles.h"
#include "support/quiet_dialogs.h"
#include "support/start_stop_press.h"
#include "support/temp_env.h"
#include "support/toolkit_app.h"
#include "uikit/controls/combobox_ex.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/controls/register.h"
#include "uikit/dlg_base_wnd.h"
#include "win32/headless.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using namespace SOUI;

namespace {

SApplication& App() {
    static SApplication* app = [] {
        auto* a = testsupport::NewToolkitApp(L"LpAudioPageViewTest");
        RegisterProgramControlsFirst(*a);
        RegisterProgramControlsSecond(*a);
        return a;
    }();
    return *app;
}

// The boxes answer at once; when a batch's summary opens, the rows still running are counted.
class SummaryWatch : public testsupport::QuietDialogs {
public:
    int ErrorResult(int kind, const std::wstring& message, const std::map<std::wstring, std::vector<std::wstring>>& reasons,
                    const std::wstring& second, const std::wstring& caption) override {
        Look();
        return QuietDialogs::ErrorResult(kind, message, reasons, second, caption);
    }
    int ExportSuccess() override {
        Look();
        return QuietDialogs::ExportSuccess();
    }
    CaAudioItemStore* store = nullptr;
    int runningAtSummary = 0;

private:
    void Look() {
        for (size_t i = 0; store && i < store->Count(); ++i) runningAtSummary += store->At(i).status == kAudioRunning ? 1 : 0;
    }
};

bool PumpUntil(const std::function<bool()>& done, int ms = 300000) {  // room for a slow, busy machine
    return testsupport::PumpUntil(done, std::chrono::milliseconds(ms), true);
}

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

// Serves the window one message at a time, asking done() after each, as the program's loop
// would reach a click between two results; false when the backstop passes first.
bool ServeUntil(const std::function<bool()>& done, std::chrono::seconds backstop = std::chrono::seconds(300)) {
    const auto end = std::chrono::steady_clock::now() + backstop;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (!win32::RunMessageFilter(&msg)) DispatchMessageW(&msg);
    }
    return true;
}

class AudioViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::SelectBackend(win32::BackendKind::Headless);
        if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
        env.emplace("lp-audioview-");
        CreateDataFolders();
        GlobalSetting::Instance().doneCreatDir = false;
        App();
        home = env->root();
        fs::create_directories(home / "out");
        fs::create_directories(home / "src");
        bll = new CaBllMain(W(home / "convert_params.ini").c_str());
        bll->Working().outputDir = W(home / "out").c_str();
        bll->Working().outputDirMode = 1;
        bll->Working().format = FindAudioFormat(kAudioTypeMp3);
        host = std::make_unique<SDlgBaseWnd>(L"LAYOUT:XML_MODALDLG");
        host->Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 1100, 700);
        part = new SCtrlPart();
        host->GetRoot()->InsertChild(part);
        part->SetAttribute(L"pos", L"0,0,-0,-0");
        part->SetAttribute(L"src", L"layout:part_audio_compress");
        page = std::make_unique<SPartModuleAudioController>(host.get(), part, bll);
        // The page installs the UI kit's boxes; these answer at once.
        auto d = std::make_unique<SummaryWatch>();
        d->store = &bll->Items();
        dialogs = d.get();
        bll->SetDialogs(std::move(d));
        bll->disks = testsupport::RoomyDisks();
        host->RegisterPart(part, page.get());
    }
    void TearDown() override {
        if (bll == nullptr) return;
        PumpUntil([this] { return !bll->manager.scheduler.IsBusy(true); });
        host->UnregisterPart(part);
        page.reset();  // the page leaves the list before the window tree goes
        if (IsWindow(host->m_hWnd)) host->DestroyWindow();
        testsupport::PumpQueued();
        host.reset();
        delete bll;
        env.reset();
    }
    SWindow* Find(const wchar_t* name) { return part->FindChildByName(name); }
    void Click(const wchar_t* name) {
        SWindow* w = Find(name);
        ASSERT_NE(w, nullptr) << name;
        EventCmd e(w);
        w->FireEvent(e);
    }
    // n WAVs of several seconds: long enough for a batch to be stopped while it runs.
    std::vector<std::wstring> Sounds(int n, double seconds) {
        const fs::path seed = home / "src/seed.wav";
        audiotest::MakeTone(seed.string(), 44100, 2, seconds);
        std::vector<std::wstring> paths;
        for (int i = 0; i < n; ++i) {
            std::string name = "s";
            name += std::to_string(i);
            name += ".wav";
            fs::copy_file(seed, home / "src" / name);
            paths.push_back(W(home / "src" / name));
        }
        return paths;
    }
    void Load(const std::vector<std::wstring>& paths) {
        std::thread loader([&] { page->LoadFiles(paths); });
        ASSERT_TRUE(PumpUntil([&] { return page->busy.load() == 0 && page->loadedFiles.load() == int(paths.size()); }));
        loader.join();
        testsupport::PumpQueued();
        page->UpdateListViews();
    }
    // Rows straight into the store, as many as a user may add, then shown as a load shows them.
    // Nothing reads their files: the batches that run them use instant tasks.
    void AddRows(int n) {
        for (int i = 0; i < n; ++i) {
            // Built in steps: GCC 12 warns falsely on the chained expression.
            std::string name = "r";
            name += std::to_string(i);
            name += ".ogg";
            bll->manager.AddItem(W(home / "src" / name).c_str());
        }
        page->UpdateListViews();
        testsupport::PumpQueued();
    }
    // A click on the named control as the window system delivers one: posted, served in turn.
    void PressOnScreen(const wchar_t* name) {
        SWindow* w = Find(name);
        ASSERT_NE(w, nullptr) << name;
        const CRect r = w->GetWindowRect();
        win32::headless::Click(host->m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
    }
    // Every task the page makes is counted, and runs body.
    void UseInstantTasks(std::function<void(audiotest::InstantAudioTask&)> body) {
        auto make = audiotest::InstantAudioTask::Factory(std::move(body));
        bll->manager.makeCompressTask = [this, make] {
            ++tasksMade;
            return make();
        };
    }
    // The page as the start/stop tests drive it: each task is counted in started, passes gate
    // and succeeds at once.
    testsupport::StartStopPage StartStopPage(int rows, testsupport::HoldGate& gate, std::atomic<int>& started) {
        UseInstantTasks([&gate, &started](audiotest::InstantAudioTask&) {
            ++started;
            gate.Pass();
        });
        testsupport::StartStopPage p;
        p.host = host->m_hWnd;
        p.button = Find(L"btn_start");
        p.gate = &gate;
        p.rows = rows;
        p.running = [this] { return bll->RunningAll(); };
        p.busy = [this] { return bll->manager.scheduler.IsBusy(true); };
        p.started = [&started] { return started.load(); };
        return p;
    }
    bool BatchOver() { return !bll->RunningAll() && !bll->manager.scheduler.IsBusy(true); }
    int Succeeded() {
        std::lock_guard<std::mutex> lock(bll->failures.mutex);
        return bll->failures.succeeded;
    }
    bool AnyRunning() {
        for (size_t i = 0; i < bll->Items().Count(); ++i)
            if (bll->Items().At(i).status == kAudioRunning) return true;
        return false;
    }

    std::optional<testsupport::ScopedXdgEnv> env;
    fs::path home;
    CaBllMain* bll = nullptr;
    SummaryWatch* dialogs = nullptr;
    std::unique_ptr<SDlgBaseWnd> host;
    SCtrlPart* part = nullptr;
    std::unique_ptr<SPartModuleAudioController> page;
    std::atomic<int> tasksMade{0};
};

}  // namespace

TEST_F(AudioViewTest, LoadStartStopAndSwitch) {
    // The empty page.
    ASSERT_TRUE(page->initialised);
    EXPECT_TRUE(Find(L"btnDropfile")->IsVisible());
    EXPECT_TRUE(Find(L"winAudioRight")->IsDisabled());
    EXPECT_EQ(Find(L"txtTotalStatus")->GetWindowText(), L"无转换任务");
    auto* outDir = part->FindChildByName2<SComboBox>(L"cbx_outdir");
    ASSERT_NE(outDir, nullptr);
    EXPECT_EQ(outDir->GetCount(), 3);
    EXPECT_EQ(outDir->GetCurSel(), 0);

    // Six files through the loading step: the list shows them, the options open up.
    const std::vector<std::wstring> sounds = Sounds(6, 20.0);
    Load(sounds);
    ASSERT_EQ(bll->Items().Count(), 6u);
    EXPECT_FALSE(Find(L"btnDropfile")->IsVisible());
    EXPECT_FALSE(Find(L"winAudioRight")->IsDisabled());
    auto* list = part->FindChildByName2<SMCListViewEx>(L"lv_convert");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetHeaderCtrl()->GetItem(0)->text, L"   文件名称（6）");
    pugi::xml_document doc;
    ASSERT_TRUE(App().LoadXmlDocment(doc, L"layout:page_audio_compress"));
    pugi::xml_node tmpl = doc.find_node([](pugi::xml_node n) { return std::string(n.name()) == "template"; });
    ASSERT_TRUE(tmpl);
    SWindow panel;
    page->adapter.getView(2, &panel, tmpl);
    EXPECT_EQ(panel.FindChildByName(L"txt_item_fileName")->GetWindowText(), L"s2.wav");
    EXPECT_EQ(panel.FindChildByName(L"txt_item_duration")->GetWindowText(), L"00:00:20");

    // Start, then stop from the same button while the rows run.
    Click(L"btn_start");
    EXPECT_EQ(Find(L"btn_start")->GetWindowText(), L"停止压缩");
    ASSERT_TRUE(PumpUntil([&] { return AnyRunning(); }));
    // A switch while the batch runs is refused.
    EXPECT_FALSE(page->ConfirmSwitch(L"图片压缩"));
    Click(L"btn_start");
    ASSERT_TRUE(PumpUntil([&] { return !bll->RunningAll() && !bll->manager.scheduler.IsBusy(true); }));
    EXPECT_EQ(Find(L"btn_start")->GetWindowText(), L"立即压缩");
    EXPECT_FALSE(AnyRunning());
    // Stopped rows are back to pending; only whole results are in the folder.
    int pending = 0;
    for (size_t i = 0; i < bll->Items().Count(); ++i) {
        const CaAudioItem row = bll->Items().At(i);
        if (row.status == kAudioPending) {
            ++pending;
        } else {
            EXPECT_EQ(row.status, kAudioDone) << i;
        }
    }
    EXPECT_GE(pending, 1);
    size_t results = 0;
    for (const auto& e : fs::directory_iterator(home / "out")) {
        EXPECT_FALSE(IsResultWorkName(e.path().filename().wstring())) << e.path();
        ++results;
    }
    EXPECT_EQ(results, bll->Items().Count() - size_t(pending));

    // Idle with rows: the switch asks, then clears the list.
    EXPECT_TRUE(page->ConfirmSwitch(L"图片压缩"));
    EXPECT_EQ(bll->Items().Count(), 0u);
    page->UpdateListViews();
    EXPECT_TRUE(Find(L"btnDropfile")->IsVisible());
}

TEST_F(AudioViewTest, CloseWhileTheBatchRunsWaitsForItThenCloses) {
    const std::vector<std::wstring> sounds = Sounds(4, 20.0);
    Load(sounds);
    ASSERT_EQ(bll->Items().Count(), 4u);
    Click(L"btn_start");
    ASSERT_TRUE(PumpUntil([&] { return AnyRunning(); }));
    EXPECT_FALSE(page->StopAndClear());
    EXPECT_TRUE(bll->CheckState(kAudioStateClosing));
    ASSERT_TRUE(PumpUntil([&] { return page->closeReady; }));
    EXPECT_FALSE(bll->manager.scheduler.IsBusy(true));
    EXPECT_EQ(bll->Items().Count(), 0u);
    EXPECT_EQ(dialogs->successes, 0);
    EXPECT_TRUE(page->StopAndClear());
}

namespace {

double ThreadCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Two thousand rows whose tasks end in a few milliseconds stream their results to the window.
// A press on "停止压缩" while they do is served in turn with them: no file starts after it, the
// batch ends with rows left undone, and no second batch starts.
TEST_F(AudioViewTest, StopPressedWhileResultsStreamStopsTheBatch) {
    constexpr int kRows = 2000;
    AddRows(kRows);
    ASSERT_EQ(bll->Items().Count(), size_t(kRows));
    std::atomic<int> ran{0};
    UseInstantTasks([&](audiotest::InstantAudioTask&) {
        ++ran;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    bll->manager.scheduler.Pool(kAudioCompressPool).SetMaxWorkers(2);

    PressOnScreen(L"btn_start");
    ASSERT_TRUE(ServeUntil([&] { return bll->RunningAll() && Succeeded() >= 20; }));
    EXPECT_EQ(std::wstring(Find(L"btn_start")->GetWindowText().c_str()), L"停止压缩");
    PressOnScreen(L"btn_start");
    ASSERT_TRUE(ServeUntil([&] { return BatchOver(); }));
    testsupport::PumpQueued();

    EXPECT_LT(ran.load(), kRows);
    EXPECT_EQ(tasksMade.load(), kRows);  // one batch's tasks, no second batch
    EXPECT_FALSE(bll->CheckState(kAudioStateRunning));
    EXPECT_EQ(std::wstring(Find(L"btn_start")->GetWindowText().c_str()), L"立即压缩");
    int done = 0, pending = 0;
    for (size_t i = 0; i < bll->Items().Count(); ++i) {
        const int32_t status = bll->Items().At(i).status;
        done += status == kAudioDone ? 1 : 0;
        pending += status == kAudioPending ? 1 : 0;
    }
    // A task the stop reached while it ran ends stopped, its row pending again.
    EXPECT_LE(done, ran.load());
    EXPECT_EQ(done + pending, kRows);
    // One summary, for the one batch, opened once every row had its result.
    EXPECT_EQ(dialogs->successes, 1);
    EXPECT_EQ(dialogs->runningAtSummary, 0);
}

// The window may be behind the workers: "停止压缩" pressed while the screen still shows the
// batch is served after the batch's last results, or after its end was decided. Either way it
// stops (there is nothing left to stop) and never starts a batch the user did not ask for.
TEST_F(AudioViewTest, AStopServedAfterTheLastResultsStartsNoBatch) {
    constexpr int kRows = 200;
    AddRows(kRows);
    UseInstantTasks(nullptr);
    // What the window serves between the last result and the press: nothing, or everything up
    // to the pool's report that decides the end.
    for (const bool toEndCheck : {false, true}) {
        SCOPED_TRACE(toEndCheck ? "served up to the end's check" : "nothing served");
        tasksMade = 0;
        const int summaries = dialogs->successes;
        // A click of its own, not the second of a double click on the last stop.
        win32::headless::AdvanceClock(GetDoubleClickTime() + 1);
        PressOnScreen(L"btn_start");
        ASSERT_TRUE(ServeUntil([&] { return bll->RunningAll(); }));
        // The workers finish every file while the window serves nothing.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (bll->manager.scheduler.HasPendingWork() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(bll->manager.scheduler.HasPendingWork());
        // Served up to the pool's idle report that decides the end (the check comes behind it).
        for (bool decided = !toEndCheck; !decided;) {
            MSG m;
            if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                ASSERT_LT(std::chrono::steady_clock::now(), end);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (!win32::RunMessageFilter(&m)) DispatchMessageW(&m);
            decided = m.message == WM_TASKPOOL_IDLE;
        }
        PressOnScreen(L"btn_start");
        ASSERT_TRUE(ServeUntil([&] { return BatchOver(); }));
        testsupport::PumpQueued();
        EXPECT_EQ(tasksMade.load(), kRows);
        EXPECT_FALSE(bll->CheckState(kAudioStateRunning));
        EXPECT_EQ(std::wstring(Find(L"btn_start")->GetWindowText().c_str()), L"立即压缩");
        EXPECT_EQ(dialogs->successes, summaries + 1);
        EXPECT_EQ(dialogs->runningAtSummary, 0);
    }
}

// "停止压缩" pressed while the batch runs and released once it has ended, with its summary open
// or after it, was a stop of a batch that is over: no second batch starts. A click made after
// the button reads "立即压缩" again starts one.
TEST_F(AudioViewTest, StopPressedAcrossTheBatchEndStartsNoOtherBatch) {
    constexpr int kRows = 50;
    AddRows(kRows);
    testsupport::HoldGate gate;
    std::atomic<int> started{0};
    testsupport::StartStopPage p = StartStopPage(kRows, gate, started);
    p.summaries = [&] { return dialogs->successes + dialogs->reports; };
    p.inSummary = &dialogs->inSummary;
    testsupport::PressStopAcrossTheEndBothWays(p);
    EXPECT_EQ(tasksMade.load(), 4 * kRows);
}

// Two quick clicks on "停止压缩", a batch to its end, and a stop with two close requests: the
// page asks for the busy overlay once at a time and ends each request.
TEST_F(AudioViewTest, TwoStopClicksAndTwoClosesLeaveNoBusyOverlay) {
    constexpr int kRows = 50;
    AddRows(kRows);
    testsupport::HoldGate gate;
    std::atomic<int> started{0};
    testsupport::StartStopPage p = StartStopPage(kRows, gate, started);
    p.stopAndClear = [&] { return page->StopAndClear(); };
    testsupport::TwoStopClicksLeaveNoBusyOverlay(p);
}

// The second press of a double click on "停止压缩", served after the batch's end, is part of the
// stop; a press past the double-click time starts the next batch.
TEST_F(AudioViewTest, DoubleClickOnStopAcrossTheEndIsOneStop) {
    constexpr int kRows = 50;
    AddRows(kRows);
    testsupport::HoldGate gate;
    std::atomic<int> started{0};
    testsupport::StartStopPage p = StartStopPage(kRows, gate, started);
    testsupport::DoubleClickOnStopAcrossTheEnd(p);
}

// A batch over thousands of rows ends once, after its last result (however often the workers
// paused on the way), and then the window thread goes idle: the progress timer has stopped,
// and ticks of the clock long after cost the window next to nothing.
TEST_F(AudioViewTest, ThousandsOfRowsGoIdleOnceTheirBatchEnds) {
    constexpr int kRows = 3000;
    AddRows(kRows);
    UseInstantTasks(nullptr);
    PressOnScreen(L"btn_start");
    bool began = false;
    ASSERT_TRUE(ServeUntil([&] {
        began = began || bll->RunningAll();
        return began && BatchOver();
    }));
    testsupport::PumpQueued();
    EXPECT_EQ(std::wstring(Find(L"txtTotalStatus")->GetWindowText().c_str()), L"100% 3000/3000");
    EXPECT_EQ(dialogs->successes, 1);
    EXPECT_EQ(dialogs->reports, 0);
    EXPECT_EQ(dialogs->runningAtSummary, 0);

    // The host's own loading spinner is this test's stage, not the page: its frames repaint the
    // window at every step of the clock, which a slower build (sanitizers) pays for in the
    // measure below.
    if (SWindow* spinner = host->GetRoot()->FindChildByName(L"gif_loading")) spinner->SetVisible(FALSE, TRUE);
    testsupport::PumpQueued();
    const double before = ThreadCpuSeconds();
    for (int tick = 0; tick < 40; ++tick) {
        win32::headless::AdvanceClock(kAudioProgressPeriodMs);
        testsupport::PumpQueued();
    }
    // Forty ticks of redrawing the rows or walking the store take hundreds of milliseconds.
    EXPECT_LT(ThreadCpuSeconds() - before, 0.05);
    EXPECT_FALSE(KillTimer(host->m_hWnd, kAudioProgressTimer));
}
