// The picture module's business object and page logic, driven headlessly: a host window of the
// window layer routes the page's messages, the dialogs answer from a script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "fixtures.h"
#include "support/temp_env.h"
#include "foundation/global_setting.h"
#include "foundation/json_record.h"
#include "foundation/task_pool.h"
#include "foundation/text_conv.h"
#include "modules/image/bll_main.h"
#include "modules/image/page_core.h"
#include "win32/ole.h"
#include "win32/text.h"
#include "support/headless_window.h"
#include "support/page_host_window.h"
#include "support/page_test_doubles.h"
#include "support/page_test_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/message_pump.h"
#include "win32/window.h"

namespace fs = std::filesystem;

namespace {

using lptest::NumberedName;

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }


// The view half recorded.
class RecordingPage : public testsupport::RecordingPageView<CiImgPageCore> {
 public:
  RecordingPage(HWND host, CiBllMain* b) : RecordingPageView(host, b) {}
  void SetConvertButtonText(const SStringW& text) override { buttonText = text.c_str(); }
  void RefreshListAndSelect(std::uint64_t row) override { selected = static_cast<int>(row); }
  void NotifyRowChanged(std::uint64_t) override { ++rowsChanged; }
  void ShowBatchProgress(const CiBatchProgress& p) override {
    RecordingPageView::ShowBatchProgress(p);
    ++progressShown;
  }
  void SelectOutputChoice(int index) override {
    outputDirChoice = index;
    choices.push_back(index);
  }

  std::wstring buttonText = L"立即压缩";
  int selected = -1;
  int rowsChanged = 0;
  int progressShown = 0;
  std::vector<int> choices;
};

using HostWindow = testsupport::PageHostWindow<CiImgPageCore>;
using Posted = HostWindow::Posted;

using testsupport::TaskGate;

class PicturePageTest : public testsupport::PageTestFixture<CiBllMain, RecordingPage, CiImgPageCore> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenHome("lp-imgpage-"));
    fs::create_directories(home / "data/Lumapack");
    UseScriptedWorld(new CiBllMain());
    bll->settings.current.outputFolder = W(out).c_str();
    bll->settings.current.outputType = 1;
    OpenPage();
  }
  void TearDown() override {
    ClosePage([this] { return bll->pool.IsBusy(true); });
  }

  // n pictures copied from one small JPEG.
  std::vector<std::wstring> MakePictures(int n, const char* prefix = "p") {
    const fs::path seed = src / "seed.jpg";
    if (!fs::exists(seed)) {
      EXPECT_EQ(lptest::Run("convert -size 48x32 gradient:red-blue " + seed.string()), 0);
    }
    std::vector<std::wstring> paths;
    for (int i = 0; i < n; ++i) {
      fs::path p = src / NumberedName(prefix, i, ".jpg");
      fs::copy_file(seed, p, fs::copy_options::overwrite_existing);
      paths.push_back(W(p));
    }
    return paths;
  }

  // Runs the loading as the loading dialog does: on its own thread, the UI loop served.
  void Load(const std::vector<std::wstring>& paths) { ASSERT_TRUE(host->LoadOnThread(paths)); }

  bool WaitIdle() {
    return HostWindow::Settle([this] { return !bll->Check(ImgStateConverting) && !bll->pool.IsBusy(true); });
  }
};

// Blocks the worker that is about to run the conversion of one source until released.
void GateSource(const std::wstring& path) { TaskGate::CloseOn<CConvertTask>(path, &CConvertTask::sourcePath); }

