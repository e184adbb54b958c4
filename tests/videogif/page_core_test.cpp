// The GIF and video pages' window-free halves driven headlessly: a host window routes the
// page's messages, the loader runs on its own thread as the loading dialog does, and the
// dialogs answer from a script.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "foundation/json_record.h"
#include "gifsicle/gifsicle.h"
#include "modules/videogif/page_core.h"
#include "support/headless_window.h"
#include "support/message_pump.h"
#include "support/page_host_window.h"
#include "support/temp_env.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

// Room for a machine many times slower than a quiet one: a pass never waits that long.
constexpr std::chrono::milliseconds kRoom{300000};

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

class ScriptedDialogs : public IVgDialogs {
 public:
  struct Box {
    HWND owner;
    std::wstring title;
    std::vector<std::wstring> lines;
  };
  int TipBox(HWND owner, const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring&,
             const std::wstring&) override {
    boxes.push_back({owner, title, lines});
    return boxAnswer;
  }
  int ErrorResult(int kind, const std::wstring& message, const LoadFailureMap& reasons) override {
    if (beforeSummary) beforeSummary();
    reports.push_back({kind, message, reasons});
    return 2;
  }
  int ExportSuccess() override {
    if (beforeSummary) beforeSummary();
    ++successTips;
    return 2;
  }
  std::vector<std::wstring> PickFiles(HWND, const std::vector<std::pair<std::wstring, std::wstring>>& f) override {
    filters = f;
    return files;
  }
  std::vector<std::wstring> PickFolders(HWND, bool, const std::wstring&) override { return folders; }
  void ShowFileInFolder(HWND, const std::wstring& path) override { shown.push_back(path); }
  void OpenFolder(HWND, const std::wstring& folder) override { opened.push_back(folder); }
  int EditVideoRow(CPInfoItem* row) override {
    if (!editBitrate) return 8;
    row->targetVideoBitrate = editBitrate;
    row->compressMode = 0;
    return 1;
  }
  struct Report {
    int kind;
    std::wstring message;
    LoadFailureMap reasons;
  };
  // Runs as a summary box (report or success tip) opens: what the page shows beneath it.
  std::function<void()> beforeSummary;
  int boxAnswer = 1;
  std::int64_t editBitrate = 0;
  std::vector<Box> boxes;
  std::vector<Report> reports;
  int successTips = 0;
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  std::vector<std::wstring> files, folders, shown, opened;
};

// The view half recorded.
template <typename Core>
class Recording : public Core {
 public:
  explicit Recording(HWND host) : Core(host) {}
  ~Recording() override { this->StopAndWait(); }
  void SetConvertButtonText(const std::wstring& text) override { button = text; }
  void ShowOutputDir() override { ++outputShown; }
  // The list redraws its rows: with recordRows, each row's status as drawn.
  void NotifyListChanged() override {
    ++listChanged;
    if (!recordRows) return;
    shownRows.clear();
    for (const auto& row : this->rows.Snapshot()) shownRows.push_back(MakeVgRowLook(*row).statusText);
  }
  // One row redrawn.
  void NotifyItemChanged(int row) override {
    ++itemChanged;
    const auto index = static_cast<std::size_t>(row);
    if (recordRows && index < shownRows.size()) shownRows[index] = MakeVgRowLook(*this->rows.At(index)).statusText;
  }
  void UpdateHeaderCount() override {}
  void ShowBatchProgress(const CPBatchProgress& p) override { progress = p; }
  void SelectOutputChoice(int index) override { this->outputDirChoice = index; }
  void UpdateOutputDir(bool) override {}
  void UpdateListViews() override { ++listViews; }
  void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
  void OnDragLeave() override {}

  std::wstring button = L"立即压缩";
  int outputShown = 0, listChanged = 0, itemChanged = 0, listViews = 0;
  bool recordRows = false;
  std::vector<std::wstring> shownRows;
  CPBatchProgress progress;
};

