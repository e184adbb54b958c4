/*
 * Runs the document compression page for one type, Word, Excel, PowerPoint or PDF, building the
 * PDF controller or the Office controller to match. Files come in through posted load batches;
 * each path is checked by type and by a content check, added to rows, and a single list refresh is
 * posted. Start, stop and remove go through the controller and its mission manager, while finished
 * missions report back by window message to OnRowFinished and at batch end to ExportSummary. A
 * timer redraws progress only when missions run, a report set progressMoved_ or the row count
 * differs from listedRows_. Closing goes through StopAndClear, whose thread waits for the workers
 * before the rows are freed on the UI thread.
 */
#include "document/doc_page_core.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>

#include "document/pdf/pdf_structure.h"
#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/source_check.h"
#include "win32/regular_file.h"
#include "foundation/json_record.h"
#include "shell/page_helpers.h"
#include "soui/app.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

namespace {

std::wstring Tr(const std::wstring& text) { return SOUI::TR(SOUI::SStringW(text.c_str()), SOUI::SStringW(L"text")).c_str(); }

// An empty path is false without touching the disk; the error_code overload turns a failing check
// into false instead of an exception.
bool FileExists(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(std::filesystem::path(win32::WideToUtf8Str(path)), ec);
}

// Parsing stops at the first non-digit: "12abc" gives 12, "" and "abc" give 0.
int ReadInt(const std::wstring& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

}  // namespace

// Types 1 to 3 are the Office formats; any type other than these and kDocTypePdf gets module 9 and
// empty texts.
CPDocTypeInfo DocTypeInfo(int docType) {
  switch (docType) {
    case 1: return {kModuleWord, L"仅支持docx格式文件", L"Word File (*.docx)", L"*.docx", L"Word", L"docx"};
    case 2: return {kModuleExcel, L"仅支持xlsx格式文件", L"Excel File (*.xlsx)", L"*.xlsx", L"Excel", L"xlsx"};
    case 3: return {kModulePowerPoint, L"仅支持pptx格式文件", L"PPT File (*.pptx)", L"*.pptx", L"PPT", L"pptx"};
    case kDocTypePdf: return {kModulePdf, L"仅支持pdf格式文件", L"PDF File (*.pdf)", L"*.pdf", L"PDF", L"pdf"};
    default: return {9, L"", L"", L"", L"", L""};
  }
}

// The changing fields are copied under the row's mutex in one go so the look is made from one
// consistent state; name, path and sizeText are set by the row's constructor and are read outside
// the lock.
CiRowLook MakeDocRowLook(CPListItem& row) {
  CiRowLook l;
  int status, action, code;
  std::wstring error;
  {
    std::lock_guard<std::mutex> lock(row.mutex);
    l.resultSizeText = row.compressedSizeText;
    status = row.status;
    action = row.action;
    l.percent = static_cast<int>(row.progress.load());
    code = row.resultCode;
    error = row.errorText;
  }
  l.name = row.name;
  l.nameTip = row.path;
  l.sizeText = row.sizeText;
  // Cancel maps to 0, Rerun to -1 and every other action to 1.
  const int startButton = action == kDocActionCancel ? 0 : action == kDocActionRerun ? -1 : 1;
  const CiRowState state = status == kDocWaiting     ? CiRowState::kPending
                           : status == kDocRunning   ? CiRowState::kRunning
                           : status == kDocSucceeded ? CiRowState::kDone
                           : status == kDocFailed    ? CiRowState::kFailed
                                                     : CiRowState::kUnknown;
  ApplyRowState(l, state, startButton, code, error);
  if (!l.known) return l;
  // The texts the list shows go through the translator; a success that kept the source's
  // bytes says so.
  if (status == kDocSucceeded && row.keptSource) {
    l.statusText = L"已保留原文件";
    // The tip is the reason the mission stored when the source was kept, or the general text when
    // none was stored.
    l.statusTip = error.empty() ? Tr(L"压缩后文件不小于原文件，已保留原文件内容") : Tr(error);
  }
  // A running row's status text is left as ApplyRowState made it.
  if (status != kDocRunning) l.statusText = Tr(l.statusText);
  return l;
}

namespace {

// The total progress, one row at a time.
class DocProgressSum {
 public:
  // Waiting rows do not count; a running row adds its progress but not to done, and a failed row
  // adds 100. Example: one waiting, one running at 40 and one failed give rows 2, done 1, sum 140.
  void Add(const CPListItem& row) {
    const int status = row.status;
    if (status == kDocWaiting) return;
    ++p_.rows;
    if (status != kDocRunning) ++p_.done;
    sum_ += status == kDocFailed ? 100 : static_cast<long long>(row.progress.load());
  }
  CiBatchProgress Result() const { return FinishBatchProgress(p_, sum_); }