TEST_F(PicturePageTest, TwoHundredPicturesLoadRunStopRestartAndFinish) {
  std::vector<std::wstring> paths = MakePictures(200);
  const std::wstring broken = W(src / "broken.png");
  std::ofstream(src / "broken.png") << "not a picture";
  std::ofstream(src / "notes.txt") << "text";
  std::vector<std::wstring> input = paths;
  input.push_back(broken);
  input.push_back(W(src / "notes.txt"));
  input.push_back(paths[3]);
  Load(input);
  ASSERT_EQ(bll->Items().Count(), 200u);
  EXPECT_EQ(page->loadedFiles.load(), 203);
  const Posted* report = host->Last(WM_LP_IMPORT_FAILURES);
  EXPECT_EQ(report->l, 1);
  const auto& fails = *reinterpret_cast<LoadFailureMap*>(report->w);
  EXPECT_EQ(fails.at(L"解析失败"), std::vector<std::wstring>{broken});
  EXPECT_EQ(fails.at(L"不支持该文件格式").size(), 1u);
  EXPECT_EQ(fails.at(L"已存在重复文件"), std::vector<std::wstring>{paths[3]});
  CiImgItem first = bll->Items().CopyAt(0);
  EXPECT_EQ(first.dimensionText, L"48*32");
  EXPECT_EQ(first.state, kImgItemPending);
  EXPECT_EQ(first.action, kImgActionStart);
  EXPECT_EQ(first.heldFile, nullptr);

  // Two sources vanish before the run: their rows fail.
  fs::remove(src / "p10.jpg");
  fs::remove(src / "p11.jpg");

  GateSource(paths[0]);
  ASSERT_TRUE(bll->StartOrStop());
  EXPECT_TRUE(bll->Check(ImgStateConverting | ImgStateBatchRun));
  EXPECT_EQ(page->buttonText, L"停止压缩");
  EXPECT_EQ(bll->Items().CopyAt(5).state, kImgItemRunning);
  EXPECT_EQ(bll->Items().CopyAt(5).action, kImgActionCancel);

  // Row 0 is on a worker: its cancel button stops it.
  ASSERT_TRUE(HostWindow::Pump([] { return TaskGate::reached.load(); }));
  EXPECT_EQ(page->OnItemStart(0, paths[0].c_str(), kImgActionCancel), kImgActionStart);
  TaskGate::open = true;
  ASSERT_TRUE(HostWindow::Pump([&] { return bll->Items().CopyAt(0).state == kImgItemPending; }));
  EXPECT_EQ(bll->Items().CopyAt(0).action, kImgActionStart);
  // ... and its start button queues it again.
  EXPECT_EQ(page->OnItemStart(0, paths[0].c_str(), kImgActionStart), kImgActionCancel);

  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(bll->State(), 0);
  EXPECT_EQ(page->buttonText, L"立即压缩");
  // No stop asked for the busy overlay: the end has none to take back.
  EXPECT_EQ(host->Count(WM_LP_BUSY_OFF), 0);
  EXPECT_EQ(host->Count(WM_LP_BUSY_ON), 0);
  EXPECT_EQ(bll->Items().CopyAt(0).state, kImgItemSucceeded);
  EXPECT_EQ(bll->Items().CopyAt(10).state, kImgItemFailed);
  EXPECT_EQ(bll->Items().CopyAt(10).action, kImgActionRerun);
  EXPECT_FALSE(bll->Items().CopyAt(10).errorText.empty());
  CiImgItem done = bll->Items().CopyAt(42);
  EXPECT_EQ(done.state, kImgItemSucceeded);
  EXPECT_GT(done.resultSize, 0);
  EXPECT_TRUE(fs::exists(fs::path(win32::WideToUtf8Str(done.outputPath))));
  EXPECT_EQ(fs::path(win32::WideToUtf8Str(done.outputPath)).parent_path(), out);

  // The summary: 198 converted, 2 failed, 1 cancelled, listed by reason.
  ASSERT_EQ(dialogs->reports.size(), 1u);
  const auto& r = dialogs->reports[0];
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.message, L"导出完成！成功198个，失败2个，用户取消1个，失败原因如下");
  EXPECT_EQ(r.reasons.at(L"文件压缩失败").size(), 2u);
  EXPECT_EQ(r.reasons.at(L"用户取消"), std::vector<std::wstring>{paths[0]});
  EXPECT_EQ(bll->failures.succeeded + bll->failures.failed + bll->failures.cancelled, 0);
  EXPECT_EQ(usage.size(), 201u);

  // The progress line counts every row that ran.
  page->RefreshProgress();
  EXPECT_EQ(page->progress.rows, 200);
  EXPECT_EQ(page->progress.percent, 100);
  EXPECT_EQ(page->progress.text, L"100% 200/200");
}

TEST_F(PicturePageTest, StoppingABatchCancelsEveryRowLeftAndShowsNoSummaryWithoutSuccess) {
  Load(MakePictures(12));
  bll->pool.SetMaxWorkers(1);
  GateSource(bll->Items().CopyAt(0).sourcePath.c_str());
  ASSERT_TRUE(bll->StartOrStop());
  ASSERT_TRUE(HostWindow::Pump([] { return TaskGate::reached.load(); }));
  ASSERT_TRUE(bll->StartOrStop());  // the second press stops
  TaskGate::open = true;
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(host->Count(WM_LP_BUSY_ON), 1);
  EXPECT_EQ(page->buttonText, L"立即压缩");
  EXPECT_EQ(host->Count(WM_LP_BUSY_OFF), 1);
  for (std::uint64_t i = 0; i < 12; ++i) {
    CiImgItem row = bll->Items().CopyAt(i);
    EXPECT_EQ(row.state, kImgItemPending) << i;
    EXPECT_EQ(row.action, kImgActionStart) << i;
  }
  EXPECT_TRUE(dialogs->reports.empty());
  EXPECT_EQ(dialogs->successTips, 0);
}

// A row whose conversion failed holds no result: no path of the removed work file, and the
// source's own size in the result column.
TEST_F(PicturePageTest, AFailedRowShowsTheSourceSizeAndNoResultPath) {
  std::vector<std::wstring> paths = MakePictures(2);
  Load(paths);
  ASSERT_EQ(bll->Items().Count(), 2u);
  // The first source turns into something no decoder reads after it was taken in.
  const fs::path spoiled = src / "p0.jpg";
  { std::ofstream(spoiled, std::ios::trunc) << std::string(300, 'x'); }
  ASSERT_TRUE(bll->StartOrStop());
  ASSERT_TRUE(WaitIdle());
  const CiImgItem failed = bll->Items().CopyByKey(paths[0].c_str());
  ASSERT_EQ(failed.state, kImgItemFailed);
  EXPECT_TRUE(failed.outputPath.empty()) << win32::WideToUtf8Str(failed.outputPath);
  EXPECT_EQ(failed.resultSize, 300);
  EXPECT_EQ(MakeRowLook(failed).resultSizeText, std::wstring(FormatFileSize(300).c_str()));
  const CiImgItem done = bll->Items().CopyByKey(paths[1].c_str());
  ASSERT_EQ(done.state, kImgItemSucceeded);
  EXPECT_FALSE(done.outputPath.empty());
  // Only the good picture's result is in the output folder; no work file is left.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// The summary box opens over a page that already shows the batch's end: every row final and
// the total complete.
TEST_F(PicturePageTest, TheSummaryOpensOverTheFinalRowsAndTotal) {
  const std::vector<std::wstring> paths = MakePictures(5);
  Load(paths);
  std::vector<std::wstring> seen;
  std::vector<std::wstring> rowStatus;
  dialogs->beforeSummary = [&] {
    seen.push_back(page->progress.text);
    for (std::uint64_t i = 0; i < bll->Items().Count(); ++i)
      rowStatus.push_back(MakeRowLook(bll->Items().CopyAt(i)).statusText);
  };
  ASSERT_TRUE(bll->StartOrStop());
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(HostWindow::Pump([&] { return dialogs->successTips == 1; }));
  dialogs->beforeSummary = nullptr;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], L"100% 5/5");
  ASSERT_EQ(rowStatus.size(), 5u);
  for (const std::wstring& status : rowStatus) EXPECT_EQ(status, L"100 %");
}