// The main window as the page sees it, with the two kinds of 1045 told apart: an idle report
// (lParam 1) and a row report (lParam 0).
struct Host : testsupport::PageHostWindow<CPPageCore> {
  int Idles() const { return Reports(1); }
  // Row reports handled so far.
  int Reports(LPARAM kind = 0) const {
    int n = 0;
    for (const Posted& p : posted) n += p.msg == WM_VG_MISSION_END && p.l == kind ? 1 : 0;
    return n;
  }
};

class PageCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.emplace("lp-vg-page-");
    CreateDataFolders();
    root = env->root();
    src = root / "src";
    out = root / "out";
    fs::create_directories(src);
    fs::create_directories(out);
    GlobalSetting::Instance().doneCreatDir = false;
    GlobalSetting::Instance().videoHw = false;
    SetUsageEventSink([this](const std::wstring&, const std::wstring& json) { usage.push_back(json); });
  }
  void TearDown() override {
    SetUsageEventSink({});
    SetGifsicleProgram("");
  }
  template <typename Page>
  std::unique_ptr<Page> MakePage() {
    auto page = std::make_unique<Page>(host.hwnd);
    auto d = std::make_unique<ScriptedDialogs>();
    dialogs = d.get();
    page->SetDialogs(std::move(d));
    page->initialised = true;
    page->controller.prompts = nullptr;
    host.page = page.get();
    return page;
  }
  void Load(CPPageCore& page, const std::vector<std::wstring>& paths) {
    const int before = host.Count(WM_LP_IMPORT_FAILURES);
    std::thread loader([&] { page.LoadFiles(paths); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return host.Count(WM_LP_IMPORT_FAILURES) > before; }, kRoom));
    loader.join();
    testsupport::PumpQueued(false);  // the loading's last refresh may come behind its report
  }
  bool WaitBatch(CPPageCore& page) {
    return testsupport::PumpUntilSettled(
        [&] { return !page.converting && page.controller.manager.running.load() == 0; }, kRoom);
  }
  std::vector<std::wstring> Copies(const fs::path& seed, const char* prefix, const char* ext, int n) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < n; ++i) {
      fs::path p = src / (std::string(prefix) + std::to_string(i) + ext);
      fs::copy_file(seed, p, fs::copy_options::overwrite_existing);
      paths.push_back(W(p));
    }
    return paths;
  }

  // Runs the whole list of three copies of seed into "out" (the last source removed first
  // with withFailure) and checks what the page shows as the summary opens: every row drawn in
  // its final state and the total complete.
  template <typename Page>
  void CheckSummaryOpensOverTheEnd(Page& page, const fs::path& seed, const char* ext, bool withFailure) {
    SCOPED_TRACE(std::string(ext) + (withFailure ? " with a failure" : ""));
    page.rows.RemoveAll(&page.controller);
    const std::vector<std::wstring> paths = Copies(seed, withFailure ? "f" : "s", ext, 3);
    ASSERT_NO_FATAL_FAILURE(Load(page, paths));
    ASSERT_EQ(page.rows.Count(), 3u);
    if (withFailure) fs::remove(win32::WideToUtf8Str(paths.back()));
    page.outputType = 1;
    page.outdir = W(out) + L"/";
    page.recordRows = true;
    std::vector<std::wstring> totals, rowsSeen;
    dialogs->beforeSummary = [&] {
      totals.push_back(page.progress.text);
      rowsSeen = page.shownRows;
    };
    const std::size_t reports = dialogs->reports.size();
    const int tips = dialogs->successTips;
    page.OnConvert();
    ASSERT_TRUE(page.converting);
    const bool ended = WaitBatch(page);
    dialogs->beforeSummary = nullptr;
    page.recordRows = false;
    ASSERT_TRUE(ended);
    ASSERT_EQ(dialogs->reports.size() - reports + static_cast<std::size_t>(dialogs->successTips - tips), 1u);
    EXPECT_EQ(dialogs->reports.size() - reports, withFailure ? 1u : 0u);
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0], L"100% 3/3");
    // What was drawn is each row's final look: a success, or failed for the missing source.
    std::vector<std::wstring> looks;
    for (const auto& row : page.rows.Snapshot()) {
      EXPECT_EQ(row->resultState, withFailure && row->path == paths.back() ? 2 : 1) << win32::WideToUtf8Str(row->path);
      looks.push_back(MakeVgRowLook(*row).statusText);
    }
    EXPECT_EQ(rowsSeen, looks);
    if (withFailure) {
      EXPECT_EQ(looks.back(), L"失败");
    }
  }

  std::optional<testsupport::ScopedXdgEnv> env;
  fs::path root, src, out;
  Host host;
  ScriptedDialogs* dialogs = nullptr;
  std::vector<std::wstring> usage;
};

}  // namespace

