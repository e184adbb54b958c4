// The main window on the headless window layer: tiles, module switch, busy overlay, loads,
// shell commands by WM_COPYDATA, drops on the tiles and the close handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "foundation/encoders.h"
#include "foundation/process_folder.h"
#include "foundation/ui_event_dispatcher.h"
#include "resources/named_ids.h"
#include "shell/command_handover.h"
#include "shell/main/main_window.h"
#include "shell/main/ui_share_custom.h"
#include "shell/periphery/update_check.h"
#include "uikit/tip_china.h"
#include "shell_app.h"
#include "shell_env.h"
#include "soui/res.h"
#include "soui/soui.h"
#include "support/message_pump.h"
#include "uikit/busy_overlay.h"
#include "uikit/controls/image_ex.h"
#include "uikit/dialogs/error_result.h"
#include "uikit/controls/register.h"
#include "uikit/modal_stack.h"
#include "win32/headless.h"
#include "win32/text.h"

using namespace SOUI;
namespace fs = std::filesystem;

namespace {

using shelltest::App;
using shelltest::Pump;
using shelltest::PumpUntil;
using shelltest::PumpUntilSettled;
using shelltest::PrepareHeadlessMainWindow;
using shelltest::ReleaseHeadlessMainWindow;

// A page that may refuse to be left.
class RefusingPage : public SPartModuleEmpty {
 public:
  using SPartModuleEmpty::SPartModuleEmpty;
  bool ConfirmSwitch(std::wstring title) override {
    asked.push_back(title);
    return allowLeave;
  }
  ~RefusingPage() override { ++destroyed; }
  bool allowLeave = false;
  std::vector<std::wstring> asked;
  static inline int destroyed = 0;
};

RefusingPage* g_refusing = nullptr;

struct Box {
  std::wstring title;
  std::vector<std::wstring> lines;
};

class MainWindowTest : public shelltest::ShellEnv {
 protected:
  void SetUp() override {
    ShellEnv::SetUp();
    if (!PrepareHeadlessMainWindow()) GTEST_SKIP() << "another backend is active";
    fs::create_directories(root / "data" / "Lumapack" / "temp");
    ResetModulePageFactories();
    RegisterModulePageFactory(kModuleVideo, [](SDlgMain* host, SCtrlPart* part, int id) -> ICompressPart* {
      g_refusing = new RefusingPage(host, part, id);
      return g_refusing;
    });
  }
  void TearDown() override {
    ReleaseHeadlessMainWindow();
    ResetModulePageFactories();
    Pump();
    ShellEnv::TearDown();
  }

  SDlgMain* Open(std::vector<std::wstring> args = {}) {
    SDlgMain* w = SDlgMain::GetInstance(std::move(args));
    w->messageBox = [this](const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring&,
                           const std::wstring&) {
      boxes.push_back({title, lines});
      return answer;
    };
    w->failureReport = [this](const std::wstring& message, const LoadFailureMap& reasons) {
      std::vector<std::wstring> lines{message};
      for (const auto& [reason, paths] : reasons) lines.push_back(reason + L"：" + std::to_wstring(paths.size()));
      boxes.push_back({L"report", lines});
    };
    return w;
  }
  static SPartModuleEmpty* Page(SDlgMain* w, int id) { return dynamic_cast<SPartModuleEmpty*>(w->m_pSwitch->PageOf(id)); }
  static void Click(SWindow* w) {
    ASSERT_NE(w, nullptr);
    EventCmd evt(w);
    w->FireEvent(evt);
  }
  fs::path MakeFile(const std::string& name) {
    fs::path p = root / "home" / name;
    WriteBytes(p, "x");
    return p;
  }
  std::string WriteList(const std::string& name, const std::vector<std::wstring>& paths) {
    std::string text;
    for (const auto& p : paths) {
      std::string units = win32::WideToUtf16LEBytes(p);
      units.append(2, '\0');
      CBase64Ex encoder;
      text += encoder.Encode(reinterpret_cast<const unsigned char*>(units.data()), static_cast<std::uint32_t>(units.size())) +
              "\r\n";
    }
    WriteBytes(ListDir() / name, text);
    return name;
  }

