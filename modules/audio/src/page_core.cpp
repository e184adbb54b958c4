#include "modules/audio/page_core.h"

#include "foundation/ordered_prefetch.h"
#include "foundation/source_check.h"
#include "shell/page_helpers.h"
#include "win32/window.h"
#include "win32/processors.h"

CiRowLook MakeAudioRowLook(const CaAudioItem& row) {
    CiRowLook l;
    l.name = row.fileName.IsEmpty() ? ImgTr(L"无").c_str() : row.fileName.c_str();
    l.nameTip = row.fileName.IsEmpty() ? l.name : std::wstring(row.key.c_str());
    l.sizeText = row.sizeText.IsEmpty() ? L"loading..." : row.sizeText.c_str();
    l.dimensionText = row.durationText.IsEmpty() ? L"loading..." : row.durationText.c_str();
    l.resultSizeText = row.resultText.c_str();
    l.percent = int(row.progress * 100);
    const CiRowState state = row.status == kAudioDone      ? CiRowState::kDone
                             : row.status == kAudioFailed  ? CiRowState::kFailed
                             : row.status == kAudioRunning ? CiRowState::kRunning
                             : row.status == kAudioPending ? CiRowState::kPending
                                                           : CiRowState::kUnknown;
    ApplyRowState(l, state, row.buttonState, row.errorCode, row.errorMessage);
    // This list's texts go through the translator.
    if (state == CiRowState::kPending || state == CiRowState::kFailed) l.statusText = ImgTr(l.statusText.c_str()).c_str();
    if (state == CiRowState::kFailed) {
        SStringW tip = ImgTr(L"错误代码：%d\r\n错误信息：%s");
        tip.Replace(L"%d", std::to_wstring(row.errorCode).c_str());
        tip.Replace(L"%s", row.errorMessage.c_str());
        l.statusTip = tip.c_str();
    }
    return l;
}

CiBatchProgress ComputeAudioBatchProgress(CaAudioItemStore& store) {
    // The store keeps the counts as rows change: a tick costs the same for ten rows or ten
    // thousand.
    const CaStoreTotals totals = store.Totals();
    CiBatchProgress p;
    p.rows = totals.rows;
    p.done = totals.done;
    p = FinishBatchProgress(p, totals.percentSum);
    // This page's texts go through the translator.
    if (p.rows == 0) p.text = ImgTr(L"无转换任务").c_str();
    return p;
}

SStringW AudioHeaderText(size_t rows) {
    SStringW text = ImgTr(FormatHeaderCountText(int(rows)).c_str());
    return text;
}

CaAudioPageCore::CaAudioPageCore(HWND host, CaBllMain* b) : hostWindow(host) {
    if (!b) {
        owned_ = std::make_unique<CaBllMain>();
        b = owned_.get();
    }
    bll = b;
    bll->page = this;
    bll->mainWindow = host;
    bll->manager.hostWindow = host;
}

CaAudioPageCore::~CaAudioPageCore() {
    if (bll->page == this) bll->page = nullptr;
    owned_.reset();
}

