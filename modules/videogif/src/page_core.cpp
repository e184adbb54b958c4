/*
 * Holds a page's file list and drives its conversion from the window thread. CPRowList keeps the
 * rows as shared pointers in order, with a path set that refuses duplicates and a pointer-to-index
 * map for single-row redraws, all under one mutex. CPPageCore loads files through a prefetching
 * probe loop, starts missions through the controller, and turns each posted report into a summary
 * count and a redraw of that row. A timer that runs only while workers do shows the batch total.
 * The GIF and video subclasses supply accepted paths, filters, usage parameters and their own
 * settings, and CVVideoSettingMath holds the per-file dialog's bit-rate arithmetic.
 */
#include "modules/videogif/page_core.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cwchar>

#include "engine/mc_mediainfo.h"
#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/json_record.h"
#include "foundation/ordered_prefetch.h"
#include "foundation/source_check.h"
#include "foundation/text_conv.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/video_formats.h"
#include "shell/page_helpers.h"
#include "win32/format.h"
#include "win32/text.h"
#include "win32/window.h"
#include "win32/processors.h"

namespace {

// An empty path counts as missing; the wide path is converted to UTF-8 for stat.
bool FileExists(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && ::stat(win32::WideToUtf8Str(path).c_str(), &st) == 0;
}

}  // namespace

// ---- Rows ---------------------------------------------------------------------------------

bool CPRowList::AddFile(const std::wstring& path, int& code, std::wstring& reason) {
  {
    // The duplicate check comes before the probe so a known path is never opened; AddLoadedRow
    // checks again because the lock is dropped while LoadInfo runs.
    std::lock_guard<std::mutex> lock(mutex_);
    if (paths_.count(path) != 0) {
      code = -9;
      reason = L"已存在重复文件";
      return false;
    }
  }
  auto row = std::make_shared<CPInfoItem>(path);
  const int r = row->LoadInfo();
  return AddLoadedRow(std::move(row), r, code, reason);
}

bool CPRowList::AddLoadedRow(std::shared_ptr<CPInfoItem> row, int loadCode, int& code, std::wstring& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paths_.count(row->path) != 0) {
    code = -9;
    reason = L"已存在重复文件";
    return false;
  }
  // The duplicate test runs first, so a duplicate reports -9 even when its probe also failed;
  // kVgInfoOverLimit gets its own text and any other nonzero code is reported as an unsupported
  // format.
  if (loadCode != 0) {
    code = loadCode;
    reason = loadCode == kVgInfoOverLimit ? mc::kMediaInfoOverLimitText : L"不支持该文件格式";
    return false;
  }
  paths_.insert(row->path);
  // index_ must match each row's position in rows_; the row is appended, so its index is the size
  // before the push.
  index_[row.get()] = rows_.size();
  rows_.push_back(std::move(row));
  return true;
}

std::size_t CPRowList::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_.size();
}

std::shared_ptr<CPInfoItem> CPRowList::At(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < rows_.size() ? rows_[index] : nullptr;
}

std::vector<std::shared_ptr<CPInfoItem>> CPRowList::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_;
}