 private:
  CiBatchProgress p_;
  long long sum_ = 0;
};

}  // namespace

CiBatchProgress ComputeDocProgress(const std::vector<CPListItem*>& list) {
  DocProgressSum sum;
  for (CPListItem* row : list) sum.Add(*row);
  return sum.Result();
}

// The same sum as above, taken through the list's ForEach instead of a copied vector.
CiBatchProgress ComputeDocProgress(const CPDocRows& rows) {
  DocProgressSum sum;
  rows.ForEach([&sum](const CPListItem& row) { sum.Add(row); });
  return sum.Result();
}

// Refuses with code -1 when the file cannot be opened, has fewer than 5 bytes or does not start
// with "%PDF-", and with code -2 when it needs a password.
bool AdmitPdfFile(const std::wstring& path, int& code, std::wstring& reason) {
  // Only a file that starts as a PDF reaches Ghostscript (a PostScript program named .pdf
  // would be run as a program).
  char head[5] = {};
  // Opened so that a FIFO put in its place cannot hold the loader.
  win32::UniqueFd fd(OpenSourceForReading(std::wstring_view(path)));
  if (!fd || ::read(fd.get(), head, 5) != 5 || std::string(head, 5) != "%PDF-") {
    code = -1;
    reason = L"文件格式不正确";
    return false;
  }
  // A file that needs a password cannot be rewritten: refused now, as an encrypted Office
  // file is, rather than failing later with a bare "压缩失败".
  if (docpdf::NeedsPassword(win32::FdPath(fd.get()))) {
    code = -2;
    reason = L"文件已加密";
    return false;
  }
  return true;
}

// Values from 2 to 99 are taken as typed; anything else is clamped to 1 or 100. Example: "150"
// gives 100 with down enabled, up disabled and rewrite set; "abc" reads as 0 and gives 1 with
// rewrite set; "1" gives 1 with no rewrite.
CPRatioValue OfficeRatioTyped(const std::wstring& text) {
  CPRatioValue v;
  const int typed = ReadInt(text);
  if (typed > 1 && typed < 100) {
    v.ratio = typed;
    return v;
  }
  v.ratio = typed >= 100 ? 100 : 1;
  v.upEnabled = typed < 100;
  v.downEnabled = typed >= 100;
  v.rewrite = typed != v.ratio;
  return v;
}

CPRatioValue OfficeRatioSpin(const std::wstring& text, int step) {
  CPRatioValue v;
  // Example: "100" with step 1 gives 101, so up is disabled and nothing is stored; "2" with step
  // -1 gives 1, stored with down disabled; "1" with step -1 gives 0, not stored.
  const int f = ReadInt(text) + step;
  if (f >= 2) {
    v.upEnabled = f < 100;
    v.downEnabled = true;
  } else {
    v.upEnabled = true;
    v.downEnabled = false;
  }
  v.store = f >= 1 && f <= 100;
  v.ratio = f;
  v.rewrite = v.store;
  return v;
}

// ---- The page ----------------------------------------------------------------------------------

CPDocPageCore::CPDocPageCore(HWND host, int type) : hostWindow(host), docType(type), moduleId(DocTypeInfo(type).moduleId) {
  // Each non-PDF type shares the Office controller; SetDocType loads that type's settings, while
  // the PDF controller loads its own in its constructor.
  if (type == kDocTypePdf) controller = std::make_unique<CPDFCompressController>(host);
  else controller = std::make_unique<COfficeCompressController>(host);
  controller->prompts = &prompts_;
  SetDialogs(MakeDefaultImgDialogs());
  if (type != kDocTypePdf) SetDocType(type);
}

// The order matters: with the owner cleared, no further reports are posted here; WaitIdle ends the
// running missions, so the clear thread's polling loop can end and the join returns.
CPDocPageCore::~CPDocPageCore() {
  // The worker's reports must not reach a page that is going away.
  controller->manager->owner = nullptr;
  controller->manager->StopAll();
  controller->manager->WaitIdle();  // before the clear thread, which waits for the same
  if (clearThread_.joinable()) clearThread_.join();
  controller.reset();
}

void CPDocPageCore::SetDialogs(std::unique_ptr<IImgDialogs> d) {
  dialogs_ = std::move(d);
  dialogsRaw_ = dialogs_.get();
}

// The cast relies on the constructor having made the Office controller for every non-PDF type,
// which is why a PDF type returns first.
void CPDocPageCore::SetDocType(int type) {
  if (type == kDocTypePdf) return;
  docType = type;
  static_cast<COfficeCompressController*>(controller.get())->settings.Load(type);
  moduleId = DocTypeInfo(type).moduleId;
}

int CPDocPageCore::Box(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
                       const std::wstring& second) {
  // With no dialogs the box answers 8, so callers never see the confirm answer 1.
  if (!dialogs_) return 8;
  std::vector<std::wstring> tr;
  for (const std::wstring& l : lines) tr.push_back(Tr(l));
  // An empty second button text passes through untranslated.
  return dialogs_->TipBox(Tr(title), tr, Tr(first), second.empty() ? second : Tr(second));
}

void CPDocPageCore::ShowBusyBox() { Box(L"提示", {L"正在执行转换操作中！", L"请在转换完成后再执行此操作。"}, L"确认", L""); }

void CPDocPageCore::LoadFiles(std::vector<std::wstring> paths) {
  // A refresh posted by an earlier batch may have gone to another page.
  refreshPosted_ = false;
  // For each path the callback checks the type by name, then the content through the PDF or Office
  // check, then adds the row, which refuses duplicates; the last function tells the loader whether
  // the list has any rows.
  RunLoadingBatch(
      paths, hostWindow, moduleId,
      [this](const std::wstring& path, std::wstring& reason) {
        int code = 0;
        bool typeOk;
        switch (docType) {
          case kDocTypePdf: typeOk = IsPdfName(path); break;
          case 1: typeOk = IsWordFile(path); break;
          case 2: typeOk = IsExcelFile(path); break;
          case 3: typeOk = IsPowerPointFile(path); break;
          default: typeOk = false; break;
        }
        if (!typeOk) {
          reason = L"不支持该文件格式";
          return false;
        }
        const bool admitted =
            docType == kDocTypePdf ? AdmitPdfFile(path, code, reason) : ProbeOfficeEncryption(path, code, reason);
        // A ZIP without any Office part folder comes back without a reason of its own.
        if (!admitted && reason.empty()) reason = L"不支持该文件格式";
        if (!admitted || !rows.Add(path, code, reason)) return false;
        // One refresh at a time: the page counts the rows when it takes it.
        if (initialised && !refreshPosted_.exchange(true) && !PostMessageW(hostWindow, WM_LP_REFRESH_LISTS, 0, 0))
          refreshPosted_ = false;
        return true;
      },
      [this] { return rows.Count() > 0; });
  paths.clear();
}

bool CPDocPageCore::IsPdfName(const std::wstring& path) {
  std::wstring e = GetExtensionNoDot(path);
  // Compared case-insensitively: "Scan.PDF" counts as a PDF name.
  for (wchar_t& c : e) c = static_cast<wchar_t>(std::towlower(c));
  return e == L"pdf";
}

void CPDocPageCore::PostLoad(std::vector<std::wstring>* paths) {
  // The vector goes along with the message; when posting fails it is freed here.
  if (!PostMessageW(hostWindow, WM_LP_LOAD_FILES, reinterpret_cast<WPARAM>(paths), moduleId)) delete paths;
}

void CPDocPageCore::OnDropFiles(HDROP drop) {
  if (drop == nullptr) {
    Box(L"提示", {L"您选择的文件名或文件路径异常，请调整文件名或路径后再试"}, L"确认", L"");
    return;
  }
  if (!CheckIdle(true)) return;
  auto* paths = new std::vector<std::wstring>();
  CollectDroppedFiles(drop, *paths);
  PostLoad(paths);
}

bool CPDocPageCore::CheckIdle(bool forAdding) {
  // Adding files is blocked only during a batch; other actions are also blocked while any mission
  // runs.
  if (batchRunning || (!forAdding && controller->manager->running.load() != 0)) {
    ShowBusyBox();
    return false;
  }
  return true;
}

void CPDocPageCore::OnAddFiles() {
  if (!CheckIdle(true) || !dialogs_) return;
  const CPDocTypeInfo info = DocTypeInfo(docType);
  std::vector<std::wstring> files = dialogs_->PickFiles(hostWindow, {{info.filterName, info.filterPattern}});
  if (!files.empty()) PostLoad(new std::vector<std::wstring>(std::move(files)));
}

void CPDocPageCore::OnAddFolder() {
  if (!CheckIdle(true) || !dialogs_) return;
  const std::vector<std::wstring> folders = dialogs_->PickFolders(hostWindow, true, L"");
  if (folders.empty()) return;
  auto* paths = new std::vector<std::wstring>();
  for (const std::wstring& f : folders) CollectFilesFromPath(f.c_str(), *paths);
  PostLoad(paths);
}

void CPDocPageCore::OnRemoveAll() {
  if (rows.Count() == 0 || !CheckIdle(false)) return;
  if (Box(L"提示", {L"是否从列表中移除所有文件？"}, L"确认", L"取消") == 1) RemoveAll();
}

void CPDocPageCore::RemoveAll() {
  for (CPListItem* row : rows.TakeAll()) {
    // A running row is cancelled through the controller before the list's release.
    if (row->status.load() == kDocRunning) controller->StartMission(row, kDocActionCancel);
    row->Release();
  }
  ShowListOrDrop(false);
  UpdateHeaderCount();
  ShowAllRows();
  // Makes the next timer tick redraw the total even when no mission runs.
  progressMoved_ = true;
}

void CPDocPageCore::RemoveAt(std::size_t index) {
  CPListItem* row = rows.At(index);
  if (row == nullptr) return;
  if (row->status.load() == kDocRunning) controller->StartMission(row, kDocActionCancel);
  rows.Take(index);
  // Freed now, or by its mission when that still runs.
  row->Release();
  if (rows.Count() > 0) ShowAllRows();
  else ShowListOrDrop(false);
  UpdateHeaderCount();
  progressMoved_ = true;
}

void CPDocPageCore::OnItemRemove(std::size_t index) {
  CPListItem* row = rows.At(index);
  if (row == nullptr) return;
  const int action = row->action;
  // Only a row whose button would start or rerun it may be removed; a row showing Cancel gets the
  // busy box.
  if (action != kDocActionStart && action != kDocActionRerun) {
    ShowBusyBox();
    return;
  }
  if (Box(L"提示", {L"是否从列表中移除该文件？"}, L"确认", L"取消") == 1) RemoveAt(index);
}

void CPDocPageCore::OnItemOpenFolder(std::size_t index) {
  CPListItem* row = rows.At(index);
  if (row == nullptr) return;
  const std::wstring output = row->OutputPath();
  // The output path is read under the row's lock; a missing file, or no dialogs, gives the
  // not-found box.
  if (FileExists(output) && dialogs_) dialogs_->ShowFileInFolder(hostWindow, output);
  else Box(L"提示", {L"文件不存在；文件可能被删除/重命名\n或被移动到其他路径"}, L"确认", L"");
}

void CPDocPageCore::OnItemStart(std::size_t index) {
  CPListItem* row = rows.At(index);
  if (row == nullptr) return;
  // The row's own action is passed on, so the same button starts, reruns or cancels it.
  controller->StartMission(row, row->action);
  NotifyListChanged();
}

void CPDocPageCore::OnStartStop() {
  if (batchRunning) {
    controller->manager->StopAll();
    // The queued rows are waiting again: every row may look different.
    progressMoved_ = true;
    ShowAllRows();
    return;
  }
  const std::vector<CPListItem*> all = rows.Snapshot();
  if (all.empty()) return;
  // StartMissions fails on an empty list or a refused output folder, and then the button and the
  // batch state stay as they were.
  if (controller->StartMissions(all)) {
    SetConvertButtonText(Tr(L"停止压缩"));
    startButton.ShowStop(true, hostWindow);
    batchRunning = true;
    progressMoved_ = true;
    ShowAllRows();
  }
}

void CPDocPageCore::OnStartStopClick() {
  // The button may swallow a click, which then does nothing.
  if (startButton.TakeClick(batchRunning) == CStartStopButton::Click::kNothing) return;
  OnStartStop();
}

std::wstring CPDocPageCore::OutputFolderText() const {
  return OutputFolderDisplay(controller->Settings().outputdir, GlobalSetting::Instance().doneCreatDir);
}

void CPDocPageCore::OpenOutputDir() {
  const SOUI::SStringW folder = EnsureFolderPath(OutputFolderText().c_str());
  if (dialogs_) dialogs_->OpenFolder(hostWindow, folder.c_str());
}

void CPDocPageCore::OnOutputChoice(int index) {
  CPDocOutParam& s = controller->Settings();
  // Choice 0 writes to the chosen folder and 1 beside each source; outputDirChoice keeps the last
  // of these so a cancelled browse can restore it.
  if (index == 0) {
    s.outputType = 1;
    outputDirChoice = 0;
  } else if (index == 1) {
    s.outputType = 0;
    outputDirChoice = 1;
  } else if (index == 2) {
    // Choice 2 opens the folder picker later, through BrowseOutputDir, when this message comes
    // back.
    PostMessageW(hostWindow, WM_LP_ASK_OUTPUT_FOLDER, 0, 0);
  }
  ShowOutputDir();
}

void CPDocPageCore::BrowseOutputDir() {
  CPDocOutParam& s = controller->Settings();
  const std::vector<std::wstring> picked = dialogs_ ? dialogs_->PickFolders(hostWindow, false, s.outputdir) : std::vector<std::wstring>();
  if (picked.empty()) {
    SelectOutputChoice(outputDirChoice);
  } else {
    s.outputdir = EnsureFolderPath(picked.front().c_str()).c_str();
    s.outputType = 1;
    SelectOutputChoice(0);
  }
  ShowOutputDir();
}

void CPDocPageCore::OnRowFinished(CPListItem* row) {
  const int outcome = row->outcome;
  const std::wstring error = row->ErrorText();
  {
    std::lock_guard<std::mutex> lock(failures.mutex);
    // The counts and the lists of failed paths share the failures mutex; stopped rows are filed
    // under the user-cancel reason, other failures under their error text.
    if (outcome == kDocOutcomeSucceeded) {
      ++failures.succeeded;
    } else if (outcome == kDocOutcomeStopped) {
      failures.GetFiles(kReasonUserCancelled).push_back(row->path);
      ++failures.cancelled;
    } else {
      failures.GetFiles(error).push_back(row->path);
      ++failures.failed;
    }
  }
  const CPDocTypeInfo info = DocTypeInfo(docType);
  std::wstring cause;
  // Example: a row failing with code -3 reports the cause "-3 输出路径错误".
  if (outcome != kDocOutcomeSucceeded) cause = std::to_wstring(row->resultCode.load()) + L" " + error;
  ReportUsageEvent(L"MainWnd", L"<开始转换>按钮", L"click",
                   {{L"function_module", info.usageModule},
                    {L"export_format", info.usageFormat},
                    {L"material_phonology", info.usageFormat},
                    {L"result", outcome == kDocOutcomeSucceeded ? L"1" : L"0"},
                    {L"cause", cause}});
  // Its own row now; the total at the next tick.
  ShowRowChanged(row);
  progressMoved_ = true;
}

void CPDocPageCore::ShowRowChanged(CPListItem* row) {
  // A row already removed from the list has the largest size_t as its place and is skipped.
  const std::size_t index = rows.IndexOf(row);
  if (index != static_cast<std::size_t>(-1)) NotifyRowChanged(index);
}

bool CPDocPageCore::HandlePageMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (result) *result = 0;
  switch (msg) {
    case WM_LP_BATCH_END_SEEN:
      startButton.EndSeen();
      return true;
    case WM_DOC_MISSION_DONE:
      // A zero lParam is one row's report with the row in wParam; otherwise it is the batch end,
      // ignored while missions still run.
      if (lParam == 0) {
        if (wParam != 0) OnRowFinished(reinterpret_cast<CPListItem*>(wParam));
        return true;
      }
      if (controller->manager->running.load() != 0) return true;
      if (clearing) {
        // While the page is clearing, the batch end shows no summary and answers 1.
        if (result) *result = 1;
        return true;
      }
      ExportSummary();
      return true;
    case WM_DOC_PAGE_CLEARED:
      if (clearing) {
        // The workers have ended: the rows go on the UI thread, where the list reads them.
        for (CPListItem* row : rows.TakeAll()) row->Release();
        closeReady = true;
        PostMessageW(hostWindow, WM_CLOSE, 0, 0);
      }
      // The clear thread posts this message as its last step, so the join returns promptly.
      if (clearThread_.joinable()) clearThread_.join();
      return true;
    case WM_LP_ASK_OUTPUT_FOLDER:
      BrowseOutputDir();
      return true;
    default:
      return false;
  }
}

