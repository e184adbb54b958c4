#pragma once
// The main window of the program: caption bar, home tiles, module view, bottom bar, the module
// switch that owns the eight module pages, drag and drop onto the tiles and the receiving end
// of shell commands (command socket, WM_COPYDATA, the command line of the first start).
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_handover.h"
#include "shell/page_interfaces.h"
#include "shell/periphery/advertise_bridge.h"
#include "shell/shell_command.h"
#include "uikit/dlg_base_wnd.h"

namespace SOUI {

class SDlgMain;
class SDlgMoDal;
class SDlgLoadingFiles;
class SPartCaption;
class SPartBottom;
class SWkeWebkit;

// Window messages between the caption bar and the main window.
inline constexpr UINT WM_LP_CAPTION_FINISH = 1154;
inline constexpr UINT WM_LP_CAPTION_READY = 1165;
inline constexpr UINT WM_LP_MAIN_QUIET_1147 = 1147;
inline constexpr UINT WM_LP_MAIN_QUIET_1164 = 1164;

// Said once when the command socket cannot be opened: file-manager hand-overs then fail.
inline constexpr const wchar_t* kHandOverUnavailable =
    L"无法建立与文件管理器菜单的连接，右键菜单将无法把文件交给本程序。请关闭程序后重新打开再试。";

// Home-page title of a module id ("图片压缩" ... "Excel压缩"); "首页" for 0 and unknown ids.
std::wstring GetModuleTitle(int moduleId);
// The window itself when it is a "part" control, else null.
SCtrlPart* AsCtrlPart(SWindow* window);

// Builds the page of a module for its part element of the main window. The page must also
// derive from ISCtrlPartHandler (the switch routes the part's messages to it).
using ModulePageFactory = std::function<ICompressPart*(SDlgMain* host, SCtrlPart* part, int moduleId)>;
// Installs the page class of a module (1-8); call before the main window is created. Modules
// without a factory get the empty page below.
void RegisterModulePageFactory(int moduleId, ModulePageFactory factory);
// Back to the empty page for every module (tests).
void ResetModulePageFactories();

// The page of a module whose own page is not built yet: it takes in files (existing regular
// files become rows), shows the module's empty view and refuses nothing.
class SPartModuleEmpty : public ICompressPart, public ISCtrlPartHandler, public IFileDropHandler {
 public:
  SPartModuleEmpty(SHostWnd* host, SCtrlPart* part, int moduleId);
  void OnInitDialog() override;
  void OnCommand(UINT notifyCode, int id, HWND ctrl) override;
  LRESULT OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnCopyData(WPARAM wp, LPARAM lp) override;
  void LoadFiles(std::vector<std::wstring> paths) override;
  void UpdateOutputDir(bool withProductFolder) override;
  bool OnActivate(int moduleId, int param) override;
  bool StopAndClear() override;
  bool ConfirmSwitch(std::wstring targetTitle) override;
  void UpdateListViews() override;
  void OnDropFiles(HDROP drop) override;
  void OnDragEnter(IDataObject* data, DWORD keyState, POINTL pt) override;
  void OnDragLeave() override;

  std::vector<std::wstring> Rows() const;
  int ModuleId() const { return moduleId_; }
  int initCount = 0;  // WM_INITDIALOG seen (each time the page becomes current)
  int activateCount = 0;

 protected:
  void ClearRows();

 private:
  int moduleId_;
  bool dropRegistered_ = false;
  mutable std::mutex rowsMutex_;
  std::vector<std::wstring> rows_;
};

// The registry of module pages; the pages live until the process ends.
class SModuleSwitch {
 public:
  explicit SModuleSwitch(SDlgMain* host);
  // False only when the current page refuses to be left.
  bool Switch(int moduleId, std::vector<std::wstring> list);
  ICompressPart* CurrentPage() const { return current_; }
  int CurrentModuleId() const { return currentId_; }
  ICompressPart* PageOf(int moduleId) const;
  // The part control and the message handler of a page.
  static ISCtrlPartHandler* HandlerOf(ICompressPart* page);
  static SCtrlPart* PartOf(ICompressPart* page);

