// The document pages' window-free half driven headlessly: a host window of the window layer
// routes the page's messages, the dialogs answer from a script, and the missions run the
// real Ghostscript and Office engines on files made by the fixtures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "document/doc_page_core.h"
#include "document/page/doc_pages.h"
#include "fixtures.h"
#include "instant_doc_mission.h"
#include "foundation/global_setting.h"
#include "foundation/json_record.h"
#include "foundation/process_folder.h"
#include "foundation/result_file.h"
#include "support/message_pump.h"
#include "support/page_host_window.h"
#include "support/quiet_dialogs.h"
#include "support/start_stop_press.h"
#include "support/temp_env.h"
#include "support/toolkit_app.h"
#include "foundation/data_folder.h"
#include "soui/soui.h"
#include "uikit/controls/register.h"
#include "uikit/dlg_base_wnd.h"
#include "win32/headless.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using SOUI::CRect;
using SOUI::EventArgs;
using SOUI::SApplication;
using SOUI::SCtrlPart;
using SOUI::SDlgBaseWnd;
using SOUI::SWindow;

namespace {

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }
fs::path P(const std::wstring& w) { return fs::path(win32::WideToUtf8Str(w)); }

// "stem" i "ext", built by appending: GCC 12 takes "literal" + std::to_string(i) for an
// overlapping copy and warns (-Wrestrict) where there is none.
std::string NumberedName(const char* stem, int i, const char* extension) {
  std::string name = stem;
  name += std::to_string(i);
  name += extension;
  return name;
}

// The limit is room for a machine many times slower than a quiet one (a batch of real
// Ghostscript and Office runs beside other work): a pass never waits that long.
bool Pump(const std::function<bool()>& done, int limitMs = 300000) {
  return testsupport::PumpUntil(done, std::chrono::milliseconds(limitMs));
}

// Boxes and reports answered from a script and recorded.
class ScriptedDialogs : public IImgDialogs {
 public:
  struct Report {
    int kind;
    std::wstring message;
    LoadFailureMap reasons;
  };
  int TipBox(const std::wstring&, const std::vector<std::wstring>& lines, const std::wstring&, const std::wstring&) override {
    boxes.push_back(lines.empty() ? L"" : lines.front());
    return boxAnswer;
  }
  int ErrorResult(int kind, const std::wstring& message, const LoadFailureMap& reasons, const std::wstring&,
                  const std::wstring&) override {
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

  // Runs as a summary box opens: what the page shows beneath it.
  std::function<void()> beforeSummary;
  int boxAnswer = 1;
  std::vector<std::wstring> boxes;
  std::vector<Report> reports;
  int successTips = 0;
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  std::vector<std::wstring> files, folders, shown, opened;
};

// The view half recorded.
class RecordingPage : public CPDocPageCore {
 public:
  RecordingPage(HWND host, int type) : CPDocPageCore(host, type) {}
  void SetConvertButtonText(const std::wstring& text) override { buttonText = text; }
  void ShowListOrDrop(bool hasRows) override { listShown = hasRows; }
  void UpdateHeaderCount() override {}
  void NotifyListChanged() override {}
  void ShowBatchProgress(const CiBatchProgress& p) override { progress = p; }
  void ShowOutputDir() override {}
  void SelectOutputChoice(int index) override { outputDirChoice = index; }
  void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
  void OnDragLeave() override {}

  std::wstring buttonText = L"立即压缩";
  bool listShown = false;
  CiBatchProgress progress;
};

using HostWindow = testsupport::PageHostWindow<CPDocPageCore>;

OutputFolderDisks RoomyDisks() {
  OutputFolderDisks d;
  d.freeBytes = [](const std::wstring&) { return std::uint64_t(1) << 40; };
  d.suggestionRoots = [] { return std::vector<std::wstring>{}; };
  return d;
}

class DocPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace("lp-docpage-", false);
    root = env_->root();
    fs::create_directories(root / "data/Lumapack");
    src = root / "src";
    out = root / "out";
    fs::create_directories(src);
    fs::create_directories(out);
    GlobalSetting::Instance().doneCreatDir = false;
    host = std::make_unique<HostWindow>();
    SetUsageEventSink([this](const std::wstring&, const std::wstring& json) { usage.push_back(json); });
  }
  void TearDown() override {
    if (page) {
      page->controller->manager->StopAll();
      Pump([this] { return page->controller->manager->running.load() == 0; });
    }
    host->page = nullptr;
    page.reset();
    host.reset();
    SetUsageEventSink({});
    GlobalSetting::Instance().doneCreatDir = false;
    env_.reset();
  }

  void MakePage(int type, int outputType = 1) {
    page = std::make_unique<RecordingPage>(host->hwnd, type);
    auto d = std::make_unique<ScriptedDialogs>();
    dialogs = d.get();
    page->SetDialogs(std::move(d));
    page->controller->disks = RoomyDisks();
    page->controller->Settings().outputdir = W(out) + L"/";
    page->controller->Settings().outputType = outputType;
    page->initialised = true;
    host->page = page.get();
  }

  fs::path Copy(const std::string& fixture, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(docfix::Fixture(fixture), to, fs::copy_options::overwrite_existing);
    return to;
  }

  // Runs the loading as the loading dialog does: on its own thread, the UI loop served.
  // False when the page reported no end of the loading; else failures, when asked, is
  // what it reported.
  [[nodiscard]] bool Load(const std::vector<std::wstring>& paths, const LoadFailureMap** failures = nullptr) {
    const int before = host->Count(WM_LP_IMPORT_FAILURES);
    std::thread loader([&] { page->LoadFiles(paths); });
    const bool reported = Pump([&] { return host->Count(WM_LP_IMPORT_FAILURES) > before; });
    loader.join();
    if (!reported) return false;
    testsupport::PumpQueued(false);  // the loading's last refresh may come behind its report
    if (failures != nullptr) *failures = reinterpret_cast<LoadFailureMap*>(host->Last(WM_LP_IMPORT_FAILURES)->w);
    return true;
  }

  bool WaitBatchEnd() {
    return testsupport::PumpUntilSettled(
        [this] { return !page->batchRunning && page->controller->manager->running.load() == 0; });
  }
  std::size_t IndexOf(const fs::path& p) {
    const auto rows = page->rows.Snapshot();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i]->path == W(p)) return i;
    return rows.size();
  }
  CPListItem* Row(const fs::path& p) { return page->rows.At(IndexOf(p)); }

  std::optional<testsupport::ScopedXdgEnv> env_;
  fs::path root, src, out;
  std::unique_ptr<HostWindow> host;
  std::unique_ptr<RecordingPage> page;
  ScriptedDialogs* dialogs = nullptr;
  std::vector<std::wstring> usage;
};

int PdfPages(const fs::path& pdf) {
  std::string text;
  if (docfix::Shell("pdfinfo " + docfix::Quote(pdf.string()) + " | awk '/^Pages:/{print $2}'", &text) != 0) return -1;
  return std::atoi(text.c_str());
}