  std::vector<Box> boxes;
  int answer = 1;
};

TEST_F(MainWindowTest, TilesSwitchModulesAndGoBack) {
  SDlgMain* w = Open();
  ASSERT_TRUE(w->IsWindow());
  SWindow* root = w->GetRoot();
  const wchar_t* tiles[] = {L"moudle_imagecompress", L"moudle_videocompress", L"moudle_audiocompress",
                            L"moudle_pdfcompress",   L"moudle_gifcompress",   L"moudle_pptcompress",
                            L"moudle_wordcompress",  L"moudle_excelcompress"};
  for (int id = 1; id <= 8; ++id) {
    ASSERT_NE(root->FindChildByName(tiles[id - 1]), nullptr) << id;
    EXPECT_EQ(root->FindChildByName(tiles[id - 1])->GetID(), id);
  }
  EXPECT_EQ(w->m_pSwitch->pages.size(), 8u);
  EXPECT_EQ(w->m_arrParts.size(), 2u);  // caption and bottom bar
  EXPECT_EQ(w->m_pTabHome->GetCurSel(), 0);

  // The caption bar finishes start-up one message later and reports ready.
  ASSERT_TRUE(PumpUntil([&] { return w->m_pending.IsReady(); }));
  EXPECT_EQ(win32::WideToUtf8Str(root->FindChildByName(L"text_title")->GetWindowText().c_str()), "Corvina图片压缩软件");
  EXPECT_EQ(win32::WideToUtf8Str(root->FindChildByName(L"version")->GetWindowText().c_str()), "版本号：v3.5.5");

  const struct {
    int tile;
    int tab;
  } cases[] = {{1, 0}, {5, 4}, {8, 7}, {3, 2}};
  for (const auto& c : cases) {
    Click(root->FindChildByName(tiles[c.tile - 1]));
    EXPECT_EQ(w->m_pSwitch->CurrentModuleId(), c.tile);
    EXPECT_EQ(w->m_pTabHome->GetCurSel(), 1);
    EXPECT_EQ(w->m_pTabModule->GetCurSel(), c.tab);
    EXPECT_TRUE(root->FindChildByID(c.tile + 10)->IsChecked());
    EXPECT_EQ(w->m_arrParts.size(), 3u);
    EXPECT_EQ(w->m_arrParts.back(), SModuleSwitch::PartOf(Page(w, c.tile)));
    Click(root->FindChildByName(L"btn_back"));
    EXPECT_EQ(w->m_pTabHome->GetCurSel(), 0);
    EXPECT_EQ(w->m_pSwitch->CurrentModuleId(), 0);
    EXPECT_FALSE(root->FindChildByID(c.tile + 10)->IsChecked());
    EXPECT_EQ(w->m_arrParts.size(), 2u);
  }
  // Each time a page becomes current it gets WM_INITDIALOG again.
  Click(root->FindChildByName(tiles[0]));
  EXPECT_EQ(Page(w, 1)->initCount, 2);
  EXPECT_EQ(Page(w, 1)->activateCount, 2);
  // The module buttons of the module view switch too.
  Click(root->FindChildByName(L"btn_pdfcompress"));
  EXPECT_EQ(w->m_pSwitch->CurrentModuleId(), 4);
  EXPECT_EQ(w->m_pTabModule->GetCurSel(), 3);
  EXPECT_FALSE(root->FindChildByID(11)->IsChecked());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTest, PageThatRefusesKeepsTheModule) {
  SDlgMain* w = Open();
  SWindow* root = w->GetRoot();
  Click(root->FindChildByName(L"moudle_videocompress"));
  ASSERT_EQ(w->m_pSwitch->CurrentModuleId(), kModuleVideo);
  Click(root->FindChildByName(L"moudle_imagecompress"));
  EXPECT_EQ(w->m_pSwitch->CurrentModuleId(), kModuleVideo);
  EXPECT_TRUE(root->FindChildByID(kModuleVideo + 10)->IsChecked());
  Click(root->FindChildByName(L"btn_back"));
  EXPECT_EQ(w->m_pTabHome->GetCurSel(), 1);
  ASSERT_EQ(g_refusing->asked.size(), 2u);
  EXPECT_EQ(g_refusing->asked[0], L"图片压缩");
  EXPECT_EQ(g_refusing->asked[1], L"首页");
  g_refusing->allowLeave = true;
  Click(root->FindChildByName(L"btn_back"));
  EXPECT_EQ(w->m_pTabHome->GetCurSel(), 0);
}

TEST_F(MainWindowTest, BusyOverlayCountsAndLoadsReachThePage) {
  SDlgMain* w = Open();
  ASSERT_NE(w->m_pOverlay, nullptr);
  w->SendMessage(WM_LP_BUSY_ON);
  w->SendMessage(WM_LP_BUSY_ON);
  EXPECT_TRUE(::IsWindowVisible(w->m_pOverlay->m_hWnd));
  EXPECT_EQ(w->SendMessage(WM_LP_BUSY_OFF), 1);
  EXPECT_TRUE(::IsWindowVisible(w->m_pOverlay->m_hWnd));
  w->SendMessage(WM_LP_BUSY_OFF);
  EXPECT_FALSE(::IsWindowVisible(w->m_pOverlay->m_hWnd));

  // An empty list is refused with its message.
  w->SendMessage(WM_LP_LOAD_FILES, reinterpret_cast<WPARAM>(new std::vector<std::wstring>()), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].lines[0], L"没有可识别的文件格式!");
  boxes.clear();

