#pragma once
// CaBllMain: the audio module's business object. It owns the module manager (store, pools,
// the tasks' settings copy), the settings file and the failures of the current batch; the page
// forwards its buttons, row buttons and messages here, and the engine's progress arrives here
// on the compress workers. Everything but OnProgress runs on the UI thread.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/mc_media_converter.h"
#include "foundation/state_util.h"
#include "modules/audio/audio_settings.h"
#include "modules/audio/audio_tasks.h"
#include "modules/audio/module_manager.h"
#include "modules/image/bll_main.h"
#include "shell/failed_file_collector.h"
#include "shell/output_folder_check.h"
#include "shell/busy_overlay_request.h"
#include "shell/start_stop_button.h"

inline constexpr int32_t kAudioStateClosing = 0x01;
inline constexpr int32_t kAudioStateRunning = 0x02;
inline constexpr int32_t kAudioStateRunAll = 0x40;

// What the business object asks of the audio page's view; the page implements it, tests record.
class IAudioPageLink {
public:
    virtual ~IAudioPageLink() = default;
    virtual void SetStartButtonText(const SStringW& text) = 0;
    virtual void ShowOutputDir() = 0;
    // The list redraws its rows: for a change of the row count or order.
    virtual void NotifyListChanged() = 0;
    // One row changed in place: only that row is redrawn.
    virtual void NotifyItemChanged(int row) = 0;
    // The rows and the total progress redrawn from the store.
    virtual void RefreshTotalProgress() = 0;
    virtual void RefreshListAndSelect(int row) = 0;
    // Drop button shown and the option panel disabled.
    virtual void ShowEmptyList() = 0;
    // Re-attaches the list, keeps its selection and shows the settings in the option controls.
    virtual void RefreshOptions(const CaConvertSettings& working) = 0;
    virtual void SelectOutputChoice(int index) = 0;
    virtual int GetOutputChoice() const = 0;
    virtual void SetMayClose() = 0;
};

class CaBllMain : public IProgressHandler, public CStateUtil {
public:
    // settingsPath empty: the module folder's convert_params.ini.
    explicit CaBllMain(const SStringW& settingsPath = SStringW());
    ~CaBllMain() override;
    CaBllMain(const CaBllMain&) = delete;
    CaBllMain& operator=(const CaBllMain&) = delete;

    // Buttons and rows.
    void OnStartButton();
    void StartAll();
    int32_t StartItem(size_t index, const SStringW& key, int32_t buttonState);
    bool RemoveItem(size_t index);
    void OpenItemLocation(size_t index);
    bool ClearList();
    void OpenOutputDir(HWND window);
    bool ConfirmSwitch(const SStringW& targetTitle);
    bool StopAndClear();
    bool CheckIdle();
    void RefreshOptions();
    // Folder picker of the output combo's "自定义目录" (message 1233).
    void BrowseOutputDir(HWND owner);

    // Results.
    bool OnMergeProgress(const std::wstring&, int64_t, int64_t) override { return true; }
    bool OnProgress(const std::wstring& name, int64_t done, int64_t total) override;
    void OnMergeStep(int, int) override {}
    int OnTaskFinished(const CaTaskNotify* record);
    // A pool fell idle (1956). The batch ends at the 2056 this posts: results its tasks posted
    // may still wait behind the 1956 when the window is behind the workers.
    void OnCompressFinished(LPARAM pool);
    void OnBatchEndCheck();
    bool OnInfoResult(const SStringW& path, int result);

    // Row setters of the file list; each redraws only its row.
    bool SetItemStatus(const SStringW& key, int32_t status);
    void SetItemResultText(const SStringW& key, const SStringW& text);
    void SetItemOutputPath(const SStringW& key, const std::wstring& path);
    void SetItemError(const SStringW& key, int32_t code, const std::wstring& text);

    bool RunningAll() const { return CheckState(kAudioStateRunning | kAudioStateRunAll); }
    int32_t State() const { return state_; }
    CaAudioItemStore& Items() { return manager.itemStore; }
    CaConvertSettings& Working() { return settings.workingSettings; }
    void SetDialogs(std::unique_ptr<IImgDialogs> d);
    IImgDialogs* Dialogs() { return dialogs_.get(); }

    IAudioPageLink* page = nullptr;
    HWND mainWindow = nullptr;  // receives 1035, 1036, 1232, 1334, WM_CLOSE and the tasks' messages
    CaModuleManager manager;
    CaFileArgConvert settings;
    CFailedFileCollector failures;
    IUIShareCustom* prompts = nullptr;
    OutputFolderDisks disks;
    // What the start button read at its last press, and what it reads now.
    CStartStopButton startButton;
    // The busy overlay this page asked for: shown from a close until its tasks have ended.
    CBusyOverlayRequest busyOverlay;

private:
    int Box(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
            const std::wstring& second);
    void BusyBox();
    void MissingFileBox();
    bool CustomFolderCheck();
    void OpenFirstOutput();
    void CancelAndClear();
    void NotifyRow(const SStringW& key);
    bool CompressPoolIdle();
    void EndBatch();
    void StoreError(const SStringW& key, int32_t code, const std::wstring& text);

    std::unique_ptr<IImgDialogs> dialogs_;
    IImgDialogs* dialogsRaw_ = nullptr;
    bool endCheckPosted_ = false;
    CiOutputFolderPrompts defaultPrompts_{&dialogsRaw_};
};