TEST_F(PageCoreTest, GifPageLoadsFiftyRunsStopsRestartsRemovesAndSummarises) {
  auto page = MakePage<Recording<CGGifPageCore>>();
  ASSERT_TRUE(vgtest::MakeGif((src / "seed.gif").string(), 120, 80, 4));
  std::vector<std::wstring> paths = Copies(src / "seed.gif", "g", ".gif", 50);
  // Refused at load: a duplicate, a wrong type, a .gif.bak.
  std::ofstream(src / "notes.txt") << "text";
  fs::copy_file(src / "seed.gif", src / "x.gif.bak");
  paths.push_back(paths[0]);
  paths.push_back(W(src / "notes.txt"));
  paths.push_back(W(src / "x.gif.bak"));
  // Failing in the batch: a GIF cut inside its image data.
  ASSERT_EQ(vgtest::Run("head -c 900 " + vgtest::Quote((src / "seed.gif").string()) + " > " +
                        vgtest::Quote((src / "cut.gif").string())), 0);
  paths.push_back(W(src / "cut.gif"));
  Load(*page, paths);
  EXPECT_EQ(page->rows.Count(), 51u);
  EXPECT_EQ(host.lastFailures[L"已存在重复文件"].size(), 1u);
  EXPECT_EQ(host.lastFailures[L"不支持该文件格式"].size(), 2u);
  // Rows added while a refresh waits for the view go with it: at least one was posted.
  EXPECT_GE(host.Count(WM_LP_REFRESH_LISTS), 1);

  // A gifsicle held at a gate for the first rows, so that a running row is stopped or
  // removed before it can finish, however slow the machine.
  const std::string fake = (root / "held").string(), gate = (root / "gate").string();
  ASSERT_TRUE(vgtest::WriteScript(fake, "while [ ! -e " + vgtest::Quote(gate) + " ]; do sleep 0.02; done\nexec gifsicle \"$@\""));
  SetGifsicleProgram(fake);
  page->gif.settings.outputType = 1;
  page->gif.settings.outdir = W(out) + L"/";
  page->controller.prompts = nullptr;  // the folder exists: no prompt needed
  OutputFolderDisks disks;
  disks.freeBytes = [](const std::wstring&) { return std::uint64_t{1} << 40; };
  disks.suggestionRoots = [] { return std::vector<std::wstring>{}; };
  page->controller.disks = &disks;
  struct NoPrompts : IUIShareCustom {
    bool PromptSuggestedFolder(std::wstring) override { return false; }
    int PromptLowSpace(std::wstring) override { return -1; }
  } prompts;
  page->controller.prompts = &prompts;

  page->OnRowStart(0);  // a row started on its own
  // Running: the worker has taken it and begun its result.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return vgtest::HasWorkFile(out.string()); }, kRoom));
  page->OnRowStart(0);  // and stopped while it runs
  // The report handled (not only written): the page has counted it.
  // and its end of queue (a stop alone shows no summary).
  ASSERT_TRUE(testsupport::PumpUntil([&] { return host.Reports() == 1 && host.Idles() == 1; }, kRoom));
  EXPECT_EQ(page->rows.At(0)->finalState, 2);
  EXPECT_EQ(page->rows.At(0)->ResultText(), L"用户停止");
  EXPECT_TRUE(dialogs->reports.empty());
  std::ofstream(gate).put('1');
  page->OnRowStart(0);  // restarted
  ASSERT_TRUE(testsupport::PumpUntil([&] { return host.Idles() == 2; }, kRoom));
  EXPECT_EQ(page->rows.At(0)->finalState, 0);
  EXPECT_EQ(page->rows.At(0)->resultState, 1);
  EXPECT_EQ(dialogs->successTips, 1);

  fs::remove(gate);
  page->OnConvert();
  EXPECT_TRUE(page->converting);
  EXPECT_EQ(page->button, L"停止压缩");
  // A running row cannot be removed from its button; "清空" is refused while converting.
  auto first = page->rows.At(0);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return first->missionState == 1 && vgtest::HasWorkFile(out.string()); }, kRoom));
  EXPECT_FALSE(page->OnRowRemove(0));
  page->OnEmpty();
  ASSERT_GE(dialogs->boxes.size(), 2u);
  EXPECT_EQ(dialogs->boxes.back().lines.front(), L"正在执行转换操作中！");
  // The list lets go of the running row (as a module switch would): stopped, nothing freed in use.
  page->rows.RemoveRow(0, &page->controller);
  first.reset();
  EXPECT_EQ(page->rows.Count(), 50u);
  SetGifsicleProgram("");
  std::ofstream(gate).put('1');
  ASSERT_TRUE(WaitBatch(*page));
  EXPECT_EQ(page->button, L"立即压缩");
  ASSERT_EQ(dialogs->reports.size(), 1u);
  EXPECT_EQ(dialogs->reports[0].kind, 2);
  EXPECT_NE(dialogs->reports[0].message.find(L"成功49个，失败1个，用户取消1个"), std::wstring::npos) << win32::WideToUtf8Str(dialogs->reports[0].message);
  EXPECT_EQ(dialogs->reports[0].reasons[L"GIF压缩内部错误"].size(), 1u);
  EXPECT_EQ(dialogs->reports[0].reasons[L"用户取消"].size(), 1u);
  EXPECT_EQ(page->collector.succeeded, 0);  // cleared by the summary
  std::size_t made = 0;
  for (auto& e : fs::directory_iterator(out)) made += e.path().extension() == ".gif";
  EXPECT_EQ(made, 50u);  // g0 of the restart and g1..g49; nothing of the stopped runs or the cut GIF
  EXPECT_FALSE(usage.empty());

  // Every row of the batch has ended.
  page->OnProgressTimer();
  EXPECT_EQ(page->progress.done, page->progress.total);
}