  const std::wstring a = W(MakeFile("a.png")), b = W(MakeFile("b.png"));
  auto* list = new std::vector<std::wstring>{a, b, a, W(root / "missing.png")};
  w->PostMessage(WM_LP_LOAD_FILES, reinterpret_cast<WPARAM>(list), kModuleGif);
  ASSERT_TRUE(PumpUntil([&] { return w->m_pSwitch->CurrentModuleId() == kModuleGif; }));
  EXPECT_EQ(Page(w, kModuleGif)->Rows(), (std::vector<std::wstring>{a, b}));
  // The failures of the batch are reported together: a duplicate and a missing file.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].lines, (std::vector<std::wstring>{L"2 个文件导入失败，请检查失败原因", L"已存在重复文件：1", L"文件不存在：1"}));
  EXPECT_EQ(w->m_pTabModule->GetCurSel(), kModuleGif - 1);
}

TEST_F(MainWindowTest, ShellCommandsWaitForReadyAndImportTheirList) {
  const std::wstring a = W(MakeFile("one.jpg")), b = W(MakeFile("two.jpg"));
  WriteList("AAAAbbbbCCCCdddd", {a, b, a});
  // Started by a shell command: minimised, and the command runs once the caption is ready.
  SDlgMain* w = Open({L"compressimage", L"AAAAbbbbCCCCdddd"});
  ASSERT_TRUE(PumpUntil([&] { return w->m_pSwitch->CurrentModuleId() == kModuleImage; }));
  EXPECT_EQ(Page(w, kModuleImage)->Rows().size(), 2u);
  EXPECT_FALSE(fs::exists(ListDir() / "AAAAbbbbCCCCdddd"));
  EXPECT_TRUE(boxes.empty());  // one duplicate alone is not reported

  // A second command by WM_COPYDATA goes to another module; a page name outside the folder
  // is ignored and leaves the file alone.
  const std::wstring c = W(MakeFile("three.mp3"));
  WriteList("zzzzYYYY00001111", {c});
  const std::string payload = EncodeCopyDataPayload({L"compressaudio", L"zzzzYYYY00001111"});
  COPYDATASTRUCT cds{kCopyDataShellCommand, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
  EXPECT_EQ(w->SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 1);
  ASSERT_TRUE(PumpUntil([&] { return w->m_pSwitch->CurrentModuleId() == kModuleAudio; }));
  EXPECT_EQ(Page(w, kModuleAudio)->Rows(), std::vector<std::wstring>{c});

  WriteBytes(root / "data" / "Lumapack" / "x", "keep");
  for (const wchar_t* name : {L"../x", L"a/b"}) {
    const std::string bad = EncodeCopyDataPayload({L"compressimage", name});
    COPYDATASTRUCT cd{kCopyDataShellCommand, static_cast<DWORD>(bad.size()), const_cast<char*>(bad.data())};
    w->SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd));
    Pump();
    EXPECT_EQ(w->m_pSwitch->CurrentModuleId(), kModuleAudio);
  }
  EXPECT_TRUE(fs::exists(root / "data" / "Lumapack" / "x"));
  // Other WM_COPYDATA requests go on to the parts.
  COPYDATASTRUCT other{7, 0, nullptr};
  EXPECT_EQ(w->SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other)), 0);
}

TEST_F(MainWindowTest, DropsOnTilesLoadIntoTheirModule) {
  SDlgMain* w = Open();
  w->UpdateLayoutIfNeeded();
  const std::wstring a = W(MakeFile("d/a.pdf")), b = W(MakeFile("d/sub/b.pdf"));
  SWindow* tile = w->GetRoot()->FindChildByName(L"moudle_pdfcompress");
  CRect rc = tile->GetWindowRect();
  POINT pt{rc.left + rc.Width() / 2, rc.top + rc.Height() / 2};
  ::ClientToScreen(w->m_hWnd, &pt);
  CDropTarget* target = w->m_pDropTarget;
  IDataObject* data = win32::CreateFileDropDataObject({W(root / "home" / "d")});
  DWORD effect = 0;
  target->DragEnter(data, 0, POINTL{pt.x, pt.y}, &effect);
  EXPECT_TRUE(w->GetRoot()->FindChildByName(L"pdf_moudle_hove")->IsVisible());
  EXPECT_FALSE(w->GetRoot()->FindChildByName(L"pdf_moudle_normal")->IsVisible());
  target->Drop(data, 0, POINTL{pt.x, pt.y}, &effect);
  EXPECT_FALSE(w->GetRoot()->FindChildByName(L"pdf_moudle_hove")->IsVisible());
  ASSERT_TRUE(PumpUntil([&] { return w->m_pSwitch->CurrentModuleId() == kModulePdf; }));
  EXPECT_EQ(Page(w, kModulePdf)->Rows().size(), 2u);

  // A drop on another window with a tile's id (the caption's close button carries 8) does nothing.
  CRect close = w->GetRoot()->FindChildByName(L"btn_close")->GetWindowRect();
  POINT cp{close.left + close.Width() / 2, close.top + close.Height() / 2};
  ::ClientToScreen(w->m_hWnd, &cp);
  target->DragEnter(data, 0, POINTL{cp.x, cp.y}, &effect);
  target->Drop(data, 0, POINTL{cp.x, cp.y}, &effect);
  Pump();
  EXPECT_TRUE(Page(w, kModuleExcel)->Rows().empty());
  EXPECT_EQ(w->m_pSwitch->CurrentModuleId(), kModulePdf);
  data->Release();

  // Not a file list: the message about the name or path.
  w->OnDropFiles(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].lines[0], L"您选择的文件名或文件路径异常，请调整文件名或路径后再试");

  // The window's own reference to its drop target goes with it: afterwards only ours is left.
  target->AddRef();
  SDlgMain::DeleteInstance();
  EXPECT_EQ(target->Release(), 0u);
}

