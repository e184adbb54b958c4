// The GIF and video pages on the toolkit, headless, with the real layouts: first display,
// loading into the list, the row drawing, the options, and the per-file dialog of a video row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/page/vg_pages.h"
#include "soui/soui.h"
#include "support/message_pump.h"
#include "support/start_stop_press.h"
#include "support/temp_env.h"
#include "support/toolkit_app.h"
#include "uikit/controls/combobox_ex.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/controls/register.h"
#include "uikit/dlg_base_wnd.h"
#include "instant_vg_mission.h"
#include "vg_fixtures.h"
#include "win32/headless.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using namespace SOUI;

namespace {

SApplication& App() {
  static SApplication* app = [] {
    auto* a = testsupport::NewToolkitApp(L"LpVideoGifPageTest");
    RegisterProgramControlsFirst(*a);
    RegisterProgramControlsSecond(*a);
    return a;
  }();
  return *app;
}

template <typename Page>
class ViewFixture {
 public:
  explicit ViewFixture(const wchar_t* src, int width = 1100, int height = 700) {
    host = std::make_unique<SDlgBaseWnd>(L"LAYOUT:XML_MODALDLG");
    host->Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, width, height);
    part = new SCtrlPart();
    host->GetRoot()->InsertChild(part);
    part->SetAttribute(L"pos", L"0,0,-0,-0");
    part->SetAttribute(L"src", src);
    page = std::make_unique<Page>(host.get(), part);
    host->RegisterPart(part, page.get());
  }
  ~ViewFixture() {
    host->UnregisterPart(part);
    page.reset();
    host->DestroyWindow();
    testsupport::PumpQueued();
  }
  SWindow* Find(const wchar_t* name) { return part->FindChildByName(name); }
  void Load(const std::vector<std::wstring>& paths) {
    std::thread loader([&] { page->LoadFiles(paths); });
    testsupport::PumpUntil([&] { return page->busy.load() == 0 && page->loadedFiles.load() == static_cast<int>(paths.size()); });
    loader.join();
    testsupport::PumpQueued();
  }
  std::unique_ptr<SDlgBaseWnd> host;
  SCtrlPart* part = nullptr;
  std::unique_ptr<Page> page;
};

// Missions that end at once in success, each counting its start; a stop before the end
// stops it.
class InstantMissions : public CPMissionCreateFactory {
 public:
  CPIMission* CreateMission(CPInfoItem* row) override {
    ++created;
    return new InstantVgMission(row, [this] {
      ++started;
      gate.Pass();
    });
  }
  std::atomic<int> created{0}, started{0};
  testsupport::HoldGate gate;
};

// Boxes answered at once; the summaries counted.
class SummaryDialogs : public IVgDialogs {
 public:
  int TipBox(HWND, const std::wstring&, const std::vector<std::wstring>&, const std::wstring&, const std::wstring&) override {
    return 1;
  }
  int ErrorResult(int, const std::wstring&, const LoadFailureMap&) override { return Summary(); }
  int ExportSuccess() override { return Summary(); }
  std::vector<std::wstring> PickFiles(HWND, const std::vector<std::pair<std::wstring, std::wstring>>&) override { return {}; }
  std::vector<std::wstring> PickFolders(HWND, bool, const std::wstring&) override { return {}; }
  void ShowFileInFolder(HWND, const std::wstring&) override {}
  void OpenFolder(HWND, const std::wstring&) override {}
  int EditVideoRow(CPInfoItem*) override { return 8; }
  int summaries = 0;
  // Runs inside a summary, while the box would be open.
  std::function<void()> inSummary;

 private:
  int Summary() {
    ++summaries;
    if (inSummary) inSummary();
    return 2;
  }
};