TEST_F(PicturePageTest, SummaryByCounts) {
  struct Case {
    int s, f, c;
    int kind;  // 0 none, 1/2 report, 3 success tip
    const wchar_t* message;
  } cases[] = {
      {2, 1, 0, 2, L"导出完成！成功2个，失败1个，失败原因如下"},
      {2, 1, 1, 2, L"导出完成！成功2个，失败1个，用户取消1个，失败原因如下"},
      {0, 3, 0, 1, L"导出失败，失败原因如下"},
      {3, 0, 0, 3, nullptr},
      {1, 0, 2, 3, nullptr},
      {0, 0, 4, 0, nullptr},
      {0, 2, 1, 0, nullptr},
      {0, 0, 0, 0, nullptr},
  };
  for (const Case& k : cases) {
    dialogs->reports.clear();
    dialogs->successTips = 0;
    bll->failures.succeeded = k.s;
    bll->failures.failed = k.f;
    bll->failures.cancelled = k.c;
    bll->Add(ImgStateConverting);
    EXPECT_TRUE(bll->ExportSummary());
    EXPECT_EQ(bll->State(), 0);
    if (k.kind == 1 || k.kind == 2) {
      ASSERT_EQ(dialogs->reports.size(), 1u);
      EXPECT_EQ(dialogs->reports[0].kind, k.kind);
      EXPECT_EQ(dialogs->reports[0].message, k.message);
    } else {
      EXPECT_TRUE(dialogs->reports.empty());
    }
    EXPECT_EQ(dialogs->successTips, k.kind == 3 ? 1 : 0);
  }
  // Opening the first output with no output on disk says so.
  dialogs->successAnswer = 1;
  bll->failures.succeeded = 1;
  bll->ExportSummary();
  ASSERT_FALSE(dialogs->boxes.empty());
  EXPECT_EQ(dialogs->boxes.back().lines[0], L"文件不存在；文件可能被删除/重命名\n或被移动到其他路径");
}

TEST_F(PicturePageTest, ClosingWhileTasksRunWaitsThenSavesClearsAndClosesAgain) {
  Load(MakePictures(8));
  bll->pool.SetMaxWorkers(1);
  GateSource(bll->Items().CopyAt(0).sourcePath.c_str());
  bll->settings.current.ratioQuality = 77;
  ASSERT_TRUE(bll->StartOrStop());
  ASSERT_TRUE(HostWindow::Pump([] { return TaskGate::reached.load(); }));
  EXPECT_FALSE(page->StopAndClear());
  EXPECT_TRUE(bll->Check(ImgStateClosing));
  ASSERT_TRUE(HostWindow::Pump([&] { return host->Count(WM_LP_BUSY_ON) == 1; }));
  EXPECT_FALSE(page->closeReady);
  TaskGate::open = true;
  ASSERT_TRUE(HostWindow::Pump([&] { return host->Count(WM_CLOSE) == 1; }));
  EXPECT_TRUE(page->closeReady);
  EXPECT_EQ(bll->Items().Count(), 0u);
  // 1036 comes before the new WM_CLOSE.
  int off = -1, close = -1;
  for (int i = 0; i < static_cast<int>(host->posted.size()); ++i) {
    if (host->posted[i].msg == WM_LP_BUSY_OFF) off = i;
    if (host->posted[i].msg == WM_CLOSE) close = i;
  }
  EXPECT_GE(off, 0);
  EXPECT_LT(off, close);
  EXPECT_TRUE(dialogs->reports.empty());
  // The settings reached the file.
  CiFileArgCmps saved;
  saved.Open(GetImageConfigPath().c_str());
  saved.Load();
  EXPECT_EQ(saved.saved.ratioQuality, 77);
  // Nothing runs now: the close goes through at once.
  EXPECT_TRUE(page->StopAndClear());
}