TEST_F(MainWindowTest, CloseAsksDeletesTempFoldersAndEnds) {
  SDlgMain* w = Open();
  const fs::path office = root / "data" / "Lumapack" / "tempOffice";
  // This process's Office work folder, and that of another instance on the same data folder
  // (a running process stands for it).
  const std::string other = ProcessStampOf(::getppid());
  ASSERT_FALSE(other.empty());
  WriteBytes(root / "data" / "Lumapack" / "temp" / "left", "x");
  WriteBytes(office / OwnProcessStamp() / "left", "x");
  WriteBytes(office / other / "left", "x");
  answer = 2;
  w->SendMessage(WM_CLOSE);
  EXPECT_TRUE(w->IsWindow());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].lines[0], L"是否关闭客户端?");
  EXPECT_TRUE(fs::exists(root / "data" / "Lumapack" / "temp" / "left"));
  answer = 1;
  w->SendMessage(WM_CLOSE);
  EXPECT_FALSE(w->IsWindow());
  EXPECT_FALSE(fs::exists(root / "data" / "Lumapack" / "temp"));
  EXPECT_FALSE(fs::exists(office / OwnProcessStamp()));
  EXPECT_TRUE(fs::exists(office / other / "left"));
}

// A page that stops in the background: the first close asks and starts the stop, the page's
// own WM_CLOSE later closes without asking again.
class StoppingPage : public SPartModuleEmpty {
 public:
  using SPartModuleEmpty::SPartModuleEmpty;
  bool StopAndClear() override {
    ++stops;
    return false;
  }
  int stops = 0;
};

TEST_F(MainWindowTest, CloseWaitsForAPageThatStopsAndUpdatesCloseWithoutAsking) {
  StoppingPage* stopping = nullptr;
  RegisterModulePageFactory(kModuleAudio, [&](SDlgMain* host, SCtrlPart* part, int id) -> ICompressPart* {
    stopping = new StoppingPage(host, part, id);
    return stopping;
  });
  SDlgMain* w = Open();
  Click(w->GetRoot()->FindChildByName(L"moudle_audiocompress"));
  ASSERT_EQ(w->m_pSwitch->CurrentPage(), stopping);
  ASSERT_TRUE(::IsWindowVisible(w->m_hWnd));
  w->SendMessage(WM_CLOSE);
  EXPECT_TRUE(w->IsWindow());
  EXPECT_EQ(stopping->stops, 1);
  EXPECT_EQ(boxes.size(), 1u);
  // While the page stops, the window is out of sight at once, and the page's busy overlay
  // does not appear on its own.
  EXPECT_FALSE(::IsWindowVisible(w->m_hWnd));
  w->SendMessage(WM_LP_BUSY_ON);
  EXPECT_FALSE(::IsWindowVisible(w->m_pOverlay->m_hWnd));
  stopping->closeReady = true;
  w->SendMessage(WM_CLOSE);
  EXPECT_FALSE(w->IsWindow());
  EXPECT_EQ(boxes.size(), 1u);  // no second question
  SDlgMain::DeleteInstance();

  // The quiet update check started the updater: ready, then closed without the question.
  SPartCaption::s_updateCheck = [](HWND, bool manual) { return !manual; };
  WriteBytes(root / "data" / "Lumapack" / "temp" / "left", "x");
  boxes.clear();
  w = Open();
  ASSERT_TRUE(PumpUntil([&] { return !w->IsWindow(); }));
  EXPECT_TRUE(w->m_pending.IsReady());
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(fs::exists(root / "data" / "Lumapack" / "temp"));
}

