/*
 * Gives threads unique temp numbers and file paths, schedules tasks in two pools, and manages the
 * audio rows. TaskScheduler holds a compress pool and an info pool, each sized to half the usable
 * processors with a minimum of one. CaModuleManager owns the item store and the scheduler: it
 * turns loading probes into rows and builds compress tasks that point at the store, the progress
 * sink and the notify window. The convert settings are copied in and out under a mutex.
 */
#include "modules/audio/module_manager.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <thread>

#include "engine/mc_mediainfo.h"
#include "foundation/file_ops.h"
#include "foundation/unique_names.h"
#include "modules/audio/audio_tasks.h"
#include "modules/image/bll_main.h"
#include "shell/failed_file_collector.h"
#include "shell/page_helpers.h"
#include "shell/page_interfaces.h"
#include "win32/processors.h"
#include "win32/window.h"

namespace {
// The increment is atomic, so two threads never get the same number within the process.
std::atomic<int> g_tempFileCounter{0};
// Calls to MakeUniqueFilePath run one at a time across threads.
std::mutex g_reserveMutex;
}  // namespace

// Numbers start at 1 and are never reset.
SStringW NextTempFileNumber() { return std::to_wstring(++g_tempFileCounter).c_str(); }

SStringW ReserveUniqueFilePath(const SStringW& path) {
    std::lock_guard<std::mutex> lock(g_reserveMutex);
    return MakeUniqueFilePath(path);
}

// ---- Scheduler -------------------------------------------------------------------------------

int32_t TaskScheduler::WorkerCount(unsigned hardwareThreads) { return std::max<int32_t>(1, int32_t(hardwareThreads / 2)); }

// Each pool gets WorkerCount: 8 usable processors give 4 workers, and 1 processor gives 1.
TaskScheduler::TaskScheduler() {
    for (int type : {kAudioCompressPool, kAudioInfoPool}) {
        pools_.try_emplace(type);
        pools_.at(type).SetMaxWorkers(WorkerCount(win32::UsableProcessorCount()));
    }
}

TaskScheduler::~TaskScheduler() { Shutdown(); }

void TaskScheduler::Shutdown() {
    // Each pool is cancelled with waiting, unlike CancelAll, which passes false.
    for (auto& [type, pool] : pools_) pool.CancelAll(true);
}

void TaskScheduler::SetPoolOwner(int type, HWND window) { Pool(type).SetOwnerWindow(window); }

void TaskScheduler::AddTask(const std::wstring& key, int type, std::shared_ptr<ITask> task) {
    Pool(type).AddTask(key, std::move(task));
}

void TaskScheduler::CancelAll() {
    for (auto& [type, pool] : pools_) pool.CancelAll(false);
}

// Walks the queued tasks by index until GetTaskAt returns null. Each task is requeued, and a
// worker is started for each one that RequeueTask accepts.
void TaskScheduler::ResumeCompressTasks() {
    CTaskThreadPool& pool = Pool(kAudioCompressPool);
    for (uint64_t i = 0;; ++i) {
        std::shared_ptr<ITask> task = pool.GetTaskAt(i);
        if (!task) break;
        if (pool.RequeueTask(task)) pool.StartWorker();
    }
}

bool TaskScheduler::CancelCompressTask(const std::wstring& key) { return Pool(kAudioCompressPool).CancelTask(key); }
bool TaskScheduler::HasCompressTask(const std::wstring& key) { return Pool(kAudioCompressPool).HasTask(key); }

bool TaskScheduler::IsBusy(bool includeLive) {
    for (auto& [type, pool] : pools_)
        if (pool.IsBusy(includeLive)) return true;
    return false;
}

// Unlike IsBusy, this also counts tasks that are queued but not yet started, so a close does not
// miss them.
bool TaskScheduler::HasPendingWork() {
    for (auto& [type, pool] : pools_)
        if (pool.IsBusy(true) || pool.GetTaskAt(0)) return true;
    return false;
}

// ---- Manager ---------------------------------------------------------------------------------