double ProcessCpuSeconds() {
  rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Closing while a long conversion runs: the running task is stopped where it is instead of
// being left to finish and write its result, and nothing of it stays in the output folder.
// The cost is bounded by processor time, so a slow or busy machine proves the same.
TEST_F(PicturePageTest, ClosingStopsARunningConversionWithoutLettingItFinish) {
  bll->settings.current.SetOutputFormat(L"png");
  bll->pool.SetMaxWorkers(1);
  const fs::path first = src / "noise1.jpg", second = src / "noise2.jpg";
  ASSERT_EQ(lptest::Run("convert -size 2400x1600 xc: +noise Random -quality 92 " + first.string()), 0);
  fs::copy_file(first, second);
  // What one whole conversion costs here.
  Load({W(first)});
  double before = ProcessCpuSeconds();
  ASSERT_TRUE(bll->StartOrStop());
  ASSERT_TRUE(WaitIdle());
  const double whole = ProcessCpuSeconds() - before;
  ASSERT_EQ(bll->Items().CopyAt(0).state, kImgItemSucceeded);
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(out)) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);

  // The second one is closed on once it is past loading.
  Load({W(second)});
  ASSERT_EQ(bll->Items().Count(), 2u);
  ASSERT_TRUE(bll->StartOne(1, W(second).c_str(), kImgActionStart) == kImgActionCancel);
  ASSERT_TRUE(HostWindow::Pump([&] {
    const CiImgItem row = bll->Items().CopyAt(1);
    return row.progress && row.progress->load() > 20;
  }));
  before = ProcessCpuSeconds();
  EXPECT_FALSE(page->StopAndClear());
  ASSERT_TRUE(HostWindow::Pump([&] { return host->Count(WM_CLOSE) == 1; }));
  const double afterClose = ProcessCpuSeconds() - before;
  EXPECT_LT(afterClose, whole / 3) << "the stop cost " << afterClose << " s of a " << whole << " s conversion";
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path());
  EXPECT_EQ(left, kept) << "a stopped conversion leaves nothing";
}

// Closing during a large batch: the queued tasks report their cancellation after the rows are
// gone, so no report refreshes a list that still holds the batch (which froze the window).
TEST_F(PicturePageTest, ClosingDuringABatchDropsTheRowsBeforeTheQueuedTasksReport) {
  Load(MakePictures(40));
  bll->pool.SetMaxWorkers(1);
  GateSource(bll->Items().CopyAt(0).sourcePath.c_str());
  ASSERT_TRUE(bll->StartOrStop());
  ASSERT_TRUE(HostWindow::Pump([] { return TaskGate::reached.load(); }));
  std::vector<std::uint64_t> rowsAtReport;
  host->beforePage = [&](UINT msg, WPARAM, LPARAM) {
    if (msg == WM_IMG_TASK_RESULT) rowsAtReport.push_back(bll->Items().Count());
  };
  EXPECT_FALSE(page->StopAndClear());
  EXPECT_EQ(rowsAtReport.size(), 40u);  // the gated task had not started either
  for (std::uint64_t rows : rowsAtReport) EXPECT_EQ(rows, 0u);
  TaskGate::open = true;
  ASSERT_TRUE(HostWindow::Pump([&] { return host->Count(WM_CLOSE) == 1; }));
  host->beforePage = nullptr;
  EXPECT_TRUE(page->closeReady);
}