// The busy overlay lies on the main window's rectangle whenever it is shown: after the centring
// at start-up, and as the window is moved or sized by the user or by the program meanwhile.
TEST_F(MainWindowTest, BusyOverlayCoversTheWindowAndFollowsIt) {
  SDlgMain* w = Open();
  ASSERT_NE(w->m_pOverlay, nullptr);
  const HWND overlay = w->m_pOverlay->m_hWnd;
  auto rectOf = [](HWND hwnd) {
    RECT rc{};
    ::GetWindowRect(hwnd, &rc);
    return rc;
  };
  auto expectCovered = [&](const char* when) {
    SCOPED_TRACE(when);
    const RECT main = rectOf(w->m_hWnd), over = rectOf(overlay);
    EXPECT_TRUE(::IsWindowVisible(overlay));
    EXPECT_EQ(over.left, main.left);
    EXPECT_EQ(over.top, main.top);
    EXPECT_EQ(over.right, main.right);
    EXPECT_EQ(over.bottom, main.bottom);
  };
  const RECT centred = rectOf(w->m_hWnd);
  ASSERT_GT(centred.left, 0) << "the window is centred on its monitor";
  ASSERT_GT(centred.top, 0);
  w->SendMessage(WM_LP_BUSY_ON);
  expectCovered("shown");
  win32::headless::UserMoveResize(w->m_hWnd, RECT{40, 30, 40 + 1300, 30 + 760});
  expectCovered("moved and sized by the user");
  ::SetWindowPos(w->m_hWnd, nullptr, 200, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  expectCovered("moved by the program");
  w->SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  expectCovered("maximised");
  w->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  expectCovered("restored");
  w->SendMessage(WM_LP_BUSY_OFF);
  EXPECT_FALSE(::IsWindowVisible(overlay));

  // Shown again after the window moved while it was hidden.
  ::SetWindowPos(w->m_hWnd, nullptr, 90, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  w->SendMessage(WM_LP_BUSY_ON);
  expectCovered("shown again");
  w->SendMessage(WM_LP_BUSY_OFF);
}

TEST_F(MainWindowTest, PagesAndTheBusyOverlayGoWithTheWindow) {
  Open();
  const int before = RefusingPage::destroyed;
  SDlgMain::DeleteInstance();
  EXPECT_EQ(RefusingPage::destroyed, before + 1);
}

TEST_F(MainWindowTest, ReportsAskedForWhileOneIsOpenWaitInsteadOfNesting) {
  SDlgMain* w = Open();
  int depth = 0, deepest = 0;
  std::vector<std::wstring> shown;
  w->failureReport = [&](const std::wstring& message, const LoadFailureMap&) {
    deepest = std::max(deepest, ++depth);
    shown.push_back(message);
    // Commands handed over while this report is open ask for reports of their own.
    if (message == L"first")
      for (const wchar_t* next : {L"second", L"third"}) w->ShowFailureReport(next, {});
    --depth;
  };
  w->ShowFailureReport(L"first", {{L"reason", {L"/a"}}});
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"first", L"second", L"third"}));
  // The queue is empty again: the next report opens at once.
  w->ShowFailureReport(L"fourth", {});
  EXPECT_EQ(shown.back(), L"fourth");
}

TEST_F(MainWindowTest, FailureReportIsTheReportDialog) {
  std::vector<std::wstring> seen;
  SDlgBase::SetModalHook([&](SDlgBase& dlg) {
    if (auto* report = dynamic_cast<SDlgErrorResult*>(&dlg)) {
      for (const auto& row : report->Adapter()->Rows()) seen.emplace_back(row.text.c_str());
    }
    dlg.EndDialog(1);
  });
  SDlgMain defaults;  // no window: only its default report
  defaults.failureReport(L"2 个文件导入失败，请检查失败原因", {{L"已存在重复文件", {L"/a", L"/b"}}});
  SDlgBase::SetModalHook(nullptr);
  EXPECT_FALSE(seen.empty());
}

TEST(ModuleTitles, ByModuleId) {
  const std::pair<int, const wchar_t*> rows[] = {{0, L"首页"}, {1, L"图片压缩"}, {2, L"视频压缩"}, {3, L"音频压缩"},
                                                 {4, L"PDF压缩"}, {5, L"GIF压缩"}, {6, L"PPT压缩"}, {7, L"Word压缩"},
                                                 {8, L"Excel压缩"}, {9, L"首页"}};
  for (const auto& [id, title] : rows) EXPECT_EQ(GetModuleTitle(id), title) << id;
  EXPECT_FALSE(SPartBottom::ShouldShowUpgrade(L"355"));
  EXPECT_FALSE(SPartBottom::ShouldShowUpgrade(L"3"));
  EXPECT_TRUE(SPartBottom::ShouldShowUpgrade(L"356"));
}

}  // namespace

namespace {

// The output-folder prompts go through the program's message box; its answer maps to the
// check's answer.
TEST_F(MainWindowTest, OutputFolderPromptsShowTheirTextAndMapTheAnswer) {
  std::vector<std::vector<std::wstring>> shown;
  int endCode = 1;
  SDlgBase::SetModalHook([&](SDlgBase& dlg) {
    if (auto* tip = dynamic_cast<SDlgTipChina*>(&dlg)) {
      std::vector<std::wstring> lines;
      for (const auto& l : tip->m_vecText) lines.emplace_back(l.c_str());
      shown.push_back(lines);
    }
    dlg.EndDialog(endCode);
  });
  SUIShareCustom prompts;
  EXPECT_TRUE(prompts.PromptSuggestedFolder(L"/media/disk/Corvina图片压缩软件"));
  endCode = 2;
  EXPECT_FALSE(prompts.PromptSuggestedFolder(L"/media/disk/Corvina图片压缩软件"));
  EXPECT_FALSE(prompts.PromptSuggestedFolder(L""));
  endCode = 1;
  EXPECT_EQ(prompts.PromptLowSpace(L"/media/disk"), LowSpaceAnswer(L"/media/disk", 1));
  endCode = 8;
  EXPECT_EQ(prompts.PromptLowSpace(L""), LowSpaceAnswer(L"", 8));
  SDlgBase::SetModalHook(nullptr);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0], BuildSuggestedFolderPrompt(L"/media/disk/Corvina图片压缩软件").lines);
  EXPECT_EQ(shown[2], BuildSuggestedFolderPrompt(L"").lines);
  bool unusable = false;
  for (const auto& l : shown[2]) unusable = unusable || l.find(L"当前路径下无法创建文件") != std::wstring::npos;
  EXPECT_TRUE(unusable);
  EXPECT_EQ(shown[4], BuildLowSpacePrompt(L"").lines);
}

}  // namespace