void CaAudioPageCore::LoadFiles(std::vector<std::wstring> paths) {
    CaModuleManager& m = bll->manager;
    refreshPosted_ = false;
    // The files are probed on a few threads ahead of the loop, which adds them in order.
    const unsigned workers = win32::UsableProcessorCount();
    COrderedPrefetch<CaLoadProbe> ahead(paths.size(), workers, size_t{workers} * 4,
                                        [&](size_t i) {
                                            // A path the batch refuses is never probed (a FIFO
                                            // would hold the worker).
                                            if (!SourceRefusalReason(paths[i]).empty()) return CaLoadProbe{};
                                            // A cancel or a close ends a decode under way.
                                            return m.ProbeForLoading(paths[i].c_str(), &stopLoading);
                                        });
    size_t next = 0;
    RunLoadingBatch(
        paths, hostWindow, kModuleAudio,
        [&](const std::wstring& p, std::wstring& reason) {
            // Paths the batch refused never reach take: their probes are passed over, so each
            // path gets its own.
            const auto index = static_cast<size_t>(loadedFiles.load());
            while (next < index)
                if (CaLoadProbe skipped = ahead.Take(next++); skipped.item.isSpecialSource)
                    DeleteQuietly(skipped.item.tempWavPath);
            CaLoadProbe probe = ahead.Take(next++);
            probe.item.key = p.c_str();  // an unsupported path has no item yet
            if (!m.AddProbedItem(std::move(probe), reason)) return false;
            // Rows come faster than a window redraws: one refresh waits at a time.
            if (initialised && !refreshPosted_.exchange(true) && !PostMessageW(hostWindow, WM_LP_REFRESH_LISTS, 0, 0))
                refreshPosted_ = false;
            return true;
        },
        [&] {
            // Called once the loop has ended, before the batch reports: no probe outlives it.
            ahead.Finish();
            // Probes made for paths the loop never reached leave no reserved WAV behind.
            for (size_t i = next; i < paths.size(); ++i)
                if (std::optional<CaLoadProbe> left = ahead.TakeDone(i); left && left->item.isSpecialSource)
                    DeleteQuietly(left->item.tempWavPath);
            return m.itemStore.Count() > 0;
        });
    // The load is over: its last rows show at once, not at the next tick.
    if (initialised) PostMessageW(hostWindow, WM_LP_REFRESH_LISTS, 0, 0);
}

void CaAudioPageCore::OnDropFiles(HDROP drop) {
    if (drop == nullptr) {
        if (IImgDialogs* d = bll->Dialogs())
            d->TipBox(ImgTr(L"提示").c_str(), {ImgTr(L"您选择的文件名或文件路径异常，请调整文件名或路径后再试").c_str()},
                      ImgTr(L"确认").c_str(), L"");
        return;
    }
    auto* paths = new std::vector<std::wstring>();
    CollectDroppedFiles(drop, *paths);
    if (!PostMessageW(hostWindow, WM_LP_LOAD_FILES, reinterpret_cast<WPARAM>(paths), kModuleAudio)) delete paths;
    UpdateHeaderCount();
}

bool CaAudioPageCore::OnItemRemove(int index) {
    const bool removed = bll->RemoveItem(size_t(index));
    if (removed) UpdateHeaderCount();
    return removed;
}

void CaAudioPageCore::OnAddFiles() {
    if (bll->CheckIdle()) {
        auto* paths = new std::vector<std::wstring>();
        if (!bll->manager.AddFilesDialog(hostWindow, *paths) ||
            !PostMessageW(hostWindow, WM_LP_LOAD_FILES, reinterpret_cast<WPARAM>(paths), kModuleAudio))
            delete paths;
    }
    UpdateHeaderCount();
}

void CaAudioPageCore::OnAddFolder() {
    if (bll->CheckIdle()) bll->manager.AddFolderDialog(hostWindow);
    UpdateHeaderCount();
}

void CaAudioPageCore::OnClearList() {
    bll->ClearList();
    UpdateHeaderCount();
}

void CaAudioPageCore::OnStart() {
    if (bll->startButton.TakeClick(bll->RunningAll()) == CStartStopButton::Click::kNothing) return;
    bll->OnStartButton();
    if (bll->CheckState(kAudioStateRunning)) StartProgressTimer();
}

int CaAudioPageCore::OnItemStart(int index, const SStringW& key, int buttonState) {
    const int state = bll->StartItem(size_t(index), key, buttonState);
    if (bll->CheckState(kAudioStateRunning)) StartProgressTimer();
    return state;
}

void CaAudioPageCore::OnModeChosen(int mode) {
    bll->Working().mode = mode;
    bll->settings.savedSettings = bll->Working();
    bll->RefreshOptions();
}

void CaAudioPageCore::OnStrengthChosen(bool fromLevel, int index) {
    // The combo that changed decides the field: a hidden combo set from code leaves the other be.
    if (fromLevel) bll->Working().level = index;
    else bll->Working().sizeIndex = index;
    bll->settings.savedSettings = bll->Working();
}