CaModuleManager::CaModuleManager() {
    // Each extension maps to itself; the map is used as a lookup set for IsSupportedInput and
    // InputFilterPattern.
    for (const CaAudioFormat& f : InputAudioFormats()) inputExtensions[f.extension] = f.extension;
    CreateFolderPath(GetAudioModuleDir());
    CreateFolderPath(GetAudioCacheRoot());
    CreateFolderPath(GetAudioCacheDir());
}

CaModuleManager::~CaModuleManager() {
    // Running tasks write into the store: they end before it goes.
    scheduler.Shutdown();
}

void CaModuleManager::AddItem(const SStringW& path) { AddItem(CaAudioItem(path)); }

// The key, flag and WAV path are read before the item is moved into the store. A special source
// also registers its temp WAV through AddKey.
void CaModuleManager::AddItem(CaAudioItem item) {
    const SStringW path = item.key;
    const bool special = item.isSpecialSource != 0;
    const SStringW wav = item.tempWavPath;
    itemStore.Put(std::move(item));
    if (special) itemStore.AddKey(path, wav);
}

namespace {
// Compares whole percents: 1.0 gives 100 and fits, 1.005 gives 100 and fits, 1.02 gives 102 and is
// refused.
bool WholePercentFits(double fraction) { return int(fraction * 100) <= 100; }
}  // namespace

// Returns true only when the whole percent changed: going from 0.421 to 0.429 stays at 42 and
// gives false. A negative previous value also gives false.
bool CaModuleManager::SetItemProgress(const SStringW& key, double fraction) {
    if (itemStore.Count() == 0 || !WholePercentFits(fraction)) return false;
    const double old = itemStore.SetProgress(key, fraction);
    return old >= 0.0 && int(old * 100) != int(fraction * 100);
}

bool CaModuleManager::SetItemProgressAt(size_t index, double fraction) {
    if (itemStore.Count() == 0 || !WholePercentFits(fraction) || index >= itemStore.Count()) return false;
    const double old = itemStore.SetProgressAt(index, fraction);
    return old >= 0.0 && int(old * 100) != int(fraction * 100);
}

CaConvertSettings CaModuleManager::GetSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_;
}

void CaModuleManager::SetSettings(const CaConvertSettings& s) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_ = s;
}

bool CaModuleManager::SubmitInfoTask(const SStringW& path, HWND window) {
    scheduler.SetPoolOwner(kAudioInfoPool, window);
    auto task = std::make_shared<CaTaskGetAudioInfo>();
    task->itemKey = path;
    task->manager = this;
    task->itemStore = &itemStore;
    task->notifyWindow = window;
    return task->RunProbe(false);
}

// An unsupported extension returns at once with no probe. A special source decodes into a fresh
// WAV named from the folder of its tempWavPath, the next counter number and the same extension.
// That WAV is deleted once the probe ends.
CaLoadProbe CaModuleManager::ProbeForLoading(const SStringW& path, const std::atomic<int>* stop) {
    CaLoadProbe p;
    p.supported = IsSupportedInput(path);
    if (!p.supported) return p;
    p.item = CaAudioItem(path);
    // As the information task does: a special source is decoded into a WAV of its own.
    SStringW wav;
    if (p.item.isSpecialSource)
        wav = ReserveUniqueFilePath(GetFolderPart(p.item.tempWavPath) + NextTempFileNumber() + L"." +
                                    GetExtPart(p.item.tempWavPath));
    bool refused = false;
    p.info = ProbeAudioSource(nullptr, p.item, wav, nullptr, &p.overLimit, &refused, stop);
    // The probe counts as stopped only for a special source that gave no info, was not refused,
    // and whose stop flag is set.
    p.stopped = !p.info && !refused && p.item.isSpecialSource && stop && stop->load() != 0;
    if (p.item.isSpecialSource) DeleteQuietly(wav);
    return p;
}

