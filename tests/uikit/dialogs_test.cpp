// The common dialogs: failure report, loading files, general settings and the tip box, each
// run modally on the headless layer and answered from the modal hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/global_setting.h"
#include "support/scratch_dir.h"
#include "soui/controls.h"
#include "uikit/controls/register.h"
#include "uikit/dialogs/error_result.h"
#include "uikit/dialogs/file_com_set.h"
#include "uikit/dialogs/loading_files.h"
#include "uikit/dialogs/tip_h.h"
#include "uikit_test_util.h"
#include "win32/text.h"

using namespace SOUI;
using uikit_test::Pump;

namespace {

// The main window's part in the loading batch: on 1335 it closes the dialog.
class MainHost : public SHostWnd {
 public:
  MainHost() : SHostWnd(L"LAYOUT:XML_MODALDLG") {}
  BOOL ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) override {
    // A loading batch reports its failures with this message. Closing the loading dialog here is
    // what ends its modal loop in the loading tests, so the loading pointer has to be set before
    // DoModal. The IsRunning check means a dialog that has already stopped is not sent WM_CLOSE.
    if (msg == WM_LP_IMPORT_FAILURES) {
      ++failureReports;
      if (loading && loading->IsRunning()) ::SendMessageW(loading->m_hWnd, WM_CLOSE, 0, 0);
      return TRUE;
    }
    // The settings dialog sends this message when the user confirms. wParam is recorded so that a
    // test can compare the whole sequence, for example {1} after one confirm.
    if (msg == WM_LP_SETTINGS_CHANGED) {
      settings.push_back(static_cast<int>(wp));
      return TRUE;
    }
    // Returning TRUE above marks the two dialog messages as handled, so the base host sees only
    // the other messages.
    return SHostWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
  }
  // This pointer does not own the dialog. It is set only while a loading dialog runs and is null
  // otherwise, so a report that arrives later closes nothing.
  SDlgLoadingFiles* loading = nullptr;
  int failureReports = 0;
  std::vector<int> settings;
};

class Dialogs : public uikit_test::ControlsTest {
 protected:
  // The main host is created as a visible 800x600 popup and registered as the top window of the
  // modal stack. This gives every DoModal below a live owner.
  void SetUp() override {
    ControlsTest::SetUp();
    // A skipped base setup returns before the host is created or registered.
    if (IsSkipped()) return;
    main.Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 800, 600);
    CModalDlgStack::AddTopWindow(main.m_hWnd);
  }
  void TearDown() override {
    main.DestroyWindow();
    UiTest::TearDown();
  }
  MainHost main;
};

SWindow* Child(SHostWnd& h, const wchar_t* name) { return h.GetRoot()->FindChildByName(name); }
// Fires the named control's command as a click would. A missing name fails the test, and ASSERT_NE
// returns only from Press, not from the calling test.
void Press(SHostWnd& h, const wchar_t* name) {
  SWindow* w = Child(h, name);
  ASSERT_NE(w, nullptr) << win32::WideToUtf8Str(name);
  w->FireCommand();
}

// --- failure report -----------------------------------------------------------------------

TEST(ErrorRows, GroupedUnderTheirReasonsInKeyOrderAndNumberedPerReason) {
  // std::map orders the reasons by key, so the expected rows follow the order of the reason
  // strings rather than the order written here. A reason with no files still gets its header row.
  const std::map<std::wstring, std::vector<std::wstring>> failures = {
      {L"已存在重复文件", {L"/x/d.png"}},
      {L"不支持该文件格式", {L"/x/a.txt", L"/x/b.doc", L"/x/c.rar"}},
      {L"空原因", {}},
  };
  const auto rows = BuildErrorRows(failures);
  std::vector<std::pair<int, std::wstring>> got;
  // A type of 1 marks a reason header and 0 marks a file line, as the expected table shows.
  for (const auto& r : rows) got.push_back({r.type, r.text.c_str()});
  // File numbering restarts at 1 for each reason: the first reason's three files are 1 to 3, and
  // the next reason's single file is 1 again.
  const std::vector<std::pair<int, std::wstring>> expect = {
      {1, L"不支持该文件格式"}, {0, L"1. /x/a.txt"}, {0, L"2. /x/b.doc"}, {0, L"3. /x/c.rar"},
      {1, L"已存在重复文件"},   {0, L"1. /x/d.png"},  {1, L"空原因"}};
  EXPECT_EQ(got, expect);
  EXPECT_TRUE(BuildErrorRows({}).empty());
}

