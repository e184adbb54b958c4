#pragma once
// The audio module's working core: the item store, the settings the next batch uses, the
// accepted input extensions and the task scheduler (compress pool, information pool). Also the
// module's temporary-file names and the file pickers of the page.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/task_pool.h"
#include "modules/audio/audio_item.h"
#include "modules/audio/audio_settings.h"

class IProgressHandler;
class ICaTaskBase;
class IImgDialogs;

inline constexpr int kAudioCompressPool = 2;
inline constexpr int kAudioInfoPool = 4;

class TaskScheduler {
public:
    TaskScheduler();
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // max(1, hardware threads / 2).
    static int32_t WorkerCount(unsigned hardwareThreads);

    CTaskThreadPool& Pool(int type) { return pools_.at(type); }
    void SetPoolOwner(int type, HWND window);
    void AddTask(const std::wstring& key, int type, std::shared_ptr<ITask> task);
    void CancelAll();
    void ResumeCompressTasks();
    bool CancelCompressTask(const std::wstring& key);
    bool HasCompressTask(const std::wstring& key);
    bool IsBusy(bool includeLive);
    // Busy, or holding tasks no worker has taken yet (a worker just started is not busy yet).
    bool HasPendingWork();
    // Cancels every task and waits for the workers (the owner's last step).
    void Shutdown();

private:
    std::map<int, CTaskThreadPool> pools_;
};

// One added path as the loading probes it ahead of the list (any thread).
struct CaLoadProbe {
    bool supported = false;
    CaAudioItem item;  // built as AddItem builds it (its temporary WAV reserved)
    std::unique_ptr<MCMediaInfo> info;
    bool overLimit = false;
    bool stopped = false;  // the loading's stop ended the decode of a special source
};

class CaModuleManager {
public:
    CaModuleManager();
    ~CaModuleManager();
    CaModuleManager(const CaModuleManager&) = delete;
    CaModuleManager& operator=(const CaModuleManager&) = delete;

    // Items.
    void AddItem(const SStringW& path);
    void AddItem(CaAudioItem item);
    CaAudioItem GetItem(const SStringW& key) { return itemStore.Get(key); }
    void RemoveItemByPath(const SStringW& key) { itemStore.Erase(key); }
    int FindItem(const SStringW& key) { return itemStore.IndexOf(key); }
    // False when the store is empty or the whole percent is above 100; else whether it changed.
    bool SetItemProgress(const SStringW& key, double fraction);
    bool SetItemProgressAt(size_t index, double fraction);

    // Settings.
    CaConvertSettings GetSettings();
    void SetSettings(const CaConvertSettings& s);

    // Tasks.
    bool SubmitInfoTask(const SStringW& path, HWND window);
    // What SubmitInfoTask does for a path, in two halves: the probe, on any thread, and the
    // adding of its row, in the order of the paths. False with the reason of a refusal. stop
    // (optional, the page's loading flag) ends a special source's decode once it is nonzero.
    CaLoadProbe ProbeForLoading(const SStringW& path, const std::atomic<int>* stop = nullptr);
    bool AddProbedItem(CaLoadProbe probe, std::wstring& reason);
    void SubmitCompressTask(const CaAudioItem& item, const CaConvertSettings& s, HWND window);
    void SubmitCompressTask(const SStringW& source, const CaConvertSettings& s, HWND window);
    bool SubmitAll(HWND window);

    // Pickers.
    bool IsSupportedInput(const SStringW& path) const;
    // "*.ext;" for every input extension, in map order, lower case.
    std::wstring InputFilterPattern() const;
    bool AddFilesDialog(HWND owner, std::vector<std::wstring>& paths);
    // Expands the chosen folders and posts them to the host with 1334; false when none chosen.
    bool AddFolderDialog(HWND owner);

    // Makes a row's compress task; null: the real one. Tests and benchmarks put instant tasks here.
    std::function<std::shared_ptr<ICaTaskBase>()> makeCompressTask;

    TaskScheduler scheduler;
    CaAudioItemStore itemStore;
    IProgressHandler* progressSink = nullptr;
    std::map<SStringW, SStringW> inputExtensions;
    IImgDialogs* dialogs = nullptr;  // the business object's
    HWND hostWindow = nullptr;       // receives 1334 from the folder picker

private:
    CaConvertSettings settings_;
    std::mutex settingsMutex_;
};

// "1", "2", ... one number per call, process-wide; item creation draws from it too.
SStringW NextTempFileNumber();
// The path itself, else title_0.ext, title_1.ext ...: the first that does not exist, created
// empty to reserve it.
SStringW ReserveUniqueFilePath(const SStringW& path);