// A page shown as the module switch shows it, with n rows as the loader leaves them (no file
// behind them: the missions here open none) and instant missions.
template <typename Page>
struct BatchFixture : ViewFixture<Page> {
  BatchFixture(const wchar_t* layout, const wchar_t* button, int moduleId, const wchar_t* extension, int n)
      : ViewFixture<Page>(layout), button_(button) {
    auto& page = this->page;
    auto d = std::make_unique<SummaryDialogs>();
    dialogs = d.get();
    page->SetDialogs(std::move(d));
    page->controller.manager.factory = &missions;
    page->outputType = 0;
    for (int i = 0; i < n; ++i) {
      auto row = std::make_shared<CPInfoItem>(L"/nowhere/r" + std::to_wstring(i) + extension);
      {
        std::lock_guard<std::mutex> lock(row->mutex);
        row->infoLoaded = true;
      }
      int code = 0;
      std::wstring reason;
      page->rows.AddLoadedRow(row, 0, code, reason);
    }
    page->UpdateListViews();
    page->OnActivate(moduleId, 0);
    this->host->GetRoot()->UpdateLayout();
    testsupport::PumpQueued();
  }
  ~BatchFixture() { this->page->StopAndWait(); }
  SWindow* Convert() { return this->Find(button_); }
  // A click on the start/stop button as the window system delivers it.
  void ClickConvert() {
    const CRect rc = Convert()->GetWindowRect();
    win32::headless::Click(this->host->m_hWnd, rc.CenterPoint().x, rc.CenterPoint().y);
  }
  InstantMissions missions;
  SummaryDialogs* dialogs = nullptr;

 private:
  const wchar_t* button_;
};

struct GifBatchFixture : BatchFixture<CGGifCompressPart> {
  explicit GifBatchFixture(int n) : BatchFixture(L"layout:part_gif_compress", L"btn_convert", kModuleGif, L".gif", n) {}
};

struct VideoBatchFixture : BatchFixture<CVVideoCompressPart> {
  explicit VideoBatchFixture(int n) : BatchFixture(L"layout:part_video_compress", L"btn_convert", kModuleVideo, L".mp4", n) {}
};

// Serves the loop one message at a time until done(); false when the backstop passes first.
bool ServeUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(300)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!win32::RunMessageFilter(&msg)) DispatchMessageW(&msg);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (std::chrono::steady_clock::now() > end) return false;
  }
  return true;
}

class PagesViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::SelectBackend(win32::BackendKind::Headless);
    if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
    env.emplace("lp-vg-view-");
    CreateDataFolders();
    GlobalSetting::Instance().doneCreatDir = false;
    App();
    root = env->root();
  }
  std::optional<testsupport::ScopedXdgEnv> env;
  fs::path root;
};

}  // namespace