TEST_F(Dialogs, FailureReportButtonsAndKinds) {
  // kind and button set up the dialog. press names the control that ends it, code is the DoModal
  // result that control must give, and shown is the text expected on btn_ok.
  struct Case { int kind; const wchar_t* button; const wchar_t* press; int code; const wchar_t* shown; };
  const std::vector<Case> cases = {
      {0, L"", L"btn_ok", 1, L"确定"},
      {1, L"", L"btn_outset_close", 2, L"确定"},
      {2, L"", L"btn_ok", 1, L"前往导出文件夹"},
      {2, L"自定义", L"btn_ok", 1, L"自定义"},
  };
  int feedback = 0;
  // One handler serves all four cases. Each case presses btn_cancel once, so the handler must run
  // four times, each time with a live owner window.
  SDlgErrorResult::SetFeedbackHandler([&](HWND owner) { ++feedback; EXPECT_TRUE(::IsWindow(owner)); });
  for (const auto& c : cases) {
    SDlgErrorResult dlg(c.kind, L"3 个文件导入失败，请检查失败原因",
                        {{L"不支持该文件格式", {L"a.txt", L"b.txt"}}, {L"已存在重复文件", {L"c.png"}}}, c.button, L"提示");
    SStringW shown, caption;
    int count = -1;
    // The hook runs while the dialog is modal, so its controls exist and can be read and pressed
    // there.
    SDlgBase::SetModalHook([&](SDlgBase&) {
      shown = Child(dlg, L"btn_ok")->GetWindowText();
      caption = Child(dlg, L"caption_text")->GetWindowText();
      // Two reasons with two files and one file give 2 headers plus 3 file lines, which is 5 rows.
      count = dlg.Adapter()->getCount();
      EXPECT_FALSE(Child(dlg, L"imgLogo")->IsVisible());
      Press(dlg, L"btn_cancel");  // the feedback page; the report stays
      EXPECT_FALSE(dlg.IsEnded());
      Press(dlg, c.press);
    });
    EXPECT_EQ(dlg.DoModal(CModalDlgStack::GetOwnerWnd()), c.code);
    EXPECT_EQ(shown, SStringW(c.shown));
    EXPECT_EQ(caption, SStringW(L"提示"));
    EXPECT_EQ(count, 5);
  }
  EXPECT_EQ(feedback, 4);
  // The handler captures the local counter by reference, so it is cleared before that counter goes
  // out of scope.
  SDlgErrorResult::SetFeedbackHandler(nullptr);
}

// The caption starts in line with the content below it (no room kept for the hidden icon), and
// the bottom row closes the card: the list takes the height the layout leaves.
TEST_F(Dialogs, FailureReportCaptionAlignsWithItsContentAndNoRoomIsLeftUnderTheButtons) {
  SDlgErrorResult dlg(0, L"3 个文件导入失败，请检查失败原因", {{L"不支持该文件格式", {L"a.txt"}}}, L"", L"提示");
  CRect caption, tip, bottom, card, list;
  SDlgBase::SetModalHook([&](SDlgBase&) {
    // Layout is run first so the rects read below come from the laid-out dialog.
    dlg.UpdateLayoutIfNeeded();
    caption = Child(dlg, L"caption_text")->GetWindowRect();
    tip = Child(dlg, L"wnd_error_tip")->GetWindowRect();
    bottom = Child(dlg, L"window_bottom")->GetWindowRect();
    card = Child(dlg, L"window_bottom")->GetParent()->GetClientRect();
    list = Child(dlg, L"wnd_error_list")->GetWindowRect();
    dlg.EndDialog(1);
  });
  dlg.DoModal(CModalDlgStack::GetOwnerWnd());
  EXPECT_EQ(caption.left, tip.left);
  EXPECT_EQ(bottom.bottom, card.bottom);
  EXPECT_GE(list.Height(), 244);
}

