#pragma once
// The audio page's window-free half: loading files on the loader thread, drops, the row
// buttons, the page's messages (1127, 1133, 1233, 1337, 1956, 2053-2056) and timer 66, the
// option handlers, and what the view shows computed from the store (row looks, total progress).
// The view half on the toolkit (page/audio_page.h) derives from it and fills the view operations.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio/bll_main.h"
#include "modules/image/page_core.h"
#include "shell/page_interfaces.h"

inline constexpr UINT WM_AUDIO_PAGE_PROGRESS = 1133;
inline constexpr UINT WM_LP_SHOW_OUTPUT_DIR = 1337;
inline constexpr UINT kAudioProgressTimer = 66;
inline constexpr UINT kAudioProgressPeriodMs = 500;

inline constexpr const wchar_t* kAudioHelpTip =
    L"仅mp3, mp2, m4a, m4r, wav, flac, ogg, amr, wma, ac3\n能保持原格式压缩！其他格式将转换成mp3格式进行压缩。";

// The three buttons of a list row reach the page through this.
class IAudioListItemClickListener {
public:
    virtual ~IAudioListItemClickListener() = default;
    virtual bool IsListening() { return true; }
    virtual bool OnItemRemove(int index) = 0;
    virtual void OnItemOpenFolder(int index) = 0;
    // The row's new button state.
    virtual int OnItemStart(int index, const SStringW& key, int buttonState) = 0;
};

// What one row shows (the row look of the picture list, which has the same states).
CiRowLook MakeAudioRowLook(const CaAudioItem& row);
// The total progress: pending rows do not count, running ones count their progress, failed
// ones 100; "无转换任务" without active rows.
CiBatchProgress ComputeAudioBatchProgress(CaAudioItemStore& store);
// "   文件名称（N）", or "   文件名称" for an empty list (translated).
SStringW AudioHeaderText(size_t rows);

class CaAudioPageCore : public ICompressPart,
                        public IFileDropHandler,
                        public IAudioListItemClickListener,
                        public IAudioPageLink {
public:
    // bll null: the page makes its own and deletes it with itself.
    explicit CaAudioPageCore(HWND host, CaBllMain* bll = nullptr);
    ~CaAudioPageCore() override;

    // ICompressPart.
    bool StopAndClear() override { return bll->StopAndClear(); }
    bool ConfirmSwitch(std::wstring targetTitle) override { return bll->ConfirmSwitch(targetTitle.c_str()); }
    void LoadFiles(std::vector<std::wstring> paths) override;
    // IFileDropHandler.
    void OnDropFiles(HDROP drop) override;
    // Row buttons.
    bool OnItemRemove(int index) override;
    void OnItemOpenFolder(int index) override { bll->OpenItemLocation(size_t(index)); }
    int OnItemStart(int index, const SStringW& key, int buttonState) override;
    // IAudioPageLink parts that need no view.
    void SetMayClose() override { closeReady = true; }
    int GetOutputChoice() const override { return outputDirChoice; }

    // Buttons.
    void OnAddFiles();
    void OnAddFolder();
    void OnClearList();
    // The start button's click: starts the batch, or stops the one that runs. It acts as what
    // the button read at its press (bll->startButton): a press on "停止压缩" never starts a batch.
    void OnStart();
    // Options: a mode picked from "com_audioMode"; a strength picked from the level combo
    // (fromLevel) or the size combo; a format radio's value; an output-folder choice.
    void OnModeChosen(int mode);
    void OnStrengthChosen(bool fromLevel, int index);
    void OnFormatRadio(int value);
    void OnOutputDirChoice(int index);

    // Messages from 1024 up; true when the page acted on it.
    bool HandlePageMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void HandleTimer(UINT_PTR id);
    // The counter and the visible rows; the progress timer stops once no batch or load runs.
    void RefreshTotalProgress() override;
    // The timer runs while tasks or a load run: at rest the page does nothing.
    void StartProgressTimer();
    void StopProgressTimer();

    // View operations.
    virtual void ShowBatchProgress(const CiBatchProgress& progress) = 0;
    // The running rows in view drawn again from the store (their progress).
    virtual void RedrawVisibleRows() = 0;
    // The list, its header count and the drop view follow the store's row count.
    virtual void ShowRowCount() = 0;
    virtual void UpdateHeaderCount() = 0;
    virtual void EnableOpenDir(bool enable) = 0;

    CaBllMain* bll;
    HWND hostWindow;
    std::atomic<bool> initialised{false};  // read by the loader thread

protected:
    // The loader posts one 1336 at a time: the view clears this when it takes the refresh, so
    // each refresh shows every row added before it.
    std::atomic<bool> refreshPosted_{false};

private:
    void RaiseHost();

    std::unique_ptr<CaBllMain> owned_;
};