// Each false return sets reason. A duplicate or failed probe deletes the special source's temp
// WAV. The row is copied before AddItem consumes probe.item.
bool CaModuleManager::AddProbedItem(CaLoadProbe probe, std::wstring& reason) {
    const SStringW path = probe.item.key;
    if (!probe.supported) {
        reason = L"不支持该文件格式";
        return false;
    }
    if (FindItem(path) >= 0) {
        if (probe.item.isSpecialSource) DeleteQuietly(probe.item.tempWavPath);
        reason = L"已存在重复文件";
        return false;
    }
    if (!probe.info) {
        if (probe.item.isSpecialSource) DeleteQuietly(probe.item.tempWavPath);
        reason = probe.stopped     ? kReasonUserCancelled
                 : probe.overLimit ? mc::kMediaInfoOverLimitText
                                   : L"不支持该文件格式";
        return false;
    }
    CaAudioItem row = probe.item;
    AddItem(std::move(probe.item));
    if (!StoreAudioProbe(itemStore, row, std::move(probe.info))) {
        reason = L"不支持该文件格式";
        return false;
    }
    return true;
}

void CaModuleManager::SubmitCompressTask(const CaAudioItem& item, const CaConvertSettings& s, HWND window) {
    SubmitCompressTask(item.SourcePath(), s, window);
}

// The task is keyed by source path, which is what HasCompressTask and CancelCompressTask look up.
// A factory set in makeCompressTask replaces the default CaTaskCompress.
void CaModuleManager::SubmitCompressTask(const SStringW& source, const CaConvertSettings& s, HWND window) {
    scheduler.SetPoolOwner(kAudioCompressPool, window);
    std::shared_ptr<ICaTaskBase> task = makeCompressTask ? makeCompressTask() : std::make_shared<CaTaskCompress>();
    task->key = source;
    task->settings = s;
    task->progressSink = progressSink;
    task->itemStore = &itemStore;
    task->notifyWindow = window;
    scheduler.AddTask(task->key.c_str(), kAudioCompressPool, task);
}

// Tasks already queued are requeued first, then one task is submitted per row that ResetAllForRun
// returns. The return is always true.
bool CaModuleManager::SubmitAll(HWND window) {
    const CaConvertSettings s = GetSettings();
    scheduler.ResumeCompressTasks();
    // The rows are reset in one pass; no row is copied whole.
    for (const SStringW& source : itemStore.ResetAllForRun()) SubmitCompressTask(source, s, window);
    return true;
}

// Matching ignores case, and a path with no extension is unsupported.
bool CaModuleManager::IsSupportedInput(const SStringW& path) const {
    SStringW ext = GetExtPart(path);
    ext.MakeLower();
    return !ext.IsEmpty() && inputExtensions.count(ext) > 0;
}

// This produces a pattern such as "*.mp3;*.wav;", lowercased and ending with a semicolon.
std::wstring CaModuleManager::InputFilterPattern() const {
    std::wstring pattern;
    for (const auto& [ext, same] : inputExtensions) pattern += L"*." + std::wstring(ext.c_str()) + L";";
    for (wchar_t& c : pattern) c = wchar_t(std::towlower(c));
    return pattern;
}

bool CaModuleManager::AddFilesDialog(HWND owner, std::vector<std::wstring>& paths) {
    if (!dialogs) return false;
    const std::vector<std::pair<std::wstring, std::wstring>> filters = {
        {L"All Support", InputFilterPattern()}, {L"MP3", L"*.mp3"}, {L"WAV", L"*.wav"},
        {L"WMA", L"*.wma"},                     {L"AC3", L"*.ac3"}, {L"FLAC", L"*.flac"}};
    for (std::wstring& p : dialogs->PickFiles(owner, filters)) paths.push_back(std::move(p));
    // The result counts entries already in paths, not only the newly picked ones.
    return !paths.empty();
}

bool CaModuleManager::AddFolderDialog(HWND owner) {
    if (!dialogs) return false;
    const std::vector<std::wstring> folders = dialogs->PickFolders(owner, true, std::wstring());
    if (folders.empty()) return false;
    // A successful post hands the vector to the window. The return is true once folders are
    // picked, even if the post fails.
    auto* paths = new std::vector<std::wstring>();
    for (const std::wstring& f : folders) CollectFilesFromPath(f.c_str(), *paths);
    // A dead window takes nothing over: the vector is ours again.
    if (!PostMessageW(hostWindow, WM_LP_LOAD_FILES, reinterpret_cast<WPARAM>(paths), kModuleAudio)) delete paths;
    return true;
}