TEST_F(PagesViewTest, VideoPageFirstDisplayRowsSliderAndRowDialog) {
  ViewFixture<CVVideoCompressPart> v(L"layout:part_video_compress");
  ASSERT_TRUE(v.page->initialised);
  // The empty page: the thumb at 0 and a label that says so (hidden with the empty list).
  ASSERT_NE(v.page->slider, nullptr);
  EXPECT_EQ(v.page->slider->GetValue(), 0);
  EXPECT_EQ(v.Find(L"video_slider_tooltip_text")->GetWindowText(), L"10%");
  EXPECT_FALSE(v.Find(L"video_slider_tooltip_img")->IsVisible());
  EXPECT_TRUE(v.Find(L"winVideoRight")->IsDisabled());
  // The output box shows the saved choice and folder from the first display.
  auto* outDir = v.part->FindChildByName2<SComboBox>(L"cbx_outdir");
  ASSERT_NE(outDir, nullptr);
  EXPECT_EQ(outDir->GetCount(), 3);
  EXPECT_EQ(outDir->GetCurSel(), 1);
  EXPECT_FALSE(outDir->GetLBText(0).IsEmpty());

  ASSERT_TRUE(vgtest::MakeClip((root / "a.mp4").string(), 160, 120, 1.0, 30));
  v.Load({win32::Utf8ToWideStr((root / "a.mp4").string())});
  v.page->UpdateListViews();
  EXPECT_FALSE(v.Find(L"winVideoRight")->IsDisabled());
  EXPECT_EQ(v.page->slider->GetValue(), 50);
  EXPECT_EQ(v.Find(L"video_slider_tooltip_text")->GetWindowText(), L"60%");
  EXPECT_EQ(v.Find(L"video_slider_tooltip_img")->GetAttribute(L"pos"), L"125,0");
  auto* list = v.part->FindChildByName2<SMCListViewEx>(L"lv_video");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetHeaderCtrl()->GetItem(0)->text, L"   文件名称（1）");

  pugi::xml_document doc;
  ASSERT_TRUE(App().LoadXmlDocment(doc, L"layout:part_video_compress"));
  pugi::xml_node tmpl = doc.find_node([](pugi::xml_node n) { return std::string(n.name()) == "template"; });
  ASSERT_TRUE(tmpl);
  SWindow panel;
  v.page->adapter.getView(0, &panel, tmpl);
  EXPECT_EQ(panel.FindChildByName(L"name")->GetWindowText(), L"a.mp4");
  EXPECT_EQ(panel.FindChildByName(L"ratio")->GetWindowText(), L"160×120");
  EXPECT_EQ(panel.FindChildByName(L"time")->GetWindowText(), L"00:00:01");
  EXPECT_EQ(panel.FindChildByName(L"item_txt_status")->GetWindowText(), L"待处理");
  for (int c = 0; c < 7; ++c) EXPECT_NE(panel.FindChildByName(v.page->adapter.GetColumnName(c)), nullptr) << c;

  // The row's own dialog: slider to 90 takes the whole source rate; "立即压缩" applies.
  auto row = v.page->rows.At(0);
  const std::int64_t kbps = row->videoKbps;
  SDlgBase::SetModalHook([&](SDlgBase& dlg) {
    auto* d = dynamic_cast<SDlgVideoCompressSetting*>(&dlg);
    if (d == nullptr) {
      dlg.EndDialog(1);
      return;
    }
    EXPECT_EQ(d->GetRoot()->FindChildByName(L"video_slider_tooltip_text")->GetWindowText(), L"60%");
    d->OnSliderMoved(90);
    EXPECT_EQ(d->bitrate, kbps * 1000);
    d->slider->SetValue(90);
    d->UpdateSliderTip();
    EXPECT_EQ(d->GetRoot()->FindChildByName(L"video_slider_tooltip_text")->GetWindowText(), L"100%");
    d->Apply();
  });
  SDlgVideoCompressSetting dlg(row.get());
  EXPECT_EQ(dlg.DoModal(v.host->m_hWnd), 1);
  SDlgBase::SetModalHook(nullptr);
  EXPECT_EQ(row->targetVideoBitrate, kbps * 1000);
}

// A bit rate typed above the source's and applied at once (the edit never lost the focus)
// is cut back to the source's rate, as it is when the focus leaves the edit.
TEST_F(PagesViewTest, RowDialogCutsATypedBitRateAboveTheSourceOnApply) {
  ViewFixture<CVVideoCompressPart> v(L"layout:part_video_compress");
  ASSERT_TRUE(vgtest::MakeClip((root / "b.mp4").string(), 160, 120, 1.0, 30));
  v.Load({win32::Utf8ToWideStr((root / "b.mp4").string())});
  auto row = v.page->rows.At(0);
  ASSERT_NE(row, nullptr);
  const std::int64_t kbps = row->videoKbps;
  ASSERT_GT(kbps, 0);
  SDlgBase::SetModalHook([&](SDlgBase& dlg) {
    auto* d = dynamic_cast<SDlgVideoCompressSetting*>(&dlg);
    if (d == nullptr) {
      dlg.EndDialog(1);
      return;
    }
    SWindow* edit = d->GetRoot()->FindChildByName(L"edit_bitrate");
    edit->SetWindowText(std::to_wstring(kbps * 1000).c_str());
    d->OnBitrateEdited(768);
    EXPECT_EQ(d->bitrate, kbps * 1000 * 1000);
    d->Apply();
  });
  SDlgVideoCompressSetting dlg(row.get());
  EXPECT_EQ(dlg.DoModal(v.host->m_hWnd), 1);
  SDlgBase::SetModalHook(nullptr);
  EXPECT_EQ(row->targetVideoBitrate, kbps * 1000);
}