  std::map<int, ICompressPart*> pages;

 private:
  ICompressPart* current_ = nullptr;
  SDlgMain* host_;
  int currentId_ = 0;
};

class SDlgMain : public SDlgBaseWnd, public IFileDropHandler {
 public:
  // The process-wide main window; the first call creates, initialises and shows it. Later
  // calls with two or more arguments replace the pending command.
  static SDlgMain* GetInstance(std::vector<std::wstring> args = {});
  // The instance when it exists, else null (never creates it).
  static SDlgMain* Peek();
  // Destroys the window if still open and deletes the instance (end of the program, tests).
  static void DeleteInstance();

  SDlgMain();
  ~SDlgMain() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  bool _HandleEvent(EventArgs* evt) override;

  LRESULT SetupMainWindow();
  void ActivateModule(int moduleId, int param, std::vector<std::wstring> list);
  void OnCloseRequest();
  // Once the close is confirmed: the command socket closes, the single-instance guard is let
  // go and the window leaves the list other processes search, so a start from now on becomes
  // a new first instance. A command taken in but never dispatched goes to startNewInstance.
  void StopTakingHandOvers();
  LRESULT OnLoadFiles(std::vector<std::wstring>* files, int moduleId);
  LRESULT OnImportFailures(const LoadFailureMap* failures, int moduleId);
  void DispatchShellCommand();
  // The report of files that were not taken in, grouped by reason.
  void ShowFailureReport(const std::wstring& message, const LoadFailureMap& reasons);

  void OnDropFiles(HDROP drop) override;
  void OnDragEnter(IDataObject* data, DWORD keyState, POINTL pt) override;
  void OnDragLeave() override;

  // Message boxes of the window; tests replace it (title, lines, first and second button).
  std::function<int(const std::wstring&, const std::vector<std::wstring>&, const std::wstring&, const std::wstring&)>
      messageBox;
  // The failure report (message, paths by reason); tests replace it.
  std::function<void(const std::wstring&, const LoadFailureMap&)> failureReport;
  // Starts a new instance of the program with a command; false when it could not be started.
  // Unset, such a command is dropped with its list file.
  std::function<bool(const std::vector<std::wstring>&)> startNewInstance;
  // Reports asked for while one is open wait for it to close: handed-over commands arriving
  // during an open report would otherwise nest reports without limit.
  std::deque<std::pair<std::wstring, LoadFailureMap>> m_reportQueue;
  bool m_bReportOpen = false;
  // Whether the command socket is opened at WM_INITDIALOG (tests of the window alone switch it off).
  static bool s_bOpenCommandSocket;

  int m_bSetup = 0;
  SWindow* m_pHoverTile = nullptr;
  SCtrlPart* m_pPartCaption = nullptr;
  SCtrlPart* m_pPartBottom = nullptr;
  std::unique_ptr<SPartCaption> m_pCaption;
  std::unique_ptr<SPartBottom> m_pBottom;
  SWindow* m_pTileImages[16] = {};
  SDlgMoDal* m_pOverlay = nullptr;
  int m_nBusy = 0;
  bool m_bClosing = false;
  // The close is confirmed: hand-overs are refused, whichever way they come.
  bool m_bHandOversClosed = false;
  int m_nSelectedModule = 1;
  STabCtrl* m_pTabHome = nullptr;
  STabCtrl* m_pTabModule = nullptr;
  SModuleSwitch* m_pSwitch = nullptr;
  SDlgLoadingFiles* m_pLoading = nullptr;
  // The module a hand-over left the current page for (its list cleared, its part detached);
  // the window moves there when the load ends, whether or not a file was taken in.
  int m_nHandoverTarget = 0;
  CPendingShellCommand m_pending;
  std::unique_ptr<CCommandSocketServer> m_pSocket;
  // The command socket could not be opened: the user is told once, after start-up.
  bool m_bSocketFailed = false;
  CDropTarget* m_pDropTarget = nullptr;