TEST_F(DocPageTest, PdfPageLoadsRunsStopsRestartsRemovesAndReports) {
  MakePage(kDocTypePdf);
  std::vector<std::wstring> input;
  for (int i = 0; i < 4; ++i) input.push_back(W(Copy("text.pdf", src / NumberedName("doc", i, ".PDF"))));
  const fs::path longA = Copy("long.pdf", src / "longA.pdf");
  const fs::path longB = Copy("long.pdf", src / "longB.pdf");
  const fs::path locked = Copy("enc_user.pdf", src / "locked.pdf");  // refused: needs a password
  const fs::path broken = Copy("truncated.pdf", src / "broken.pdf");  // admitted, fails in Ghostscript
  const fs::path script = Copy("postscript.pdf", src / "script.pdf");
  const fs::path jpeg = Copy("jpeg.pdf", src / "picture.pdf");
  std::ofstream(src / "notes.pdf") << "This is a text file with a pdf name.\n";
  std::ofstream(src / "notes.txt") << "text";
  for (const fs::path& p : {longA, longB, locked, broken, script, jpeg, src / "notes.pdf", src / "notes.txt"})
    input.push_back(W(p));
  input.push_back(input[0]);

  const LoadFailureMap* failsReported = nullptr;
  ASSERT_TRUE(Load(input, &failsReported));
  const LoadFailureMap& fails = *failsReported;
  EXPECT_EQ(host->Last(WM_LP_IMPORT_FAILURES)->l, kModulePdf);
  EXPECT_EQ(page->loadedFiles.load(), static_cast<int>(input.size()));
  ASSERT_EQ(page->rows.Count(), 7u);
  EXPECT_EQ(fails.at(L"文件格式不正确").size(), 3u);  // PostScript, JPEG and text named .pdf
  EXPECT_EQ(fails.at(L"不支持该文件格式"), std::vector<std::wstring>{W(src / "notes.txt")});
  EXPECT_EQ(fails.at(L"文件已加密"), std::vector<std::wstring>{W(locked)});
  EXPECT_EQ(fails.at(L"已存在重复文件"), std::vector<std::wstring>{input[0]});
  EXPECT_GT(host->Count(WM_LP_REFRESH_LISTS), 0);
  CPListItem* first = page->rows.At(0);
  EXPECT_EQ(first->extension, L"pdf");
  EXPECT_EQ(first->name, L"doc0.PDF");
  EXPECT_EQ(first->compressedSizeText, L"--");

  // Start; the first long file is stopped while Ghostscript works on it, then queued again;
  // the second is removed from the list while it runs.
  page->OnStartStop();
  EXPECT_TRUE(page->batchRunning);
  EXPECT_EQ(page->buttonText, L"停止压缩");
  ASSERT_TRUE(Pump([&] { return Row(longA)->status == kDocRunning && Row(longA)->progress > 0; }));
  EXPECT_FALSE(page->CheckIdle(true));  // adding is refused while the batch runs
  page->OnItemStart(IndexOf(longA));    // its button cancels it
  // Its report has reached the page.
  ASSERT_TRUE(Pump([&] { return page->failures.cancelled == 1; }));
  EXPECT_EQ(Row(longA)->status, kDocWaiting);
  EXPECT_EQ(Row(longA)->action, kDocActionStart);
  page->OnItemStart(IndexOf(longA));  // ... and queues it again
  EXPECT_EQ(Row(longA)->status, kDocRunning);
  ASSERT_TRUE(Pump([&] { return Row(longB)->status == kDocRunning && Row(longB)->progress > 0 && !page->controller->manager->IsQueued(Row(longB)); }));
  page->RemoveAt(IndexOf(longB));  // running: stopped, and freed when its mission lets go
  EXPECT_EQ(page->rows.Count(), 6u);

  ASSERT_TRUE(WaitBatchEnd());
  EXPECT_EQ(page->buttonText, L"立即压缩");
  for (int i = 0; i < 4; ++i) {
    CPListItem* row = page->rows.At(static_cast<std::size_t>(i));
    EXPECT_EQ(row->status, kDocSucceeded) << i;
    EXPECT_EQ(row->progress, 100.0);
    const fs::path result = P(row->OutputPath());
    EXPECT_EQ(result, out / NumberedName("doc", i, ".pdf"));  // extension lower-cased
    EXPECT_EQ(PdfPages(result), 2);
    EXPECT_NE(row->compressedSizeText, L"--");
  }
  EXPECT_EQ(Row(longA)->status, kDocSucceeded);
  EXPECT_EQ(PdfPages(P(Row(longA)->OutputPath())), 12);
  CPListItem* brokenRow = Row(broken);
  EXPECT_EQ(brokenRow->status, kDocFailed);
  EXPECT_EQ(brokenRow->ErrorText(), L"压缩失败");
  EXPECT_TRUE(brokenRow->OutputPath().empty());
  // Only the results are in the output folder: no partial file of the stopped or failed runs.
  std::vector<std::string> names = docfix::ListFolder(out.string());
  EXPECT_EQ(names, (std::vector<std::string>{"doc0.pdf", "doc1.pdf", "doc2.pdf", "doc3.pdf", "longA.pdf"}));
  // The sources are untouched.
  EXPECT_EQ(docfix::ReadAll(src.string() + "/doc0.PDF"), docfix::ReadAll(docfix::Fixture("text.pdf")));

  // The summary: five successes, one failure, two stops, by reason.
  ASSERT_EQ(dialogs->reports.size(), 1u);
  const auto& r = dialogs->reports[0];
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.message, L"导出完成！成功5个，失败1个，用户取消2个，失败原因如下");
  EXPECT_EQ(r.reasons.at(L"压缩失败"), std::vector<std::wstring>{W(broken)});
  EXPECT_EQ(r.reasons.at(L"用户取消"), (std::vector<std::wstring>{W(longA), W(longB)}));
  EXPECT_EQ(page->failures.succeeded + page->failures.failed + page->failures.cancelled, 0);
  EXPECT_EQ(usage.size(), 8u);

  // Start again: every row runs again; a success gets a new name beside the first result.
  page->OnStartStop();
  ASSERT_TRUE(WaitBatchEnd());
  EXPECT_EQ(P(page->rows.At(0)->OutputPath()), out / "doc0_1.pdf");
  EXPECT_EQ(dialogs->reports.size(), 2u);
  EXPECT_EQ(dialogs->reports[1].message, L"导出完成！成功5个，失败1个，失败原因如下");
  page->RefreshProgress();
  EXPECT_EQ(page->progress.text, L"100% 6/6");
}

TEST_F(DocPageTest, PdfRowsHoldNoDescriptorsAndTenThousandLoad) {
  MakePage(kDocTypePdf);
  const fs::path seed = Copy("text.pdf", src / "seed.pdf");
  std::vector<std::wstring> input;
  for (int i = 0; i < 10000; ++i) {
    const fs::path link = src / NumberedName("n", i, ".pdf");
    fs::create_hard_link(seed, link);
    input.push_back(W(link));
  }
  auto descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  const auto before = descriptors();
  ASSERT_TRUE(Load(input));
  EXPECT_EQ(page->rows.Count(), 10001u - 1u);
  EXPECT_LE(descriptors(), before + 2);
  page->RefreshProgress();
  EXPECT_EQ(page->progress.text, L"无转换任务");
}

// The source folder holds a file named like the product sub-folder: its rows cannot be written.
TEST_F(DocPageTest, UnwritableOutputFolderFailsItsRowsAndSummaryListsThem) {
  MakePage(kDocTypePdf, 0);
  GlobalSetting::Instance().doneCreatDir = true;
  const fs::path good = Copy("text.pdf", src / "good.pdf");
  const fs::path blocked = Copy("text.pdf", root / "blocked" / "bad.pdf");
  std::ofstream(root / "blocked" / win32::WideToUtf8Str(kProductSubFolder)) << "in the way";
  ASSERT_TRUE(Load({W(good), W(blocked)}));
  page->OnStartStop();
  ASSERT_TRUE(WaitBatchEnd());
  EXPECT_EQ(P(Row(good)->OutputPath()), src / win32::WideToUtf8Str(kProductSubFolder) / "good.pdf");
  EXPECT_EQ(Row(blocked)->status, kDocFailed);
  EXPECT_EQ(Row(blocked)->resultCode, -3);
  ASSERT_EQ(dialogs->reports.size(), 1u);
  EXPECT_EQ(dialogs->reports[0].reasons.at(L"输出路径错误"), std::vector<std::wstring>{W(blocked)});
}

// The summary box opens over a page that already shows the batch's end: every row final and
// the total complete, whether the batch succeeded or had a failure.
TEST_F(DocPageTest, TheSummaryOpensOverTheFinalRowsAndTotal) {
  MakePage(kDocTypePdf);
  for (bool withFailure : {false, true}) {
    SCOPED_TRACE(withFailure);
    page->RemoveAll();
    std::vector<std::wstring> paths;
    for (int i = 0; i < 3; ++i)
      paths.push_back(W(Copy("text.pdf", src / (std::to_string(withFailure) + "-" + std::to_string(i) + ".pdf"))));
    ASSERT_TRUE(Load(paths));
    if (withFailure) fs::remove(P(paths.back()));
    std::vector<std::wstring> seen;
    std::vector<double> percents;
    dialogs->beforeSummary = [&] {
      seen.push_back(page->progress.text);
      for (CPListItem* row : page->rows.Snapshot()) percents.push_back(row->status == kDocFailed ? 100.0 : row->progress.load());
    };
    const std::size_t summaries = dialogs->reports.size() + static_cast<std::size_t>(dialogs->successTips);
    page->OnStartStop();
    ASSERT_TRUE(WaitBatchEnd());
    ASSERT_EQ(dialogs->reports.size() + static_cast<std::size_t>(dialogs->successTips), summaries + 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], L"100% 3/3");
    for (double p : percents) EXPECT_EQ(p, 100.0);
    dialogs->beforeSummary = nullptr;
  }
}

