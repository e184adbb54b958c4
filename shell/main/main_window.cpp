// The main window: its message map, the tiles, the module view and the close handshake.
#include "shell/main/main_window.h"

#include <filesystem>

#include "foundation/data_folder.h"
#include "foundation/file_ops.h"
#include "foundation/os_bridge.h"
#include "foundation/process_folder.h"
#include "foundation/single_instance.h"
#include "foundation/ui_event_dispatcher.h"
#include "foundation/window_helpers.h"
#include "foundation/window_tree_helpers.h"
#include "shell/page_helpers.h"
#include "uikit/busy_overlay.h"
#include "uikit/dialogs/error_result.h"
#include "uikit/dialogs/file_com_set.h"
#include "uikit/dialogs/loading_files.h"
#include "uikit/modal_stack.h"
#include "uikit/tip_china.h"
#include "win32/files.h"
#include "win32/format.h"
#include "win32/window.h"

namespace SOUI {

namespace {

SDlgMain* g_mainWnd = nullptr;

struct TileNames {
  int id;
  const wchar_t* tile;
  const wchar_t* normal;
  const wchar_t* hover;
};
// In the order of the tile images: image, GIF, video, audio, PDF, Word, PowerPoint, Excel.
constexpr TileNames kTiles[] = {
    {1, L"moudle_imagecompress", L"img_moudle_normal", L"img_moudle_hove"},
    {5, L"moudle_gifcompress", L"gif_moudle_normal", L"gif_moudle_hove"},
    {2, L"moudle_videocompress", L"video_moudle_normal", L"video_moudle_hove"},
    {3, L"moudle_audiocompress", L"audio_moudle_normal", L"audio_moudle_hove"},
    {4, L"moudle_pdfcompress", L"pdf_moudle_normal", L"pdf_moudle_hove"},
    {7, L"moudle_wordcompress", L"word_moudle_normal", L"word_moudle_hove"},
    {6, L"moudle_pptcompress", L"ppt_moudle_normal", L"ppt_moudle_hove"},
    {8, L"moudle_excelcompress", L"excel_moudle_normal", L"excel_moudle_hove"},
};

// The module id of a home tile, 0 for any other window. Tiles are known by name: other
// windows share their ids (the caption's close button carries 8).
int TileModuleId(SWindow* w) {
  if (!w) return 0;
  for (const auto& t : kTiles)
    if (w->GetName() == t.tile) return t.id;
  return 0;
}

int TileSlot(int moduleId) {
  for (int i = 0; i < 8; ++i)
    if (kTiles[i].id == moduleId) return i;
  return -1;
}

std::wstring TempFolder(const wchar_t* name) {
  std::wstring dir = GetCommonDataDir();
  if (dir.empty()) return {};
  return dir + L"Lumapack/" + name + L"/";
}

}  // namespace

bool SDlgMain::s_bOpenCommandSocket = true;

SDlgMain* SDlgMain::GetInstance(std::vector<std::wstring> args) {
  if (g_mainWnd) {
    if (args.size() >= 2) g_mainWnd->m_pending.Set(std::move(args));
    return g_mainWnd;
  }
  g_mainWnd = new SDlgMain();
  // Create loads the layout and sends WM_INITDIALOG.
  g_mainWnd->Create(nullptr, WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, 0);
  g_mainWnd->CenterWindow();
  int show = SW_SHOWNORMAL;
  if (args.size() >= 2) {
    g_mainWnd->m_pending.Set(std::move(args));
    show = SW_MINIMIZE;
  }
  g_mainWnd->ShowWindow(show);
  return g_mainWnd;
}

SDlgMain* SDlgMain::Peek() { return g_mainWnd; }

void SDlgMain::DeleteInstance() {
  if (!g_mainWnd) return;
  if (g_mainWnd->IsWindow()) g_mainWnd->DestroyWindow();
  delete g_mainWnd;
  g_mainWnd = nullptr;
}

SDlgMain::SDlgMain() : SDlgBaseWnd(L"LAYOUT:XML_MAINWND") {
  messageBox = [](const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& ok,
                  const std::wstring& no) -> int {
    SDlgTipChina tip{SStringW(title), SStringW(ok), SStringW(no)};
    for (const auto& l : lines) tip.AddText(SStringW(l));
    return static_cast<int>(tip.DoModal(CModalDlgStack::GetOwnerWnd()));
  };
  failureReport = [](const std::wstring& message, const LoadFailureMap& reasons) {
    SDlgErrorResult report(0, SStringW(message), reasons, L"", L"提示");
    report.DoModal(CModalDlgStack::GetOwnerWnd());
  };
}

SDlgMain::~SDlgMain() {
  if (m_pSocket) {
    m_pSocket->Stop();
    m_pSocket.reset();
  }
  m_pCaption.reset();
  m_pBottom.reset();
  // The tiles' registrations hold the drop target until the window tree goes.
  if (m_pDropTarget) m_pDropTarget->Release();
  // The module switch, its pages and the busy overlay live as long as the window.
  if (m_pSwitch) {
    for (auto& [id, page] : m_pSwitch->pages) delete page;
    delete m_pSwitch;
    m_pSwitch = nullptr;
  }
  if (m_pOverlay) {
    if (m_pOverlay->IsWindow()) m_pOverlay->DestroyWindow();
    delete m_pOverlay;
    m_pOverlay = nullptr;
  }
}

int SDlgMain::Ask(const std::wstring& title, const std::wstring& line, const std::wstring& ok,
                  const std::wstring& no) {
  return messageBox ? messageBox(title, {line}, ok, no) : 0;
}

LRESULT SDlgMain::SetupMainWindow() {
  // Workers reach the UI thread through this window; events raised before it existed are run
  // when the window base flushes them, right after this.
  CUIEventDispatcher::Instance().SetUIWindow(m_hWnd);
  m_pPartCaption = AsCtrlPart(GetRoot()->FindChildByName(L"part_caption"));
  m_pPartBottom = AsCtrlPart(GetRoot()->FindChildByName(L"part_bottom"));
  m_pCaption = std::make_unique<SPartCaption>(this, m_pPartCaption);
  m_pBottom = std::make_unique<SPartBottom>(this, m_pPartBottom);
  if (m_pPartCaption) RegisterPart(m_pPartCaption, m_pCaption.get());
  if (m_pPartBottom) RegisterPart(m_pPartBottom, m_pBottom.get());
  m_pSwitch = new SModuleSwitch(this);
  m_pTabHome = GetRoot()->FindChildByName2<STabCtrl>(L"tab_home");
  m_pTabModule = GetRoot()->FindChildByName2<STabCtrl>(L"tab_moudle");
  m_pOverlay = new SDlgMoDal();
  if (!m_pOverlay->CreateOver(m_hWnd)) {
    delete m_pOverlay;
    m_pOverlay = nullptr;
  }
  m_bSetup = 1;
  SubscribeEditEvents(GetRoot());
  // The bottom bar's looks: the version reads as the upgrade button's text without its frame.
  if (m_pPartBottom) {
    const struct {
      const wchar_t* name;
      const wchar_t* cls;
    } bottomClasses[] = {{L"btn_web", L"own_md_btn_weburl"},
                         {L"btn_customer", L"own_md_btn_customer"},
                         {L"btn_update", L"own_md_btn_update"},
                         {L"version", L"own_md_btn_update"}};
    for (const auto& c : bottomClasses)
      if (SWindow* w = m_pPartBottom->FindChildByName(c.name)) w->SetAttribute(L"class", c.cls, FALSE);
    if (SWindow* version = m_pPartBottom->FindChildByName(L"version")) version->SetAttribute(L"skin", L"", FALSE);
  }
  for (int i = 0; i < 8; ++i) {
    m_pTileImages[2 * i] = GetRoot()->FindChildByName(kTiles[i].normal);
    m_pTileImages[2 * i + 1] = GetRoot()->FindChildByName(kTiles[i].hover);
  }
  m_pDropTarget = new CDropTarget(this);
  for (const auto& t : kTiles) {
    if (SWindow* tile = GetRoot()->FindChildByName(t.tile)) RegisterDropTargetTree(tile, m_pDropTarget);
  }
  // The main window keeps its reference for the life of the process.
  if (s_bOpenCommandSocket) {
    m_pSocket = std::make_unique<CCommandSocketServer>(m_pending, m_hWnd);
    if (!m_pSocket->Setup()) {
      m_pSocket.reset();
      m_bSocketFailed = true;
    }
  }
  return 0;
}

BOOL SDlgMain::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (id != 0) return FALSE;
  switch (msg) {
    case WM_CREATE:
      // The tiles' drops reach the pages through the host's own drop target.
      if (FAILED(RegisterHostDropTarget())) ::MessageBoxW(nullptr, L"Error:主窗口无法注册拖拽", L"提示", MB_OK);
      break;
    case WM_INITDIALOG:
      SetupMainWindow();
      break;
    case WM_CLOSE:
      OnCloseRequest();
      result = 0;
      return TRUE;
    case WM_DESTROY:
      if (hWnd == m_hWnd) PostQuitMessage(0);
      break;
    case WM_COMMAND:
      if (HIWORD(wp) == 0) {
        const int cmd = LOWORD(wp);
        if (cmd == 14) {
          SDlgFileComSet settings(m_hWnd);
          settings.DoModal(CModalDlgStack::GetOwnerWnd());
        } else if (cmd == 41) {
          ::ShowWindow(m_hWnd, SW_HIDE);
        } else if (cmd == 42) {
          if (::IsWindowVisible(m_hWnd)) ::ShowWindow(m_hWnd, SW_HIDE);
          else ActivateWindow(m_hWnd);
        } else if (cmd == 43) {
          OnCloseRequest();
        }
      }
      break;
    case WM_SIZE:
      // Sizes the program makes (maximise, restore) come without WM_SIZING.
      if (m_pOverlay && m_pOverlay->IsWindow() && ::IsWindowVisible(m_pOverlay->m_hWnd)) m_pOverlay->CoverOwner();
      if (m_bSetup) {
        SWindow* max = GetRoot()->FindChildByName(L"btn_max");
        SWindow* restore = GetRoot()->FindChildByName(L"btn_restore");
        if (max && restore) {
          if (wp == SIZE_MAXIMIZED) {
            restore->SetVisible(true, true);
            max->SetVisible(false, true);
          } else if (wp == SIZE_RESTORED) {
            restore->SetVisible(false, true);
            max->SetVisible(true, true);
          }
        }
      }
      break;
    case WM_MOVE:
      // Moves the program makes (the centring at start-up, a restore) come without WM_MOVING.
      if (m_pOverlay && m_pOverlay->IsWindow() && ::IsWindowVisible(m_pOverlay->m_hWnd)) m_pOverlay->CoverOwner();
      break;
    case WM_SIZING:
    case WM_MOVING:
      if (m_pOverlay && m_pOverlay->IsWindow() && lp) {
        const RECT* rc = reinterpret_cast<const RECT*>(lp);
        ::MoveWindow(m_pOverlay->m_hWnd, rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, TRUE);
      }
      break;
    case WM_COPYDATA:
      // A closing window takes no command: the sender's answer 0 makes it start anew.
      if (m_bHandOversClosed && lp &&
          reinterpret_cast<const COPYDATASTRUCT*>(lp)->dwData == kCopyDataShellCommand) {
        result = 0;
        return TRUE;
      }
      if (StoreCopyDataCommand(reinterpret_cast<const COPYDATASTRUCT*>(lp), m_pending)) {
        DispatchShellCommand();
        result = 1;
        return TRUE;
      }
      break;
    case WM_LP_SETTINGS_CHANGED:
      if (ICompressPart* page = m_pSwitch ? m_pSwitch->CurrentPage() : nullptr) page->UpdateOutputDir(wp != 0);
      result = 0;
      return TRUE;
    case WM_LP_MAIN_QUIET_1147:
    case WM_LP_MAIN_QUIET_1164:
      result = 0;
      return TRUE;
    case WM_LP_BUSY_ON:
      // A closing window is hidden already; its overlay would stand alone on the screen.
      if (++m_nBusy == 1 && m_pOverlay && !m_bClosing) {
        // The window was centred, and may have been moved or sized, since the overlay was made.
        m_pOverlay->CoverOwner();
        m_pOverlay->ShowWindow(SW_SHOWNORMAL);
      }
      result = 0;
      return TRUE;
    case WM_LP_BUSY_OFF:
      if (--m_nBusy == 0 && m_pOverlay) m_pOverlay->ShowWindow(SW_HIDE);
      result = 1;
      return TRUE;
    case WM_LP_LOAD_FILES:
      result = OnLoadFiles(reinterpret_cast<std::vector<std::wstring>*>(wp), static_cast<int>(lp));
      return TRUE;
    case WM_LP_REFRESH_LISTS:
      if (ICompressPart* page = m_pSwitch ? m_pSwitch->CurrentPage() : nullptr) page->UpdateListViews();
      result = 0;
      return TRUE;
    case WM_LP_IMPORT_FAILURES:
      result = OnImportFailures(reinterpret_cast<const LoadFailureMap*>(wp), static_cast<int>(lp));
      return TRUE;
    case WM_LP_SHELL_COMMAND:
      DispatchShellCommand();
      result = 0;
      return TRUE;
    case WM_LP_CAPTION_READY:
      // The start-up update check has run: the bottom bar knows whether a newer version exists.
      if (m_pBottom) m_pBottom->RefreshUpgradeButton();
      m_pending.SetReady();
      ::PostMessageW(m_hWnd, WM_LP_SHELL_COMMAND, 0, 0);
      if (m_bSocketFailed) {
        m_bSocketFailed = false;
        Ask(L"提示", kHandOverUnavailable, L"确定", L"");
      }
      result = 0;
      return TRUE;
    default:
      break;
  }
  return SDlgBaseWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

bool SDlgMain::_HandleEvent(EventArgs* evt) {
  SWindow* sender = evt->sender;
  const int idFrom = sender ? sender->GetID() : 0;
  if (evt->GetID() == EVT_CMD) {
    const SStringW& name = evt->nameFrom;
    if (name == L"btn_close") {
      OnCloseRequest();
      return true;
    }
    if (name == L"btn_min") {
      SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
      return true;
    }
    if (name == L"btn_max") {
      SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
      return true;
    }
    if (name == L"btn_restore") {
      SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
      return true;
    }
    if (const int tile = TileModuleId(sender)) {
      ActivateModule(tile, 0, {});
      return true;
    }
    if (idFrom >= 11 && idFrom <= 18) {
      // The module buttons of the module view carry their module id plus 10.
      ActivateModule(idFrom - 10, 0, {});
      return true;
    }
    if (idFrom == 10) {
      if (m_pSwitch && m_pSwitch->Switch(0, {})) {
        if (SWindow* btn = GetRoot()->FindChildByID(m_nSelectedModule + 10)) btn->SetCheck(false);
        if (m_pTabHome) m_pTabHome->SetCurSel(0);
      }
      return true;
    }
  }
  if ((evt->GetID() == EVT_MOUSE_HOVER || evt->GetID() == EVT_MOUSE_LEAVE) && TileModuleId(sender) != 0) {
    ShowTileHover(sender, evt->GetID() == EVT_MOUSE_HOVER);
    return true;
  }
  return SDlgBaseWnd::_HandleEvent(evt);
}

void SDlgMain::ShowTileHover(SWindow* tile, bool hover) {
  const int slot = TileSlot(TileModuleId(tile));
  if (slot < 0) return;
  if (SWindow* normal = m_pTileImages[2 * slot]) normal->SetVisible(!hover, true);
  if (SWindow* hov = m_pTileImages[2 * slot + 1]) hov->SetVisible(hover, true);
}

void SDlgMain::ActivateModule(int moduleId, int param, std::vector<std::wstring> list) {
  if (moduleId < 1 || moduleId > 8 || !m_pSwitch) return;
  SWindow* btn = GetRoot()->FindChildByID(moduleId + 10);
  if (btn && btn->IsChecked()) return;
  if (!m_pSwitch->Switch(moduleId, std::move(list))) return;
  ICompressPart* page = m_pSwitch->CurrentPage();
  if (!page || !page->OnActivate(moduleId, param)) {
    Ask(L"提示", L"初始化模块失败", L"确定", L"");
    return;
  }
  if (SWindow* old = GetRoot()->FindChildByID(m_nSelectedModule + 10)) old->SetCheck(false);
  if (btn) btn->SetCheck(true);
  m_nSelectedModule = moduleId;
  if (m_pTabHome) m_pTabHome->SetCurSel(1);
  if (m_pTabModule) m_pTabModule->SetCurSel(moduleId - 1);
}

void SDlgMain::OnCloseRequest() {
  const bool quitForUpdate = m_pCaption && m_pCaption->m_bQuitForUpdate;
  if (!m_bClosing && !quitForUpdate) {
    if (Ask(L"提示", L"是否关闭客户端?", L"确定", L"取消") != 1) return;
  }
  if (!m_bHandOversClosed) {
    // Before the guard goes: once it is gone these folders belong to the next instance.
    StopTakingHandOvers();
  }
  m_bClosing = true;
  ICompressPart* page = m_pSwitch ? m_pSwitch->CurrentPage() : nullptr;
  if (!page || page->closeReady || page->StopAndClear()) {
    DestroyWindow();
    return;
  }
  // The page stops its work in the background and closes the window again when done. The
  // user asked to close: the window goes now rather than stand there looking hung.
  if (m_pOverlay && m_pOverlay->IsWindow()) m_pOverlay->ShowWindow(SW_HIDE);
  ::ShowWindow(m_hWnd, SW_HIDE);
}

void SDlgMain::StopTakingHandOvers() {
  if (m_bHandOversClosed) return;
  m_bHandOversClosed = true;
  // Joins the socket's thread: no command is stored after this, and a sender whose command
  // was not stored gets no answer and looks elsewhere.
  if (m_pSocket) {
    m_pSocket->Stop();
    m_pSocket.reset();
  }
  win32::WithdrawWindowFromOtherProcesses(m_hWnd);
  // A command that was taken in but not dispatched still has its list file.
  std::vector<std::wstring> left = m_pending.Exchange({});
  const bool undispatched = left.size() >= 2 && IsValidListFileName(left[1]) &&
                            PathFileExistsW((GetListFileFolder() + left[1]).c_str());
  // List files go while this instance still holds the guard; the list that is handed on stays.
  if (const std::wstring dir = TempFolder(L"temp"); !dir.empty()) {
    if (undispatched) {
      std::error_code ec;
      const std::filesystem::path keep = win32::PathToUtf8(left[1]);
      for (const auto& entry : std::filesystem::directory_iterator(win32::PathToUtf8(dir), ec)) {
        std::error_code removeError;
        if (entry.path().filename() != keep) std::filesystem::remove_all(entry.path(), removeError);
      }
    } else {
      DeleteFolderTreeS(SStringW(dir));
    }
  }
  // Office work folders are per process: another instance using the same data folder keeps its own.
  RemoveOwnWorkFolder(TempFolder(L"tempOffice"));
  CSingleExe::Instance().CloseMutex();
  if (undispatched && !(startNewInstance && startNewInstance(left))) DeleteListFile(left[1]);
}

LRESULT SDlgMain::OnLoadFiles(std::vector<std::wstring>* files, int moduleId) {
  std::unique_ptr<std::vector<std::wstring>> owned(files);
  if (m_pLoading && m_pLoading->IsRunning()) {
    FinishHandoverSwitch();
    return 1;
  }
  if (!owned || owned->empty()) {
    Ask(L"错误", L"没有可识别的文件格式!", L"确认", L"");
    FinishHandoverSwitch();
    return 1;
  }
  ICompressPart* page = (moduleId >= 1 && moduleId <= 8 && m_pSwitch) ? m_pSwitch->PageOf(moduleId) : nullptr;
  if (!page) {
    FinishHandoverSwitch();
    return 0;
  }
  m_pLoading = new SDlgLoadingFiles(std::move(*owned), page);
  m_pLoading->DoModal(CModalDlgStack::GetOwnerWnd());
  delete m_pLoading;
  m_pLoading = nullptr;
  return 0;
}

LRESULT SDlgMain::OnImportFailures(const LoadFailureMap* failures, int moduleId) {
  // The page's batch has ended: the loading dialog joins its thread and ends.
  if (m_pLoading && m_pLoading->IsRunning()) ::SendMessageW(m_pLoading->m_hWnd, WM_CLOSE, 0, 0);
  LoadFailureMap copy;
  if (failures) copy = *failures;
  if (!copy.empty()) {
    int total = 0;
    for (const auto& [reason, paths] : copy) total += static_cast<int>(paths.size());
    ShowFailureReport(win32::StringFormatW(kImportFailedFormat, total), copy);
  }
  // A hand-over that emptied the old page ends on the page the user asked for, even when no
  // file was taken in: the old page would otherwise stay shown without its routed messages.
  if ((moduleId < 1 || moduleId > 8) && m_nHandoverTarget != 0) moduleId = m_nHandoverTarget;
  m_nHandoverTarget = 0;
  if (moduleId >= 1 && moduleId <= 8 && m_pSwitch && moduleId != m_pSwitch->CurrentModuleId())
    ActivateModule(moduleId, 0, {});
  // For whoever watches the debug output (LP_DEBUG_OUTPUT): the page shown after a batch and
  // how many of its files it took.
  if (ICompressPart* page = m_pSwitch ? m_pSwitch->CurrentPage() : nullptr) {
    int refused = 0;
    for (const auto& [reason, paths] : copy) refused += static_cast<int>(paths.size());
    foundation::detail::DebugOutput(win32::StringFormatW(L"lumapack: page %d took %d of %d files\n",
                                                         m_pSwitch->CurrentModuleId(),
                                                         page->loadedFiles.load() - refused, page->loadedFiles.load()));
  }
  return 0;
}

void SDlgMain::FinishHandoverSwitch() {
  const int target = m_nHandoverTarget;
  m_nHandoverTarget = 0;
  if (target != 0 && m_pSwitch && target != m_pSwitch->CurrentModuleId()) ActivateModule(target, 0, {});
}

void SDlgMain::DispatchShellCommand() {
  if (!m_pending.IsReady() || m_bHandOversClosed) return;
  ShellCommandHooks hooks;
  hooks.mainWnd = m_hWnd;
  hooks.raiseWindow = [this] {
    ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    BringWindowToFront(m_hWnd);
    ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  };
  hooks.showReport = [this](const ShellImportReport& report) { ShowFailureReport(report.message, report.reasons); };
  hooks.currentModuleId = [this] { return m_pSwitch ? m_pSwitch->CurrentModuleId() : 0; };
  hooks.confirmSwitch = [this](int target) {
    ICompressPart* page = m_pSwitch ? m_pSwitch->CurrentPage() : nullptr;
    if (page && !page->ConfirmSwitch(GetModuleTitle(target))) return false;
    m_nHandoverTarget = target;
    return true;
  };
  hooks.detachCurrentPart = [this] {
    ICompressPart* page = m_pSwitch ? m_pSwitch->CurrentPage() : nullptr;
    if (!page) return;
    // The page emptied its list on the user's word: its header and empty view follow now,
    // as it gets no routed refresh once detached.
    page->UpdateListViews();
    if (SCtrlPart* part = SModuleSwitch::PartOf(page)) UnregisterPart(part);
  };
  RunShellCommand(m_pending.Get(), hooks);
}

void SDlgMain::ShowFailureReport(const std::wstring& message, const LoadFailureMap& reasons) {
  m_reportQueue.emplace_back(message, reasons);
  if (m_bReportOpen) return;  // the open report's caller shows it next
  m_bReportOpen = true;
  while (!m_reportQueue.empty()) {
    const auto [text, map] = std::move(m_reportQueue.front());
    m_reportQueue.pop_front();
    if (failureReport) failureReport(text, map);
  }
  m_bReportOpen = false;
}

SWindow* SDlgMain::TileUnder(POINTL screenPoint) {
  POINT pt{screenPoint.x, screenPoint.y};
  ::ScreenToClient(m_hWnd, &pt);
  SWindow* w = GetRoot()->SwndFromPoint(CPoint(pt.x, pt.y), false);
  while (w && TileModuleId(w) == 0) w = w->GetParent();
  return w;
}

void SDlgMain::OnDragEnter(IDataObject*, DWORD, POINTL pt) {
  SWindow* tile = TileUnder(pt);
  if (tile == m_pHoverTile) return;
  OnDragLeave();
  if (tile) {
    EventSwndMouseHover evt(tile);
    tile->FireEvent(evt);
    m_pHoverTile = tile;
  }
}

void SDlgMain::OnDragLeave() {
  if (!m_pHoverTile) return;
  SWindow* tile = m_pHoverTile;
  m_pHoverTile = nullptr;
  EventSwndMouseLeave evt(tile);
  tile->FireEvent(evt);
}

void SDlgMain::OnDropFiles(HDROP drop) {
  if (!drop) {
    OnDragLeave();
    Ask(L"提示", L"您选择的文件名或文件路径异常，请调整文件名或路径后再试", L"确认", L"");
    return;
  }
  SWindow* tile = TileUnder(point);
  if (!tile) {
    OnDragLeave();
    return;
  }
  std::vector<std::wstring> files;
  CollectDroppedFiles(drop, files);
  PostLoadFiles(m_hWnd, std::move(files), TileModuleId(tile));
  OnDragLeave();
}

}  // namespace SOUI