 private:
  int Ask(const std::wstring& title, const std::wstring& line, const std::wstring& ok, const std::wstring& no);
  SWindow* TileUnder(POINTL screenPoint);
  // Ends a hand-over that left the current page: shows the target page.
  void FinishHandoverSwitch();
  void ShowTileHover(SWindow* tile, bool hover);
};

// The update check's questions and errors in the program's message box: 1 for the first
// button, 2 for anything else. A null owner means the top of the modal owner stack.
int UpdateCheckMessageBox(HWND owner, const std::wstring& title, const std::wstring& text, const std::wstring& first,
                          const std::wstring& second);

// The caption bar: title, sign-in area, main menu and the last stage of start-up.
class SPartCaption : public ISCtrlPartHandler {
 public:
  SPartCaption(SHostWnd* host, SCtrlPart* part);
  void OnInitDialog() override;
  void OnCommand(UINT notifyCode, int id, HWND ctrl) override;
  LRESULT OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnCopyData(WPARAM wp, LPARAM lp) override;
  void FinishStartup();
  bool ShowMainMenu(EventArgs* evt);
  bool OnSignClick(EventArgs* evt);
  int ShowLoginDialog();
  void ShowUserCenterDialog();

  // The quiet update check of start-up; tests replace it. True when an updater was started.
  static std::function<bool(HWND owner, bool manual)> s_updateCheck;

  SWindow* m_pTextTitle = nullptr;
  SWindow* m_pImgHead = nullptr;
  SWindow* m_pBtnSign = nullptr;
  SWindow* m_pBtnMenu = nullptr;
  SStringW m_strMenu = L"SMENUEX:menu";
  bool m_bQuitForUpdate = false;
};

// The bottom bar: web site, support, upgrade button, version and the advertisement banner.
// The banner page is loaded only when services.ini enables it; it shows once the page has
// loaded and hides again when a load fails.
class SPartBottom : public ISCtrlPartHandler, public IBLLAdvertiseUI {
 public:
  SPartBottom(SHostWnd* host, SCtrlPart* part);
  ~SPartBottom() override;
  void OnInitDialog() override;
  void OnCommand(UINT notifyCode, int id, HWND ctrl) override;
  LRESULT OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  // Runs the advertisement bridge's script requests (code 20002) in the banner.
  void OnCopyData(WPARAM wp, LPARAM lp) override;
  bool OnUpgradeClick(EventArgs* evt);
  void UpdateAdUser(CBLLAdvertiseUI* bridge) override;
  // Opens the product's web page; true when it was handed to the desktop.
  static bool OpenWebSite(HWND owner);
  // Shown when the latest version text is above "355".
  static bool ShouldShowUpgrade(const std::wstring& latestVersionText);
  // Shows or hides "btn_update" for the latest version the last update check read.
  void RefreshUpgradeButton();
  // The banner's page address: empty unless services.ini enables the banner and names its host.
  static std::wstring BuildClientAdUrl();

  // Makes the loaded advertisement module for the bridge; null leaves the bar without one.
  // The default loads it from the program's folder (start-up already made sure it is there).
  using AdLoaderFactory = std::function<std::unique_ptr<CBLLAdvertiseMgrLoader>()>;
  static AdLoaderFactory s_adLoaderFactory;

  SWindow* m_pBtnWeb = nullptr;
  SWindow* m_pBtnCustomer = nullptr;
  SWindow* m_pBtnUpdate = nullptr;
  SWindow* m_pVersion = nullptr;
  bool m_bAdvertise = true;
  SWkeWebkit* m_pAdView = nullptr;
  std::unique_ptr<CBLLAdvertiseUI> m_pAdBridge;

 private:
  void LoadClientAd();
  bool OnAdNotify(EventArgs* evt);
  std::unique_ptr<CBLLAdvertiseMgrLoader> m_pAdLoader;
  // Requests the bridge is sending right now: only these are run.
  AdScriptRequestTracker m_adRequests;
};

}  // namespace SOUI
