// The picture page on the toolkit, headless: the real layouts, the page's first initialisation,
// loading into the list, the start button, the row drawing and the option controls.
#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "fixtures.h"
#include "support/temp_env.h"
#include "foundation/global_setting.h"
#include "foundation/json_record.h"
#include "modules/image/page/image_page.h"
#include "resources/named_ids.h"
#include "resources/res_names.h"
#include "soui/soui.h"
#include "support/message_pump.h"
#include "support/quiet_dialogs.h"
#include "support/start_stop_press.h"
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

using lptest::NumberedName;

SApplication& App() {
  static SApplication* app = [] {
    auto* a = testsupport::NewToolkitApp(L"LpPicturePageTest");
    RegisterProgramControlsFirst(*a);
    RegisterProgramControlsSecond(*a);
    return a;
  }();
  return *app;
}

void Pump() { testsupport::PumpQueued(); }

// With LP_PICTURE_PAGE_SHOT set to a folder, the page as painted is saved there as name.png.
void Shot(HWND hwnd, const char* name) {
  const char* dir = std::getenv("LP_PICTURE_PAGE_SHOT");
  if (dir == nullptr) return;
  InvalidateRect(hwnd, nullptr, TRUE);
  UpdateWindow(hwnd);
  Pump();
  if (auto* s = static_cast<cairo_surface_t*>(win32::headless::Surface(hwnd))) {
    cairo_surface_flush(s);
    cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
  }
}

bool PumpUntil(const std::function<bool()>& done, int ms = 300000) {  // room for a slow, busy machine
  return testsupport::PumpUntil(done, std::chrono::milliseconds(ms), true);
}

using testsupport::QuietDialogs;

class PictureViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::SelectBackend(win32::BackendKind::Headless);
    if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
    env_.emplace("lp-imgview-", false);
    ASSERT_FALSE(env_->root().empty());
    home = env_->root();
    fs::create_directories(home / "data/Lumapack");
    fs::create_directories(home / "out");
    GlobalSetting::Instance().doneCreatDir = true;
    App();
    bll = new CiBllMain();
    bll->settings.current.outputFolder = win32::Utf8ToWideStr((home / "out").string()).c_str();
    bll->settings.current.outputType = 1;
    host = std::make_unique<SDlgBaseWnd>(L"LAYOUT:XML_MODALDLG");
    host->Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 1100, 700);
    part = new SCtrlPart();
    host->GetRoot()->InsertChild(part);
    part->SetAttribute(L"pos", L"0,0,-0,-0");
    part->SetAttribute(L"src", L"layout:part_image_compress");
    page = std::make_unique<SPartMoudleImageController>(host.get(), part, bll);
    auto d = std::make_unique<QuietDialogs>();
    dialogs = d.get();
    bll->SetDialogs(std::move(d));
    bll->disks.freeBytes = [](const std::wstring&) { return 1ull << 40; };
    bll->disks.suggestionRoots = [] { return std::vector<std::wstring>{}; };
    host->RegisterPart(part, page.get());
  }
  void TearDown() override {
    SetUsageEventSink({});  // a test's sink may count into its own variables
    if (bll == nullptr) return;
    PumpUntil([this] { return !bll->pool.IsBusy(true); });
    host->UnregisterPart(part);
    page.reset();  // the page leaves the list before the window tree goes
    host->DestroyWindow();
    Pump();
    host.reset();
    delete bll;
    GlobalSetting::Instance().doneCreatDir = false;
    env_.reset();
  }
  SWindow* Find(const wchar_t* name) { return part->FindChildByName(name); }
  void Click(const wchar_t* name) {
    SWindow* w = Find(name);
    ASSERT_NE(w, nullptr) << name;
    EventCmd e(w);
    w->FireEvent(e);
  }
  // A click of the mouse on the control, queued as the window system queues it.
  void ClickOnScreen(const wchar_t* name) {
    SWindow* w = Find(name);
    ASSERT_NE(w, nullptr) << name;
    const CRect rc = w->GetWindowRect();
    win32::headless::Click(host->m_hWnd, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  }
  // count rows that name no file: the conversion below never reads them.
  void AddRows(int count) {
    for (int i = 0; i < count; ++i) {
      CiImgItem item;
      item.sourcePath = win32::Utf8ToWideStr((home / NumberedName("r", i, ".png")).string()).c_str();
      item.fileName = win32::Utf8ToWideStr(NumberedName("r", i, ".png")).c_str();
      bll->Items().AddOrUpdate(item);
    }
    page->UpdateListViews();
    page->NotifyListChanged();
    Pump();  // laid out: the buttons have their places
  }
  // The page as the start/stop tests drive it: each conversion is counted in started, passes
  // gate and succeeds at once.
  testsupport::StartStopPage StartStopPage(int rows, testsupport::HoldGate& gate, std::atomic<int>& started) {
    bll->pool.conversionForTesting = [&gate, &started](CImgConvertTask&, CImgTaskResult* r) {
      ++started;
      gate.Pass();
      r->resultCode = kImgResultConverted;
    };
    testsupport::StartStopPage p;
    p.host = host->m_hWnd;
    p.button = Find(L"btn_img_convert");
    p.gate = &gate;
    p.rows = rows;
    p.running = [this] { return bll->Check(ImgStateConverting | ImgStateBatchRun); };
    p.busy = [this] { return bll->pool.IsBusy(true); };
    p.started = [&started] { return started.load(); };
    return p;
  }
  int RowsIn(std::int32_t state) {
    int n = 0;
    bll->Items().ForEach([&](const CiImgItem& row) { n += row.state == state ? 1 : 0; });
    return n;
  }
  int OutputFiles() {
    int n = 0;
    const fs::path folder = home / "out/Corvina图片压缩软件";
    if (fs::is_directory(folder))
      for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  std::optional<testsupport::ScopedXdgEnv> env_;
  fs::path home;
  CiBllMain* bll = nullptr;
  QuietDialogs* dialogs = nullptr;
  std::unique_ptr<SDlgBaseWnd> host;
  SCtrlPart* part = nullptr;
  std::unique_ptr<SPartMoudleImageController> page;
};

TEST_F(PictureViewTest, FirstInitialisationLoadingRunAndRows) {
  ASSERT_TRUE(page->initialised);
  EXPECT_TRUE(Find(L"btnDropfile")->IsVisible());
  EXPECT_TRUE(Find(L"winImageRight")->IsDisabled());
  auto* outDir = part->FindChildByName2<SComboBox>(L"cbx_outdir");
  ASSERT_NE(outDir, nullptr);
  EXPECT_EQ(outDir->GetCount(), 3);
  EXPECT_EQ(outDir->GetCurSel(), 0);
  const std::wstring shownFolder = win32::Utf8ToWideStr((home / "out").string()) + L"/Corvina图片压缩软件/";
  EXPECT_EQ(outDir->GetAttribute(L"tip"), shownFolder.c_str());
  EXPECT_EQ(part->FindChildByName2<SComboBox>(L"cbx_cmpsValFast")->GetCount(), 3);
  EXPECT_EQ(Find(L"txtTotalStatus")->GetWindowText(), L"无转换任务");
  // Files dragged over the empty page light the drop button up until they leave.
  page->OnDragEnter(nullptr, 0, POINTL{});
  EXPECT_TRUE(Find(L"btnDropfile")->GetState() & WndState_Hover);
  page->OnDragLeave();
  EXPECT_FALSE(Find(L"btnDropfile")->GetState() & WndState_Hover);
  Shot(host->m_hWnd, "picture_page_empty");
  EXPECT_EQ(Find(L"btn_helpSize")->GetToolTipText(), L"图片格式为JPG格式时效果最佳");
  EXPECT_TRUE(fs::is_directory(home / "data/Lumapack/module-image/cache"));

  // Twenty pictures through the loading step on a loader thread.
  const fs::path seed = home / "seed.png";
  ASSERT_EQ(lptest::Run("convert -size 40x30 gradient:white-green " + seed.string()), 0);
  std::vector<std::wstring> paths;
  for (int i = 0; i < 20; ++i) {
    fs::copy_file(seed, home / NumberedName("v", i, ".png"));
    paths.push_back(win32::Utf8ToWideStr((home / NumberedName("v", i, ".png")).string()));
  }
  std::thread loader([&] { page->LoadFiles(paths); });
  ASSERT_TRUE(PumpUntil([&] { return page->loadedFiles.load() == 20 && page->busy.load() == 0; }));
  loader.join();
  page->UpdateListViews();
  EXPECT_FALSE(Find(L"btnDropfile")->IsVisible());
  // With rows the drop button is hidden and a drag does not light it.
  page->OnDragEnter(nullptr, 0, POINTL{});
  EXPECT_FALSE(Find(L"btnDropfile")->GetState() & WndState_Hover);
  EXPECT_FALSE(Find(L"winImageRight")->IsDisabled());
  auto* list = part->FindChildByName2<SMCListViewEx>(L"lv_image");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetHeaderCtrl()->GetItem(0)->text, L"   文件名称（20）");

  // A row as the list draws it.
  pugi::xml_document doc;
  ASSERT_TRUE(App().LoadXmlDocment(doc, L"layout:part_image_list"));
  pugi::xml_node tmpl = doc.find_node([](pugi::xml_node n) { return std::string(n.name()) == "template"; });
  ASSERT_TRUE(tmpl);
  SWindow panel;
  page->adapter.getView(3, &panel, tmpl);
  EXPECT_EQ(panel.FindChildByName(L"imgname")->GetWindowText(), L"v3.png");
  EXPECT_EQ(panel.FindChildByName(L"imgresolute")->GetWindowText(), L"40*30");
  EXPECT_EQ(panel.FindChildByName(L"item_txt_status")->GetWindowText(), L"待处理");
  EXPECT_EQ(panel.FindChildByName(L"zipsize")->GetWindowText(), L" --");
  // Each header column finds its cell in the row template.
  for (int c = 0; c < 6; ++c) EXPECT_NE(panel.FindChildByName(page->adapter.GetColumnName(c)), nullptr) << c;

  // The start button runs the batch and gives up the keyboard focus; the row then shows its outcome.
  EXPECT_FALSE(Find(L"btn_img_convert")->IsFocusable());  // a press does not focus it; Tab skips it
  Find(L"btn_img_convert")->SetFocus();
  ASSERT_TRUE(Find(L"btn_img_convert")->IsFocused());
  Click(L"btn_img_convert");
  EXPECT_FALSE(Find(L"btn_img_convert")->IsFocused());
  EXPECT_EQ(Find(L"btn_img_convert")->GetWindowText(), L"停止压缩");
  ASSERT_TRUE(PumpUntil([&] { return !bll->Check(ImgStateConverting); }));
  EXPECT_EQ(Find(L"btn_img_convert")->GetWindowText(), L"立即压缩");
  EXPECT_EQ(dialogs->successes, 1);
  page->adapter.getView(3, &panel, tmpl);
  EXPECT_EQ(panel.FindChildByName(L"item_txt_status")->GetWindowText(), L"100 %");
  EXPECT_FALSE(panel.FindChildByName(L"btn_lvopenfiledir")->IsDisabled());
  EXPECT_TRUE(fs::exists(home / "out/Corvina图片压缩软件/v3.jpg"));
  page->RefreshProgress();
  EXPECT_EQ(Find(L"txtTotalStatus")->GetWindowText(), L"100% 20/20");

  // The row's remove button (through the adapter) asks and removes.
  SWindow* remove = panel.FindChildByName(L"btn_lvremove");
  EventCmd rm(remove);
  remove->FireEvent(rm);
  EXPECT_EQ(bll->Items().Count(), 19u);
  EXPECT_EQ(list->GetHeaderCtrl()->GetItem(0)->text, L"   文件名称（19）");
  Shot(host->m_hWnd, "picture_page_done");
}

