/*
 * CaBllMain runs the audio compression page. It checks the output folder, submits compress tasks
 * to the manager's scheduler, and turns the task results posted back to the window into row
 * status, result text and a failure summary. State flags gate user actions. While a run-all batch
 * is on, edits and clearing are refused, and a page switch is refused while any task runs. Pool
 * idle reports reach OnCompressFinished, which posts a batch-end check behind the pending task
 * messages so that EndBatch sees every result before it shows the summary. A close first cancels
 * the work, and the first idle report after that completes it.
 */
#include "modules/audio/bll_main.h"

#include <algorithm>

#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/json_record.h"
#include "foundation/process_folder.h"
#include "foundation/text_conv.h"
#include "shell/page_interfaces.h"
#include "win32/files.h"
#include "win32/window.h"

namespace {

const wchar_t* const kMissingFile = L"文件不存在；文件可能被删除/重命名\n或被移动到其他路径";

std::wstring Str(const SStringW& s) { return s.c_str(); }

// An empty string returns false before any indexing, and either slash kind counts, so "D:\out\"
// gives true.
bool EndsWithSeparator(const SStringW& f) {
    return !f.IsEmpty() && (f[f.GetLength() - 1] == L'/' || f[f.GetLength() - 1] == L'\\');
}

// Only one separator is dropped, so "D:/out//" becomes "D:/out/".
SStringW DropTrailingSeparator(const SStringW& f) { return EndsWithSeparator(f) ? f.Left(f.GetLength() - 1) : f; }

// Only the forward slash is searched, so a path with only backslashes comes back unchanged;
// "D:/out/sub" gives "D:/out".
SStringW CutAtLastSeparator(const SStringW& f) {
    const int slash = f.ReverseFind(L'/');
    return slash < 0 ? f : f.Left(slash);
}

// The global flag decides whether output goes into kProductSubFolder below the chosen folder.
bool ProductSubFolder() { return GlobalSetting::Instance().doneCreatDir; }

}  // namespace

CaBllMain::CaBllMain(const SStringW& settingsPath) : settings(settingsPath), disks(DefaultOutputFolderDisks()) {
    SetState(0);
    failures.Clear();
    // The temporary WAVs of runs that have ended go; those of another running instance stay.
    RemoveEndedWorkFolders(GetAudioCacheRoot().str());
    // The cache folder is created after the cleanup, so this run has one even if the cleanup
    // removed it.
    CreateFolderPath(GetAudioCacheDir());
    // The manager hands this pointer to each compress task, so task progress arrives at
    // OnProgress.
    manager.progressSink = this;
    SetDialogs(MakeDefaultImgDialogs());
    // The prompts point at the owned defaults until something replaces them.
    prompts = &defaultPrompts_;
}

CaBllMain::~CaBllMain() {
    // Tasks still running report progress into the store: they end before it is emptied.
    manager.scheduler.Shutdown();
    Items().ClearAll();
}

// This object owns the dialogs and the manager only borrows them, so both pointers are updated
// together and the old set is freed here.
void CaBllMain::SetDialogs(std::unique_ptr<IImgDialogs> d) {
    dialogs_ = std::move(d);
    dialogsRaw_ = dialogs_.get();
    manager.dialogs = dialogsRaw_;
}

// Callers treat a return of 1 as the first button chosen; RemoveItem and ClearList act only on
// that value.
int CaBllMain::Box(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
                   const std::wstring& second) {
    return TranslatedTipBox(dialogs_.get(), title, lines, first, second);
}

void CaBllMain::BusyBox() { Box(L"提示", {L"正在执行转换操作中！", L"请在转换完成后再执行此操作。"}, L"确定", L""); }
void CaBllMain::MissingFileBox() { Box(L"提示", {kMissingFile}, L"确认", L""); }