TEST_F(Dialogs, FailureReportListsLongNamesShortenedWithTheFullNameAsTip) {
  // 200 copies of one wide character, longer than a list line shows.
  const std::wstring longName(200, L'长');
  SDlgErrorResult dlg(0, L"1 个文件导入失败", {{L"不支持该文件格式", {longName}}}, L"", L"提示");
  SStringW text, tip;
  SDlgBase::SetModalHook([&](SDlgBase&) {
    auto* lv = dlg.GetRoot()->FindChildByID2<SListView>(65910);
    ASSERT_NE(lv, nullptr);
    // Row 0 is the reason header, so row 1 holds the only file line.
    SItemPanel* row = lv->FindRowPanel(1);
    ASSERT_NE(row, nullptr);
    SWindow* edit = row->FindChildByName(L"edit_txt");
    ASSERT_NE(edit, nullptr);
    text = edit->GetWindowText();
    tip = edit->GetToolTipText();
    dlg.EndDialog(1);
  });
  dlg.DoModal(CModalDlgStack::GetOwnerWnd());
  EXPECT_TRUE(std::wstring(text.c_str()).ends_with(L"..."));
  EXPECT_LT(text.GetLength(), 200);
  // The tip keeps the numbered prefix and the full name, even though the shown text is cut and
  // ends in "...".
  EXPECT_EQ(std::wstring(tip.c_str()), L"1. " + longName);
}

TEST_F(Dialogs, HoveringAFileLineDarkensItsText) {
  // The adapter is reference counted, so it is given up with Release rather than delete.
  auto* adapter = new LVAdapterErrorResultData();
  SEdit edit;
  struct Case { DWORD state; const wchar_t* cls; };
  // Only plain hover picks the second class. Hover together with push-down falls back to the first
  // class, the same as normal.
  for (const Case& c : std::vector<Case>{{WndState_Hover, L"dlg_error_list_itemedit2"},
                                         {WndState_Normal, L"dlg_error_list_itemedit1"},
                                         {WndState_Hover | WndState_PushDown, L"dlg_error_list_itemedit1"}}) {
    EventSwndStateChanged e(&edit);
    e.dwNewState = c.state;
    EXPECT_TRUE(adapter->OnEditStateChanged(&e));
    EXPECT_EQ(edit.GetAttribute(L"class"), SStringW(c.cls));
  }
  adapter->Release();
}

TEST_F(Dialogs, EmptyFailureReportStillOpensAndCloses) {
  // Kind 1 with no failures: the list gets no rows, yet btn_ok still ends the dialog with 1.
  SDlgErrorResult dlg(1, L"导出失败，失败原因如下", {}, L"", L"提示");
  SDlgBase::SetModalHook([&](SDlgBase&) { Press(dlg, L"btn_ok"); });
  EXPECT_EQ(dlg.DoModal(CModalDlgStack::GetOwnerWnd()), 1);
  EXPECT_EQ(dlg.Adapter()->getCount(), 0);
}

// --- loading files ------------------------------------------------------------------------

// A file of that name in a scratch folder of the run: every load checks that its paths exist
// before a page sees them.
std::wstring LoadableFile(const std::string& name) {
  // Static, so one scratch folder serves the whole run. The existence check keeps later calls from
  // rewriting a file that earlier tests already made.
  static testsupport::ScratchDir dir("lp-uikit-load-");
  const std::string p = dir / name;
  if (!std::filesystem::exists(p)) std::ofstream(p) << "x";
  return win32::Utf8ToWideStr(p);
}

// Runs the batch with a loader that fails every .txt path with a reason and counts each other path
// in rows. The last callback answers whether rows is above zero.
class FakePage : public ILoadingFilePart {
 public:
  explicit FakePage(HWND main, int delayUs = 0) : main_(main), delay_us_(delayUs) {}
  void LoadFiles(std::vector<std::wstring> paths) override {
    RunLoadingBatch(paths, main_, 1, [this](const std::wstring& p, std::wstring& reason) {
      // Held, the batch waits before its first path (five minutes at most, so a test that
      // never lets it go still ends).
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
      while (held && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // An optional per-path delay in microseconds lets tests catch the batch midway; 2000 paths
      // at 500 us take about a second.
      if (delay_us_) std::this_thread::sleep_for(std::chrono::microseconds(delay_us_));
      if (p.ends_with(L".txt")) { reason = L"不支持该文件格式"; return false; }
      ++rows;
      return true;
    }, [this] { return rows > 0; });
  }
  // Atomic, because the loader's thread and the test thread both read and write these.
  std::atomic<int> rows{0};
  std::atomic<bool> held{false};

 private:
  HWND main_;
  int delay_us_;
};

// Records each progress set as a (done, total) pair and counts the clears.
struct SinkLog {
  std::vector<std::pair<int, int>> sets;
  int clears = 0;
};

// Runs the loop on the test clock until done(); five minutes of real time are room for a slow
// machine that is busy besides.
void RunUntil(const std::function<bool()>& done, int seconds = 300) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < until) {
    // Each turn gives the worker 1 ms of real time, then moves the test clock on so clock-driven
    // work in the dialog runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uikit_test::Advance(50, 50);
  }
}

