// Program entry and start-up.
#include "shell/main/startup.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/data_folder.h"
#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/process_folder.h"
#include "foundation/result_file.h"
#include "foundation/single_instance.h"
#include "foundation/window_helpers.h"
#include "resources/named_ids.h"
#include "shell/command_handover.h"
#include "shell/main/main_window.h"
#include "shell/main/usage_reporting.h"
#include "shell/periphery/advertise_bridge.h"
#include "shell/periphery/crash_report.h"
#include "shell/periphery/services_config.h"
#include "shell/shell_command.h"
#include "shell/startup_pipe.h"
#include "soui/soui.h"
#include "uikit/controls/register.h"
#include "shell/webdlg/web_dialog.h"
#include "shell/webdlg/web_pages.h"
#include "uikit/dialogs/error_result.h"
#include "uikit/dialogs/file_com_set.h"
#include "uikit/theme.h"
#include "uikit/tip_china.h"
#include "uikit/toast.h"
#include "win32/display.h"
#include "win32/files.h"
#include "win32/folders.h"
#include "win32/headless.h"
#include "win32/process.h"
#include "win32/text.h"

using namespace SOUI;

namespace {

bool IsDirectory(const std::wstring& path) {
  struct stat st {};
  return ::stat(win32::WideToUtf8Str(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::wstring& path) {
  struct stat st {};
  return ::stat(win32::WideToUtf8Str(path).c_str(), &st) == 0;
}

void RaiseOpenFileLimit() {
  rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = 8192;
  if (lim.rlim_max != RLIM_INFINITY && want > lim.rlim_max) want = lim.rlim_max;
  if (lim.rlim_cur < want) {
    lim.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// The four global tables: skins, styles, colours and the theme styles of the current theme.
void LoadGlobalUiDefinitions(SApplication& app) {
  static SAutoRefPtr<SStylePool> themePool = MakeRef<SStylePool>();
  const struct {
    const wchar_t* ref;
    int kind;
  } tables[] = {{L"UIDEFGLOBAL:global_skin", 2},
                {L"UIDEFGLOBAL:global_style", 0},
                {L"UIDEFGLOBAL:global_color", 3},
                {L"UIDEFGLOBAL:global_theme_style", 1}};
  for (const auto& t : tables) {
    pugi::xml_document doc;
    if (!app.LoadXmlDocment(doc, t.ref)) continue;
    pugi::xml_node root = doc.document_element();
    switch (t.kind) {
      case 2: app.GetGlobalSkinPool()->LoadSkins(root.child("skin")); break;
      case 0: app.GetGlobalStylePool()->Init(root.child("style")); break;
      case 3: app.LoadColors(root.child("color")); break;
      case 1:
        if (LoadThemeStylePool(root, themePool.get()) == 0) app.PushStylePool(themePool.get());
        break;
      default: break;
    }
  }
}

// The list file of a command that cannot be handed over must not stay in the temp folder.
void DeleteCommandList(const std::vector<std::wstring>& args) {
  if (args.size() >= 2) DeleteListFile(args[1]);
}

int RunFirstInstance(const std::vector<std::wstring>& args, SApplication& app) {
  // The start-up pipe opens before the window is built, so an animation client has the whole
  // load to connect; the caption bar writes the lines.
  StartupAnimationPipe::Instance();
  CreateDataFolders();
  auto* toast = new SDlgToastOwn();
  toast->CreateHidden();
  SDlgFileComSet::SetToastHandler([toast](const SStringW& text) { toast->ShowToast(text, L""); });
  SDlgErrorResult::SetFeedbackHandler([](HWND owner) {
    SDlgWke feedback;
    feedback.SetType(SDlgWke::Feedback);
    feedback.DoModal(owner);
  });
  SDlgMain* main = SDlgMain::GetInstance(args);
  // A command that reached this instance after its close was confirmed goes to a new one.
  main->startNewInstance = [](const std::vector<std::wstring>& command) {
    const std::wstring program = win32::GetProgramFile();
    if (program.empty()) return false;
    std::vector<std::wstring> argv{program};
    argv.insert(argv.end(), command.begin(), command.end());
    win32::SpawnOptions options;
    options.search_path = false;
    return win32::SpawnProcess(argv, options);
  };
  const int code = app.Run(main->m_hWnd);
  if (toast->IsWindow()) toast->DestroyWindow();
  SDlgMain::DeleteInstance();
  SDlgFileComSet::SetToastHandler(nullptr);
  delete toast;
  return code;
}

enum class SecondStart {
  kHandedOver,   // the running instance took the command (or was raised)
  kLost,         // it took it neither way
  kNowFirst,     // it is closing and let go of the guard: this start is the first instance now
};

// The guard once more: a running instance that is closing lets it go.
bool TakeGuardNow() {
  CSingleExe& guard = CSingleExe::Instance();
  guard.activate = false;
  return guard.Check();
}

SecondStart RunSecondInstance(const std::vector<std::wstring>& args) {
  CSingleExe& guard = CSingleExe::Instance();
  if (args.empty()) {
    guard.activate = true;
    if (guard.Check()) return SecondStart::kNowFirst;
    // No window was raised when the running instance was closing meanwhile.
    return TakeGuardNow() ? SecondStart::kNowFirst : SecondStart::kHandedOver;
  }
  if (args.size() >= 2 && SendFilesToRunningInstance(args) == 1) return SecondStart::kHandedOver;
  // The socket refused the command: the running instance may be closing.
  if (TakeGuardNow()) return SecondStart::kNowFirst;
  HWND running = FindWindowWithTimeout(kLumapackWindowClass, kLumapackProductName, 3000);
  DWORD pid = 0;
  if (running) ::GetWindowThreadProcessId(running, &pid);
  if (running && IsProcessElevated(pid) != 0 && IsProcessElevated(static_cast<DWORD>(::getpid())) == 0) {
    SDlgTipChina tip(kLumapackProductName, L"通过管理员权限打开程序，右键菜单操作及拖拽文件功能将会失效，请重新打开再试",
                     L"", L"", L"确定", L"");
    tip.DoModal(nullptr);
    DeleteCommandList(args);
    ActivateWindow(running);
    return SecondStart::kHandedOver;
  }
  if (running && SendCommandByCopyData(running, args) != 0) return SecondStart::kHandedOver;
  if (TakeGuardNow()) return SecondStart::kNowFirst;
  // The command is lost: say so rather than end as if it had been handed over.
  DeleteCommandList(args);
  ::MessageBoxW(nullptr, L"无法把文件交给正在运行的程序，请稍后再试", kLumapackProductName, MB_OK | MB_ICONWARNING);
  return SecondStart::kLost;
}

}  // namespace

bool DataFolderExists() {
  std::wstring dir = GetCommonDataDir();
  if (dir.empty()) return false;
  if (dir.back() != L'/') dir += L'/';
  NormalizePathSeparators(dir);
  return IsDirectory(dir + L"Lumapack");
}

bool IsInstallComplete(const std::wstring& programFolder) {
  if (programFolder.empty()) return false;
  using win32::InstallKind;
  const std::wstring resources = win32::FindInstalledPart(programFolder, L"resources", InstallKind::kData);
  for (const wchar_t* helper : {L"lumapack-gs", L"libdumpwarden.so"})
    if (!FileExists(win32::FindInstalledPart(programFolder, helper, InstallKind::kModule))) return false;
  return IsDirectory(resources) && FileExists(resources + L"/uires.idx");
}

std::wstring PrepareDataFolderOrName() {
  const bool made = EnsureUserDataFolder();
  std::wstring dir = GetAppDataDir().str();
  while (dir.size() > 1 && dir.back() == L'/') dir.pop_back();
  if (dir.empty()) return {};
  const std::string folder = win32::WideToUtf8Str(dir);
  struct stat st {};
  const bool usable = made && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                      ::access(folder.c_str(), W_OK | X_OK) == 0 &&
                      ::access(win32::WideToUtf8Str(GetConfigIniPathS().str()).c_str(), W_OK) == 0;
  return usable ? std::wstring() : dir;
}

StartRoad ChooseStartRoad(bool firstInstance, bool installComplete, std::size_t argCount) {
  if (firstInstance) return installComplete ? StartRoad::kFirstInstance : StartRoad::kIncompleteInstall;
  return argCount == 0 ? StartRoad::kRaiseRunning : StartRoad::kHandOver;
}

int LumapackMain(const std::vector<std::wstring>& args) {
  RaiseOpenFileLimit();
  // Crash reporting comes before any other thread, before the guard and before the display
  // is opened: its helper is forked here and must not share the program's display connection.
  static CDumpwardenDll dumpwarden;
  static CBLLDumpCatchUpload uploader;
  StartCrashReporting(dumpwarden, uploader, DefaultCrashReportSettings());
  // The display opens before the guard is taken: a start that cannot show its window must
  // not hold the guard, or every later start would hand over to a window nobody sees. Only
  // where headless is asked for does the program run without a display. A display lost later
  // ends the program at once with a line of its own; a running batch's work files stay for the
  // next start's clean-up, as after a kill.
  if (!win32::OpenDisplayBackend("lumapack")) {
    const std::string display = win32::DisplayName();
    std::fprintf(stderr, "lumapack: cannot open display %s\n", display.empty() ? "(DISPLAY is not set)" : display.c_str());
    return 1;
  }
  // Headless (asked for), the program still runs on real time and meets its other instances.
  if (win32::ActiveBackend() == win32::BackendKind::Headless) {
    win32::headless::UseRealClock(true);
    win32::headless::EnableCrossProcess(true);
  }

  const std::wstring programFolder = win32::GetProgramFolder();
  if (!programFolder.empty()) (void)::chdir(win32::WideToUtf8Str(programFolder).c_str());

  SApplication app(nullptr, nullptr, kLumapackWindowClass);
  app.SetDefaultUnit(SLayoutUnit::dp);
  RegisterProgramControlsFirst(app);
  RegisterProgramControlsSecond(app);
  auto provider = std::make_shared<SResProviderFiles>();
  if (!provider->Init(SStringW(win32::FindInstalledPart(programFolder, L"resources", win32::InstallKind::kData).c_str()))) {
    std::fprintf(stderr, "lumapack: no resources beside the program\n");
    return 1;
  }
  app.AddResProvider(provider);
  app.InitXmlNamedID(lpres::ElementNames(), lpres::ElementIds(), lpres::kNamedIdCount, true);
  app.Init(L"UIDEF:XML_INIT");

  // A complete installation gets its per-user data folder and empty config.ini on the first
  // start; an incomplete one creates nothing.
  const bool installComplete = IsInstallComplete(programFolder);
  std::wstring unwritableDataFolder;
  if (installComplete) {
    unwritableDataFolder = PrepareDataFolderOrName();
    GlobalSetting::Instance().Load();
  }
  LoadGlobalUiDefinitions(app);

  SetSingleExeWindowCalls(WindowLayerSingleExeCalls());
  CSingleExe& guard = CSingleExe::Instance();
  guard.name = L"MUTEX_Lumapack";
  guard.className = kLumapackWindowClass;
  CSingleExe::SetWindowTitle(kLumapackProductName);
  guard.timeoutMs = 3000;
  guard.activate = false;
  const bool first = guard.Check();
  if (!first && !guard.mutex) {
    // No guard at all: the runtime folder belongs to someone else or its guard file was
    // replaced by a link. Say so instead of ending without a word.
    const std::wstring text = L"程序无法启动：运行文件夹“" + win32::RuntimeFolderPath() +
                              L"”不可用（它属于其他用户，或其中的文件被换成了链接）。请删除该文件夹后再试。";
    ::MessageBoxW(nullptr, text.c_str(), kLumapackProductName, MB_OK | MB_ICONERROR);
    return 1;
  }

  // The guard lets go of its mutex before the process's static objects are torn down: the
  // window layer's handle table may be gone by the time the guard's own destructor runs.
  struct GuardRelease {
    ~GuardRelease() { CSingleExe::Instance().CloseMutex(); }
  } guardRelease;
  StartRoad road = ChooseStartRoad(first, installComplete, args.size());
  if (road == StartRoad::kRaiseRunning || road == StartRoad::kHandOver) {
    const SecondStart second = RunSecondInstance(args);
    if (second != SecondStart::kNowFirst) return second == SecondStart::kLost ? 1 : 0;
    road = ChooseStartRoad(true, installComplete, args.size());
  }
  switch (road) {
    case StartRoad::kIncompleteInstall: {
      SDlgTipChina tip(kLumapackProductName, L"检测到程序不完整，请重新下载安装！", L"", L"",
                       app.tr(L"前往官网", L"text"), app.tr(L"取消", L"text"));
      if (tip.DoModal(nullptr) == 1) SPartBottom::OpenWebSite(::GetDesktopWindow());
      return 0;
    }
    case StartRoad::kFirstInstance: {
      // The program still runs, but the user learns why settings and menu hand-overs fail.
      if (!unwritableDataFolder.empty()) {
        SDlgTipChina tip(kLumapackProductName, kDataFolderUnwritable, SStringW(unwritableDataFolder), L"", L"确定", L"");
        tip.DoModal(nullptr);
      }
      // The advertisement module is mandatory; without it the program shows why and ends.
      static CBLLAdvertiseMgrLoader adLoader;
      EnsureAdvertisementModule(adLoader, win32::PathParent(win32::FindInstalledPart(
                                              programFolder, L"libpromobox.so", win32::InstallKind::kModule)));
      // There is no account side: nobody is signed in and there is no session.
      SetWebUserId(L"");
      SetWebSessionId(L"");
      // Usage events go only to a host that services.ini names.
      InstallUsageReporting(CServicesConfig::Instance().usageUrl);
      InstallOpenFolderFailureBox();
      // Work files and Office work folders of runs that were killed or crashed. Another first
      // instance may share the data folder (a login without this runtime folder): only what
      // processes that have ended left is removed. A killed run's list can name millions of
      // files, so this runs beside the window, and a close ends it between two files.
      std::atomic<bool> closing{false};
      std::thread cleaner([&closing, office = GetAppDataDir().str() + L"tempOffice/"] {
        RemoveLeftoverResults(&closing);
        if (!closing) RemoveEndedWorkFolders(office);
      });
      const int code = RunFirstInstance(args, app);
      closing = true;
      cleaner.join();
      RemoveUsageReporting();
      return code;
    }
    case StartRoad::kRaiseRunning:
    case StartRoad::kHandOver:
      break;
  }
  return 0;
}