// The Office page, once per document type: the type's own files are admitted, the others,
// encrypted files and ZIPs that are no Office package are refused with their reasons.
struct OfficeCase {
  int docType;
  int moduleId;
  const char* fixture;
  const char* ext;
  const char* check;  // python one-liner that reads the result ({} is the path)
};

void PrintTo(const OfficeCase& c, std::ostream* os) { *os << c.ext; }

// Missions whose pictures wait while the gate is shut (a stop ends the wait).
class GatedOfficeController : public COfficeCompressController {
 public:
  using COfficeCompressController::COfficeCompressController;
  CPDocMission* CreateMission(CPListItem* row) override {
    auto* m = static_cast<COfficeCompressMission*>(COfficeCompressController::CreateMission(row));
    m->engine.pictureConverter = [](const std::wstring& s, const std::wstring& t, bool png, int q, const std::atomic<bool>& stop) {
      while (!open && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return !stop && COfficeEngine::DefaultPictureConverter()(s, t, png, q, stop);
    };
    return m;
  }
  static inline std::atomic<bool> open{true};
};

class OfficePageTest : public DocPageTest, public ::testing::WithParamInterface<OfficeCase> {};

TEST_P(OfficePageTest, LoadsRunsAndWritesReadableResults) {
  const OfficeCase c = GetParam();
  MakePage(c.docType);
  EXPECT_EQ(page->moduleId, c.moduleId);
  const std::string ext = c.ext;
  const fs::path a = Copy(c.fixture, src / ("a." + ext));
  // The second row has no pictures in the Word and Excel cases, to keep the test short.
  const fs::path b = c.docType == 2 ? src / ("b." + ext) : Copy(c.docType == 1 ? "plain.docx" : c.fixture, src / ("b." + ext));
  if (c.docType == 2) {
    ASSERT_EQ(docfix::Shell("/usr/bin/python3 -c " +
                            docfix::Quote("import openpyxl,sys; wb=openpyxl.Workbook(); wb.active['B1']=42; wb.save(sys.argv[1])") +
                            " " + docfix::Quote(b.string())),
              0);
  }
  const fs::path enc = Copy("encrypted.docx", src / ("locked." + ext));
  const fs::path zip = Copy("nofolders.zip", src / ("archive." + ext));
  const fs::path text = src / ("text." + ext);
  std::ofstream(text) << "plain text";
  const fs::path other = Copy("text.pdf", src / "other.pdf");
  const LoadFailureMap* failsReported = nullptr;
  ASSERT_TRUE(Load({W(a), W(b), W(enc), W(zip), W(text), W(other)}, &failsReported));
  const LoadFailureMap& fails = *failsReported;
  ASSERT_EQ(page->rows.Count(), 2u);
  EXPECT_EQ(host->Last(WM_LP_IMPORT_FAILURES)->l, c.moduleId);
  EXPECT_EQ(fails.at(L"文件已加密"), std::vector<std::wstring>{W(enc)});
  EXPECT_EQ(fails.at(L"不支持该文件格式"), (std::vector<std::wstring>{W(zip), W(text), W(other)}));

  page->controller->Settings().model = 0;
  page->controller->Settings().level = 0;
  if (c.docType == 1) {
    // Pictures wait at a gate here: a row is stopped in the middle and queued again, and
    // the next one is removed while it runs.
    auto gated = std::make_unique<GatedOfficeController>(host->hwnd);
    gated->prompts = page->controller->prompts;
    gated->disks = RoomyDisks();
    gated->settings.Load(1);
    gated->settings.outputdir = W(out) + L"/";
    gated->settings.outputType = 1;
    page->controller = std::move(gated);
    GatedOfficeController::open = false;
  }
  page->OnItemStart(0);  // a single row from its own button
  EXPECT_FALSE(page->CheckIdle(false));  // removing all is refused while it runs
  if (c.docType == 1) {
    const int tips = dialogs->successTips;
    const fs::path d = Copy(c.fixture, src / ("d." + ext));
    ASSERT_TRUE(Load({W(d)}));
    page->OnItemStart(IndexOf(d));
    ASSERT_TRUE(Pump([&] { return Row(a)->progress > 0; }));
    page->OnItemStart(IndexOf(a));
    ASSERT_TRUE(Pump([&] { return page->failures.cancelled == 1; }));
    EXPECT_EQ(Row(a)->status, kDocWaiting);
    ASSERT_TRUE(Pump([&] { return Row(d)->progress > 0; }));
    page->RemoveAt(IndexOf(d));
    // The end of that queue brings no report: nothing succeeded.
    ASSERT_TRUE(Pump([&] { return page->failures.cancelled == 0 && page->controller->manager->running.load() == 0; }));
    EXPECT_EQ(dialogs->successTips, tips);
    EXPECT_TRUE(docfix::ListFolder(out.string()).empty());
  }
  GatedOfficeController::open = true;
  page->OnStartStop();  // then the whole list
  ASSERT_TRUE(WaitBatchEnd());
  for (const fs::path& p : {a, b}) {
    CPListItem* row = Row(p);
    ASSERT_EQ(row->status, kDocSucceeded) << row->ErrorText();
    const fs::path result = P(row->OutputPath());
    EXPECT_EQ(result.parent_path(), out);
    EXPECT_LE(fs::file_size(result), fs::file_size(p));
    if (p == b && c.docType == 1) continue;
    std::string cmd = c.check;
    cmd.replace(cmd.find("{}"), 2, docfix::Quote(result.string()));
    EXPECT_EQ(docfix::Shell("/usr/bin/python3 -c " + docfix::Quote(cmd)), 0) << result;
  }
  EXPECT_GE(dialogs->successTips, 1);
  EXPECT_TRUE(dialogs->reports.empty());
  EXPECT_TRUE(docfix::ListFolder((root / "data/Lumapack/tempOffice" / OwnProcessStamp()).string()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, OfficePageTest,
    ::testing::Values(
        OfficeCase{1, kModuleWord, "pictures.docx", "docx",
                   "import docx,sys; d=docx.Document({}); sys.exit(0 if 'survive' in d.paragraphs[1].text and len(d.inline_shapes)==4 else 1)"},
        OfficeCase{2, kModuleExcel, "pictures.xlsx", "xlsx",
                   "import openpyxl,sys; ws=openpyxl.load_workbook({}).active; sys.exit(0 if ws['B1'].value==42 else 1)"},
        OfficeCase{3, kModulePowerPoint, "slides.pptx", "pptx",
                   "import zipfile,sys; z=zipfile.ZipFile({}); sys.exit(0 if z.testzip() is None and any(n.startswith('ppt/slides/') for n in z.namelist()) else 1)"}),
    [](const auto& info) { return std::string(info.param.ext); });

// A package that packs to no less than its source keeps the source's bytes and says so.
TEST_F(DocPageTest, OfficeResultNotSmallerKeepsTheSourceBytes) {
  MakePage(1);
  const fs::path plain = Copy("plain.docx", src / "plain.docx");
  ASSERT_TRUE(Load({W(plain)}));
  page->controller->Settings().model = 1;
  page->controller->Settings().ratio = 1;
  page->OnStartStop();
  ASSERT_TRUE(WaitBatchEnd());
  CPListItem* row = Row(plain);
  ASSERT_EQ(row->status, kDocSucceeded);
  EXPECT_EQ(docfix::ReadAll(win32::WideToUtf8Str(row->OutputPath())), docfix::ReadAll(plain.string()));
  EXPECT_TRUE(row->keptSource);
  const CiRowLook look = MakeDocRowLook(*row);
  EXPECT_EQ(look.statusText, L"已保留原文件");
  EXPECT_EQ(look.resultSizeText, row->sizeText);
  EXPECT_EQ(dialogs->successTips, 1);
}

// A 250-byte file name fits the file system's limit of 255 bytes: the result gets the same name
// in the output folder, on the Word and PDF pages.
TEST_F(DocPageTest, AFileNameOfTwoHundredFiftyBytesGetsItsResult) {
  MakePage(1);
  const std::string name = std::string(245, 'n') + ".docx";
  const fs::path longName = Copy("plain.docx", src / name);
  ASSERT_TRUE(Load({W(longName)}));
  page->controller->Settings().model = 1;
  page->controller->Settings().ratio = 1;
  page->OnStartStop();
  ASSERT_TRUE(WaitBatchEnd());
  CPListItem* row = Row(longName);
  ASSERT_EQ(row->status, kDocSucceeded) << win32::WideToUtf8Str(row->ErrorText());
  EXPECT_EQ(fs::path(win32::WideToUtf8Str(row->OutputPath())), out / name);
  // Nothing else was left in the output folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST_F(DocPageTest, APdfNameOfTwoHundredFiftyBytesGetsItsResult) {
  MakePage(kDocTypePdf);
  const std::string name = std::string(246, 'p') + ".pdf";
  const fs::path longName = Copy("text.pdf", src / name);
  ASSERT_TRUE(Load({W(longName)}));
  page->OnStartStop();
  ASSERT_TRUE(WaitBatchEnd());
  CPListItem* row = Row(longName);
  ASSERT_EQ(row->status, kDocSucceeded) << win32::WideToUtf8Str(row->ErrorText());
  EXPECT_EQ(fs::path(win32::WideToUtf8Str(row->OutputPath())), out / name);
  // Nothing else was left in the output folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// A PDF whose compressed copy would lose its form fields keeps the source, and the row's tip says why.
TEST_F(DocPageTest, PdfThatWouldLoseItsFormKeepsTheSourceAndSaysWhy) {
  MakePage(kDocTypePdf);
  const fs::path form = Copy("form.pdf", src / "form.pdf");
  ASSERT_TRUE(Load({W(form)}));
  page->OnStartStop();
  ASSERT_TRUE(WaitBatchEnd());
  CPListItem* row = Row(form);
  ASSERT_EQ(row->status, kDocSucceeded);
  EXPECT_TRUE(row->keptSource);
  EXPECT_EQ(docfix::ReadAll(win32::WideToUtf8Str(row->OutputPath())), docfix::ReadAll(form.string()));
  const CiRowLook look = MakeDocRowLook(*row);
  EXPECT_EQ(look.statusText, L"已保留原文件");
  EXPECT_EQ(look.statusTip, L"已保留原文件：压缩会丢失表单域、书签");
}

// A PDF kept for a good reason is a success: in a batch alone or with another PDF there is
// the success tip, no failure report and no failure counted, and the usage event says "1".
TEST_F(DocPageTest, APdfKeptForAReasonCountsAsASuccess) {
  const std::vector<std::vector<const char*>> batches = {{"form.pdf"}, {"form.pdf", "text.pdf"}};
  for (const auto& batch : batches) {
    SCOPED_TRACE(batch.size());
    MakePage(kDocTypePdf);
    std::vector<std::wstring> input;
    for (const char* name : batch) input.push_back(W(Copy(name, src / name)));
    ASSERT_TRUE(Load(input));
    usage.clear();
    page->OnStartStop();
    ASSERT_TRUE(WaitBatchEnd());
    EXPECT_EQ(Row(src / "form.pdf")->ErrorText(), L"已保留原文件：压缩会丢失表单域、书签");
    EXPECT_EQ(dialogs->successTips, 1);
    EXPECT_TRUE(dialogs->reports.empty());
    ASSERT_EQ(usage.size(), batch.size());
    for (const std::wstring& event : usage) {
      EXPECT_NE(event.find(L"\"result\":\"1\""), std::wstring::npos) << win32::WideToUtf8Str(event);
      EXPECT_NE(event.find(L"\"cause\":\"\""), std::wstring::npos) << win32::WideToUtf8Str(event);
    }
    page->controller->manager->StopAll();
    fs::remove_all(out);
    fs::create_directories(out);
  }
}

// A PDF mission held at a gate between its success and its report.
struct Gate {
  std::atomic<bool> reached{false}, open{false};
};
class GatedPdfMission : public CPDFCompressMission {
 public:
  GatedPdfMission(CPListItem* row, const CPDFOutParam& s, Gate& g) : CPDFCompressMission(row, s), gate(g) {}
  int Run() override {
    const int result = CPDFCompressMission::Run();
    gate.reached = true;
    while (!gate.open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return result;
  }
  Gate& gate;
};
class GatedPdfController : public CPDFCompressController {
 public:
  GatedPdfController(HWND owner, Gate& g) : CPDFCompressController(owner), gate(g) {}
  CPDocMission* CreateMission(CPListItem* row) override { return new GatedPdfMission(row, settings, gate); }
  Gate& gate;
};

// A stop that lands after a row succeeded but before it is reported leaves it a success.
TEST_F(DocPageTest, AStopAfterTheSuccessBeforeTheReportKeepsTheSuccess) {
  MakePage(kDocTypePdf);
  Gate gate;
  page->controller = std::make_unique<GatedPdfController>(host->hwnd, gate);
  page->controller->prompts = nullptr;
  page->controller->disks = RoomyDisks();
  page->controller->Settings().outputdir = W(out) + L"/";
  page->controller->Settings().outputType = 0;  // beside the source: no folder check
  const fs::path text = Copy("text.pdf", src / "text.pdf");
  ASSERT_TRUE(Load({W(text)}));
  page->OnStartStop();
  ASSERT_TRUE(Pump([&] { return gate.reached.load(); }));
  ASSERT_EQ(Row(text)->status, kDocSucceeded);
  page->OnStartStop();  // the stop
  gate.open = true;
  ASSERT_TRUE(WaitBatchEnd());
  CPListItem* row = Row(text);
  EXPECT_EQ(row->status, kDocSucceeded);
  EXPECT_EQ(row->outcome, kDocOutcomeSucceeded);
  EXPECT_TRUE(docfix::FileExists(win32::WideToUtf8Str(row->OutputPath())));
  EXPECT_EQ(dialogs->successTips, 1);
  EXPECT_TRUE(dialogs->reports.empty());
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_NE(usage[0].find(L"\"result\":\"1\""), std::wstring::npos);
}

// A PDF that opens only with a password is refused on adding, as an encrypted Office file is;
// one with only an owner password opens without one, Ghostscript rewrites it, and it is added.
TEST_F(DocPageTest, APasswordProtectedPdfIsRefusedOnAdding) {
  MakePage(kDocTypePdf);
  const fs::path user = Copy("enc_user.pdf", src / "user.pdf");
  const fs::path owner = Copy("enc_owner.pdf", src / "owner.pdf");
  const LoadFailureMap* failuresReported = nullptr;
  ASSERT_TRUE(Load({W(user), W(owner)}, &failuresReported));
  const LoadFailureMap& failures = *failuresReported;
  ASSERT_EQ(failures.count(L"文件已加密"), 1u);
  EXPECT_EQ(failures.at(L"文件已加密"), std::vector<std::wstring>{W(user)});
  ASSERT_EQ(page->rows.Count(), 1u);
  EXPECT_EQ(page->rows.At(0)->path, W(owner));
  int code = 0;
  std::wstring reason;
  EXPECT_FALSE(AdmitPdfFile(W(user), code, reason));
  EXPECT_EQ(code, -2);
  EXPECT_EQ(reason, L"文件已加密");
  EXPECT_TRUE(AdmitPdfFile(W(docfix::Fixture("truncated.pdf")), code, reason)) << "damage is Ghostscript's to judge";
}

// Closing while a mission runs: the page stops it, the busy overlay covers the window until
// the worker is done, then the list is emptied and the window is asked to close again.
TEST_F(DocPageTest, CloseWhileRunningWaitsForTheWorkerAndLosesNothing) {
  MakePage(kDocTypePdf);
  const fs::path longA = Copy("long.pdf", src / "long.pdf");
  const fs::path text = Copy("text.pdf", src / "text.pdf");
  ASSERT_TRUE(Load({W(longA), W(text)}));
  page->OnStartStop();
  ASSERT_TRUE(Pump([&] { return Row(longA)->progress > 0; }));
  EXPECT_FALSE(page->StopAndClear());
  ASSERT_TRUE(Pump([&] { return host->Count(WM_LP_BUSY_ON) == 1; }));
  EXPECT_EQ(Row(text)->status, kDocWaiting);  // withdrawn from the queue at once
  ASSERT_TRUE(testsupport::PumpUntilSettled([&] { return page->closeReady; }));
  EXPECT_EQ(host->Count(WM_LP_BUSY_OFF), 1);
  EXPECT_EQ(host->Count(WM_CLOSE), 1);
  EXPECT_EQ(page->rows.Count(), 0u);
  EXPECT_TRUE(dialogs->reports.empty());
  EXPECT_EQ(dialogs->successTips, 0);
  EXPECT_TRUE(docfix::ListFolder(out.string()).empty());
  EXPECT_EQ(docfix::ReadAll(longA.string()), docfix::ReadAll(docfix::Fixture("long.pdf")));
  // Closing while idle closes at once.
  MakePage(kDocTypePdf);
  EXPECT_TRUE(page->StopAndClear());
}

// A stop that reaches a mission before its engine leaves the row waiting, not running, and
// leaves no file behind; the row outlives the list while the mission holds it.
TEST_F(DocPageTest, StopBeforeTheEngineEndsWaitingWithoutOutput) {
  const fs::path pdf = Copy("text.pdf", src / "early.pdf");
  CPDocRows list;
  int code = 0;
  std::wstring reason;
  ASSERT_TRUE(list.Add(W(pdf), code, reason));
  CPListItem* row = list.Take(0);
  CPDFOutParam settings;
  settings.outputdir = W(out);
  settings.outputType = 1;
  for (int kind = 0; kind < 2; ++kind) {
    std::unique_ptr<CPDocOutputMission> mission;
    if (kind == 0) mission = std::make_unique<CPDFCompressMission>(row, settings);
    else mission = std::make_unique<COfficeCompressMission>(row, COfficeOutParam());
    row->status = kDocRunning;
    mission->Stop();
    if (kind == 1) row->Release();  // the list lets go while the mission still holds the row
    mission->Run();
    EXPECT_EQ(row->status, kDocWaiting) << kind;
    EXPECT_EQ(row->action, kDocActionStart);
    EXPECT_EQ(row->resultCode, 0);
    EXPECT_TRUE(row->OutputPath().empty());
    EXPECT_TRUE(docfix::ListFolder(out.string()).empty()) << kind;
  }
}

// A run killed while its engine works leaves nothing under the final name, only a hidden
// work file that the start-up clean-up removes; the next run gets the plain name.
TEST_F(DocPageTest, AKilledRunLeavesNothingUnderTheFinalName) {
  struct Case {
    const char* fixture;
    const char* name;
    bool pdf;
  };
  for (const Case& c : {Case{"text.pdf", "report.pdf", true}, Case{"pictures.docx", "report.docx", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path source = Copy(c.fixture, src / c.name);
    CPDFOutParam pdfSettings;
    COfficeOutParam officeSettings;
    for (CPDocOutParam* s : {static_cast<CPDocOutParam*>(&pdfSettings), static_cast<CPDocOutParam*>(&officeSettings)}) {
      s->outputdir = W(out);
      s->outputType = 1;
    }
    auto run = [&](CPListItem* row, const std::function<void()>& ready) {
      if (c.pdf) {
        CPDFCompressMission mission(row, pdfSettings);
        // Held inside Ghostscript's page report: the helper has the output open.
        if (ready) mission.compressor.progressCallback = [&](double, int, int) { ready(); };
        mission.Run();
      } else {
        COfficeCompressMission mission(row, officeSettings);
        // Held inside the first picture; the rerun converts none, to stay quick.
        mission.engine.pictureConverter = [&](const std::wstring&, const std::wstring&, bool, int,
                                              const std::atomic<bool>&) {
          if (ready) ready();
          return false;
        };
        mission.Run();
      }
    };
    CPDocRows list;
    int code = 0;
    std::wstring reason;
    ASSERT_TRUE(list.Add(W(source), code, reason));
    CPListItem* row = list.Take(0);
    ASSERT_TRUE(docfix::KillWhenReady([&](const std::function<void()>& ready) { run(row, ready); }, 300));
    for (const std::string& name : docfix::ListFolder(out.string()))
      EXPECT_EQ(name.rfind(".lp-", 0), 0u) << "left under a visible name: " << name;
    RemoveLeftoverResults();
    EXPECT_TRUE(docfix::ListFolder(out.string()).empty());
    run(row, nullptr);
    EXPECT_EQ(row->status, kDocSucceeded);
    EXPECT_EQ(P(row->OutputPath()), out / c.name);
    EXPECT_EQ(docfix::ListFolder(out.string()), std::vector<std::string>{c.name});
    row->Release();
    fs::remove(out / c.name);
  }
}

// The Office engine makes its package in its work folder and then puts it at the mission's work
// file. A stop, a failure or a kill once it is there leaves no work file after the run or the
// next start has cleaned up, in every Office type; a file that someone else put at the work
// name, before or after, is never written or removed.
TEST_F(DocPageTest, AnOfficePackagePutAtTheWorkFileGoesWithEveryEnd) {
  enum class End { kNone, kStop, kFailure, kKill };
  struct Case {
    const char* fixture;
    double at;  // the engine's progress: 90 before the package is put at the work file, 100 after
    bool foreign;  // another file takes the work name then
    End end;
  };
  const Case cases[] = {
      {"pictures.xlsx", 100, false, End::kStop}, {"pictures.xlsx", 100, false, End::kFailure},
      {"pictures.xlsx", 100, false, End::kKill}, {"pictures.docx", 100, false, End::kStop},
      {"slides.pptx", 100, false, End::kKill},   {"pictures.xlsx", 100, true, End::kStop},
      {"pictures.xlsx", 100, true, End::kKill},  {"pictures.xlsx", 90, true, End::kNone},
  };
  const fs::path office = root / "data/Lumapack/tempOffice", foreign = root / "foreign";
  COfficeOutParam settings;
  settings.outputdir = W(out);
  settings.outputType = 1;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.at) + (c.foreign ? " foreign" : "") + " end " +
                 std::to_string(static_cast<int>(c.end)));
    const fs::path source = Copy(c.fixture, src / NumberedName("book", n++, fs::path(c.fixture).extension().c_str()));
    CPDocRows list;
    int code = 0;
    std::wstring reason;
    ASSERT_TRUE(list.Add(W(source), code, reason));
    CPListItem* row = list.Take(0);
    auto run = [&](const std::function<void()>& ready) {
      COfficeCompressMission mission(row, settings);
      mission.engine.pictureConverter = [](const std::wstring&, const std::wstring&, bool, int, const std::atomic<bool>&) {
        return false;
      };
      const auto shown = mission.engine.progressCallback;
      bool reached = false;
      mission.engine.progressCallback = [&](double percent, int whole, int scale, std::wstring package) {
        shown(percent, whole, scale, package);
        if (percent != c.at || reached) return;  // the last picture can report 90 too
        reached = true;
        const auto left = docfix::ListFolder(out.string());
        ASSERT_EQ(left.size(), 1u);
        if (c.foreign) {
          std::ofstream(foreign) << "someone else's";
          fs::rename(foreign, out / left.front());
        }
        if (c.end == End::kStop) mission.Stop();
        if (c.end == End::kFailure) mission.engine.errorCallback(-6, L"处理失败", package);
        if (c.end == End::kKill) ready();
      };
      mission.Run();
    };
    if (c.end == End::kKill) {
      ASSERT_TRUE(docfix::KillWhenReady([&](const std::function<void()>& ready) { run(ready); }, 300));
      ASSERT_EQ(docfix::ListFolder(out.string()).size(), 1u);
      // What the next start does beside its window.
      RemoveLeftoverResults();
      RemoveEndedWorkFolders(W(office) + L"/");
      for (const std::string& name : docfix::ListFolder(office.string()))
        EXPECT_EQ(name.rfind(OwnProcessStamp(), 0), 0u) << "left by the killed run: " << name;
    } else {
      run(nullptr);
      EXPECT_EQ(row->status, c.end == End::kStop ? kDocWaiting : kDocFailed);
      EXPECT_TRUE(row->OutputPath().empty());
    }
    const auto left = docfix::ListFolder(out.string());
    if (c.foreign) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(docfix::ReadAll((out / left.front()).string()), "someone else's");
      fs::remove(out / left.front());
    } else {
      EXPECT_TRUE(left.empty()) << left.front();
    }
    row->Release();
    fs::remove_all(out);  // each case starts from an empty folder
    fs::create_directories(out);
  }
  // Nothing of these runs stays listed.
  for (const std::string& name : docfix::ListFolder((root / "data/Lumapack").string()))
    EXPECT_NE(name.rfind("working-", 0), 0u) << name;
}

// A PDF that fills the output disk fails with that reason and leaves nothing there.
TEST_F(DocPageTest, AFullOutputDiskIsSaidAndLeavesNothing) {
  const fs::path source = Copy("scan.pdf", src / "scan.pdf");
  CPDFOutParam settings;
  settings.outputdir = W(out);
  settings.outputType = 1;
  settings.model = 0;
  settings.level = 2;  // Ghostscript's default preset: the scan keeps its resolution
  CPDocRows list;
  int code = 0;
  std::wstring reason;
  ASSERT_TRUE(list.Add(W(source), code, reason));
  CPListItem* row = list.Take(0);
  docfix::ChildRun run = docfix::RunInChild(
      [&] {
        if (!docfix::MountSmallFileSystem(out.string(), 256 << 10)) return docfix::kNoMount;
        CPDFCompressMission mission(row, settings);
        mission.Run();
        if (row->status != kDocFailed || row->ErrorText() != L"磁盘空间不足") return 3;
        return docfix::ListFolder(out.string()).empty() ? 0 : 4;
      },
      0, 30);
  row->Release();
  if (run.code == docfix::kNoMount) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
}

// A report's handler that calls back into the manager does not deadlock, and a row withdrawn
// from the queue sends no report.
TEST_F(DocPageTest, ReportHandlerMayCallTheManagerAndEarlyStopsEndWaiting) {
  MakePage(kDocTypePdf);
  std::vector<std::wstring> input;
  for (int i = 0; i < 3; ++i) input.push_back(W(Copy("text.pdf", src / NumberedName("t", i, ".pdf"))));
  ASSERT_TRUE(Load(input));
  std::vector<CPListItem*> reported;
  host->beforePage = [&](UINT msg, WPARAM w, LPARAM l) {
    if (msg != WM_DOC_MISSION_DONE || l != 0) return;
    auto* row = reinterpret_cast<CPListItem*>(w);
    reported.push_back(row);
    // Withdraw the next row from inside the report.
    if (reported.size() == 1) page->controller->StartMission(page->rows.At(1), kDocActionCancel);
  };
  page->OnStartStop();
  ASSERT_TRUE(WaitBatchEnd());
  ASSERT_EQ(reported.size(), 2u);  // the withdrawn row sends no report
  EXPECT_EQ(page->rows.At(1)->status, kDocWaiting);
  EXPECT_EQ(page->rows.At(1)->action, kDocActionStart);
  EXPECT_EQ(page->rows.At(2)->status, kDocSucceeded);
  EXPECT_EQ(host->Count(WM_DOC_MISSION_DONE), 3);  // two rows, then the end of the queue
}

TEST(DocSettingsTest, OfficeSectionsRangesAndPdfDefaults) {
  testsupport::ScopedXdgEnv env("lp-docset-", false);
  fs::create_directories(env.root() / "data/Lumapack");
  {
    COfficeOutParam s;
    s.m_section = L"WORD";
    s.WriteInt(L"level", 5);
    s.WriteInt(L"ratio", 0);
    s.WriteInt(L"model", 1);
    s.Load(1);
    EXPECT_EQ(s.level, 1);
    EXPECT_EQ(s.ratio, 50);
    EXPECT_EQ(s.model, 1);
    COfficeOutParam excel;
    excel.Load(2);
    excel.ratio = 77;
    excel.Save(0);  // the current type's section
  }
  COfficeOutParam reread;
  reread.Load(2);
  EXPECT_EQ(reread.ratio, 77);
  COfficeOutParam slides;
  slides.Load(3);
  EXPECT_EQ(slides.ratio, 50);
  CPDFOutParam pdf;
  pdf.m_section = L"PDF";
  pdf.WriteInt(L"ratio", 35);
  pdf.WriteInt(L"outputType", 2);
  pdf.Load();
  EXPECT_EQ(pdf.ratio, 35);
  EXPECT_EQ(pdf.outputType, 0);
  EXPECT_EQ(pdf.level, 1);
  EXPECT_EQ(pdf.outputdir.back(), L'/');
  struct Ext {
    const wchar_t* path;
    bool word, excel, ppt;
  };
  for (const Ext& e : {Ext{L"/a/Report.DOCX", true, false, false}, Ext{L"/a/x.doc", false, false, false},
                       Ext{L"/a/x.docm", false, false, false}, Ext{L"/a/noext", false, false, false},
                       Ext{L"/a/.xlsx", false, true, false}, Ext{L"/a/s.PpTx", false, false, true}}) {
    EXPECT_EQ(IsWordFile(e.path), e.word) << win32::WideToUtf8Str(e.path);
    EXPECT_EQ(IsExcelFile(e.path), e.excel) << win32::WideToUtf8Str(e.path);
    EXPECT_EQ(IsPowerPointFile(e.path), e.ppt) << win32::WideToUtf8Str(e.path);
  }
}

TEST(DocMappingTest, StrengthsPresetsAndOutputFolders) {
  struct Pdf {
    int model, value, preset, resolution;
  };
  for (const Pdf& p : {Pdf{0, 0, 1, 40}, Pdf{0, 1, 1, 450}, Pdf{0, 2, 0, 150}, Pdf{1, 10, 0, 150}, Pdf{1, 20, 1, 600},
                       Pdf{1, 30, 1, 550}, Pdf{1, 35, 1, 550}, Pdf{1, 90, 1, 100}, Pdf{1, 100, 1, 40}}) {
    const PdfGsSettings gs = PdfGsSettingsFor(p.model, p.model == 0 ? p.value : 1, p.model == 1 ? p.value : 50);
    EXPECT_EQ(gs.preset, p.preset) << p.model << "/" << p.value;
    EXPECT_EQ(gs.resolution, p.resolution) << p.model << "/" << p.value;
  }
  EXPECT_EQ(OfficeStrengthFor(0, 0, 50), 90);
  EXPECT_EQ(OfficeStrengthFor(0, 2, 50), 10);
  EXPECT_EQ(OfficeStrengthFor(1, 1, 0), 50);
  EXPECT_EQ(OfficeStrengthFor(1, 1, 101), 50);
  EXPECT_EQ(OfficeStrengthFor(1, 1, 37), 37);
  const std::wstring sub = std::wstring(kProductSubFolder);
  EXPECT_EQ(CPDocOutputMission::OutputFolderFor(L"/in/Report.DOCX", L"", 0, true), L"/in/" + sub + L"/");
  EXPECT_EQ(CPDocOutputMission::OutputFolderFor(L"/in/a.pdf", L"/out/", 1, false), L"/out/");
  EXPECT_EQ(CPDocOutputMission::OutputFolderFor(L"/in/a.pdf", L"/out", 1, false), L"/out/");
  // The ratio edit and its spin buttons.
  EXPECT_EQ(OfficeRatioTyped(L"0").ratio, 1);
  EXPECT_TRUE(OfficeRatioTyped(L"0").rewrite);
  EXPECT_EQ(OfficeRatioTyped(L"150").ratio, 100);
  EXPECT_FALSE(OfficeRatioTyped(L"150").upEnabled);
  EXPECT_EQ(OfficeRatioSpin(L"100", -1).ratio, 99);
  EXPECT_TRUE(OfficeRatioSpin(L"100", -1).upEnabled);
  EXPECT_FALSE(OfficeRatioSpin(L"1", -1).store);
  EXPECT_FALSE(OfficeRatioSpin(L"1", -1).downEnabled);
}

TEST(DocRowsTest, TotalProgressAndRowLooks) {
  testsupport::ScopedXdgEnv env("lp-docrows-", false);
  const fs::path f = env.root() / "r.pdf";
  std::ofstream(f) << "%PDF-1.4";
  CPDocRows rows;
  int code = 0;
  std::wstring reason;
  for (int i = 0; i < 4; ++i) {
    fs::copy_file(f, env.root() / NumberedName("r", i, ".pdf"));
    ASSERT_TRUE(rows.Add(W(env.root() / NumberedName("r", i, ".pdf")), code, reason));
  }
  EXPECT_FALSE(rows.Add(W(env.root() / "r0.pdf"), code, reason));
  EXPECT_EQ(code, -9);
  EXPECT_EQ(reason, L"已存在重复文件");
  const std::vector<CPListItem*> r = rows.Snapshot();
  r[0]->status = kDocSucceeded;
  r[0]->progress = 100;
  r[1]->status = kDocSucceeded;
  r[1]->progress = 100;
  r[2]->status = kDocFailed;
  r[2]->SetResult(-3, L"输出路径错误");
  r[3]->status = kDocRunning;
  r[3]->progress = 40.5;
  const CiBatchProgress p = ComputeDocProgress(r);
  EXPECT_EQ(p.text, L"85% 3/4");
  const CiRowLook failed = MakeDocRowLook(*r[2]);
  EXPECT_EQ(failed.statusTip, L"错误代码：-3\r\n错误信息：输出路径错误");
  EXPECT_EQ(failed.statusCursor, L"hand");
  EXPECT_EQ(failed.statusClass, L"ft-wryh-13--ct-F73838");
  EXPECT_FALSE(failed.openFolderEnabled);
  const CiRowLook running = MakeDocRowLook(*r[3]);
  EXPECT_EQ(running.statusText, L"40 %");
  EXPECT_FALSE(running.removeEnabled);
  // A row that leaves the list while a mission holds it lives until the mission lets go.
  CPListItem* held = rows.Take(3);
  held->Hold();
  held->Release();
  EXPECT_EQ(held->progress.load(), 40.5);
  held->Unhold();
  EXPECT_EQ(rows.Count(), 3u);
}

// ---- The pages on the toolkit, with missions that end at once --------------------------------

SApplication& ToolkitApp() {
  static SApplication* app = [] {
    auto* a = testsupport::NewToolkitApp(L"LpDocPageViewTest");
    RegisterProgramControlsFirst(*a);
    RegisterProgramControlsSecond(*a);
    return a;
  }();
  return *app;
}

// Missions that end at once: the row succeeds unless a stop came first.
struct InstantTasks {
  std::atomic<int> started{0};
  testsupport::HoldGate gate;
};

template <class Controller>
class InstantController : public Controller {
 public:
  InstantController(HWND owner, InstantTasks& tasks) : Controller(owner), tasks_(tasks) {}
  CPDocMission* CreateMission(CPListItem* row) override {
    return new InstantDocMission(row, [this] {
      ++tasks_.started;
      tasks_.gate.Pass();
    });
  }

 private:
  InstantTasks& tasks_;
};

// The page with its list and total counted: what the window thread does on each tick.
template <class Page>
class CountedPage : public Page {
 public:
  using Page::Page;
  void NotifyListChanged() override {
    ++lists;
    Page::NotifyListChanged();
  }
  void NotifyRowChanged(std::size_t row) override {
    ++rowsShown;
    Page::NotifyRowChanged(row);
  }
  void ShowBatchProgress(const CiBatchProgress& p) override {
    ++totals;
    Page::ShowBatchProgress(p);
  }
  void OnTimer(UINT_PTR id) override {
    if (id == kDocProgressTimer) ++ticks;
    Page::OnTimer(id);
  }
  int lists = 0, rowsShown = 0, totals = 0, ticks = 0;
};

// The main window as far as the page's reports go: each 1045 is seen before the page takes it.
class ReportHost : public SDlgBaseWnd {
 public:
  ReportHost() : SDlgBaseWnd(L"LAYOUT:XML_MODALDLG") {}
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) override {
    if (id == 0 && msg == WM_DOC_MISSION_DONE) {
      if (wp == 0 && lp == 1) ++queueEnds;
      if (onReport) onReport(wp, lp);
    }
    return SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result, id);
  }
  std::function<void(WPARAM, LPARAM)> onReport;
  int queueEnds = 0;
};

// The PDF page and the Word page (one page class for the three Office types).
class DocPageViewTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    win32::SelectBackend(win32::BackendKind::Headless);
    if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
    env_.emplace("lp-docview-");
    CreateDataFolders();
    GlobalSetting::Instance().doneCreatDir = false;
    ToolkitApp();
    host = std::make_unique<ReportHost>();
    host->Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 1100, 700);
    part = new SCtrlPart();
    host->GetRoot()->InsertChild(part);
    part->SetAttribute(L"pos", L"0,0,-0,-0");
    const int type = GetParam();
    part->SetAttribute(L"src", type == kDocTypePdf ? L"layout:part_pdf_compress" : L"layout:part_office_compress");
    if (type == kDocTypePdf) {
      auto* p = new CountedPage<CPDFCompressPart>(host.get(), part);
      page.reset(p);
      counts = [p] { return std::array<int, 4>{p->lists, p->rowsShown, p->totals, p->ticks}; };
      Use(std::make_unique<InstantController<CPDFCompressController>>(host->m_hWnd, tasks));
    } else {
      auto* p = new CountedPage<COfficeCompressPart>(host.get(), part, type);
      page.reset(p);
      counts = [p] { return std::array<int, 4>{p->lists, p->rowsShown, p->totals, p->ticks}; };
      Use(std::make_unique<InstantController<COfficeCompressController>>(host->m_hWnd, tasks));
      page->SetDocType(type);
    }
    page->controller->Settings().outputType = 0;  // beside the sources: no folder check
    auto d = std::make_unique<testsupport::QuietDialogs>();
    dialogs = d.get();
    page->SetDialogs(std::move(d));
    host->RegisterPart(part, page.get());
    ASSERT_TRUE(page->OnActivate(page->moduleId, 0));
    testsupport::PumpQueued();
  }
  void TearDown() override {
    if (!page) return;
    host->onReport = nullptr;
    page->controller->manager->StopAll();
    testsupport::PumpUntil([this] { return page->controller->manager->running.load() == 0; });
    host->UnregisterPart(part);
    page.reset();
    if (IsWindow(host->m_hWnd)) host->DestroyWindow();
    testsupport::PumpQueued();
    host.reset();
    env_.reset();
  }
  void Use(std::unique_ptr<CPDocController> c) {
    c->prompts = page->controller->prompts;
    page->controller = std::move(c);
  }
  // Rows for files that the instant missions never open.
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) {
      int code = 0;
      std::wstring reason;
      ASSERT_TRUE(page->rows.Add(W(env_->root() / NumberedName("f", i, ".x")), code, reason));
    }
    page->UpdateListViews();
  }
  // A press and release on the start button, queued as the window system delivers them.
  void ClickConvert() {
    SWindow* button = part->FindChildByName(GetParam() == kDocTypePdf ? L"btnPDFConvert" : L"btnOfficeConvert");
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(button->IsDisabled(true));
    const CRect rc = button->GetWindowRect();
    win32::headless::Click(host->m_hWnd, rc.CenterPoint().x, rc.CenterPoint().y);
  }
  SWindow* Convert() { return part->FindChildByName(GetParam() == kDocTypePdf ? L"btnPDFConvert" : L"btnOfficeConvert"); }
  // The page as the start/stop tests drive it, its tasks passing the fixture's gate.
  testsupport::StartStopPage StartStopPage(int rows) {
    testsupport::StartStopPage p;
    p.host = host->m_hWnd;
    p.button = Convert();
    p.gate = &tasks.gate;
    p.rows = rows;
    p.running = [this] { return page->batchRunning; };
    p.busy = [this] { return page->controller->manager->running.load() != 0; };
    p.started = [this] { return tasks.started.load(); };
    return p;
  }
  // Serves the window until the queue of a batch has ended and the page has taken its end.
  bool RunBatch() {
    const int ends = host->queueEnds;
    return testsupport::PumpUntilSettled(
        [&] {
          return host->queueEnds > ends && !page->batchRunning && page->controller->manager->running.load() == 0;
        },
        std::chrono::milliseconds(300000), true);
  }
  // Moves the clock by one period of timer 38 and serves the window until the page took the tick.
  bool Tick() {
    const int before = counts()[3];
    win32::headless::AdvanceClock(kDocProgressPeriodMs);
    return testsupport::PumpUntil([&] { return counts()[3] > before; }, std::chrono::milliseconds(300000), true);
  }
  int Succeeded() {
    int n = 0;
    page->rows.ForEach([&n](const CPListItem& row) { n += row.status == kDocSucceeded ? 1 : 0; });
    return n;
  }

  std::optional<testsupport::ScopedXdgEnv> env_;
  std::unique_ptr<ReportHost> host;
  SCtrlPart* part = nullptr;
  std::unique_ptr<SPartDocCompress> page;
  std::function<std::array<int, 4>()> counts;  // lists, rows shown, totals, ticks
  testsupport::QuietDialogs* dialogs = nullptr;
  InstantTasks tasks;
};