TEST_F(PictureViewTest, OptionControlsWriteTheSettingsAtOnce) {
  Click(L"radio_cmpsRatio");
  EXPECT_EQ(bll->settings.current.mode, 1);
  EXPECT_TRUE(Find(L"wnd_cmpsRatio")->IsVisible());
  EXPECT_FALSE(Find(L"wnd_cmpsFast")->IsVisible());
  EXPECT_EQ(bll->settings.ini.saved.mode, 1);
  Click(L"radio_cmpsPNG");
  EXPECT_EQ(bll->settings.current.formatExt, L"png");

  SWindow* quality = Find(L"edit_cmpsValRatio");
  quality->SetWindowText(L"250");
  EXPECT_EQ(bll->settings.current.ratioQuality, 100);
  EXPECT_EQ(quality->GetWindowText(), L"100");
  quality->SetWindowText(L"0");
  EXPECT_EQ(bll->settings.current.ratioQuality, 1);
  Click(L"btn_SizeRatio_down");
  Click(L"btn_PixelWidth_up");
  EXPECT_EQ(bll->settings.current.pixelWidth, 101);

  Click(L"radio_cmpsSize");
  // One mode radio is checked at a time, though they sit in different rows.
  for (const wchar_t* r : {L"radio_cmpsValFast", L"radio_cmpsRatio", L"radio_cmpsPixel", L"radio_cmpsSize"})
    EXPECT_EQ(Find(r)->IsChecked(), std::wstring(r) == L"radio_cmpsSize") << r;
  auto* unit = part->FindChildByName2<SComboBox>(L"cbbx_size_unit");
  Find(L"edit_cmpsSize")->SetWindowText(L"200");
  unit->SetCurSel(1);
  EXPECT_EQ(bll->settings.current.fileSize, 200u * 1048576u);

  // The output box: the source-folder entry turns the folder button off.
  auto* outDir = part->FindChildByName2<SComboBox>(L"cbx_outdir");
  EventCBSelChanging e(outDir);
  e.nNewSel = 1;
  outDir->FireEvent(e);
  outDir->SetCurSel(1);
  page->ShowOutputDir();
  EXPECT_EQ(bll->settings.current.outputType, 0);
  EXPECT_TRUE(Find(L"btn_opendir")->IsDisabled());
  EXPECT_EQ(outDir->GetAttribute(L"tip"), L"");
}

}  // namespace