// The stop reports each queued row to the window, one after another, while the workers come
// free under it: once the stop is dispatched no conversion begins, and the pool takes the next
// batch as usual. The conversions wait at a latch, so every worker is busy when the stop comes;
// the stop's first report opens the latch and waits until the freed workers have either begun
// another conversion or all left.
TEST_F(PicturePageTest, NoConversionBeginsOnceTheStopIsDispatched) {
  constexpr int kWorkers = 4;
  constexpr int kRows = 400;
  for (int i = 0; i < kRows; ++i) {
    CiImgItem item;
    item.sourcePath = (W(src) + L"/r" + std::to_wstring(i) + L".png").c_str();
    bll->Items().AddOrUpdate(item);
  }
  // Shared with the workers, which may outlive this body when it fails.
  struct Latch {
    std::atomic<int> begun{0};
    std::atomic<bool> open{false};
  };
  auto latch = std::make_shared<Latch>();
  bll->pool.SetMaxWorkers(kWorkers);
  bll->pool.conversionForTesting = [latch](CImgConvertTask&, CImgTaskResult* r) {
    latch->begun.fetch_add(1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!latch->open.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r->resultCode = kImgResultConverted;
  };
  ASSERT_TRUE(bll->StartOrStop());
  ASSERT_TRUE(HostWindow::Pump([&] { return latch->begun.load() == kWorkers; }));

  int reports = 0;
  bool settled = false;
  host->beforePage = [&](UINT msg, WPARAM, LPARAM) {
    if (msg != WM_IMG_TASK_RESULT || reports++ > 0) return;
    latch->open = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!(settled = latch->begun.load() > kWorkers || !bll->pool.IsBusy(true)) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(bll->StartOrStop());  // the stop
  host->beforePage = nullptr;
  latch->open = true;
  EXPECT_TRUE(settled);
  EXPECT_EQ(reports, kRows - kWorkers);  // every queued row, during the stop
  EXPECT_EQ(latch->begun.load(), kWorkers) << "conversions began during the stop";
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(latch->begun.load(), kWorkers) << "conversions began after the stop";
  for (std::uint64_t i = 0; i < kRows; ++i) EXPECT_EQ(bll->Items().CopyAt(i).state, kImgItemPending) << i;
  EXPECT_TRUE(fs::is_empty(out)) << "a stopped batch keeps nothing";
  EXPECT_EQ(dialogs->successTips, 0);

  // The next batch starts as before and runs every row.
  ASSERT_TRUE(bll->StartOrStop());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(latch->begun.load(), kWorkers + kRows);
  for (std::uint64_t i = 0; i < kRows; ++i) EXPECT_EQ(bll->Items().CopyAt(i).state, kImgItemSucceeded) << i;
  EXPECT_EQ(dialogs->successTips, 1);
}

// Results are posted: the pool's idle message of an early moment can be taken after the pool
// has run more tasks, whose results still wait behind it. The summary waits for them: it opens
// once, over rows that are all done.
TEST_F(PicturePageTest, AnIdleMomentTakenBeforeLaterResultsDoesNotEndTheRun) {
  Load(MakePictures(2));
  bll->pool.conversionForTesting = [](CImgConvertTask&, CImgTaskResult* r) { r->resultCode = kImgResultConverted; };
  std::vector<int> runningAtSummary;
  dialogs->beforeSummary = [&] {
    int running = 0;
    bll->Items().ForEach([&](const CiImgItem& row) { running += row.state == kImgItemRunning ? 1 : 0; });
    runningAtSummary.push_back(running);
  };
  // Nothing posted is taken meanwhile: each row's task runs, posts its result and the pool's
  // idle message follows.
  auto runAlone = [&](std::uint64_t row) {
    const SStringW path = bll->Items().CopyAt(row).sourcePath;
    ASSERT_EQ(bll->StartOne(row, path, kImgActionStart), kImgActionCancel);
    // Unlisted once its result is posted; the pool is not busy once the worker has left and
    // posted the idle message.
    auto over = [&] { return !HasConvertTask(&bll->pool, path) && !bll->pool.IsBusy(true); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!over() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(over());
  };
  runAlone(0);
  runAlone(1);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(HostWindow::Pump([&] { return !runningAtSummary.empty(); }));
  HostWindow::Pump([] { return false; }, 50);  // a second summary would open now
  dialogs->beforeSummary = nullptr;
  EXPECT_EQ(runningAtSummary, std::vector<int>{0});
  EXPECT_EQ(bll->Items().CopyAt(1).state, kImgItemSucceeded);
}

TEST_F(PicturePageTest, ListOperationsAskAndRefuseWhileConverting) {
  // Empty list: clear asks nothing.
  EXPECT_TRUE(bll->ClearList());
  EXPECT_TRUE(dialogs->boxes.empty());
  Load(MakePictures(3));
  // "取消" keeps every row.
  dialogs->boxAnswer = 2;
  EXPECT_TRUE(bll->ClearList());
  EXPECT_EQ(bll->Items().Count(), 3u);
  EXPECT_EQ(dialogs->boxes.back().lines[0], L"是否从列表中移除所有文件？");
  EXPECT_FALSE(page->OnItemRemove(0));
  EXPECT_EQ(bll->Items().Count(), 3u);
  dialogs->boxAnswer = 1;
  // Removing row 0 of three selects the new row 0; the last row shows the empty list.
  const SStringW second = bll->Items().CopyAt(1).sourcePath;
  EXPECT_TRUE(page->OnItemRemove(0));
  EXPECT_EQ(page->selected, 0);
  EXPECT_EQ(bll->Items().CopyAt(0).sourcePath, second);
  EXPECT_FALSE(page->OnItemRemove(5));
  EXPECT_TRUE(page->OnItemRemove(1));
  EXPECT_EQ(page->selected, 0);
  EXPECT_EQ(page->emptyShown, 0);
  EXPECT_TRUE(page->OnItemRemove(0));
  EXPECT_EQ(page->emptyShown, 1);

  // While a conversion is listed: every list change is refused with the busy box.
  Load(MakePictures(3, "q"));
  bll->pool.SetMaxWorkers(0);
  const SStringW p0 = bll->Items().CopyAt(0).sourcePath;
  EXPECT_EQ(page->OnItemStart(0, p0, kImgActionStart), kImgActionCancel);
  EXPECT_TRUE(bll->Check(ImgStateConverting));
  EXPECT_FALSE(bll->Check(ImgStateBatchRun));
  const std::size_t boxes = dialogs->boxes.size();
  EXPECT_FALSE(bll->ClearList());
  EXPECT_FALSE(bll->AddFiles());
  EXPECT_FALSE(bll->AddFolder());
  EXPECT_FALSE(bll->ConfirmSwitchMode(L"视频压缩"));
  EXPECT_FALSE(page->OnItemRemove(2));  // not the converting row, still refused
  ASSERT_EQ(dialogs->boxes.size(), boxes + 5);
  for (std::size_t i = boxes; i < dialogs->boxes.size(); ++i)
    EXPECT_EQ(dialogs->boxes[i].lines, (std::vector<std::wstring>{L"正在执行转换操作中！", L"请在转换完成后再执行此操作。"}));
  // The queued row's cancel button: the task leaves, a cancelled result comes back.
  EXPECT_EQ(page->OnItemStart(0, p0, kImgActionCancel), kImgActionStart);
  ASSERT_TRUE(HostWindow::Pump([&] { return bll->Items().CopyAt(0).state == kImgItemPending; }));
  // Another row started alone: its success and the cancellation make the summary.
  bll->pool.SetMaxWorkers(1);
  EXPECT_EQ(page->OnItemStart(1, bll->Items().CopyAt(1).sourcePath, kImgActionStart), kImgActionCancel);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(dialogs->reports.empty());
  EXPECT_EQ(dialogs->successTips, 1);
  EXPECT_EQ(page->buttonText, L"立即压缩");  // a single start never touched it

  // Switching modules clears the list after asking.
  ASSERT_TRUE(bll->ConfirmSwitchMode(L"视频压缩"));
  EXPECT_EQ(dialogs->boxes.back().lines[0], L"切换将清空当前列表文件\n是否确认切换至视频压缩？");
  EXPECT_EQ(bll->Items().Count(), 0u);
  EXPECT_TRUE(bll->ConfirmSwitchMode(L"视频压缩"));
}

TEST_F(PicturePageTest, AddingFilesFoldersAndDrops) {
  std::vector<std::wstring> paths = MakePictures(2);
  fs::create_directories(src / "deep/er");
  std::ofstream(src / "deep/er/x.png") << "x";
  dialogs->files = {paths[0]};
  EXPECT_TRUE(bll->AddFiles());
  ASSERT_EQ(dialogs->filters.size(), 3u);
  const std::wstring& all = dialogs->filters[0].second;
  EXPECT_EQ(dialogs->filters[0].first, L"All Support");
  EXPECT_EQ(all.substr(all.size() - 1), L";");
  EXPECT_NE(all.find(L"*.jpg;"), std::wstring::npos);
  EXPECT_EQ(all.find(L"*.jpg;"), all.rfind(L"*.jpg;"));
  EXPECT_EQ(dialogs->filters[1].second, L"*.jpg;*.jpeg");
  dialogs->files.clear();
  EXPECT_FALSE(bll->AddFiles());
  EXPECT_FALSE(bll->AddFolder());
  dialogs->folders = {W(src / "deep")};
  EXPECT_TRUE(bll->AddFolder());
  HostWindow::Pump([&] { return host->loadRequests.size() == 2; });
  ASSERT_EQ(host->loadRequests.size(), 2u);
  EXPECT_EQ(host->loadRequests[0], std::vector<std::wstring>{paths[0]});
  EXPECT_EQ(host->loadRequests[1], std::vector<std::wstring>{W(src / "deep/er/x.png")});
  EXPECT_EQ(host->Last(WM_LP_LOAD_FILES)->l, kModuleImage);

  // A drop: folders are walked, everything goes out in one 1334.
  HGLOBAL block = win32::MakeDropFilesBlock({paths[1], W(src / "deep")});
  page->OnDropFiles(static_cast<HDROP>(GlobalLock(block)));
  GlobalUnlock(block);
  GlobalFree(block);
  HostWindow::Pump([&] { return host->loadRequests.size() == 3; });
  ASSERT_EQ(host->loadRequests.size(), 3u);
  EXPECT_EQ(host->loadRequests[2], (std::vector<std::wstring>{paths[1], W(src / "deep/er/x.png")}));
  // Data without a file list.
  page->OnDropFiles(nullptr);
  EXPECT_EQ(dialogs->boxes.back().lines[0], L"您选择的文件名或文件路径异常，请调整文件名或路径后再试");
}

TEST_F(PicturePageTest, StartChecksTargetSizeAndOutputFolder) {
  Load(MakePictures(2));
  bll->settings.current.mode = 3;
  bll->settings.current.fileSize = 0;
  EXPECT_TRUE(bll->StartOrStop());
  EXPECT_EQ(bll->State(), 0);
  EXPECT_EQ(dialogs->boxes.back().lines[0], L"输出大小不能小于0，请重新输入");
  EXPECT_EQ(page->buttonText, L"立即压缩");
  bll->settings.current.mode = 0;

  // A folder that cannot be written, no suggestion: nothing starts.
  fs::create_directories(home / "ro");
  fs::permissions(home / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  bll->settings.current.outputFolder = W(home / "ro/in").c_str();
  if (::geteuid() != 0) {
    EXPECT_FALSE(bll->StartOrStop());
    EXPECT_EQ(bll->State(), 0);
  }
  // Low space with a suggestion the user accepts: the folder changes and 1232 goes out.
  fs::create_directories(home / "big");
  bll->settings.current.outputFolder = W(out).c_str();
  bll->disks.freeBytes = [&](const std::wstring& p) -> std::uint64_t {
    return p.find(W(home / "big")) == 0 ? (1ull << 40) : 1000;
  };
  bll->disks.suggestionRoots = [&] { return std::vector<std::wstring>{W(home / "big")}; };
  dialogs->boxAnswer = 1;
  EXPECT_TRUE(bll->StartOrStop());
  const std::wstring now = bll->settings.current.outputFolder.c_str();
  EXPECT_EQ(now.back(), L'/');
  EXPECT_EQ(now.find(W(home / "big")), 0u);
  ASSERT_TRUE(WaitIdle());
  ASSERT_NE(host->Last(WM_LP_SETTINGS_CHANGED), nullptr);
  EXPECT_EQ(host->Last(WM_LP_SETTINGS_CHANGED)->w, 0u);
  EXPECT_EQ(dialogs->successTips, 1);
  fs::permissions(home / "ro", fs::perms::owner_all);
}

TEST_F(PicturePageTest, OutputFolderBrowseAndOpen) {
  page->outputDirChoice = 1;
  dialogs->folders.clear();
  bll->BrowseOutputDir(host->hwnd);
  EXPECT_EQ(page->choices, std::vector<int>{1});
  EXPECT_EQ(dialogs->pickStart, W(out));
  dialogs->folders = {W(home / "picked")};
  bll->BrowseOutputDir(host->hwnd);
  EXPECT_EQ(page->choices.back(), 0);
  EXPECT_EQ(bll->settings.current.outputFolder, W(home / "picked").c_str());
  EXPECT_EQ(bll->settings.ini.saved.outputFolder, W(home / "picked").c_str());
  EXPECT_EQ(page->outputDirShown, 2);
  // 1233 reaches the same picker through the page.
  SendMessageW(host->hwnd, WM_LP_ASK_OUTPUT_FOLDER, 0, 0);
  EXPECT_EQ(page->outputDirShown, 3);

  GlobalSetting::Instance().doneCreatDir = true;
  bll->settings.current.outputFolder = (W(out) + L"/").c_str();
  bll->OpenOutputFolder(host->hwnd, L"");
  const fs::path expected = out / "Corvina图片压缩软件";
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(dialogs->opened.back(), W(expected) + L"/");
  GlobalSetting::Instance().doneCreatDir = false;
  // A row without output says the file is missing.
  bll->Items().AddOrUpdate(MakeImageItemRecord(L"/nowhere/a.jpg"));
  EXPECT_TRUE(bll->OpenItemLocation(0));
  EXPECT_EQ(dialogs->boxes.back().lines[0], L"文件不存在；文件可能被删除/重命名\n或被移动到其他路径");
}

TEST_F(PicturePageTest, LoadingStopsWhenAskedAndReportsAnEmptyList) {
  std::vector<std::wstring> bad;
  for (int i = 0; i < 3; ++i) {
    bad.push_back(W(src / NumberedName("bad", i, ".png")));
    std::ofstream(src / NumberedName("bad", i, ".png")) << "no";
  }
  Load(bad);
  EXPECT_EQ(host->Last(WM_LP_IMPORT_FAILURES)->l, -1);
  EXPECT_EQ(host->Count(WM_LP_REFRESH_LISTS), 0);  // the view is not initialised yet

  page->initialised = true;
  page->stopLoading = 1;
  Load(MakePictures(10));
  EXPECT_EQ(page->loadedFiles.load(), 1);
  EXPECT_EQ(bll->Items().Count(), 1u);
  EXPECT_EQ(host->Count(WM_LP_REFRESH_LISTS), 1);
  page->stopLoading = 0;

  // Timer 99 asks the host for a progress refresh (1133 comes back to the page).
  page->HandleTimer(kImgProgressTimer);
  EXPECT_EQ(page->progress.text, L"无转换任务");
  const int changed = page->listChanged;
  page->HandleTimer(7);
  EXPECT_EQ(page->listChanged, changed);
}

// An idle page with many rows does no work on the progress timer: no pass over the rows, no
// redraw of the list. Rows that come or go, and a running task, bring the refresh back, with one
// more pass after the work ends.
TEST_F(PicturePageTest, TheProgressTimerLeavesAnIdlePageAlone) {
  for (int i = 0; i < 5000; ++i) bll->Items().AddOrUpdate(MakeImageItemRecord(L"/idle/p" + std::to_wstring(i) + L".jpg"));
  auto refreshes = [&](int ticks) {
    const int before = page->listChanged;
    for (int i = 0; i < ticks; ++i) page->HandleTimer(kImgProgressTimer);
    return page->listChanged - before;
  };
  EXPECT_EQ(refreshes(1), 1);  // the first tick shows the rows
  EXPECT_EQ(refreshes(50), 0);
  EXPECT_EQ(page->progress.text, L"无转换任务");
  bll->Items().RemoveAt(0);
  EXPECT_EQ(refreshes(10), 1);
  // A running task: every tick refreshes, and the first tick after it one more time.
  bll->Add(ImgStateConverting);
  EXPECT_EQ(refreshes(3), 3);
  bll->Remove(ImgStateConverting);
  EXPECT_EQ(refreshes(10), 1);
}

// A batch over thousands of rows costs the window per result its own row, not the list: each
// result redraws its row, the list is redrawn for the start and the end only (and on the
// progress timer, not served here), and once the batch is over the timer walks no row.
TEST_F(PicturePageTest, ABatchOfThousandsRedrawsEachRowOnceAndLeavesTheListAloneAfterIt) {
  constexpr int kRows = 3000;
  for (int i = 0; i < kRows; ++i) {
    CiImgItem item;
    item.sourcePath = (W(src) + L"/r" + std::to_wstring(i) + L".png").c_str();
    bll->Items().AddOrUpdate(item);
  }
  bll->pool.conversionForTesting = [](CImgConvertTask&, CImgTaskResult* r) { r->resultCode = kImgResultConverted; };
  page->HandleTimer(kImgProgressTimer);  // the rows are shown
  const int listBefore = page->listChanged;
  ASSERT_TRUE(bll->StartOrStop());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(dialogs->successTips, 1);
  EXPECT_EQ(page->rowsChanged, kRows);
  EXPECT_LE(page->listChanged - listBefore, 2) << "the whole list was redrawn per result";
  EXPECT_EQ(page->progress.text, L"100% 3000/3000");

  // At rest: a tick may show the end once more, then ticks walk no row and redraw nothing.
  page->HandleTimer(kImgProgressTimer);
  const int list = page->listChanged, shown = page->progressShown;
  for (int i = 0; i < 100; ++i) page->HandleTimer(kImgProgressTimer);
  EXPECT_EQ(page->listChanged, list);
  EXPECT_EQ(page->progressShown, shown);
}

TEST(PicturePageLogic, RowLooksByState) {
  CiImgItem failed;
  failed.fileName = L"a.jpg";
  failed.sourcePath = L"/p/a.jpg";
  failed.state = kImgItemFailed;
  failed.errorCode = 3;
  failed.errorText = L"坏了";
  failed.action = kImgActionRerun;
  CiRowLook l = MakeRowLook(failed);
  EXPECT_EQ(l.statusText, L"失败");
  EXPECT_EQ(l.statusClass, L"ft-wryh-13--ct-F73838");
  EXPECT_EQ(l.iconSkin, L"list_icon_fail");
  EXPECT_EQ(l.statusCursor, L"hand");
  EXPECT_EQ(l.statusTip, L"错误代码：3\r\n错误信息：坏了");
  EXPECT_FALSE(l.openFolderEnabled);
  EXPECT_TRUE(l.removeEnabled);
  EXPECT_EQ(l.startSkin, L"list_btn_rerun");
  EXPECT_EQ(l.progressPosSkin, L"list_progress_bar_pos2");

  CiImgItem running;
  running.state = kImgItemRunning;
  running.action = kImgActionCancel;
  running.progress->store(42);
  l = MakeRowLook(running);
  EXPECT_EQ(l.statusText, L"42 %");
  EXPECT_EQ(l.statusClass, L"ft-wryh-13--ct-333333");
  EXPECT_FALSE(l.openFolderEnabled);
  EXPECT_FALSE(l.removeEnabled);
  EXPECT_FALSE(l.iconVisible);
  EXPECT_EQ(l.name, L"无");
  EXPECT_EQ(l.dimensionText, L"loading...");

  CiImgItem pending;
  l = MakeRowLook(pending);
  EXPECT_EQ(l.statusText, L"待处理");
  EXPECT_EQ(l.statusClass, L"ft-wryh-13--ct-24C0A0");
  EXPECT_FALSE(l.progressVisible);
  EXPECT_EQ(l.stateExtendTop, L"14");
  EXPECT_EQ(l.startSkin, L"list_btn_start");

  CiImgItem ok;
  ok.state = kImgItemSucceeded;
  ok.resultSize = 0;
  ok.resultSizeText = L"1.0 KB";
  l = MakeRowLook(ok);
  EXPECT_EQ(l.resultSizeText, L" --");
  EXPECT_TRUE(l.openFolderEnabled);
  EXPECT_EQ(l.iconSkin, L"list_icon_success");

  CiImgItem odd;
  odd.state = 7;
  odd.action = 9;
  l = MakeRowLook(odd);
  EXPECT_FALSE(l.known);
  EXPECT_TRUE(l.startSkin.empty());
}

TEST(PicturePageLogic, BatchProgressAndOptionValues) {
  CiImgItemStore store;
  const int states[] = {kImgItemRunning, kImgItemRunning, kImgItemFailed, kImgItemPending};
  const int percents[] = {40, 60, 0, 0};
  for (int i = 0; i < 4; ++i) {
    CiImgItem item;
    item.sourcePath = (L"/r" + std::to_wstring(i)).c_str();
    item.state = states[i];
    item.progress->store(percents[i]);
    store.AddOrUpdate(item);
  }
  CiBatchProgress p = ComputeBatchProgress(store);
  EXPECT_EQ(p.percent, 66);
  EXPECT_EQ(p.text, L"66% 1/3");
  CiImgItemStore empty;
  EXPECT_EQ(ComputeBatchProgress(empty).text, L"无转换任务");

  struct EditCase {
    const wchar_t* text;
    int high, stored;
    bool rewrite, up, down;
  } edits[] = {
      {L"250", 100, 100, true, false, true}, {L"0", 100, 1, true, true, false},  {L"abc", 100, 1, true, true, false},
      {L"42", 100, 42, false, true, true},   {L"49999", 49999, 49999, false, false, true},
  };
  for (const EditCase& e : edits) {
    CiEditValue v = EditNumberValue(e.text, e.high);
    EXPECT_EQ(v.stored, e.stored) << e.text;
    EXPECT_EQ(v.rewrite, e.rewrite) << e.text;
    EXPECT_EQ(v.upEnabled, e.up) << e.text;
    EXPECT_EQ(v.downEnabled, e.down) << e.text;
  }
  CiSpinValue s = SpinNumberValue(L"1", -1, 100);
  EXPECT_EQ(s.value, 0);
  EXPECT_TRUE(s.store);
  EXPECT_FALSE(s.downEnabled);
  s = SpinNumberValue(L"100", 1, 100);
  EXPECT_FALSE(s.store);
  EXPECT_FALSE(s.upEnabled);

  bool clamped = false;
  EXPECT_EQ(TargetSizeBytes(L"1.5", 0, &clamped), 1536);
  EXPECT_EQ(TargetSizeBytes(L"200", 1, &clamped), 200 * 1048576);
  EXPECT_FALSE(clamped);
  EXPECT_EQ(TargetSizeBytes(L"5000", 1, &clamped), INT32_MAX);
  EXPECT_TRUE(clamped);
  int unit = -1;
  EXPECT_EQ(TargetSizeText(204800, &unit), L"200.00");
  EXPECT_EQ(unit, 0);
  EXPECT_EQ(TargetSizeText(5 * 1048576, &unit), L"5.00");
  EXPECT_EQ(unit, 1);
  EXPECT_EQ(OutputFolderDisplay(L"/home/me/Desktop/", true), L"/home/me/Desktop/Corvina图片压缩软件/");
  EXPECT_EQ(OutputFolderDisplay(L"/home/me/Desktop", false), L"/home/me/Desktop/");
}

}  // namespace