std::string DocTypeName(const ::testing::TestParamInfo<int>& info) { return info.param == kDocTypePdf ? "Pdf" : "Word"; }

// A click on "停止压缩" stops the batch: no row starts after it and the rows not reached wait
// again. A click made as the batch ends, handled after the page took the end, was made on
// "停止压缩" too: it starts no second batch.
TEST_P(DocPageViewTest, AStopClickDuringABatchStopsItAndStartsNoOther) {
  constexpr int kRows = 2000;
  AddRows(kRows);
  int clicks = 0;
  int startedAtStop = -1;
  Convert()->GetEventSet()->SubscribeEvent(SOUI::EVT_CMD, [&](EventArgs*) {
    if (++clicks == 2) startedAtStop = tasks.started.load();
    return false;
  });
  int reports = 0;
  host->onReport = [&](WPARAM row, LPARAM) {
    if (row != 0 && ++reports == 100) ClickConvert();  // mid-batch
  };
  ClickConvert();
  ASSERT_TRUE(RunBatch());
  EXPECT_EQ(clicks, 2);
  ASSERT_GE(startedAtStop, 0) << "the stop click did not stop the batch";
  // At most the mission the worker had taken when the click came runs after it.
  EXPECT_LE(tasks.started.load(), startedAtStop + 1);
  EXPECT_LT(tasks.started.load(), kRows);
  const int firstResults = Succeeded();
  EXPECT_LT(firstResults, kRows);
  EXPECT_GE(firstResults, 100);
  int waiting = 0;
  page->rows.ForEach([&waiting](const CPListItem& row) { waiting += row.status == kDocWaiting ? 1 : 0; });
  EXPECT_EQ(waiting, kRows - firstResults);
  EXPECT_EQ(Convert()->GetWindowText(), L"立即压缩");

  // The next batch runs every row; a click queued while its end was on the way reaches the
  // page after it and is taken for the stop it was.
  // The new start comes after the shown end, a click of its own: past the double-click time
  // of the stop's press, whose second press it would otherwise be.
  win32::headless::AdvanceClock(GetDoubleClickTime() + 1);
  const int startedBefore = tasks.started.load();
  bool clickedAtEnd = false;
  host->onReport = [&](WPARAM row, LPARAM end) {
    if (row == 0 && end == 1 && !clickedAtEnd) {
      clickedAtEnd = true;
      ClickConvert();
    }
  };
  ClickConvert();
  ASSERT_TRUE(RunBatch());
  ASSERT_TRUE(clickedAtEnd);
  EXPECT_EQ(tasks.started.load() - startedBefore, kRows);
  host->onReport = nullptr;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Tick());
  EXPECT_FALSE(page->batchRunning) << "a second batch started";
  EXPECT_EQ(page->controller->manager->running.load(), 0);
  EXPECT_EQ(tasks.started.load() - startedBefore, kRows);
  EXPECT_EQ(Succeeded(), kRows);
  EXPECT_EQ(Convert()->GetWindowText(), L"立即压缩");
}