namespace {

// The update check asks in the program's message box, owned by the main window, which is
// disabled meanwhile; errors go to the owner the check names.
TEST_F(MainWindowTest, UpdateCheckAsksInTheProgramsOwnBox) {
  SDlgMain* w = Open();
  Pump();
  struct Seen {
    std::vector<std::wstring> lines;
    std::wstring ok, no;
    bool mainDisabled;
  };
  std::vector<Seen> seen;
  SDlgBase::SetModalHook([&](SDlgBase& dlg) {
    if (auto* tip = dynamic_cast<SDlgTipChina*>(&dlg)) {
      Seen s{{}, tip->m_strOkText.c_str(), tip->m_strNoText.c_str(), !::IsWindowEnabled(w->m_hWnd)};
      for (const auto& l : tip->m_vecText) s.lines.emplace_back(l.c_str());
      seen.push_back(s);
    }
    dlg.EndDialog(2);
  });
  UpdateCheckHooks hooks;
  hooks.fetchInfo = [](UpdateInfo& info) {
    info.latestVersion = L"9.0.0";
    return true;
  };
  hooks.programVersion = L"3.5.5";
  hooks.ask = UpdateCheckMessageBox;
  EXPECT_FALSE(CheckForUpdate(::GetDesktopWindow(), L"", true, hooks));
  hooks.fetchInfo = [](UpdateInfo& info) {
    info.latestVersion = L"3.5.5";
    return true;
  };
  EXPECT_FALSE(CheckForUpdate(::GetDesktopWindow(), L"", true, hooks));
  SDlgBase::SetModalHook(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].lines, std::vector<std::wstring>{L"检测到新版本，是否关闭软件并更新？"});
  EXPECT_EQ(seen[0].ok, L"更新");
  EXPECT_EQ(seen[0].no, L"取消");
  EXPECT_TRUE(seen[0].mainDisabled);
  EXPECT_EQ(seen[1].lines, std::vector<std::wstring>{L"当前已是最新版！"});
  EXPECT_EQ(seen[1].ok, L"确认");
  EXPECT_EQ(seen[1].no, L"");
  EXPECT_TRUE(seen[1].mainDisabled);
  EXPECT_TRUE(::IsWindowEnabled(w->m_hWnd));
}

}  // namespace

namespace {

// The main window is the UI event dispatcher's window: a worker's event sent in send mode runs
// on the UI thread and the worker goes on (it waited for ever without a window).
TEST_F(MainWindowTest, WorkersReachTheUiThreadThroughTheMainWindow) {
  CUIEventDispatcher::Instance().ResetForTesting();
  SDlgMain* w = Open();
  Pump();
  EXPECT_EQ(CUIEventDispatcher::Instance().GetUIWindow(), w->m_hWnd);
  auto channel = std::make_shared<CUIEventChannel>(77);
  CUIEventDispatcher::Instance().RegisterChannel(channel);
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<bool> ranOnUi{false}, workerDone{false};
  std::thread worker([&] {
    CUIEvent* e = channel->AddEvent(std::make_unique<CUIEvent>(
        77, 1, [&](LPARAM, LPARAM, LPARAM) { ranOnUi = std::this_thread::get_id() == ui; }, 0, 0, 0, true));
    CUIEventDispatcher::Instance().Dispatch(77, e, true);
    workerDone = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return workerDone.load(); }));
  if (!workerDone) {
    // Let a stuck worker go, so the failure does not hang the suite.
    CUIEventDispatcher::Instance().SetUIWindow(w->m_hWnd);
    PumpUntil([&] { return workerDone.load(); });
  }
  worker.join();
  EXPECT_TRUE(ranOnUi);
  CUIEventDispatcher::Instance().UnregisterChannel(77);
}

// The list of paths travels with message 1334 to a live window; a failed post keeps nothing.
TEST_F(MainWindowTest, LoadFilesPostHandsTheListOverOrFreesIt) {
  SDlgMain* w = Open();
  Pump();
  EXPECT_FALSE(PostLoadFiles(reinterpret_cast<HWND>(0x7ffffff0), {L"/a.jpg"}, kModuleImage));
  const fs::path pic = MakeFile("pic.png");
  ASSERT_TRUE(PostLoadFiles(w->m_hWnd, {W(pic)}, kModuleVideo));
  EXPECT_TRUE(PumpUntil([&] { return Page(w, kModuleVideo) && !Page(w, kModuleVideo)->Rows().empty(); }));
  Pump();
  EXPECT_EQ(Page(w, kModuleVideo) ? Page(w, kModuleVideo)->Rows().size() : 0u, 1u);
}

}  // namespace