TEST_F(Dialogs, LoadingTenThousandPathsShowsProgressAndClosesOnTheReport) {
  std::vector<std::wstring> paths;
  const std::wstring picture = LoadableFile("file.png"), text = LoadableFile("file.txt");
  // Indices 0, 1000, ..., 9000 use the .txt file, giving 10 failing paths and 9990 loadable ones.
  for (int i = 0; i < 10000; ++i) paths.push_back(i % 1000 == 0 ? text : picture);
  FakePage page(main.m_hWnd);
  // The paths wait until the dialog has been looked at: on one processor the batch could
  // otherwise end before the dialog shows.
  page.held = true;
  // Shared ownership keeps the log alive for as long as the sink callbacks that captured it.
  auto sink = std::make_shared<SinkLog>();
  SDlgLoadingFiles::SetProgressSink({[sink](int d, int t) { sink->sets.push_back({d, t}); }, [sink] { ++sink->clears; }});
  auto dlg = std::make_unique<SDlgLoadingFiles>(paths, &page);
  // Lets MainHost close this dialog when the failure report arrives. It is cleared right after
  // DoModal, before dlg is destroyed.
  main.loading = dlg.get();
  int lo = -1, hi = -1, running = -1;
  SDlgBase::SetModalHook([&](SDlgBase&) {
    running = dlg->IsRunning();
    dlg->Progress()->GetRange(&lo, &hi);
    // The batch is released only after the running state and the range were read, so it cannot
    // have finished first.
    page.held = false;
    RunUntil([&] { return dlg->IsEnded(); });
  });
  // A dialog closed by the report ends its modal loop with 8.
  EXPECT_EQ(dlg->DoModal(CModalDlgStack::GetOwnerWnd()), 8);
  main.loading = nullptr;
  EXPECT_EQ(running, 1);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 10000);
  EXPECT_EQ(dlg->IsRunning(), 0);
  // loadedFiles counts all 10000 paths, failures included. The 10 .txt paths all fall under one
  // reason with ten entries.
  EXPECT_EQ(page.loadedFiles.load(), 10000);
  EXPECT_EQ(page.stopLoading.load(), 0);
  EXPECT_EQ(main.failureReports, 1);
  ASSERT_EQ(page.importFailures.size(), 1u);
  EXPECT_EQ(page.importFailures.begin()->second.size(), 10u);
  ASSERT_FALSE(sink->sets.empty());
  EXPECT_EQ(sink->sets.front(), std::make_pair(0, 10000));
  EXPECT_GE(sink->clears, 1);
  dlg.reset();
  // Clearing the static sink keeps later tests from recording into this test's log.
  SDlgLoadingFiles::SetProgressSink({});
}

TEST_F(Dialogs, StoppingALoadFinishesThePathUnderWayAndStillReports) {
  std::vector<std::wstring> paths(2000, LoadableFile("slow.png"));
  // 500 us per path keeps a 2000-path batch running long enough to be stopped midway.
  FakePage page(main.m_hWnd, 500);
  auto dlg = std::make_unique<SDlgLoadingFiles>(paths, &page);
  SDlgBase::SetModalHook([&](SDlgBase&) {
    // Waits for at least five paths, then moves the clock once more so the progress bar can catch
    // up.
    RunUntil([&] { return page.loadedFiles.load() >= 5; });
    uikit_test::Advance(50, 50);
    EXPECT_GE(dlg->Progress()->GetValue(), 5);
    EXPECT_EQ(dlg->IsRunning(), 1);
    // btn_close stops the batch. The path under way completes and no later path starts, which is
    // why rows must equal loadedFiles.
    Press(*dlg, L"btn_close");
  });
  EXPECT_EQ(dlg->DoModal(CModalDlgStack::GetOwnerWnd()), 8);
  const int done = page.loadedFiles.load();
  EXPECT_GE(done, 5);
  EXPECT_LT(done, 2000);
  EXPECT_EQ(page.rows.load(), done);  // the path under way was finished, nothing after it
  EXPECT_EQ(page.stopLoading.load(), 0);
  // The report reaches the main host through the message queue, so the queue is pumped before
  // counting.
  Pump();
  EXPECT_EQ(main.failureReports, 1);  // the page still posted its report
}