// "停止压缩" pressed while the batch runs and released once it has ended, with its summary open
// or after it, was a stop of a batch that is over: no second batch starts. A click made after
// the button reads "立即压缩" again starts one.
TEST_P(DocPageViewTest, StopPressedAcrossTheBatchEndStartsNoOtherBatch) {
  constexpr int kRows = 50;
  AddRows(kRows);
  testsupport::StartStopPage p = StartStopPage(kRows);
  p.summaries = [&] { return dialogs->successes + dialogs->reports; };
  p.inSummary = &dialogs->inSummary;
  testsupport::PressStopAcrossTheEndBothWays(p);
}

// Two quick clicks on "停止压缩", a batch to its end, and a stop with two close requests: the
// page asks for the busy overlay once at a time and ends each request.
using DocPageBusyTest = DocPageViewTest;

TEST_P(DocPageBusyTest, TwoStopClicksAndTwoClosesLeaveNoBusyOverlay) {
  constexpr int kRows = 50;
  AddRows(kRows);
  testsupport::StartStopPage p = StartStopPage(kRows);
  p.stopAndClear = [&] { return page->StopAndClear(); };
  testsupport::TwoStopClicksLeaveNoBusyOverlay(p);
}

// The second press of a double click on "停止压缩", served after the batch's end, is part of the
// stop; a press past the double-click time starts the next batch.
using DocPageDoubleClickTest = DocPageViewTest;

