#pragma once
// The window-free half of the PDF page and of the Office page (one class for Word, Excel
// and PowerPoint): admitting files on the loader thread, drops, the file buttons, the row
// buttons, start and stop, the mission reports (1045), the clear before closing (1145),
// timer 38 with the total progress, and the summary. The toolkit page derives from it and
// fills the view operations.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/doc_list_item.h"
#include "document/doc_missions.h"
#include "modules/image/bll_main.h"
#include "modules/image/page_core.h"
#include "shell/failed_file_collector.h"
#include "shell/page_interfaces.h"
#include "shell/start_stop_button.h"

inline constexpr UINT WM_DOC_PAGE_CLEARED = 1145;
inline constexpr UINT kDocProgressTimer = 38;
inline constexpr UINT kDocProgressPeriodMs = 1000;

// 0 PDF, 1 Word, 2 Excel, 3 PowerPoint.
inline constexpr int kDocTypePdf = 0;

// What a document type changes on its page.
struct CPDocTypeInfo {
  int moduleId;
  const wchar_t* formatsText;  // "仅支持docx格式文件" ...
  const wchar_t* filterName;
  const wchar_t* filterPattern;
  const wchar_t* usageModule;
  const wchar_t* usageFormat;
};
CPDocTypeInfo DocTypeInfo(int docType);

// What a row shows (the picture list's look record, filled from a document row).
CiRowLook MakeDocRowLook(CPListItem& row);
// The total progress line over the rows that are queued, running or finished.
CiBatchProgress ComputeDocProgress(const std::vector<CPListItem*>& rows);
// The same in one pass over the list under its lock, without a copy of it.
CiBatchProgress ComputeDocProgress(const CPDocRows& rows);
// The quick check of a file's kind before it becomes a row: false with the reason.
bool AdmitPdfFile(const std::wstring& path, int& code, std::wstring& reason);

// The Office ratio edit: a typed text and a spin press.
struct CPRatioValue {
  int ratio = 0;        // the value to store
  bool rewrite = false;  // the edit must show ratio instead of what was typed
  bool store = true;
  bool upEnabled = true;
  bool downEnabled = true;
};
CPRatioValue OfficeRatioTyped(const std::wstring& text);
CPRatioValue OfficeRatioSpin(const std::wstring& text, int step);

class CPDocPageCore : public ICompressPart, public IFileDropHandler {
 public:
  // docType: 0 PDF (settings loaded at once), 1-3 Office (SetDocType loads them).
  CPDocPageCore(HWND host, int docType);
  ~CPDocPageCore() override;

  // The Office page's type: its settings section, module id and accepted files.
  void SetDocType(int type);

  // ILoadingFilePart: the loader thread.
  void LoadFiles(std::vector<std::wstring> paths) override;
  // ICompressPart.
  bool StopAndClear() override;
  bool ConfirmSwitch(std::wstring targetTitle) override;
  bool OnActivate(int moduleId, int param) override;
  void UpdateOutputDir(bool withProductFolder) override;
  void UpdateListViews() override;
  // IFileDropHandler.
  void OnDropFiles(HDROP drop) override;

  // Buttons.
  bool CheckIdle(bool forAdding);
  void OnAddFiles();
  void OnAddFolder();
  void OnRemoveAll();
  void OnStartStop();
  // The start button's click: it acts as what the button read at its press (startButton). A
  // press on "停止压缩" stops the batch if it still runs and never starts one.
  void OnStartStopClick();
  void OpenOutputDir();
  // The output combo's new index (0 chosen folder, 1 source folder, 2 browse).
  void OnOutputChoice(int index);
  // Message 1233: the folder picker.
  void BrowseOutputDir();
  // Row buttons.
  void OnItemRemove(std::size_t index);
  void OnItemOpenFolder(std::size_t index);
  void OnItemStart(std::size_t index);
  void RemoveAt(std::size_t index);
  void RemoveAll();

  // Messages from 1024 up; true when the page acted on it (result: the message's answer).
  bool HandlePageMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result = nullptr);
  void HandleTimer(UINT_PTR id);
  // The total and the list drawn afresh (the end of a queue).
  void RefreshProgress();
  // The whole list told again, with the row count it now shows.
  void ShowAllRows();
  // Timer 38: the total and the rows that moved since the last tick; nothing when none did.
  void OnProgressTick();
  void ExportSummary();

  // The folder text the output combo shows (unshortened).
  std::wstring OutputFolderText() const;

  // View operations.
  virtual void SetConvertButtonText(const std::wstring& text) = 0;
  virtual void ShowListOrDrop(bool hasRows) = 0;
  virtual void UpdateHeaderCount() = 0;
  // The whole list again (rows came, went or all changed state).
  virtual void NotifyListChanged() = 0;
  // One row changed in place; nothing happens when the row is not in view.
  virtual void NotifyRowChanged(std::size_t) {}
  virtual void ShowBatchProgress(const CiBatchProgress& progress) = 0;
  virtual void ShowOutputDir() = 0;
  virtual void SelectOutputChoice(int index) = 0;

  void SetDialogs(std::unique_ptr<IImgDialogs> d);
  IImgDialogs* Dialogs() { return dialogs_.get(); }

  HWND hostWindow;
  int docType;
  int moduleId;
  CPDocRows rows;
  CFailedFileCollector failures;
  std::unique_ptr<CPDocController> controller;
  std::atomic<bool> initialised{false};  // read by the loader thread
  bool batchRunning = false;
  bool clearing = false;
  bool timerRunning = false;
  // What the start button read at its last press, and what it reads now.
  CStartStopButton startButton;

 private:
  int Box(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
          const std::wstring& second);
  void ShowBusyBox();
  void OnRowFinished(CPListItem* row);
  void OpenFirstOutput();
  void PostLoad(std::vector<std::wstring>* paths);
  static bool IsPdfName(const std::wstring& path);
  void ShowRowChanged(CPListItem* row);

  std::unique_ptr<IImgDialogs> dialogs_;
  IImgDialogs* dialogsRaw_ = nullptr;
  CiOutputFolderPrompts prompts_{&dialogsRaw_};
  std::thread clearThread_;
  // Set by the loader when it posted 1336 and cleared when the page took it: one refresh
  // waits at a time, however many rows come meanwhile.
  std::atomic<bool> refreshPosted_{false};
  // What the last tick drew: the row count the list was told, and whether a report or a
  // start or stop changed the total since.
  std::size_t listedRows_ = 0;
  bool progressMoved_ = false;
};