// Hovering a row shows the tips of the row's own controls: the full path on the name and the
// row buttons' texts, not nothing because the list itself has no tip.
TEST_F(PagesViewTest, RowControlsShowTheirTipsWhenHovered) {
  ViewFixture<CVVideoCompressPart> v(L"layout:part_video_compress", 1400, 700);
  const fs::path clip = root / "tip.mp4";
  ASSERT_TRUE(vgtest::MakeClip(clip.string(), 160, 120, 1.0, 30));
  v.Load({win32::Utf8ToWideStr(clip.string())});
  v.page->UpdateListViews();
  v.host->GetRoot()->UpdateLayout();
  testsupport::PumpQueued();
  v.page->adapter.notifyDataSetChanged();  // builds the panels of the visible rows
  auto* list = v.part->FindChildByName2<SMCListViewEx>(L"lv_video");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(v.host->GetToolTip(), nullptr);
  const CRect rc = list->GetWindowRect();
  const int y = rc.top + 28 + 22;  // the middle of the first row, under the header
  std::set<std::wstring> tips;
  for (int x = rc.left + 2; x < rc.right - 2; x += 3) {
    ::SendMessageW(v.host->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    tips.insert(v.host->GetToolTip()->CurrentText().c_str());
  }
  EXPECT_TRUE(tips.count(win32::Utf8ToWideStr(clip.string())));
  EXPECT_TRUE(tips.count(L"开始"));
  EXPECT_TRUE(tips.count(L"移除"));
}

// In the smallest main window the page gets about 1030 x 600 pixels: every column of the
// list, the row buttons included, must fit in the list without scrolling sideways.
template <typename Page>
void ExpectColumnsFit(const wchar_t* layout, const wchar_t* listName) {
  ViewFixture<Page> f(layout, 1030, 600);
  f.host->GetRoot()->UpdateLayout();
  testsupport::PumpQueued();
  auto* list = f.part->template FindChildByName2<SMCListViewEx>(listName);
  ASSERT_NE(list, nullptr);
  SHeaderCtrl* header = list->GetHeaderCtrl();
  ASSERT_NE(header, nullptr);
  const int avail = header->GetWindowRect().Width();
  ASSERT_GT(avail, 0);
  EXPECT_LE(header->GetTotalWidth(), avail) << layout;
  EXPECT_GE(header->GetItemWidth(0), 30) << layout;
}

// More rows than the list can show bring the vertical scroll bar; the columns, which share the
// list's width, then give way to it instead of a horizontal scroll bar appearing under the rows.
class GrowingRows : public SMcAdapterBaseEx {
 public:
  int getCount() override { return n; }
  void getView(int, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->CreateChildren(tpl);
  }
  SStringW GetColumnName(int col) const override { return col == 0 ? L"col1" : L"col2"; }
  int n = 0;
};

// Records every width check of the scroll bars: the content must never be found wider than the
// client area once the vertical bar is there (the toolkit may lay the header out again later,
// which would hide the fault in the end state).
class ProbeList : public SMCListViewEx {
  SOUI_CLASS_NAME(ProbeList, SMCListViewEx, L"probelist")
 public:
  int ContentWidth() const override {
    const int w = SMCListViewEx::ContentWidth();
    if (HasScrollBar(true) && w > GetClientRect().Width()) ++tooWide;
    return w;
  }
  mutable int tooWide = 0;
};

TEST_F(PagesViewTest, VerticalScrollBarDoesNotBringAHorizontalOne) {
  App().RegisterWindowClass<ProbeList>();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<SOUI width="400" height="200"><root>
    <probelist name="lv" pos="0,0,-0,-0" headerHeight="28" sbSkin="gs_scrollbar">
      <ctrlheader name="hd" pos="0,0,-0,28" matchParent="1">
        <items><item width="200" weight="1">name</item><item width="100">size</item></items>
      </ctrlheader>
      <template itemHeight="44">
        <window name="col1" pos="0,0,100,-0"/><window name="col2" pos="100,0,200,-0"/>
      </template>
    </probelist></root></SOUI>)"));
  SOffscreenHost host;
  ASSERT_TRUE(host.LoadLayoutFromXml(doc.document_element()));
  auto* list = host.GetRoot()->FindChildByName2<ProbeList>(L"lv");
  ASSERT_NE(list, nullptr);
  auto* rows = new GrowingRows();
  ASSERT_TRUE(list->SetAdapter(rows));
  host.Render();
  ASSERT_FALSE(list->HasScrollBar(true));
  rows->n = 12;
  rows->notifyDataSetChanged();
  EXPECT_TRUE(list->HasScrollBar(true));
  EXPECT_FALSE(list->HasScrollBar(false));
  EXPECT_EQ(list->tooWide, 0);
  rows->Release();
}