std::ptrdiff_t CPRowList::IndexOf(const CPInfoItem* row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = index_.find(row);
  return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

bool CPRowList::RemoveRow(std::size_t index, CPIControler* controller) {
  std::shared_ptr<CPInfoItem> row = At(index);
  if (!row) return false;
  // A running row is handed to the controller with its current state, as OnRowStart does, before
  // it leaves the list.
  if (row->missionState.load() == 1 && controller != nullptr) controller->StartMission(row.get(), 1);
  std::lock_guard<std::mutex> lock(mutex_);
  // The row is looked up again under the lock, since the list may have changed after At released
  // it.
  auto it = std::find(rows_.begin(), rows_.end(), row);
  if (it == rows_.end()) return false;
  paths_.erase(row->path);
  index_.erase(row.get());
  const std::size_t from = static_cast<std::size_t>(it - rows_.begin());
  rows_.erase(it);
  // Each later row moves down by one and gets its index rewritten: removing row 2 of 5 rewrites
  // the entries for the rows now at 2 and 3.
  for (std::size_t i = from; i < rows_.size(); ++i) index_[rows_[i].get()] = i;
  return true;
}

void CPRowList::RemoveAll(CPIControler* controller) {
  for (const auto& row : Snapshot())
    if (row->missionState.load() == 1 && controller != nullptr) controller->StartMission(row.get(), 1);
  std::lock_guard<std::mutex> lock(mutex_);
  rows_.clear();
  paths_.clear();
  index_.clear();
}

// ---- Looks --------------------------------------------------------------------------------

std::wstring EstimatedSizeText(std::int64_t videoBitrate, std::int64_t audioBitrate, double seconds) {
  // The rates are bits per second, so rate times seconds times 0.125 gives bytes: 1,000,000 plus
  // 128,000 over 60 s gives 8,460,000 bytes. A missing duration or a zero total gives an empty
  // text.
  if (!(seconds > 0) || videoBitrate + audioBitrate <= 0) return {};
  const double bytes = static_cast<double>(videoBitrate + audioBitrate) * seconds * 0.125;
  return FormatFileSize(static_cast<std::uint64_t>(bytes)).c_str();
}

CPRowLook MakeVgRowLook(const CPInfoItem& row) {
  CPRowLook l;
  // The texts and states are read under one lock so the look belongs to one moment; the result
  // size is read after the lock is released, because its accessor takes the same mutex.
  std::int32_t resultState, missionState;
  {
    std::lock_guard<std::mutex> lock(row.mutex);
    l.ratio = row.resolutionText;
    l.time = row.durationText;
    resultState = row.resultState.load();
    missionState = row.missionState.load();
    l.percent = row.percent.load();
  }
  l.compressSize = row.ResultSizeText();
  l.estimatedSize = EstimatedSizeText(row.targetVideoBitrate.load(), row.targetAudioBitrate.load(), row.duration);
  const std::wstring percentText = std::to_wstring(l.percent) + L" %";
  // resultState picks the finished look: 1 shows the percent with the success icon and enables the
  // folder button, 2 shows the failure with its code and message as a tip, and any other value
  // gives the pending look.
  switch (resultState) {
    case 1:
      l.statusCursor = L"arrow";
      l.iconVisible = true;
      l.stateExtendTop = L"10";
      l.statusText = percentText;
      l.statusExtendLeft = L"4";
      l.statusClass = L"ft-wryh-13--ct-24C0A0";
      l.progressVisible = true;
      l.progressExtendTop = L"4";
      l.openFolderEnabled = true;
      // A success that kept the source's bytes says so, as the document pages do.
      if (row.keptSource.load()) {
        l.statusText = VgTr(L"已保留原文件");
        l.statusTip = VgTr(L"压缩后文件不小于原文件，已保留原文件内容");
      }
      break;
    case 2:
      l.statusTip = win32::StringFormatW(VgTr(L"错误代码：%d\r\n错误信息：%s").c_str(), row.resultCode.load(),
                                         row.ResultText().c_str());
      l.statusCursor = L"hand";
      l.iconVisible = true;
      l.stateExtendTop = L"10";
      l.statusText = VgTr(L"失败");
      l.statusExtendLeft = L"4";
      l.statusClass = L"ft-wryh-13--ct-F73838";
      l.progressVisible = true;
      l.progressExtendTop = L"4";
      break;
    default:
      l.statusCursor = L"arrow";
      l.stateExtendTop = L"14";
      l.statusText = VgTr(L"待处理");
      l.statusExtendLeft = L"0";
      l.statusClass = L"ft-wryh-13--ct-24C0A0";
      l.progressExtendTop = L"0";
      break;
  }
  // A running mission overrides the result look: the percent is shown, and remove, open-folder and
  // settings are disabled while it runs.
  if (missionState == 1) {
    l.statusTip.clear();
    l.statusCursor = L"arrow";
    l.iconVisible = false;
    l.stateExtendTop = L"10";
    l.statusText = percentText;
    l.statusClass = L"ft-wryh-13--ct-333333";
    l.statusExtendLeft = L"0";
    l.progressVisible = true;
    l.progressExtendTop = L"4";
    l.removeEnabled = false;
    l.openFolderEnabled = false;
    l.settingsEnabled = false;
  }
  static const wchar_t* const kIcon[] = {L"", L"list_icon_success", L"list_icon_fail"};
  static const wchar_t* const kPos[] = {L"list_progress_bar_pos1", L"list_progress_bar_pos1", L"list_progress_bar_pos2"};
  static const wchar_t* const kStart[] = {L"list_btn_start", L"list_btn_cancel", L"list_btn_rerun"};
  static const wchar_t* const kStartTip[] = {L"开始", L"结束", L"重新开始"};
  // Both states are clamped to 0..2 so no value can index past the three-entry tables.
  const int rs = std::clamp(resultState, 0, 2), ms = std::clamp(missionState, 0, 2);
  l.iconSkin = kIcon[rs];
  l.progressPosSkin = kPos[rs];
  l.startSkin = kStart[ms];
  l.startTip = kStartTip[ms];
  return l;
}

namespace {

// Rows with missionState 0 are left out, and a failed row counts as 100 so it does not hold the
// total back. Example: rows at 40 percent, failed and finished give 240 over 3, 80 percent, with
// done 2/3.
CPBatchProgress SumProgress(const std::vector<std::shared_ptr<CPInfoItem>>& rows) {
  CPBatchProgress p;
  long long sum = 0;
  for (const auto& row : rows) {
    if (row->missionState.load() == 0) continue;
    ++p.total;
    const int rs = row->resultState.load();
    if (rs != 0) ++p.done;
    sum += rs == 2 ? 100 : row->percent.load();
  }
  if (p.total == 0) {
    p.text = L"无转换任务";
    return p;
  }
  // The value is truncated: 200 over 3 rows shows 66.
  p.percent = static_cast<int>(1.0 / p.total * static_cast<double>(sum));
  p.text = win32::StringFormatW(L"%d%% %d/%d", p.percent, p.done, p.total);
  return p;
}

}  // namespace

CPBatchProgress ComputeVgBatchProgress(const std::vector<std::shared_ptr<CPInfoItem>>& rows) { return SumProgress(rows); }

CPBatchProgress CPRowList::Progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return SumProgress(rows_);
}