void CPDocPageCore::HandleTimer(UINT_PTR id) {
  if (id == kDocProgressTimer) OnProgressTick();
}

// Unlike the timer tick, this always redraws the total and every row.
void CPDocPageCore::RefreshProgress() {
  progressMoved_ = false;
  ShowBatchProgress(ComputeDocProgress(rows));
  ShowAllRows();
}

void CPDocPageCore::ShowAllRows() {
  // Records how many rows the list was told of, for the timer's check.
  listedRows_ = rows.Count();
  NotifyListChanged();
}

void CPDocPageCore::OnProgressTick() {
  // At rest nothing moves: no mission runs, no report came and the list has its rows.
  const std::size_t count = rows.Count();
  const bool running = controller->manager->running.load() != 0;
  if (!running && !progressMoved_ && count == listedRows_) return;
  progressMoved_ = false;
  ShowBatchProgress(ComputeDocProgress(rows));
  // A changed row count redraws the whole list; otherwise only the running rows are redrawn.
  if (count != listedRows_) {
    ShowAllRows();
    return;
  }
  // The running rows' progress moves between their reports.
  std::vector<std::size_t> moving;
  controller->manager->ForEachRunningRow([&](CPListItem* row) { moving.push_back(rows.IndexOf(row)); });
  for (std::size_t index : moving)
    if (index != static_cast<std::size_t>(-1)) NotifyRowChanged(index);
}