namespace {

// The help link is hidden while services.ini names no help page, and opens the page it names.
TEST_F(PictureViewTest, HelpLinkOpensTheConfiguredPageOrIsHidden) {
  std::vector<std::wstring> opened;
  page->openPage = [&](const std::wstring& url) { opened.push_back(url); };
  EXPECT_TRUE(page->helpPage.empty());
  EXPECT_FALSE(Find(L"lnk_helper")->IsVisible());
  EXPECT_FALSE(Find(L"lnk_helper_img")->IsVisible());
  page->helpPage = L"https://help.test/exam-photo";
  page->OnInitDialog();
  EXPECT_TRUE(Find(L"lnk_helper")->IsVisible(true));
  EXPECT_TRUE(Find(L"lnk_helper_img")->IsVisible(true));
  Click(L"lnk_helper");
  Click(L"lnk_helper_img");
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"https://help.test/exam-photo", L"https://help.test/exam-photo"}));
}

}  // namespace

namespace {

// 停止压缩 clicked a little way into a large batch of instant tasks, through the window's own
// loop: the click is taken during the batch, so the batch ends with rows left undone, no file
// starts once the stop has run, and no second batch follows. Before, every result reached the
// window as a send that redrew the whole list, the loop took sends before input, and the click
// waited until the batch had run to its end.
TEST_F(PictureViewTest, StopClickedDuringABatchStopsItAndStartsNoOther) {
  constexpr int kRows = 1000;
  AddRows(kRows);
  std::atomic<int> bodies{0}, late{0}, handled{0};
  std::atomic<bool> stopRan{false};
  // The page reports each result it takes as a usage event.
  SetUsageEventSink([&](const std::wstring&, const std::wstring&) { ++handled; });
  bll->pool.conversionForTesting = [&](CImgConvertTask& task, CImgTaskResult* r) {
    // As the conversion does, a task stopped before its conversion began ends at once.
    const bool afterStop = stopRan;
    if (task.cancelFlag->load()) {
      r->cancelled = 1;
      return;
    }
    if (afterStop) ++late;
    // No worker runs far ahead of what the window has taken: the stop below comes with most of
    // the batch still queued, however fast or slow the machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (bodies.load() - handled.load() > 20 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++bodies;
    r->resultCode = kImgResultConverted;
  };
  int clicks = 0;
  Find(L"btn_img_convert")->GetEventSet()->SubscribeEvent(EVT_CMD, [&](EventArgs*) {
    if (++clicks == 2) stopRan = true;  // after the page's own handler
    return false;
  });

  ClickOnScreen(L"btn_img_convert");
  ASSERT_TRUE(PumpUntil([&] { return handled.load() >= 100 || dialogs->successes + dialogs->reports > 0; }));
  EXPECT_EQ(Find(L"btn_img_convert")->GetWindowText(), L"停止压缩");
  ClickOnScreen(L"btn_img_convert");
  ASSERT_TRUE(PumpUntil([&] { return stopRan && !bll->Check(ImgStateConverting) && !bll->pool.IsBusy(true); }));
  Pump();

  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(late.load(), 0) << "files started after the stop";
  EXPECT_LT(bodies.load(), kRows) << "the batch ran to its end";
  // Every row has one outcome: converted with its file, or back to waiting (a conversion the
  // stop caught under way too); one set of results on disk.
  const int converted = RowsIn(kImgItemSucceeded);
  EXPECT_LE(converted, bodies.load());
  EXPECT_GE(converted, 100);
  EXPECT_EQ(RowsIn(kImgItemPending), kRows - converted);
  EXPECT_EQ(OutputFiles(), converted);
  EXPECT_EQ(Find(L"btn_img_convert")->GetWindowText(), L"立即压缩");
  EXPECT_EQ(bll->State(), 0);
  EXPECT_EQ(dialogs->successes + dialogs->reports, 1);
}

// A click made while the batch still ran, but taken only after its end (results kept the
// window busy and the button still read 停止压缩), was aimed at the stop: it starts nothing.
TEST_F(PictureViewTest, AClickMadeWhileTheBatchRanStartsNothingWhenTakenAfterItsEnd) {
  constexpr int kRows = 200;
  AddRows(kRows);
  std::atomic<int> bodies{0};
  bll->pool.conversionForTesting = [&](CImgConvertTask&, CImgTaskResult* r) {
    ++bodies;
    r->resultCode = kImgResultConverted;
  };
  ClickOnScreen(L"btn_img_convert");
  // One message at a time, up to the click that starts the batch.
  const auto clickEnd = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!bll->Check(ImgStateConverting) && std::chrono::steady_clock::now() < clickEnd) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  ASSERT_TRUE(bll->Check(ImgStateConverting));
  win32::headless::AdvanceClock(10);
  // The window takes no posted message meanwhile (a send is still served): every task ends and
  // its result waits, the pool's idle message behind them.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while ((bodies.load() < kRows || bll->pool.IsBusy(true)) && std::chrono::steady_clock::now() < end) {
    MSG msg;
    PeekMessageW(&msg, host->m_hWnd, WM_APP + 0x3F00, WM_APP + 0x3F00, PM_NOREMOVE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(bodies.load(), kRows);
  ClickOnScreen(L"btn_img_convert");
  ASSERT_TRUE(PumpUntil([&] { return !bll->Check(ImgStateConverting) && !bll->pool.IsBusy(true); }));
  Pump();
  EXPECT_EQ(bodies.load(), kRows) << "a second batch ran";
  EXPECT_EQ(RowsIn(kImgItemSucceeded), kRows);
  EXPECT_EQ(OutputFiles(), kRows);
  EXPECT_EQ(Find(L"btn_img_convert")->GetWindowText(), L"立即压缩");
  EXPECT_EQ(bll->State(), 0);
  EXPECT_EQ(dialogs->successes, 1);

  // A click made after the end, past the double-click time of the one before, starts the next
  // batch.
  win32::headless::AdvanceClock(GetDoubleClickTime() + 1);
  ClickOnScreen(L"btn_img_convert");
  ASSERT_TRUE(PumpUntil([&] { return bodies.load() == 2 * kRows && !bll->Check(ImgStateConverting) && !bll->pool.IsBusy(true); }));
  EXPECT_EQ(dialogs->successes, 2);
}

// 停止压缩 pressed while the batch runs and released once it has ended, with its summary open or
// after it, was a stop of a batch that is over: no second batch starts. A click made after the
// button reads 立即压缩 again starts one.
TEST_F(PictureViewTest, StopPressedAcrossTheBatchEndStartsNoOtherBatch) {
  constexpr int kRows = 50;
  AddRows(kRows);
  testsupport::HoldGate gate;
  std::atomic<int> started{0};
  testsupport::StartStopPage p = StartStopPage(kRows, gate, started);
  p.summaries = [&] { return dialogs->successes + dialogs->reports; };
  p.inSummary = &dialogs->inSummary;
  testsupport::PressStopAcrossTheEndBothWays(p);
}

// Two quick clicks on "停止压缩", a batch to its end, and a stop with two close requests: the
// page asks for the busy overlay once at a time and ends each request.
TEST_F(PictureViewTest, TwoStopClicksAndTwoClosesLeaveNoBusyOverlay) {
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
TEST_F(PictureViewTest, DoubleClickOnStopAcrossTheEndIsOneStop) {
  constexpr int kRows = 50;
  AddRows(kRows);
  testsupport::HoldGate gate;
  std::atomic<int> started{0};
  testsupport::StartStopPage p = StartStopPage(kRows, gate, started);
  testsupport::DoubleClickOnStopAcrossTheEnd(p);
}

}  // namespace