// Returns false when CheckOutputFolder yields nothing, which stops the start. With the sub folder
// on, the check runs on "dir/<sub>" and the sub part is cut from both sides before comparing, so
// outputDir keeps the parent. For example, with "D:/out/" and a result of "E:/x/<sub>", the
// compare is "D:/out" against "E:/x", and outputDir becomes "E:/x/".
bool CaBllMain::CustomFolderCheck() {
    const bool sub = ProductSubFolder();
    SStringW d = DropTrailingSeparator(Working().outputDir);
    if (sub) d += SStringW(L"/") + kProductSubFolder;
    const std::wstring r =
        CheckOutputFolder(Str(d), kMinFreeBytesAudio, kProductSubFolder, prompts ? *prompts : defaultPrompts_, disks);
    if (r.empty()) return false;
    SStringW rs = r.c_str();
    if (sub) {
        d = CutAtLastSeparator(d);
        rs = CutAtLastSeparator(rs);
    }
    if (rs != d) {
        Working().outputDir = rs + L"/";
        // The window is told the folder changed, and wParam carries whether the sub folder is in
        // use.
        PostMessageW(mainWindow, WM_LP_SETTINGS_CHANGED, sub ? 1 : 0, 0);
    }
    return true;
}

// During a run-all batch the button acts as stop and cancels the compress pool without waiting. An
// empty list does nothing, and a custom folder (a nonzero mode) must pass the folder check first.
void CaBllMain::OnStartButton() {
    if (RunningAll()) {
        // The cancelled tasks report with 2054; the batch ends with the pool's 1956.
        manager.scheduler.Pool(kAudioCompressPool).CancelAll(false);
        return;
    }
    if (Items().Count() == 0) return;
    if (Working().outputDirMode != 0 && !CustomFolderCheck()) return;
    StartAll();
}

void CaBllMain::StartAll() {
    // The flags are set first so CheckIdle refuses edits, and the settings are copied before
    // SubmitAll reads them back through GetSettings.
    AddState(kAudioStateRunning | kAudioStateRunAll);
    manager.SetSettings(Working());
    // The counters are reset so the summary covers only this batch.
    failures.Clear();
    if (page) page->SetStartButtonText(ImgTr(L"停止压缩"));
    startButton.ShowStop(true, mainWindow);
    manager.SubmitAll(mainWindow);
    if (page) page->NotifyListChanged();
}

// Returns the row's new button state; getting buttonState back means nothing was started. The row
// is refused while files are still loading in the info pool. If the key already has a task, a
// cancel button cancels it and turns back to start.
int32_t CaBllMain::StartItem(size_t index, const SStringW& key, int32_t buttonState) {
    if (manager.scheduler.Pool(kAudioInfoPool).IsBusy(true)) {
        Box(L"提示", {L"加载文件中，请稍侯再操作！"}, L"确定", L"取消");
        return buttonState;
    }
    if (index >= Items().Count()) return buttonState;
    if (manager.scheduler.HasCompressTask(key.c_str())) {
        if (buttonState == kAudioButtonCancel) {
            manager.scheduler.CancelCompressTask(key.c_str());
            return kAudioButtonStart;
        }
        return buttonState;
    }
    // In a run-all batch the folder was already checked by OnStartButton.
    if (!RunningAll() && Working().outputDirMode != 0 && !CustomFolderCheck()) return buttonState;
    // The row is cleared before submitting, so a previous result does not show while the task is
    // queued.
    manager.SetItemProgressAt(index, 0.0);
    Items().ResetStatusAt(index);
    Items().ExchangeResultTextAt(index, kAudioNoResult);
    if (page) page->NotifyItemChanged(int(index));
    const CaAudioItem item = Items().At(index);
    manager.SetSettings(Working());
    manager.SubmitCompressTask(item, Working(), mainWindow);
    AddState(kAudioStateRunning);
    return kAudioButtonCancel;
}

// A row whose key has a compress task cannot be removed. After confirmation, the selection stays
// on the same index or moves to the new last row: removing index 4 of 5 rows selects index 3.
bool CaBllMain::RemoveItem(size_t index) {
    const CaAudioItem item = Items().At(index);
    if (manager.scheduler.HasCompressTask(item.SourcePath().c_str())) {
        Box(L"提示", {L"正在执行转换操作中！", L"请在转换完成后再执行此操作。"}, L"确定", L"取消");
        return false;
    }
    if (Box(L"提示", {L"是否从列表中移除该文件？"}, L"确定", L"取消") != 1 || index >= Items().Count()) return false;
    manager.scheduler.CancelCompressTask(item.SourcePath().c_str());
    Items().EraseAt(index);
    const size_t n = Items().Count();
    if (page) {
        if (n > 0) page->RefreshListAndSelect(int(std::min(index, n - 1)));
        else page->NotifyListChanged();
        if (n == 0) page->ShowEmptyList();
    }
    return true;
}