TEST_F(PageCoreTest, VideoPageRowSettingsFailuresAndTheSummary) {
  auto page = MakePage<Recording<CVVideoPageCore>>();
  ASSERT_TRUE(vgtest::MakeClip((src / "seed.mp4").string(), 96, 64, 0.5, 25));
  std::vector<std::wstring> paths = Copies(src / "seed.mp4", "v", ".mp4", 6);
  std::ofstream(src / "text.mp4") << "this is no video";
  paths.push_back(W(src / "text.mp4"));
  std::ofstream(src / "a.gif") << "GIF89a";
  paths.push_back(W(src / "a.gif"));
  Load(*page, paths);
  EXPECT_EQ(page->rows.Count(), 6u);
  EXPECT_EQ(host.lastFailures[L"不支持该文件格式"].size(), 2u);
  auto first = page->rows.At(0);
  EXPECT_EQ(first->compressPercent, 60);
  EXPECT_EQ(first->targetAudioBitrate, 128000);  // 192 kbit/s in the source
  EXPECT_EQ(first->targetVideoBitrate, 60 * first->videoKbps / 100 * 1000);

  // The row's own settings, then started from the dialog.
  dialogs->editBitrate = 150000;
  page->OnRowSettings(0);
  EXPECT_EQ(first->targetVideoBitrate, 150000);
  EXPECT_EQ(first->missionState, 1);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return host.Idles() == 1; }, kRoom));
  EXPECT_EQ(first->finalState, 0);
  EXPECT_EQ(dialogs->successTips, 1);
  page->CommitRatio(90);
  EXPECT_EQ(page->rows.At(1)->targetVideoBitrate, page->rows.At(1)->videoKbps * 1000);
  page->ChooseMode(2);
  EXPECT_EQ(page->rows.At(1)->compressMode, 2);
  page->ChooseMode(0);

  // An output folder that cannot be made beside the sources: a file holds the name.
  GlobalSetting::Instance().doneCreatDir = true;
  std::ofstream(src / "Corvina图片压缩软件") << "in the way";
  page->video.settings.outputType = 0;
  page->OnConvert();
  ASSERT_TRUE(WaitBatch(*page));
  GlobalSetting::Instance().doneCreatDir = false;
  ASSERT_EQ(dialogs->reports.size(), 1u);
  EXPECT_EQ(dialogs->reports[0].kind, 1);
  EXPECT_EQ(dialogs->reports[0].message, L"导出失败，失败原因如下");
  EXPECT_EQ(dialogs->reports[0].reasons[L"输出路径错误"].size(), 6u);

  // Closing while a mission runs: busy, then 1145 closes the window without asking again.
  page->video.settings.outputType = 1;
  page->video.settings.outdir = W(out) + L"/";
  OutputFolderDisks disks;
  disks.freeBytes = [](const std::wstring&) { return std::uint64_t{1} << 40; };
  disks.suggestionRoots = [] { return std::vector<std::wstring>{}; };
  page->controller.disks = &disks;
  struct NoPrompts : IUIShareCustom {
    bool PromptSuggestedFolder(std::wstring) override { return false; }
    int PromptLowSpace(std::wstring) override { return -1; }
  } prompts;
  page->controller.prompts = &prompts;
  page->OnConvert();
  ASSERT_TRUE(page->converting);
  EXPECT_FALSE(page->ConfirmSwitch(L"首页"));  // busy box
  EXPECT_FALSE(page->StopAndClear());
  testsupport::PumpQueued();
  EXPECT_EQ(host.Count(WM_LP_BUSY_ON), 1);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return host.Count(WM_CLOSE) == 1; }, kRoom));
  EXPECT_TRUE(page->closeReady);
  EXPECT_EQ(host.Count(WM_LP_BUSY_OFF), 1);
  EXPECT_TRUE(dialogs->reports.size() == 1u);  // closing: no summary
}