// ---- The page core ------------------------------------------------------------------------

CPPageCore::CPPageCore(HWND host, CPControlerBase& c, int id)
    : hostWindow(host), controller(c), moduleId(id), outdir(c.OutdirRef()), outputType(c.OutputTypeRef()),
      dialogs_(MakeDefaultVgDialogs()) {
  // Reports, end-of-queue messages and close notices are all posted to the host window.
  controller.manager.SetNotifyWindow(host);
  controller.notifyWindow = host;
}

CPPageCore::~CPPageCore() { StopAndWait(); }

void CPPageCore::StopAndWait() {
  // StopAll comes first so nothing new starts; FinishReports then waits for the workers and drains
  // their reports before the close-wait thread is joined.
  controller.manager.StopAll();
  // The page is going away: its reports are freed, not counted.
  FinishReports(false);
  if (closeWait && closeWait->joinable()) closeWait->join();
  closeWait.reset();
}

void CPPageCore::FinishReports(bool count) {
  // The worker needs nothing from the window to end: it posts its reports.
  while (controller.manager.running.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  MSG msg;
  while (PeekMessageW(&msg, hostWindow, WM_VG_MISSION_END, WM_VG_MISSION_END, PM_REMOVE)) {
    // A pending paint comes whatever the range asked; the posted messages came before it.
    if (msg.message != WM_VG_MISSION_END) break;
    // The end of the queue asks for no summary here.
    if (msg.lParam != 0 || msg.wParam == 0) continue;
    // The report is owned by the message; it is freed at the end of the loop body whether or not
    // it is counted, which gives back its gate count.
    const std::unique_ptr<CPMissionReport> report = TakeMissionReport(msg.wParam);
    if (count) OnMissionReport(*report);
  }
}

void CPPageCore::StartProgressTimer() {
  // The flag keeps a second call from resetting a running timer; it is set only if SetTimer
  // succeeded.
  if (progressTimerOn_) return;
  progressTimerOn_ = SetTimer(hostWindow, kVgProgressTimer, kVgProgressPeriodMs, nullptr) != 0;
}

void CPPageCore::StopProgressTimer() {
  KillTimer(hostWindow, kVgProgressTimer);
  progressTimerOn_ = false;
}

std::vector<std::wstring> CPPageCore::Tr(std::initializer_list<const wchar_t*> lines) const {
  std::vector<std::wstring> out;
  for (const wchar_t* l : lines) out.push_back(VgTr(l));
  return out;
}

void CPPageCore::ShowBusyBox(HWND owner) {
  dialogs_->TipBox(owner, VgTr(L"提示"), Tr({L"正在执行转换操作中！", L"请在转换完成后再执行此操作。"}), VgTr(L"确认"), L"");
}

bool CPPageCore::CheckIdle(bool ignoreRunning) {
  // Idle means no conversion is on and, unless ignoreRunning is set, no worker is running;
  // otherwise the busy box is shown and the caller stops.
  if (!converting && (ignoreRunning || controller.manager.running.load() == 0)) return true;
  ShowBusyBox(idleBoxOwner_);
  return false;
}

bool CPPageCore::OnActivate(int, int) {
  // One tick shows the page as it is now; the timer goes on only while missions run.
  progressShown_ = false;
  StartProgressTimer();
  return true;
}

void CPPageCore::LoadFiles(std::vector<std::wstring> paths) {
  // The files are probed on a few threads ahead of the loop, which takes them in order.
  struct Probed {
    bool accepted = false;
    std::wstring reason;
    std::shared_ptr<CPInfoItem> row;
    int code = 0;
  };
  // A refresh posted for an earlier load and never taken (the page was not shown) holds no
  // row of this one back.
  listRefreshPosted_ = false;
  const unsigned workers = win32::UsableProcessorCount();
  COrderedPrefetch<Probed> ahead(paths.size(), workers, std::size_t{workers} * 4, [&](std::size_t i) {
    Probed p;
    // A path the batch refuses is never probed (a FIFO would hold the worker).
    if (!SourceRefusalReason(paths[i]).empty()) return p;
    p.accepted = AcceptPath(paths[i], p.reason);
    if (p.accepted) {
      p.row = std::make_shared<CPInfoItem>(paths[i]);
      p.code = p.row->LoadInfo();
    }
    return p;
  });
  std::size_t next = 0;
  RunLoadingBatch(
      paths, hostWindow, moduleId,
      [&](const std::wstring&, std::wstring& reason) {
        // Paths the batch refused never reach take: their probes are passed over, so each
        // path gets its own.
        const auto index = static_cast<std::size_t>(loadedFiles.load());
        while (next < index) ahead.Take(next++);
        Probed p = ahead.Take(next++);
        if (!p.accepted) {
          reason = std::move(p.reason);
          return false;
        }
        int code = 0;
        if (!rows.AddLoadedRow(std::move(p.row), p.code, code, reason)) return false;
        // The row just added is the last in the list, since only this loop adds rows.
        if (auto row = rows.At(rows.Count() - 1)) OnRowAdded(*row);
        // One refresh waits for the view at a time: it shows every row added before it.
        if (initialised && !listRefreshPosted_.exchange(true) && !PostMessageW(hostWindow, WM_LP_REFRESH_LISTS, 0, 0))
          listRefreshPosted_ = false;
        return true;
      },
      [&] {
        // Called once the loop has ended, before the batch reports: no probe outlives it.
        ahead.Finish();
        return rows.Count() > 0;
      });
}

// Hands a batch to the main window's loading dialog; the receiver frees the vector.
static void PostLoadRequest(HWND host, std::vector<std::wstring>* paths, int moduleId) {
  // A failed post leaves the vector with the sender, so it is freed here.
  if (!PostMessageW(host, WM_LP_LOAD_FILES, reinterpret_cast<WPARAM>(paths), moduleId)) delete paths;
}

void CPPageCore::OnDropFiles(HDROP drop) {
  if (drop == nullptr) {
    dialogs_->TipBox(nullptr, VgTr(L"提示"), Tr({L"您选择的文件名或文件路径异常，请调整文件名或路径后再试"}), VgTr(L"确认"), L"");
    return;
  }
  // Dropping is allowed while workers still run, but not while a conversion is on.
  if (!CheckIdle(true)) return;
  auto* paths = new std::vector<std::wstring>();
  CollectDroppedFiles(drop, *paths);
  PostLoadRequest(hostWindow, paths, moduleId);
}

void CPPageCore::OnAddFiles() {
  // CheckIdle refuses while converting, so during a conversion this shows the busy box and
  // returns.
  if (converting && !CheckIdle(true)) return;
  auto paths = std::make_unique<std::vector<std::wstring>>(dialogs_->PickFiles(hostWindow, FileFilters()));
  if (!paths->empty()) PostLoadRequest(hostWindow, paths.release(), moduleId);
}

void CPPageCore::OnAddFolders() {
  if (converting && !CheckIdle(true)) return;
  const std::vector<std::wstring> folders = dialogs_->PickFolders(hostWindow, true, L"");
  if (folders.empty()) return;
  auto* paths = new std::vector<std::wstring>();
  for (const std::wstring& f : folders) CollectFilesFromPath(f.c_str(), *paths);
  PostLoadRequest(hostWindow, paths, moduleId);
}

void CPPageCore::OnEmpty() {
  if (rows.Count() == 0) return;
  if (!CheckIdle(false)) return;
  // Only an answer of 1 clears the list; any other answer leaves it unchanged.
  if (dialogs_->TipBox(nullptr, VgTr(L"提示"), Tr({L"是否从列表中移除所有文件？"}), VgTr(L"确认"), VgTr(L"取消")) != 1)
    return;
  rows.RemoveAll(&controller);
  UpdateListViews();
  NotifyListChanged();
}

void CPPageCore::OnConvert() {
  // A press while converting stops it: queued rows are dropped, and converting stays set until
  // ExportSummary clears it on the last worker's end message.
  if (converting) {
    controller.manager.StopAll();
    // The rows that had not started are idle again; the running one reports when it ends.
    NotifyListChanged();
    return;
  }
  std::vector<CPInfoItem*> list;
  const auto snapshot = rows.Snapshot();
  for (const auto& r : snapshot) list.push_back(r.get());
  if (list.empty()) return;
  // converting and the stop look are set only when the controller accepts the list.
  if (controller.StartMissions(list)) {
    SetConvertButtonText(VgTr(L"停止压缩"));
    startButton.ShowStop(true, hostWindow);
    converting = true;
    StartProgressTimer();
  }
  NotifyListChanged();
}

void CPPageCore::OnConvertClick() {
  if (startButton.TakeClick(converting) == CStartStopButton::Click::kNothing) return;
  OnConvert();
}

void CPPageCore::OnRowStart(std::size_t index) {
  if (auto row = rows.At(index)) controller.StartMission(row.get(), row->missionState.load());
  StartProgressTimer();
  NotifyListChanged();
}

bool CPPageCore::OnRowRemove(std::size_t index) {
  auto row = rows.At(index);
  if (!row) return false;
  const int state = row->missionState.load();
  // Only rows in mission state 0 or 2 can be removed; any other state shows the busy box.
  if (state != 0 && state != 2) {
    ShowBusyBox(nullptr);
    return false;
  }
  if (dialogs_->TipBox(nullptr, VgTr(L"提示"), Tr({L"是否从列表中移除该文件？"}), VgTr(L"确认"), VgTr(L"取消")) != 1)
    return false;
  rows.RemoveRow(index, &controller);
  UpdateListViews();
  NotifyListChanged();
  return true;
}

void CPPageCore::OnRowOpenFolder(std::size_t index) {
  auto row = rows.At(index);
  if (!row) return;
  const std::wstring output = row->OutputPath();
  // The output may have been moved or deleted since the run, so it is checked before the folder is
  // shown.
  if (FileExists(output)) {
    dialogs_->ShowFileInFolder(hostWindow, output);
    return;
  }
  dialogs_->TipBox(nullptr, VgTr(L"提示"), {L"文件不存在；文件可能被删除/重命名\n或被移动到其他路径"}, VgTr(L"确认"), L"");
}

void CPPageCore::OnRowSettings(std::size_t index) {
  auto row = rows.At(index);
  if (!row) return;
  // An answer of 1 hands the row to StartMission and restarts the timer; the list is redrawn in
  // either case.
  if (dialogs_->EditVideoRow(row.get()) == 1) {
    controller.StartMission(row.get(), row->missionState.load());
    StartProgressTimer();
  }
  NotifyListChanged();
}

std::wstring CPPageCore::OutputDisplayPath() const {
  std::wstring text = outdir;
  // With doneCreatDir set, one trailing slash of either kind is dropped and the product subfolder
  // appended, so '/out/' and '/out' give the same text.
  if (GlobalSetting::Instance().doneCreatDir.load()) {
    if (!text.empty() && (text.back() == L'/' || text.back() == L'\\')) text.pop_back();
    text += std::wstring(L"/") + kProductSubFolder + L"/";
  }
  return text;
}

void CPPageCore::OnOutputChoice(int index) {
  // Choices 0 and 1 set outputType and outputDirChoice together; choice 2 changes nothing here and
  // only posts a request that BrowseOutputDir handles later.
  if (index == 0) {
    outputType = 1;
    outputDirChoice = 0;
  } else if (index == 1) {
    outputType = 0;
    outputDirChoice = 1;
  } else if (index == 2) {
    PostMessageW(hostWindow, WM_LP_ASK_OUTPUT_FOLDER, 0, 0);
  }
  SaveSettings();
  ShowOutputDir();
}

void CPPageCore::BrowseOutputDir() {
  const std::vector<std::wstring> chosen = dialogs_->PickFolders(hostWindow, false, outdir);
  if (chosen.empty()) {
    // A cancelled picker puts the selector back on the previous choice.
    SelectOutputChoice(outputDirChoice);
  } else {
    outdir = EnsureFolderPath(chosen.front().c_str()).c_str();
    outputType = 1;
    SelectOutputChoice(0);
    SaveSettings();
  }
  ShowOutputDir();
}

void CPPageCore::OpenOutputDir() {
  const std::wstring folder = EnsureFolderPath(OutputDisplayPath().c_str()).c_str();
  dialogs_->OpenFolder(hostWindow, folder);
}

bool CPPageCore::HandlePageMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LP_BATCH_END_SEEN:
      startButton.EndSeen();
      return true;
    case WM_VG_MISSION_END:
      // lParam 0 with a pointer carries a report; lParam 1 is the end of the queue, summarised
      // only when no worker runs and the page is not closing.
      if (lParam == 0 && wParam != 0) {
        const std::unique_ptr<CPMissionReport> report = TakeMissionReport(wParam);
        OnMissionReport(*report);
      } else if (lParam == 1) {
        if (controller.manager.running.load() != 0 || closing) return true;
        ExportSummary();
      }
      return true;
    case WM_VG_CLOSE_READY:
      if (closing) {
        // closeReady is set before the close is posted again, and the wait thread has already
        // posted its last message, so the join below returns quickly.
        closeReady = true;
        PostMessageW(hostWindow, WM_CLOSE, 0, 0);
      }
      if (closeWait) {
        if (closeWait->joinable()) closeWait->join();
        closeWait.reset();
      }
      return true;
    case WM_LP_ASK_OUTPUT_FOLDER:
      BrowseOutputDir();
      return true;
    default:
      return false;
  }
}