namespace {

// A page that empties its list when the user confirms leaving it, as the module pages do, and
// remembers how many rows its views showed last.
class ClearingPage : public SPartModuleEmpty {
 public:
  using SPartModuleEmpty::SPartModuleEmpty;
  bool ConfirmSwitch(std::wstring title) override {
    if (!Rows().empty()) asked.push_back(title);
    ClearRows();
    return true;
  }
  void UpdateListViews() override {
    SPartModuleEmpty::UpdateListViews();
    shownRows = static_cast<int>(Rows().size());
  }
  std::vector<std::wstring> asked;
  int shownRows = -1;
};

// A hand-over whose files all fail, over a page with rows: the window ends on the page the user
// asked for (empty), and the page it left shows its emptied list.
TEST_F(MainWindowTest, HandOverWhoseFilesAllFailEndsOnTheAskedPage) {
  std::map<int, ClearingPage*> pages;
  for (int id : {kModuleImage, kModuleAudio, kModulePdf, kModuleGif})
    RegisterModulePageFactory(id, [&pages](SDlgMain* host, SCtrlPart* part, int m) -> ICompressPart* {
      return pages[m] = new ClearingPage(host, part, m);
    });
  fs::create_directories(root / "home" / "movie.mp4");
  const struct {
    int oldModule;
    const wchar_t* verb;
    int target;
    std::vector<std::wstring> paths;
  } cases[] = {
      {kModuleImage, L"compressvideo", kModuleVideo, {W(root / "home" / "movie.mp4")}},
      {kModuleAudio, L"compressimage", kModuleImage, {W(root / "home" / "gone.png")}},
      {kModulePdf, L"compressgif", kModuleGif, {W(root / "home" / "movie.mp4"), W(root / "home" / "gone.gif")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oldModule);
    boxes.clear();
    SDlgMain* w = Open();
    // The window's start has settled before the files come.
    ASSERT_TRUE(PumpUntilSettled([&] { return w->m_pending.IsReady(); }));
    const std::wstring a = W(MakeFile("a.bin")), b = W(MakeFile("b.bin"));
    ASSERT_TRUE(PostLoadFiles(w->m_hWnd, {a, b}, c.oldModule));
    ASSERT_TRUE(PumpUntilSettled([&] { return w->m_pSwitch->CurrentModuleId() == c.oldModule; }));
    ASSERT_EQ(pages[c.oldModule]->Rows().size(), 2u);

    WriteList("HandOver00000001", c.paths);
    const std::string payload = EncodeCopyDataPayload({c.verb, L"HandOver00000001"});
    COPYDATASTRUCT cds{kCopyDataShellCommand, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
    w->SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    PumpUntilSettled([&] { return w->m_pSwitch->CurrentModuleId() == c.target; });

    // The user was asked once, and the report of the failed files was shown.
    EXPECT_EQ(pages[c.oldModule]->asked, std::vector<std::wstring>{GetModuleTitle(c.target)});
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().title, L"report");
    // The shown page is the asked one, with its empty list; the page left shows no rows either.
    EXPECT_EQ(w->m_pSwitch->CurrentModuleId(), c.target);
    EXPECT_EQ(w->m_pTabHome->GetCurSel(), 1);
    EXPECT_EQ(w->m_pTabModule->GetCurSel(), c.target - 1);
    EXPECT_TRUE(w->GetRoot()->FindChildByID(c.target + 10)->IsChecked());
    EXPECT_FALSE(w->GetRoot()->FindChildByID(c.oldModule + 10)->IsChecked());
    EXPECT_EQ(w->m_arrParts.back(), SModuleSwitch::PartOf(w->m_pSwitch->PageOf(c.target)));
    EXPECT_TRUE(pages[c.oldModule]->Rows().empty());
    EXPECT_EQ(pages[c.oldModule]->shownRows, 0);
    auto* target = dynamic_cast<SPartModuleEmpty*>(w->m_pSwitch->PageOf(c.target));
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->Rows().empty());
    SDlgMain::DeleteInstance();
    pages.clear();
  }
}

}  // namespace

namespace {

// The main window registers its drop target when it is created; when the window system refuses,
// the user is told so and the window works without drops.
TEST_F(MainWindowTest, ARefusedDropRegistrationIsReported) {
  std::vector<std::wstring> texts;
  win32::SetMessageBoxHook([&](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
    texts.push_back(caption + L"|" + text);
    return IDOK;
  });
  win32::headless::SetDropRegistrationFails(true);
  SDlgMain* w = Open();
  win32::headless::SetDropRegistrationFails(false);
  EXPECT_TRUE(w->IsWindow());
  EXPECT_EQ(texts, std::vector<std::wstring>{L"提示|Error:主窗口无法注册拖拽"});
  SDlgMain::DeleteInstance();
  texts.clear();
  Open();
  EXPECT_TRUE(texts.empty());
  win32::SetMessageBoxHook(nullptr);
}

}  // namespace