// The summary box opens over a page that already shows the batch's end, on the GIF and the
// video page, whether the batch succeeded or had a failure.
TEST_F(PageCoreTest, TheSummaryOpensOverTheFinalRowsAndTotal) {
  ASSERT_TRUE(vgtest::MakeGif((src / "seed.gif").string(), 120, 80, 4));
  ASSERT_TRUE(vgtest::MakeClip((src / "seed.mp4").string(), 96, 64, 0.5, 25));
  OutputFolderDisks disks;
  disks.freeBytes = [](const std::wstring&) { return std::uint64_t{1} << 40; };
  disks.suggestionRoots = [] { return std::vector<std::wstring>{}; };
  struct NoPrompts : IUIShareCustom {
    bool PromptSuggestedFolder(std::wstring) override { return false; }
    int PromptLowSpace(std::wstring) override { return -1; }
  } prompts;
  {
    auto gif = MakePage<Recording<CGGifPageCore>>();
    gif->controller.disks = &disks;
    gif->controller.prompts = &prompts;
    for (bool withFailure : {false, true}) CheckSummaryOpensOverTheEnd(*gif, src / "seed.gif", ".gif", withFailure);
  }
  auto video = MakePage<Recording<CVVideoPageCore>>();
  video->controller.disks = &disks;
  video->controller.prompts = &prompts;
  for (bool withFailure : {false, true}) CheckSummaryOpensOverTheEnd(*video, src / "seed.mp4", ".mp4", withFailure);
}