void CaBllMain::OpenItemLocation(size_t index) {
    const CaAudioItem item = Items().At(index);
    // The folder opens only for a recorded output that still exists on disk; anything else shows
    // the missing-file box.
    if (!item.outputPath.empty() && PathFileExistsW(item.outputPath.c_str())) {
        if (dialogs_) dialogs_->ShowFileInFolder(mainWindow, item.outputPath);
    } else {
        MissingFileBox();
    }
}

void CaBllMain::CancelAndClear() {
    // Cancelled tasks are waited for: nothing they use is freed under them.
    manager.scheduler.Shutdown();
    Items().ClearAll();
    if (page) page->NotifyListChanged();
}

// Returns false only when a run-all batch blocks it; declining the prompt still returns true and
// leaves the list as it is.
bool CaBllMain::ClearList() {
    if (!CheckIdle()) return false;
    if (Items().Count() > 0 && Box(L"提示", {L"是否移除列表中所有的文件？"}, L"确定", L"取消") == 1) {
        CancelAndClear();
        if (page) page->ShowEmptyList();
    }
    return true;
}

void CaBllMain::OpenOutputDir(HWND window) {
    SStringW d = Working().outputDir;
    // This builds the same path that CustomFolderCheck checks, so "D:/out/" becomes
    // "D:/out/<sub>/". It is created if missing so the folder can always be opened.
    if (ProductSubFolder()) d = DropTrailingSeparator(d) + L"/" + kProductSubFolder + L"/";
    EnsureFolderPath(d);
    if (dialogs_) dialogs_->OpenFolder(window, Str(d));
}

// A switch is refused while any task runs. A non-empty list needs the user's confirmation, then it
// is emptied and the working settings become the saved ones.
bool CaBllMain::ConfirmSwitch(const SStringW& targetTitle) {
    if (CheckState(kAudioStateRunning)) {
        BusyBox();
        return false;
    }
    if (Items().Count() > 0) {
        const std::wstring line = Str(ImgTr(L"切换将清空当前列表文件\n是否确认切换至")) + Str(targetTitle) + Str(ImgTr(L"？"));
        if (!dialogs_ || dialogs_->TipBox(Str(ImgTr(L"提示")), {line}, Str(ImgTr(L"确定")), Str(ImgTr(L"取消"))) != 1)
            return false;
    }
    CancelAndClear();
    settings.savedSettings = settings.workingSettings;
    settings.Save();
    return true;
}

// With work still pending, this marks the close, cancels without waiting and returns false so the
// caller does not close yet. OnCompressFinished calls it again once the pools are idle and then
// posts WM_CLOSE.
bool CaBllMain::StopAndClear() {
    if (manager.scheduler.HasPendingWork()) {
        AddState(kAudioStateClosing);
        manager.scheduler.CancelAll();
        busyOverlay.Show(mainWindow);
        return false;
    }
    Items().ClearAll();
    settings.savedSettings = settings.workingSettings;
    settings.Save();
    return true;
}

// Only a run-all batch blocks; single rows started on their own do not.
bool CaBllMain::CheckIdle() {
    if (!RunningAll()) return true;
    BusyBox();
    return false;
}

void CaBllMain::RefreshOptions() {
    if (page) page->RefreshOptions(Working());
}

// Only the first chosen folder is used. Choosing one switches to the custom mode (1) and selects
// choice 0.
void CaBllMain::BrowseOutputDir(HWND owner) {
    // The picker starts where the picture module's own picker left off.
    const std::wstring start = Str(CiBllMain::GetInstance()->settings.current.outputFolder);
    std::vector<std::wstring> chosen;
    if (dialogs_) chosen = dialogs_->PickFolders(owner, false, start);
    if (chosen.empty()) {
        // A cancelled pick reselects the current choice, so the combo does not stay on the browse
        // entry.
        if (page) page->SelectOutputChoice(page->GetOutputChoice());
    } else {
        Working().outputDir = chosen.front().c_str();
        Working().outputDirMode = 1;
        if (page) page->SelectOutputChoice(0);
    }
    if (page) page->ShowOutputDir();
}

// ---- Results ---------------------------------------------------------------------------------