void CaAudioPageCore::OnFormatRadio(int value) {
    bll->settings.SetOutputFormat(value == 0 ? kAudioTypeSameAsSource : kAudioTypeMp3);
}

void CaAudioPageCore::OnOutputDirChoice(int index) {
    if (index == 0) {
        bll->Working().outputDirMode = 1;
        EnableOpenDir(true);
        outputDirChoice = 0;
    } else if (index == 1) {
        bll->Working().outputDirMode = 0;
        EnableOpenDir(false);
        outputDirChoice = 1;
    } else if (index == 2) {
        PostMessageW(hostWindow, WM_LP_ASK_OUTPUT_FOLDER, 0, 0);
    }
    ShowOutputDir();
}

bool CaAudioPageCore::HandlePageMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_AUDIO_INFO_PROBED: {
            std::unique_ptr<wchar_t[]> path(reinterpret_cast<wchar_t*>(wParam));
            if (!path) return true;
            if (lParam < 1) AddLoadFailure(L"不支持该文件格式", path.get());
            bll->OnInfoResult(path.get(), int(lParam));
            return true;
        }
        case WM_AUDIO_PAGE_PROGRESS:
            // Rows a load is adding show once a tick, with the batch's total.
            ShowRowCount();
            RefreshTotalProgress();
            return true;
        case WM_LP_ASK_OUTPUT_FOLDER:
            bll->BrowseOutputDir(hostWindow);
            return true;
        case WM_LP_SHOW_OUTPUT_DIR:
            ShowOutputDir();
            return true;
        case WM_LP_BATCH_END_SEEN:
            bll->startButton.EndSeen();
            return true;
        case WM_TASKPOOL_IDLE:
            // The workers pause many times in a batch of short files: the window comes forward
            // when the batch ends (2056), or when a close waited for them.
            if (bll->CheckState(kAudioStateClosing)) RaiseHost();
            bll->OnCompressFinished(lParam);
            return true;
        case WM_AUDIO_BATCH_END_CHECK:
            if (bll->CheckState(kAudioStateRunning)) RaiseHost();
            bll->OnBatchEndCheck();
            return true;
        case WM_AUDIO_TASK_STARTED:
            delete reinterpret_cast<CaTaskNotify*>(wParam);
            return true;
        case WM_AUDIO_TASK_FINISHED: {
            std::unique_ptr<CaTaskNotify> record(reinterpret_cast<CaTaskNotify*>(wParam));
            bll->OnTaskFinished(record.get());
            return true;
        }
        default:
            return false;
    }
}

void CaAudioPageCore::RaiseHost() {
    if (!IsWindow(hostWindow)) return;
    ShowWindow(hostWindow, SW_SHOW);
    SwitchToThisWindow(hostWindow, TRUE);
    ShowWindow(hostWindow, SW_SHOWNORMAL);
    ShowWindow(hostWindow, SW_SHOW);
    SwitchToThisWindow(hostWindow, TRUE);
}

void CaAudioPageCore::HandleTimer(UINT_PTR id) {
    if (id == kAudioProgressTimer) SendMessageW(hostWindow, WM_AUDIO_PAGE_PROGRESS, 0, 0);
}

void CaAudioPageCore::StartProgressTimer() {
    SetTimer(hostWindow, kAudioProgressTimer, kAudioProgressPeriodMs, nullptr);
}

void CaAudioPageCore::StopProgressTimer() { KillTimer(hostWindow, kAudioProgressTimer); }

void CaAudioPageCore::RefreshTotalProgress() {
    ShowBatchProgress(ComputeAudioBatchProgress(bll->Items()));
    if (bll->CheckState(kAudioStateRunning)) {
        // Running rows move their progress without telling the list: the rows in view are
        // drawn again once a tick.
        RedrawVisibleRows();
    } else if (busy.load() == 0) {
        StopProgressTimer();
    }
}
