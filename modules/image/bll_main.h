#pragma once
// CiBllMain: the picture module's business object. It owns the module's state word, the
// failures of the current run, the settings and the task pool with the item store; the page
// forwards its buttons, row buttons and window messages to it. Everything here runs on the
// UI thread; pool workers only post 1227.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/state_util.h"
#include "modules/image/img_settings.h"
#include "modules/image/task_pool.h"
#include "shell/failed_file_collector.h"
#include "shell/output_folder_check.h"
#include "shell/busy_overlay_request.h"
#include "shell/start_stop_button.h"
#include "win32/win32_types.h"

// State bits of the module.
constexpr std::int32_t ImgStateClosing = 0x01;
constexpr std::int32_t ImgStateConverting = 0x02;
constexpr std::int32_t ImgStateBatchRun = 0x40;

// Minimum free space of the output folder before a start.
constexpr std::uint64_t kImgMinFreeBytes = 104857600;

// What the business object asks of the picture page's view. The page implements it; tests
// record it.
class IImgPageLink {
 public:
  virtual ~IImgPageLink() = default;
  // "立即压缩" or "停止压缩" on the start button.
  virtual void SetConvertButtonText(const SStringW& text) = 0;
  virtual void ShowOutputDir() = 0;
  // The list views redraw their rows (rows came, went or moved, or many changed).
  virtual void NotifyListChanged() = 0;
  // One row's look changed: the list redraws that row if it shows it.
  virtual void NotifyRowChanged(std::uint64_t row) = 0;
  virtual void RefreshListAndSelect(std::uint64_t row) = 0;
  // Drop button visible and option panel disabled (the list became empty).
  virtual void ShowEmptyList() = 0;
  // Selects an index of the output-folder box and remembers it as the confirmed choice.
  virtual void SelectOutputChoice(int index) = 0;
  // The confirmed choice (0 chosen folder, 1 source folder).
  virtual int GetOutputChoice() const = 0;
  // Set after a close waited for the tasks, just before WM_CLOSE is posted.
  virtual void SetMayClose() = 0;
};

// The dialogs the module shows. The default shows plain message boxes; the page installs
// the UI kit's boxes, tests answer them.
class IImgDialogs {
 public:
  virtual ~IImgDialogs() = default;
  // Message box; empty texts are left out. 1 first button, 2 second, 8 closed.
  virtual int TipBox(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& firstButton,
                     const std::wstring& secondButton) = 0;
  // Failure report: kind 1 all failed, 2 partly. 1 when the user asks to open the output.
  virtual int ErrorResult(int kind, const std::wstring& message, const std::map<std::wstring, std::vector<std::wstring>>& reasons,
                          const std::wstring& secondText, const std::wstring& caption) = 0;
  // The export-success tip; 1 when the user asks to open the output.
  virtual int ExportSuccess() = 0;
  // File and folder pickers; empty when cancelled.
  virtual std::vector<std::wstring> PickFiles(HWND owner, const std::vector<std::pair<std::wstring, std::wstring>>& filters) = 0;
  virtual std::vector<std::wstring> PickFolders(HWND owner, bool multiple, const std::wstring& startFolder) = 0;
  virtual void ShowFileInFolder(HWND owner, const std::wstring& path) = 0;
  virtual void OpenFolder(HWND owner, const std::wstring& folder) = 0;
};

// Message boxes through the window layer and the system's file chooser.
std::unique_ptr<IImgDialogs> MakeDefaultImgDialogs();

// The output-folder prompts as message boxes of the given dialogs.
class CiOutputFolderPrompts : public IUIShareCustom {
 public:
  explicit CiOutputFolderPrompts(IImgDialogs** dialogs) : dialogs_(dialogs) {}
  bool PromptSuggestedFolder(std::wstring folder) override;
  int PromptLowSpace(std::wstring suggestion) override;

 private:
  IImgDialogs** dialogs_;
};