bool CaBllMain::OnProgress(const std::wstring& name, int64_t done, int64_t total) {
    // A file of unknown length reports no total: there is nothing to divide by.
    if (total > 0) manager.SetItemProgress(name.c_str(), double(done) / double(total));
    return true;
}

// The row is looked up by key at redraw time because indexes shift when rows are removed; an
// unknown key is ignored.
void CaBllMain::NotifyRow(const SStringW& key) {
    const int row = Items().IndexOf(key);
    if (row >= 0 && page) page->NotifyItemChanged(row);
}

// Returns false only for an unknown key. SetStatus returns the previous status, so the row is
// redrawn only when it actually changed.
bool CaBllMain::SetItemStatus(const SStringW& key, int32_t status) {
    if (Items().IndexOf(key) < 0) return false;
    if (Items().SetStatus(key, status) != status) NotifyRow(key);
    return true;
}

void CaBllMain::SetItemResultText(const SStringW& key, const SStringW& text) {
    if (Items().IndexOf(key) < 0) return;
    // The row is redrawn only when the exchanged-out text differs from the new one.
    if (Items().ExchangeResultText(key, text) != text) NotifyRow(key);
}

// This writes under the store mutex. A const wchar_t* thrown by Ref for this key is swallowed and
// the write is dropped.
void CaBllMain::SetItemOutputPath(const SStringW& key, const std::wstring& path) {
    std::lock_guard<std::mutex> lock(Items().Mutex());
    try {
        Items().Ref(key).outputPath = path;
    } catch (const wchar_t*) {
    }
}

// This does no redraw, so OnTaskFinished can set several fields and redraw the row once.
void CaBllMain::StoreError(const SStringW& key, int32_t code, const std::wstring& text) {
    std::lock_guard<std::mutex> lock(Items().Mutex());
    try {
        CaAudioItem& item = Items().Ref(key);
        item.errorCode = code;
        item.errorMessage = text;
    } catch (const wchar_t*) {
    }
}

void CaBllMain::SetItemError(const SStringW& key, int32_t code, const std::wstring& text) {
    StoreError(key, code, text);
    NotifyRow(key);
}

// Returns 0 for a null record and 1 otherwise. A finished task marks the row done (result text is
// the output file's size) or failed. Either way the row gets the redo button and the output path.
// A stopped task puts the row back to pending with a start button and counts it as cancelled.
int CaBllMain::OnTaskFinished(const CaTaskNotify* r) {
    if (!r) return 0;
    // The row is set in the store first and redrawn once: a result costs the window the same
    // whatever the list's length.
    if (!r->stopped) {
        SStringW t = kAudioNoResult;
        if (r->result == 0) {
            {
                std::lock_guard<std::mutex> lock(failures.mutex);
                // The success count shares the mutex that failures.Add and the cancelled list use.
                ++failures.succeeded;
            }
            Items().SetStatus(r->key, kAudioDone);
            t = FormatFileSize(GetFileSize64(r->outputPath));
        } else {
            // The engine's own codes name their reason on the row, as the task's own refusals
            // (-1) do: the summary lists the file under it. FFmpeg's codes describe a failure
            // of the library and go under "文件压缩失败".
            const int code = MCCodeNamesReason(r->result) ? -1 : r->result;
            failures.Add(Str(r->key), Str(r->message), code);
            // The row keeps the raw code even when the summary files it under -1, so the row's
            // tooltip shows the real code.
            StoreError(r->key, r->result, Str(r->message));
            Items().SetStatus(r->key, kAudioFailed);
        }
        Items().SetButtonState(r->key, kAudioButtonRedo);
        Items().ExchangeResultText(r->key, t);
        SetItemOutputPath(r->key, Str(r->outputPath));
    } else {
        manager.SetItemProgress(r->key, 0.0);
        {
            std::lock_guard<std::mutex> lock(failures.mutex);
            failures.GetFiles(kReasonUserCancelled).push_back(Str(r->key));
            ++failures.cancelled;
        }
        Items().SetProgress(r->key, 0.0);
        Items().SetStatus(r->key, kAudioPending);
        Items().SetButtonState(r->key, kAudioButtonStart);
        Items().ExchangeResultText(r->key, kAudioNoResult);
    }
    NotifyRow(r->key);
    // The usage event records the working format's extension and the lowercased format name of the
    // source. Its result is "1" when the code is 0, and its cause is "<code> <message>" otherwise.
    SStringW format = Working().format.extension;
    SStringW material = manager.GetItem(r->key).formatName;
    material.MakeLower();
    std::wstring cause;
    if (r->result != 0) cause = std::to_wstring(r->result) + L" " + Str(r->message);
    ReportUsageEvent(L"MainWnd", L"<开始转换>按钮", L"click",
                     {{L"function_module", L"audio"},
                      {L"export_format", Str(format)},
                      {L"material_phonology", Str(material)},
                      {L"result", r->result != 0 ? L"0" : L"1"},
                      {L"cause", cause}});
    return 1;
}