TEST_P(DocPageDoubleClickTest, DoubleClickOnStopAcrossTheEndIsOneStop) {
  constexpr int kRows = 50;
  AddRows(kRows);
  testsupport::StartStopPage p = StartStopPage(kRows);
  testsupport::DoubleClickOnStopAcrossTheEnd(p);
}

// Thousands of rows: once the batch has ended, the window thread has nothing to do on the
// timer's ticks (no walk over the rows for the total, no list told again).
TEST_P(DocPageViewTest, ThousandsOfRowsLeaveTheWindowIdleAfterTheBatch) {
  constexpr int kRows = 5000;
  AddRows(kRows);
  ClickConvert();
  ASSERT_TRUE(RunBatch());
  ASSERT_EQ(Succeeded(), kRows);
  EXPECT_EQ(part->FindChildByName(L"txtTotalStatus")->GetWindowText(), L"100% 5000/5000");
  const std::array<int, 4> atEnd = counts();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Tick());
  const std::array<int, 4> after = counts();
  EXPECT_EQ(after[0], atEnd[0]) << "the list was told again at rest";
  EXPECT_EQ(after[1], atEnd[1]) << "rows were bound again at rest";
  EXPECT_EQ(after[2], atEnd[2]) << "the total was computed again at rest";
  // A change at rest is drawn on the next tick, once.
  page->RemoveAt(0);
  const std::array<int, 4> removed = counts();
  ASSERT_TRUE(Tick());
  ASSERT_TRUE(Tick());
  EXPECT_EQ(counts()[2], removed[2] + 1);
  EXPECT_EQ(counts()[0], removed[0]);
  EXPECT_EQ(part->FindChildByName(L"txtTotalStatus")->GetWindowText(), L"100% 4999/4999");
}

INSTANTIATE_TEST_SUITE_P(Pages, DocPageViewTest, ::testing::Values(kDocTypePdf, 1), DocTypeName);

std::string AnyDocTypeName(const ::testing::TestParamInfo<int>& info) {
  return win32::WideToUtf8Str(DocTypeInfo(info.param).usageModule);
}

// The PDF, Word, Excel and PowerPoint pages.
INSTANTIATE_TEST_SUITE_P(Pages, DocPageBusyTest, ::testing::Values(kDocTypePdf, 1, 2, 3), AnyDocTypeName);
INSTANTIATE_TEST_SUITE_P(Pages, DocPageDoubleClickTest, ::testing::Values(kDocTypePdf, 1, 2, 3), AnyDocTypeName);

}  // namespace