// The pattern of the "All Support" filter: "*.ext;" per input extension, in set order.
std::wstring MakeImageFilterPattern(const std::set<SStringW>& extensions);
// The folder picker of the add-folder button; true when at least one folder was chosen.
bool SelectImageFolders(IImgDialogs* dialogs, HWND owner, std::vector<std::wstring>& out);

// A message box with every text translated; empty lines are left out. 2 without dialogs.
int TranslatedTipBox(IImgDialogs* dialogs, const std::wstring& title, const std::vector<std::wstring>& lines,
                     const std::wstring& first, const std::wstring& second);

// The batch summary from the collector's counts: the success tip, or the failure report with
// the reasons; openFirst when the user asks to see the output. Clears the collector when any
// count was above 0.
void ShowExportSummary(CFailedFileCollector& failures, IImgDialogs* dialogs, const std::function<void()>& openFirst);

class CiBllMain : public CStateUtil, public CSingleton<CiBllMain> {
 public:
  CiBllMain();
  ~CiBllMain() override = default;
  CiBllMain(const CiBllMain&) = delete;
  CiBllMain& operator=(const CiBllMain&) = delete;

  // State word (the UI thread's only).
  void Set(std::int32_t v) { SetState(v); }
  void Add(std::int32_t bits) { AddState(bits); }
  void Remove(std::int32_t bits) { RemoveState(bits); }
  bool Check(std::int32_t mask) const { return CheckState(mask); }
  std::int32_t State() const { return state_; }

  // List operations.
  bool AddFiles();
  bool AddFolder();
  bool ClearList();
  bool RemoveItem(std::uint64_t index);
  bool OpenItemLocation(std::uint64_t index);
  void OpenOutputFolder(HWND owner, const SStringW& folder);
  bool ConfirmSwitchMode(const SStringW& targetTitle);
  bool StopAndClear();
  // Folder picker of the output-folder box's browse entry (message 1233).
  void BrowseOutputDir(HWND owner);
  bool SelectImageFiles(HWND owner, std::vector<std::wstring>& out);

  // The run.
  bool StartOrStop();
  // The start button's click: it acts as what the button read when it was pressed (startButton).
  // A press on "停止压缩" stops the batch if it still runs and never starts one.
  bool OnStartButton();
  void StartAll();
  std::int32_t StartOne(std::uint64_t index, const SStringW& path, std::int32_t action);
  bool OnItemConverted(const CImgTaskResult* result, const void* context);
  // True while a conversion is listed in the pool or a row still waits for its result (a
  // worker's result is posted: it may come after the pool's idle message of an earlier moment).
  bool ConversionsPending();
  bool ExportSummary();

  // The store the page and the list read.
  CiImgItemStore& Items() { return *pool.store; }
  void SetDialogs(std::unique_ptr<IImgDialogs> d);
  IImgDialogs* Dialogs() { return dialogs_.get(); }

  IImgPageLink* page = nullptr;
  HWND mainWindow = nullptr;  // the host window: receives 1334, 1035, 1036, 1232, WM_CLOSE and 1956
  CFailedFileCollector failures;
  CiImgSettings settings;
  CiTaskPool pool;
  // The check's prompts; tests may point it elsewhere.
  IUIShareCustom* prompts = nullptr;
  // What the start button read at its last press, and what it reads now.
  CStartStopButton startButton;
  // The disks the output-folder check looks at; tests replace them.
  OutputFolderDisks disks;
  // The busy overlay this page asked for: shown from a stop or a close until the end.
  CBusyOverlayRequest busyOverlay;

 private:
  bool ShowBusyBox();
  void ShowMissingFileBox();
  bool CheckOutputFolderBeforeStart();
  bool OutputFolderExistsOrMade();
  void OpenFirstOutput();
  int Box(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
          const std::wstring& second);

  std::unique_ptr<IImgDialogs> dialogs_;
  IImgDialogs* dialogsRaw_ = nullptr;
  CiOutputFolderPrompts defaultPrompts_{&dialogsRaw_};
};

// The translator of the toolkit with the context "text".
SStringW ImgTr(const SStringW& text);
// The module's settings file: <data folder>module-image/config_img.ini.
SStringW GetImageConfigPath();