TEST_F(PagesViewTest, ListColumnsFitTheSmallestWindow) {
  ExpectColumnsFit<CGGifCompressPart>(L"layout:part_gif_compress", L"lv_gif");
  ExpectColumnsFit<CVVideoCompressPart>(L"layout:part_video_compress", L"lv_video");
}

TEST_F(PagesViewTest, GifPageOptionsAndRows) {
  ViewFixture<CGGifCompressPart> g(L"layout:part_gif_compress");
  ASSERT_TRUE(g.page->initialised);
  auto* level = g.part->FindChildByName2<SComboBoxEx>(L"cbx_compresslevel");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->GetCount(), 4);
  EXPECT_EQ(level->GetCurSel(), 1);
  EXPECT_EQ(g.Find(L"edit_wantpixel")->GetWindowText(), L"50");
  EXPECT_EQ(g.Find(L"btn_help_pixel")->GetToolTipText(), L"范围：1～100,宽高比数值越低,压缩的GIF文件越小");
  ASSERT_TRUE(vgtest::MakeGif((root / "a.gif").string(), 60, 40, 3));
  g.Load({win32::Utf8ToWideStr((root / "a.gif").string()), win32::Utf8ToWideStr((root / "a.GIF.bak").string())});
  g.page->UpdateListViews();
  EXPECT_EQ(g.page->rows.Count(), 1u);
  EXPECT_FALSE(g.Find(L"btnDropfile")->IsVisible());
  pugi::xml_document doc;
  ASSERT_TRUE(App().LoadXmlDocment(doc, L"layout:part_gif_compress"));
  pugi::xml_node tmpl = doc.find_node([](pugi::xml_node n) { return std::string(n.name()) == "template"; });
  SWindow panel;
  g.page->adapter.getView(0, &panel, tmpl);
  EXPECT_EQ(panel.FindChildByName(L"ratio")->GetWindowText(), L"60×40");
  EXPECT_EQ(panel.FindChildByName(L"compresssize")->GetWindowText(), L"--");
  for (int c = 0; c < 6; ++c) EXPECT_NE(panel.FindChildByName(g.page->adapter.GetColumnName(c)), nullptr) << c;
}

// The worker posts its reports and goes on while the window thread is busy, up to a bound; a
// stop clicked then is served behind at most that many reports and ends the batch: no second
// batch, and nothing starts after the stop.
TEST_F(PagesViewTest, StopPressedMidBatchStopsTheGifBatch) {
  constexpr int kRows = 3000;
  GifBatchFixture g(kRows);
  g.ClickConvert();
  ASSERT_TRUE(ServeUntil([&] { return g.page->converting; }));
  EXPECT_EQ(g.Find(L"btn_convert")->GetWindowText(), L"停止压缩");
  // The window thread serves nothing now: the worker is not held by it, only by the bound.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (g.missions.started.load() < kVgMaxUnhandledReports && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(g.missions.started.load(), kVgMaxUnhandledReports);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g.missions.started.load(), kVgMaxUnhandledReports);

  g.ClickConvert();
  ASSERT_TRUE(ServeUntil([&] { return g.dialogs->summaries > 0; }));
  const int started = g.missions.started.load();
  // The reports ahead of the click let the worker start as many more at most.
  EXPECT_LE(started, 2 * kVgMaxUnhandledReports + 1);
  EXPECT_EQ(g.Find(L"btn_convert")->GetWindowText(), L"立即压缩");
  EXPECT_FALSE(g.page->converting);
  // Served on: nothing more starts, and the batch was the only one.
  ServeUntil([] { return false; }, std::chrono::seconds(0));
  testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(g.missions.started.load(), started);
  EXPECT_EQ(g.missions.created.load(), kRows);
  EXPECT_EQ(g.dialogs->summaries, 1);
  const CPBatchProgress left = g.page->rows.Progress();
  EXPECT_EQ(left.done, left.total);
  EXPECT_LE(left.total, started);
}