TEST_F(Dialogs, LoadingDialogDestroyedWhileRunningStopsItsThread) {
  std::vector<std::wstring> paths(5000, LoadableFile("slow.png"));
  FakePage page(main.m_hWnd, 200);
  {
    SDlgLoadingFiles dlg(paths, &page);
    // WM_CLOSE is sent once one path has loaded; leaving the block then destroys the dialog while
    // the batch may still be running.
    SDlgBase::SetModalHook([&](SDlgBase& d) {
      RunUntil([&] { return page.loadedFiles.load() >= 1; });
      ::SendMessageW(d.m_hWnd, WM_CLOSE, 0, 0);
    });
    dlg.DoModal(CModalDlgStack::GetOwnerWnd());
  }
  EXPECT_LT(page.loadedFiles.load(), 5000);
  // Destroying the dialog must have stopped the batch before all 5000 paths, and busy reads 0 once
  // it is gone.
  EXPECT_EQ(page.busy.load(), 0);
}

// --- general settings -----------------------------------------------------------------------

class Settings : public Dialogs {
 protected:
  void SetUp() override {
    Dialogs::SetUp();
    if (IsSkipped()) return;
    // A folder per process id keeps concurrent runs from sharing one config file.
    dir = std::filesystem::temp_directory_path() / ("lp_comset_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ini = (dir / "config.ini").wstring();
    settings = GlobalSetting::CreateForFile(ini.c_str());
    // These start values let the tests tell the dialog's initial checks apart: create-dir off,
    // hardware video on.
    settings->doneCreatDir = false;
    settings->videoHw = true;
  }
  void TearDown() override {
    // The settings object is released before its folder is removed.
    settings.reset();
    std::filesystem::remove_all(dir);
    Dialogs::TearDown();
  }
  std::string IniText() {
    std::ifstream f(std::filesystem::path(ini), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string bytes = ss.str();
    // UTF-16LE with a mark, as the settings files are written.
    std::string out;
    // Skips the 2-byte mark, then keeps the low byte of each 16-bit unit whose high byte is zero.
    // Bytes 'A',0 become 'A' and other units are dropped, which is enough to find the ASCII key
    // names.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      if (bytes[i + 1] == 0) out += bytes[i];
    return out;
  }
  std::filesystem::path dir;
  std::wstring ini;
  std::unique_ptr<GlobalSetting> settings;
};

TEST_F(Settings, ConfirmWritesAllFiveKeysPostsAndToasts) {
  std::vector<SStringW> toasts;
  SDlgFileComSet::SetToastHandler([&](const SStringW& t) { toasts.push_back(t); });
  SDlgFileComSet dlg(main.m_hWnd);
  dlg.SetSettingsForTesting(settings.get());
  bool checkedDir = true, checkedHw = false;
  SDlgBase::SetModalHook([&](SDlgBase&) {
    checkedDir = dlg.CheckCreateDir()->IsChecked();
    checkedHw = dlg.CheckVideoHw()->IsChecked();
    // Only create-dir changes before confirming, so the written file must show doneCreatDir=1 and
    // videoHw=1.
    dlg.CheckCreateDir()->SetCheck(true);
    Press(dlg, L"btn_set_ok");
  });
  EXPECT_EQ(dlg.DoModal(CModalDlgStack::GetOwnerWnd()), 8);
  Pump();
  EXPECT_FALSE(checkedDir);
  EXPECT_TRUE(checkedHw);
  EXPECT_TRUE(settings->doneCreatDir.load());
  // Exactly one settings-changed message arrives, with wParam 1.
  EXPECT_EQ(main.settings, std::vector<int>{1});
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], SStringW(L"配置成功"));
  const std::string text = IniText();
  EXPECT_NE(text.find("[PUBLIC]"), std::string::npos);
  size_t last = 0;
  // Each key must be found at or after the previous one, so the file has to list the five in this
  // order.
  for (const char* key : {"doneOpenFile=", "doneCreatDir=1", "doubleclickfile=", "haveFileRelation=", "videoHw=1"}) {
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key << " in " << text;
    EXPECT_GE(at, last) << key;
    last = at;
  }
  // The toast handler captures the local vector, so it is cleared before the vector goes out of
  // scope.
  SDlgFileComSet::SetToastHandler(nullptr);
}