// Picks the first row in list order with no error code and a recorded output; unlike
// OpenItemLocation, it does not check that the file still exists.
void CaBllMain::OpenFirstOutput() {
    for (size_t i = 0; i < Items().Count(); ++i) {
        const CaAudioItem item = Items().At(i);
        if (item.errorCode == 0 && !item.outputPath.empty()) {
            if (dialogs_) dialogs_->ShowFileInFolder(mainWindow, item.outputPath);
            return;
        }
    }
    MissingFileBox();
}

// The lParam is the address of the pool that went idle, so info-pool reports are told apart and
// ignored. At most one end check is pending at a time. If posting fails, the batch ends here
// directly.
void CaBllMain::OnCompressFinished(LPARAM pool) {
    if (CheckState(kAudioStateClosing) && !manager.scheduler.IsBusy(true)) {
        // Each pool that falls idle reports; the close is finished by the first report only.
        RemoveState(kAudioStateClosing);
        StopAndClear();
        busyOverlay.Hide(mainWindow);
        if (page) page->SetMayClose();
        PostMessageW(mainWindow, WM_CLOSE, 0, 0);
        return;
    }
    if (pool == reinterpret_cast<LPARAM>(&manager.scheduler.Pool(kAudioInfoPool))) return;
    // A batch ends once, however many times its workers pause.
    if (!CompressPoolIdle() || !CheckState(kAudioStateRunning)) return;
    // Every task has posted its 2054 by now; a check posted behind them ends the batch after
    // the last one, so the summary counts every file.
    if (endCheckPosted_) return;
    if (PostMessageW(mainWindow, WM_AUDIO_BATCH_END_CHECK, 0, 0)) {
        endCheckPosted_ = true;
        return;
    }
    EndBatch();
}

// Idle means no live worker and nothing queued at index 0.
bool CaBllMain::CompressPoolIdle() {
    CTaskThreadPool& compress = manager.scheduler.Pool(kAudioCompressPool);
    return !compress.IsBusy(true) && !compress.GetTaskAt(0);
}

void CaBllMain::OnBatchEndCheck() {
    // The flag is cleared first so a later idle report can post a new check.
    endCheckPosted_ = false;
    // A task started since the check was posted brings its own 1956.
    if (CompressPoolIdle() && CheckState(kAudioStateRunning)) EndBatch();
}

void CaBllMain::EndBatch() {
    // This is read before the flags are cleared. A single-row run skips the button resets and only
    // clears the running state before the summary.
    const bool endedAll = RunningAll();
    if (endedAll) {
        Items().SetAllButtonStates(kAudioButtonRedo);
        if (page) {
            page->NotifyListChanged();
            page->SetStartButtonText(ImgTr(L"立即压缩"));
        }
    }
    RemoveState(kAudioStateRunning | kAudioStateRunAll);
    if (endedAll) startButton.ShowStop(false, mainWindow);
    // The last row's final state and the total are drawn before a summary box covers them.
    if (page) page->RefreshTotalProgress();
    if (IsWindow(mainWindow)) UpdateWindow(mainWindow);
    ShowExportSummary(failures, dialogs_.get(), [this] { OpenFirstOutput(); });
}

// A negative result removes the row and selects index -1. Otherwise the row's own index is
// selected, and an emptied list shows its empty view.
bool CaBllMain::OnInfoResult(const SStringW& path, int result) {
    if (result < 0) {
        Items().Erase(path);
        if (page) page->NotifyListChanged();
    }
    const int i = Items().IndexOf(path);
    if (page) page->RefreshListAndSelect(i);
    if (Items().Count() == 0 && page) page->ShowEmptyList();
    return true;
}