TEST(PageLogic, RowLooksProgressAndDialogArithmetic) {
  CPInfoItem row(L"/v/a.mp4");
  row.missionState = 1;
  row.percent = 40;
  CPRowLook l = MakeVgRowLook(row);
  EXPECT_EQ(l.statusText, L"40 %");
  EXPECT_EQ(l.statusClass, L"ft-wryh-13--ct-333333");
  EXPECT_EQ(l.startSkin, L"list_btn_cancel");
  EXPECT_EQ(l.startTip, L"结束");
  EXPECT_FALSE(l.removeEnabled);
  EXPECT_FALSE(l.openFolderEnabled);
  EXPECT_FALSE(l.settingsEnabled);
  row.missionState = 2;
  row.resultState = 2;
  row.resultCode = 1;
  row.SetResultText(L"GIF压缩内部错误");
  l = MakeVgRowLook(row);
  EXPECT_EQ(l.statusText, L"失败");
  EXPECT_EQ(l.statusClass, L"ft-wryh-13--ct-F73838");
  EXPECT_EQ(l.iconSkin, L"list_icon_fail");
  EXPECT_EQ(l.progressPosSkin, L"list_progress_bar_pos2");
  EXPECT_EQ(l.statusCursor, L"hand");
  EXPECT_EQ(l.statusTip, L"错误代码：1\r\n错误信息：GIF压缩内部错误");
  EXPECT_EQ(l.startSkin, L"list_btn_rerun");
  EXPECT_FALSE(l.openFolderEnabled);

  std::vector<std::shared_ptr<CPInfoItem>> rows = {std::make_shared<CPInfoItem>(L"/a"), std::make_shared<CPInfoItem>(L"/b")};
  EXPECT_EQ(ComputeVgBatchProgress(rows).text, L"无转换任务");
  rows[0]->missionState = 2;
  rows[0]->resultState = 2;
  rows[1]->missionState = 1;
  rows[1]->percent = 40;
  const CPBatchProgress p = ComputeVgBatchProgress(rows);
  EXPECT_EQ(p.text, L"70% 1/2");

  EXPECT_EQ(CVVideoSettingMath::Recommended(1920, 1080, 5000), 2073600);
  EXPECT_EQ(CVVideoSettingMath::Recommended(1920, 1080, 1500), 1050000);
  EXPECT_EQ(CVVideoSettingMath::BitrateForSlider(40, 3333), 1666000);
  EXPECT_EQ(CVVideoSettingMath::BitrateForSlider(90, 3333), 3333000);
  EXPECT_EQ(CVVideoSettingMath::SliderForBitrate(1666000, 3333), 39);
  EXPECT_EQ(CVVideoSettingMath::SliderForBitrate(1666000, 0), 0);  // no source rate: nothing divided
  EXPECT_EQ(CVVideoPageCore::SliderTipX(50), 125);

  struct Pix {
    const wchar_t* text;
    int stored;
    bool rewrite, up, down;
  };
  const Pix pix[] = {{L"0", 1, true, true, false}, {L"", 1, true, true, false}, {L"150", 100, true, false, true},
                     {L"1", 1, false, true, false}, {L"50", 50, false, true, true}};
  for (const Pix& x : pix) {
    const auto v = CGGifPageCore::PixelRatioRule(x.text);
    EXPECT_EQ(v.stored, x.stored);
    EXPECT_EQ(v.rewrite, x.rewrite);
    EXPECT_EQ(v.upEnabled, x.up);
    EXPECT_EQ(v.downEnabled, x.down);
  }
  EXPECT_EQ(EstimatedSizeText(0, 0, 10), L"");
  EXPECT_EQ(EstimatedSizeText(800000, 0, 10), L"976.5 KB");
}