TEST_F(Settings, CloseAndEscapeSaveNothing) {
  for (const wchar_t* how : {L"btn_close", L"esc"}) {
    SDlgFileComSet dlg(main.m_hWnd);
    dlg.SetSettingsForTesting(settings.get());
    SDlgBase::SetModalHook([&](SDlgBase&) {
      dlg.CheckCreateDir()->SetCheck(true);
      if (SStringW(how) == L"esc") ::SendMessageW(dlg.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
      else Press(dlg, L"btn_close");
      // Ending the dialog here with 8 keeps DoModal from waiting if the close path did not end it;
      // the expected code is 8 either way.
      if (!dlg.IsEnded()) dlg.EndDialog(8);
    });
    EXPECT_EQ(dlg.DoModal(CModalDlgStack::GetOwnerWnd()), 8);
  }
  Pump();
  EXPECT_FALSE(settings->doneCreatDir.load());
  EXPECT_TRUE(main.settings.empty());
  // Passes if the file was never written, or was written without doneCreatDir=1.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ini)) && IniText().find("doneCreatDir=1") != std::string::npos);
}

TEST(SettingsPath, ConfigIniPathTable) {
  // One separator joins the base and the folder: a trailing slash is not doubled, and an empty
  // base gives a relative path.
  EXPECT_EQ(ConfigIniPathFor(L"/home/u/.local/share/"), L"/home/u/.local/share/Lumapack/config.ini");
  EXPECT_EQ(ConfigIniPathFor(L"/home/u/.local/share"), L"/home/u/.local/share/Lumapack/config.ini");
  EXPECT_EQ(ConfigIniPathFor(L""), L"Lumapack/config.ini");
  struct Case { int v, percent, px; };
  // The value is scaled by the percent: 320 at 150 is 480, and 148 at 125 is 185.
  for (const Case& c : std::vector<Case>{{320, 150, 480}, {148, 150, 222}, {320, 100, 320}, {148, 125, 185}})
    EXPECT_EQ(ScaledMinimum(c.v, c.percent), c.px);
}

// --- tip box --------------------------------------------------------------------------------

TEST(TipBox, SizeFollowsTheDpi) {
  EXPECT_EQ(TipBoxSize(14, 100), CSize(292, 242));
  // Both sides scale with the percent. 242 at 125 is 302.5 and is expected as 303, so the half
  // goes up.
  EXPECT_EQ(TipBoxSize(14, 125), CSize(365, 303));
  EXPECT_EQ(TipBoxSize(14, 150), CSize(438, 363));
}

TEST_F(Dialogs, TipBoxCodesAndButtonText) {
  struct Case { const wchar_t* text4; const wchar_t* press; int code; const wchar_t* shown; };
  // One text4 value makes btn_ok show a fixed label, while another text appears unchanged.
  for (const Case& c : std::vector<Case>{{L"确认", L"btn_ok", 1, L"前往导出文件夹"},
                                         {L"Open folder", L"btn_ok", 1, L"Open folder"},
                                         {L"确认", L"btn_close", 8, L"前往导出文件夹"},
                                         {L"确认", nullptr, 8, L"前往导出文件夹"}}) {
    SDlgTipH dlg(14, L"", L"", L"导出成功", c.text4, L"取消");
    SStringW shown, title;
    SDlgBase::SetModalHook([&](SDlgBase&) {
      // The tip box's controls are looked up under its page window, not the host root.
      SWindow* page = dlg.PageWindow();
      ASSERT_NE(page, nullptr);
      shown = page->FindChildByName(L"btn_ok")->GetWindowText();
      title = page->FindChildByName(L"title_name")->GetWindowText();
      EXPECT_FALSE(page->FindChildByName(L"imgLogo")->IsVisible());
      // btn_ok gives 1. btn_close and a plain WM_CLOSE both give 8.
      if (c.press) page->FindChildByName(c.press)->FireCommand();
      else ::SendMessageW(dlg.m_hWnd, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(dlg.DoModal(CModalDlgStack::GetOwnerWnd()), c.code);
    EXPECT_EQ(shown, SStringW(c.shown));
    EXPECT_EQ(title, SStringW(L"导出成功"));
    const CRect rc = dlg.GetWindowRect();
    (void)rc;
  }
}

}  // namespace