// "停止压缩" pressed while the batch runs and released once it has ended, with its summary open
// or after it, was a stop of a batch that is over: no second batch starts. A click made after
// the button reads "立即压缩" again starts one.
TEST_F(PagesViewTest, StopPressedAcrossTheGifBatchEndStartsNoOtherBatch) {
  constexpr int kRows = 50;
  GifBatchFixture g(kRows);
  testsupport::StartStopPage p;
  p.host = g.host->m_hWnd;
  p.button = g.Find(L"btn_convert");
  p.gate = &g.missions.gate;
  p.rows = kRows;
  p.running = [&] { return g.page->converting; };
  p.busy = [&] { return g.page->controller.manager.running.load() != 0; };
  p.started = [&] { return g.missions.started.load(); };
  p.summaries = [&] { return g.dialogs->summaries; };
  p.inSummary = &g.dialogs->inSummary;
  testsupport::PressStopAcrossTheEndBothWays(p);
}

// A start/stop scenario on the page of a fixture with 50 rows, its missions passing the
// fixture's gate.
template <typename Fixture>
void OnPage(void (*scenario)(testsupport::StartStopPage&)) {
  constexpr int kRows = 50;
  Fixture f(kRows);
  testsupport::StartStopPage p;
  p.host = f.host->m_hWnd;
  p.button = f.Convert();
  ASSERT_NE(p.button, nullptr);
  p.gate = &f.missions.gate;
  p.rows = kRows;
  p.running = [&] { return f.page->converting; };
  p.busy = [&] { return f.page->controller.manager.running.load() != 0; };
  p.started = [&] { return f.missions.started.load(); };
  p.stopAndClear = [&] { return f.page->StopAndClear(); };
  scenario(p);
}

void OnGifAndVideoPages(void (*scenario)(testsupport::StartStopPage&)) {
  {
    SCOPED_TRACE("GIF");
    OnPage<GifBatchFixture>(scenario);
  }
  {
    SCOPED_TRACE("video");
    OnPage<VideoBatchFixture>(scenario);
  }
}

// Two quick clicks on "停止压缩", a batch to its end, and a stop with two close requests, on the
// GIF and the video page: the page asks for the busy overlay once at a time and ends each
// request.
TEST_F(PagesViewTest, TwoStopClicksAndTwoClosesLeaveNoBusyOverlay) {
  OnGifAndVideoPages(&testsupport::TwoStopClicksLeaveNoBusyOverlay);
}

// The second press of a double click on "停止压缩", served after the batch's end, is part of the
// stop; a press past the double-click time starts the next batch. On the GIF and the video page.
TEST_F(PagesViewTest, DoubleClickOnStopAcrossTheEndIsOneStop) {
  OnGifAndVideoPages(&testsupport::DoubleClickOnStopAcrossTheEnd);
}

// After a batch over thousands of rows the window thread is idle: no tick comes to walk the
// rows or rebuild the list, however long the window is served.
TEST_F(PagesViewTest, ThousandsOfRowsGoIdleAfterTheBatch) {
  constexpr int kRows = 3000;
  GifBatchFixture g(kRows);
  int ticks = 0;
  win32::SetMessageFilter([&](MSG* m) {
    if (m->message == WM_TIMER && m->wParam == kVgProgressTimer) ++ticks;
    return false;
  });
  g.ClickConvert();
  // During the batch the timer moves the total.
  ASSERT_TRUE(ServeUntil([&] { return g.page->converting; }));
  win32::headless::AdvanceClock(kVgProgressPeriodMs);
  ASSERT_TRUE(ServeUntil([&] { return ticks > 0 || g.dialogs->summaries > 0; }));
  ASSERT_TRUE(ServeUntil([&] { return g.dialogs->summaries > 0; }));
  EXPECT_EQ(g.missions.started.load(), kRows);
  EXPECT_EQ(g.Find(L"txtTotalStatus")->GetWindowText(), L"100% 3000/3000");
  const int ticksInBatch = ticks;
  for (int second = 0; second < 10; ++second) {
    win32::headless::AdvanceClock(kVgProgressPeriodMs);
    testsupport::PumpQueued();
  }
  win32::SetMessageFilter(nullptr);
  EXPECT_EQ(ticks, ticksInBatch);
}