void CPPageCore::OnMissionReport(const CPMissionReport& report) {
  const CPInfoItem& row = *report.row;
  const int state = report.finalState;
  {
    std::lock_guard<std::mutex> lock(collector.mutex);
    // finalState 0 counts as a success, 2 as a cancel filed under kReasonUserCancelled, and any
    // other value as a failure filed under the row's result text.
    if (state == 0) {
      ++collector.succeeded;
    } else if (state == 2) {
      collector.GetFiles(kReasonUserCancelled).push_back(row.path);
      ++collector.cancelled;
    } else {
      collector.GetFiles(report.resultText).push_back(row.path);
      ++collector.failed;
    }
  }
  std::map<std::wstring, std::wstring> params = UsageParams(row);
  params[L"result"] = state == 0 ? L"1" : L"0";
  params[L"cause"] = state == 0 ? L"" : win32::StringFormatW(L"%d %s", report.resultCode, report.resultText.c_str());
  ReportUsageEvent(L"MainWnd", L"<开始转换>按钮", L"click", params);
  // Only this row is drawn again; the total follows on the next tick.
  const std::ptrdiff_t index = rows.IndexOf(report.row);
  // A row removed while its report waited has no index, so nothing is redrawn; the report's hold
  // kept the row alive for the reads above.
  if (index >= 0) NotifyItemChanged(static_cast<int>(index));
}