namespace {

// The bottom bar's elements get their own classes, all of them in the global style table, and
// the version label loses its frame, from the window itself: the bar is served here without
// those classes and with a framed version label.
TEST_F(MainWindowTest, BottomBarElementsCarryTheirClasses) {
  std::string bar;
  ASSERT_TRUE(App().LoadRawBuffer(L"layoutglobal:part_main_bottom", bar));
  pugi::xml_document plain;
  ASSERT_TRUE(plain.load_buffer(bar.data(), bar.size()));
  for (const char* name : {"btn_web", "btn_customer", "btn_update", "version"}) {
    pugi::xml_node e = plain.find_node([name](pugi::xml_node n) { return std::string(n.attribute("name").value()) == name; });
    ASSERT_TRUE(e) << name;
    e.remove_attribute("class");
    e.remove_attribute("skin");
  }
  plain.find_node([](pugi::xml_node n) { return std::string(n.attribute("name").value()) == "version"; })
      .append_attribute("skin")
      .set_value("gs_btn_gray");
  std::ostringstream served;
  plain.save(served);
  auto bare = std::make_shared<SResProviderMemory>();
  bare->Add(L"layoutglobal", L"part_main_bottom", served.str());
  App().AddResProvider(bare);
  struct Unserve {
    IResProvider* res;
    ~Unserve() { App().RemoveResProvider(res); }
  } unserve{bare.get()};

  SDlgMain* w = Open();
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {{L"btn_web", L"own_md_btn_weburl"},
                                                            {L"btn_customer", L"own_md_btn_customer"},
                                                            {L"btn_update", L"own_md_btn_update"},
                                                            {L"version", L"own_md_btn_update"}};
  pugi::xml_document styles;
  ASSERT_TRUE(App().LoadXmlDocment(styles, L"UIDEFGLOBAL:global_style"));
  for (const auto& [name, cls] : rows) {
    SWindow* e = w->m_pPartBottom->FindChildByName(name);
    ASSERT_NE(e, nullptr) << win32::WideToUtf8Str(name);
    EXPECT_EQ(std::wstring(e->GetAttribute(L"class").c_str()), cls);
    const std::string want = win32::WideToUtf8Str(cls);
    EXPECT_TRUE(styles.document_element().child("style").find_child_by_attribute("class", "name", want.c_str())) << want;
  }
  SWindow* version = w->m_pPartBottom->FindChildByName(L"version");
  EXPECT_TRUE(version->GetAttribute(L"skin").IsEmpty());
  EXPECT_EQ(version->GetBkgndSkin(), nullptr);
}

}  // namespace

namespace {

// A window that records what is sent to it.
class RecordingWnd : public SWindow {
 public:
  bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    if (msg == WM_IMAGE_LOADED) {
      seen.push_back({wp, lp});
      result = 77;
      return true;
    }
    return SWindow::ProcessSwndMessage(msg, wp, lp, result);
  }
  std::vector<std::pair<WPARAM, LPARAM>> seen;
};

// An image download's end (11025) reaches the caption's head image with its parameters.
TEST_F(MainWindowTest, ImageLoadedGoesOnToTheHeadImage) {
  SDlgMain* w = Open();
  ASSERT_NE(w->m_pCaption->m_pImgHead, nullptr);
  RecordingWnd head;
  SWindow* real = w->m_pCaption->m_pImgHead;
  w->m_pCaption->m_pImgHead = &head;
  EXPECT_EQ(w->m_pCaption->OnCustomMessage(WM_IMAGE_LOADED, 3, 4), 77);
  w->SendMessage(WM_IMAGE_LOADED, 5, 6);
  w->m_pCaption->m_pImgHead = real;
  EXPECT_EQ(head.seen, (std::vector<std::pair<WPARAM, LPARAM>>{{3, 4}, {5, 6}}));
}

}  // namespace

namespace {

// A command socket that cannot be opened (its name is taken by a folder) is said once, after
// start-up; the window works on.
TEST_F(MainWindowTest, ACommandSocketThatCannotOpenIsToldOnce) {
  const std::string taken = win32::WideToUtf8Str(CommandSocketPath(static_cast<std::int32_t>(::getpid())));
  ASSERT_FALSE(taken.empty());
  fs::create_directories(taken);
  SDlgMain::s_bOpenCommandSocket = true;
  SDlgMain* w = Open();
  ASSERT_TRUE(PumpUntil([&] { return w->m_pending.IsReady(); }));
  EXPECT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
  Pump();
  EXPECT_EQ(w->m_pSocket, nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].lines, std::vector<std::wstring>{kHandOverUnavailable});
  w->SendMessage(WM_LP_CAPTION_READY);
  Pump();
  EXPECT_EQ(boxes.size(), 1u);
  fs::remove_all(taken);
}

}  // namespace