bool CPDocPageCore::OnActivate(int, int) {
  SetTimer(hostWindow, kDocProgressTimer, kDocProgressPeriodMs, nullptr);
  timerRunning = true;
  return true;
}

void CPDocPageCore::UpdateOutputDir(bool) { ShowOutputDir(); }

void CPDocPageCore::UpdateListViews() {
  // Rows the loader adds from now on ask for another refresh.
  refreshPosted_ = false;
  const std::size_t count = rows.Count();
  ShowListOrDrop(count > 0);
  UpdateHeaderCount();
  if (count != listedRows_) ShowAllRows();
}

bool CPDocPageCore::StopAndClear() {
  controller->manager->StopAll();
  // Read after StopAll: true only when no batch is marked and no mission still runs, and then the
  // caller may close at once.
  const bool idle = !batchRunning && controller->manager->running.load() == 0;
  KillTimer(hostWindow, kDocProgressTimer);
  timerRunning = false;
  // From now on a batch end shows no summary, and the cleared message frees the rows and posts
  // WM_CLOSE.
  clearing = true;
  // The overlay stands for the wait: shown once with the thread that ends it, however often the
  // window asks to close meanwhile (the main window counts each 1035).
  if (!idle && !clearThread_.joinable()) {
    PostMessageW(hostWindow, WM_LP_BUSY_ON, 0, 0);
    clearThread_ = std::thread([this] {
      while (controller->manager->running.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      PostMessageW(hostWindow, WM_LP_BUSY_OFF, 0, 0);
      PostMessageW(hostWindow, WM_DOC_PAGE_CLEARED, 0, 0);
    });
  }
  controller->SaveSettings();
  return idle;
}

bool CPDocPageCore::ConfirmSwitch(std::wstring targetTitle) {
  // Refused while busy; an empty list switches without asking.
  if (!CheckIdle(false)) return false;
  if (rows.Count() > 0) {
    const std::wstring line = Tr(L"切换将清空当前列表文件\n是否确认切换至") + targetTitle + Tr(L"？");
    if (!dialogs_ || dialogs_->TipBox(Tr(L"提示"), {line}, Tr(L"确认"), Tr(L"取消")) != 1) return false;
  }
  RemoveAll();
  controller->SaveSettings();
  KillTimer(hostWindow, kDocProgressTimer);
  timerRunning = false;
  return true;
}

void CPDocPageCore::OpenFirstOutput() {
  // Opens the folder of the first row, in list order, that succeeded with an output file still
  // present.
  for (CPListItem* row : rows.Snapshot()) {
    const std::wstring output = row->OutputPath();
    if (row->resultCode.load() == 0 && FileExists(output)) {
      if (dialogs_) dialogs_->ShowFileInFolder(hostWindow, output);
      return;
    }
  }
  Box(L"提示", {L"文件不存在；文件可能被删除/重命名\n或被移动到其他路径"}, L"确认", L"");
}

void CPDocPageCore::ExportSummary() {
  // The window is shown and brought to the front so that the summary appears over it.
  if (IsWindow(hostWindow)) {
    ShowWindow(hostWindow, SW_SHOW);
    SwitchToThisWindow(hostWindow, TRUE);
  }
  // The last row's final state and the total are drawn before a summary box covers them.
  RefreshProgress();
  if (IsWindow(hostWindow)) UpdateWindow(hostWindow);
  ShowExportSummary(failures, dialogs_.get(), [this] { OpenFirstOutput(); });
  SetConvertButtonText(Tr(L"立即压缩"));
  // From now on the button reads "立即压缩" (a queue of single rows never changed it).
  startButton.ShowStop(false, hostWindow);
  batchRunning = false;
}