void CPPageCore::OnProgressTimer() {
  const CPBatchProgress progress = rows.Progress();
  // The total is drawn only when it changed or has not been shown since activation.
  if (!progressShown_ || !(progress == shownProgress_)) {
    ShowBatchProgress(progress);
    shownProgress_ = progress;
    progressShown_ = true;
  }
  // A running row's percent moves; finished rows were drawn when their reports came.
  for (CPInfoItem* row : controller.manager.RunningRows()) {
    const std::ptrdiff_t index = rows.IndexOf(row);
    if (index >= 0) NotifyItemChanged(static_cast<int>(index));
  }
  // The timer stops once no worker runs; activation and the start paths turn it on again.
  if (controller.manager.running.load() == 0) StopProgressTimer();
}

void CPPageCore::ExportSummary() {
  if (IsWindow(hostWindow)) {
    ShowWindow(hostWindow, SW_SHOW);
    SwitchToThisWindow(hostWindow, TRUE);
  }
  // The last row's final state and the total are drawn before a summary box covers them.
  OnProgressTimer();
  if (IsWindow(hostWindow)) UpdateWindow(hostWindow);
  int s, f, c;
  LoadFailureMap lists;
  {
    std::lock_guard<std::mutex> lock(collector.mutex);
    s = collector.succeeded;
    f = collector.failed;
    c = collector.cancelled;
    lists = collector.failures;
  }
  bool reveal = false;
  // No failures with at least one success asks the success box; no success and no cancel shows the
  // failure list; successes with failures show the counts, naming cancels when there are any. No
  // success with any cancel shows no box.
  if (f == 0 && s > 0) {
    reveal = dialogs_->ExportSuccess() == 1;
  } else if (s == 0 && c == 0) {
    dialogs_->ErrorResult(1, L"导出失败，失败原因如下", lists);
  } else if (s > 0 && f > 0) {
    const std::wstring text =
        c > 0 ? win32::StringFormatW(VgTr(L"导出完成！成功%d个，失败%d个，用户取消%d个，失败原因如下").c_str(), s, f, c)
              : win32::StringFormatW(VgTr(L"导出完成！成功%d个，失败%d个，失败原因如下").c_str(), s, f);
    reveal = dialogs_->ErrorResult(2, text, lists) == 1;
  }
  if (reveal) {
    bool shown = false;
    // The first row with resultCode 0 whose output still exists is revealed; if there is none, a
    // not-found tip is shown.
    for (const auto& row : rows.Snapshot()) {
      const std::wstring output = row->OutputPath();
      if (row->resultCode.load() == 0 && FileExists(output)) {
        dialogs_->ShowFileInFolder(hostWindow, output);
        shown = true;
        break;
      }
    }
    if (!shown)
      dialogs_->TipBox(nullptr, VgTr(L"提示"), {L"文件不存在；文件可能被删除/重命名\n或被移动到其他路径"}, VgTr(L"确认"), L"");
  }
  // The counts clear and the button returns to its start look only after the summary.
  collector.Clear();
  SetConvertButtonText(VgTr(L"立即压缩"));
  startButton.ShowStop(false, hostWindow);
  converting = false;
}

bool CPPageCore::StopAndClear() {
  controller.manager.StopAll();
  // busyNow is read after StopAll, because a running mission still has to end and post its report.
  const bool busyNow = converting || controller.manager.running.load() != 0;
  StopProgressTimer();
  closing = true;
  // The overlay stands for the wait: shown once with the thread that ends it, however often the
  // window asks to close meanwhile (the main window counts each 1035).
  if (busyNow && !closeWait) {
    PostMessageW(hostWindow, WM_LP_BUSY_ON, 0, 0);
    HWND host = hostWindow;
    std::atomic<std::int32_t>* running = &controller.manager.running;
    closeWait = std::make_unique<std::thread>([host, running] {
      while (running->load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      PostMessageW(host, WM_LP_BUSY_OFF, 0, 0);
      PostMessageW(host, WM_VG_CLOSE_READY, 0, 0);
    });
  }
  SaveSettings();
  // True means the page can close now; false means the close waits for WM_VG_CLOSE_READY.
  return !busyNow;
}

bool CPPageCore::ConfirmSwitch(std::wstring targetTitle) {
  if (!CheckIdle(false)) return false;
  if (rows.Count() > 0) {
    const std::wstring text = VgTr(L"切换将清空当前列表文件\n是否确认切换至") + targetTitle + L"？";
    if (dialogs_->TipBox(nullptr, VgTr(L"提示"), {text}, VgTr(L"确认"), VgTr(L"取消")) != 1) return false;
  }
  rows.RemoveAll(&controller);
  // Every report of this page is handled before it leaves the window: the window hands its
  // messages to the page shown next.
  FinishReports(true);
  UpdateListViews();
  // If any row remains after clearing, the switch is refused.
  if (rows.Count() != 0) return false;
  SaveSettings();
  StopProgressTimer();
  return true;
}

// ---- GIF ----------------------------------------------------------------------------------

CGGifPageCore::CGGifPageCore(HWND host) : CPPageCore(host, gif, kModuleGif) {}

CGGifPageCore::~CGGifPageCore() = default;

// The GIF page ignores workers still running and refuses only while a conversion is on.
bool CGGifPageCore::CheckIdle(bool) {
  if (!converting) return true;
  ShowBusyBox(nullptr);
  return false;
}

bool CGGifPageCore::AcceptPath(const std::wstring& path, std::wstring& reason) {
  // The extension must be gif in any case, and the last '.' must come after the last '/': '/a.b/c'
  // has its dot at 2 and slash at 4, so it is refused.
  if (ToLowerCopy(GetExtensionNoDot(path)) != L"gif" || path.find_last_of(L'.') < path.find_last_of(L'/') + 1) {
    reason = L"不支持该文件格式";
    return false;
  }
  // The length is counted in UTF-16 units.
  if (win32::Utf16Length(path) > 260) {
    reason = L"文件名过长";
    return false;
  }
  // gifsicle allocates the whole canvas a GIF states, however few bytes encode it.
  if (GifOverPictureLimits(path)) {
    reason = GifTooLargeText();
    return false;
  }
  return true;
}

std::vector<std::pair<std::wstring, std::wstring>> CGGifPageCore::FileFilters() const { return {{L"GIF(*.gif)", L"*.gif"}}; }

std::map<std::wstring, std::wstring> CGGifPageCore::UsageParams(const CPInfoItem&) const {
  return {{L"function_module", L"GIF"}, {L"export_format", L"gif"}, {L"material_phonology", L"gif"}};
}

CGGifPageCore::PixelValue CGGifPageCore::PixelRatioRule(const std::wstring& text) {
  PixelValue p;
  const long v = std::wcstol(text.c_str(), nullptr, 10);
  p.upEnabled = v < 100;
  p.downEnabled = v > 1;
  // '150' stores 100 with rewrite set and up disabled; '0' or text without digits reads as 0 and
  // stores 1; '42' stores 42 unchanged.
  p.stored = v <= 1 ? 1 : v >= 100 ? 100 : static_cast<int>(v);
  p.rewrite = p.stored != v;
  return p;
}

void CGGifPageCore::SetCompressLevel(int level) {
  gif.settings.compresslevel = level;
  gif.settings.Save();
}

void CGGifPageCore::SetPixelRatio(int value) {
  gif.settings.pixratio = value;
  gif.settings.Save();
}

// ---- Video --------------------------------------------------------------------------------

CVVideoPageCore::CVVideoPageCore(HWND host) : CPPageCore(host, video, kModuleVideo) {
  video.settings.Load();
  // New rows take the saved mode and percent until the user changes them.
  newRowMode_ = video.settings.compresslevel;
  newRowPercent_ = video.settings.compresspercent;
  idleBoxOwner_ = host;
}

CVVideoPageCore::~CVVideoPageCore() = default;

bool CVVideoPageCore::AcceptPath(const std::wstring& path, std::wstring& reason) {
  if (IsSupportedVideoFile(path)) return true;
  reason = L"不支持该文件格式";
  return false;
}

void CVVideoPageCore::OnRowAdded(CPInfoItem& row) {
  const int percent = newRowPercent_.load();
  row.compressMode = newRowMode_.load();
  row.compressPercent = percent;
  // The targets are in bits per second, with audio capped at 128,000. Example: 2000 kbps video at
  // 60 percent gives 1,200,000.
  row.targetAudioBitrate = row.audioKbps > 128.0 ? 128000 : static_cast<std::int32_t>(row.audioKbps * 1000);
  row.targetVideoBitrate = static_cast<std::int64_t>(percent) * row.videoKbps / 100 * 1000;
}

std::vector<std::pair<std::wstring, std::wstring>> CVVideoPageCore::FileFilters() const {
  const VideoFilterList& l = BuildVideoOpenFilterList();
  return {l.begin(), l.end()};
}

std::map<std::wstring, std::wstring> CVVideoPageCore::UsageParams(const CPInfoItem& row) const {
  return {{L"function_module", L"video"},
          {L"export_format", GetExtensionNoDot(row.OutputPath())},
          {L"material_phonology", GetExtensionNoDot(row.path)}};
}

void CVVideoPageCore::CommitRatio(int sliderValue) {
  // Slider values 0..90 map to 10..100 percent after clamping, so -5 gives 10 and 95 gives 100.
  const int percent = std::clamp(sliderValue, 0, 90) + 10;
  video.settings.compresspercent = percent;
  newRowPercent_ = percent;
  for (const auto& row : rows.Snapshot()) {
    const int state = row->missionState.load();
    // Only rows in state 0 or 2 follow the new percent.
    if (state != 0 && state != 2) continue;
    row->compressPercent = percent;
    row->targetVideoBitrate = static_cast<std::int64_t>(percent) * row->videoKbps / 100 * 1000;
  }
  SaveSettings();
  NotifyListChanged();
}

void CVVideoPageCore::ChooseMode(int mode) {
  // Any mode other than 0 or 2 is stored as 1.
  video.settings.compresslevel = mode == 0 || mode == 2 ? mode : 1;
  newRowMode_ = video.settings.compresslevel;
  for (const auto& row : rows.Snapshot()) {
    const int state = row->missionState.load();
    if (state == 0 || state == 2) row->compressMode = video.settings.compresslevel;
  }
  SaveSettings();
}

void CVVideoPageCore::ChooseFormat(int format) {
  // Only 2 is kept; any other format is stored as 0.
  video.settings.OutputFormat = format == 2 ? 2 : 0;
  SaveSettings();
}

// ---- The per-file dialog's arithmetic -----------------------------------------------------

std::int64_t CVVideoSettingMath::Recommended(std::int32_t width, std::int32_t height, std::int64_t videoKbps) {
  // Starts from width times height; when that exceeds the source rate in bps it becomes 70 percent
  // of that rate, cut to whole kbps. Example: 1920×1080 is 2,073,600, so a 1500 kbps source gives
  // 1,050,000.
  std::int64_t r = static_cast<std::int64_t>(width) * height;
  if (r > videoKbps * 1000) r = (videoKbps * 1000 / 10 * 7 / 1000) * 1000;
  return r;
}

std::int64_t CVVideoSettingMath::BitrateForSlider(int p, std::int64_t videoKbps) {
  // p is capped only from above: 50 with 2000 kbps gives 60 times 2000 over 100, times 1000, so
  // 1,200,000.
  return ((std::min(p, 90) + 10) * videoKbps / 100) * 1000;
}

int CVVideoSettingMath::SliderForBitrate(std::int64_t bitrate, std::int64_t videoKbps) {
  // A source without a bit rate (a GIF container) has no ratio to show.
  if (videoKbps <= 0) return 0;
  // This is the inverse of BitrateForSlider, truncating: 1,200,000 with 2000 kbps gives 60 minus
  // 10, so 50.
  return static_cast<int>(bitrate * 100 / (videoKbps * 1000) - 10);
}
