#pragma once
// The GIF and video pages' window-free half: the list's rows, loading on the loader thread,
// drops, the start/stop and list buttons, the row buttons, messages 1045, 1145 and 1233,
// timer 38, the batch summary and the close wait. The view halves (page/) derive from the
// two cores and fill the view operations; tests drive the cores without a window.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "modules/videogif/controllers.h"
#include "shell/failed_file_collector.h"
#include "shell/page_interfaces.h"
#include "shell/start_stop_button.h"

inline constexpr UINT kVgProgressTimer = 38;
inline constexpr UINT kVgProgressPeriodMs = 1000;

struct CPBatchProgress;

// The rows of one list. The loader thread appends; the UI thread reads, removes and runs
// missions on them; one mutex keeps the two apart. Rows are shared with their missions.
class CPRowList {
 public:
  // False with code -9 "已存在重复文件", -22 "不支持该文件格式" or kVgInfoOverLimit
  // (mc::kMediaInfoOverLimitText).
  bool AddFile(const std::wstring& path, int& code, std::wstring& reason);
  // The same for a row whose LoadInfo already ran (loadCode its result).
  bool AddLoadedRow(std::shared_ptr<CPInfoItem> row, int loadCode, int& code, std::wstring& reason);
  std::size_t Count() const;
  std::shared_ptr<CPInfoItem> At(std::size_t index) const;
  std::vector<std::shared_ptr<CPInfoItem>> Snapshot() const;
  // The row's index in the list, -1 when it is not in it; kept in a map, so a finished
  // mission finds its row without a walk.
  std::ptrdiff_t IndexOf(const CPInfoItem* row) const;
  // The batch progress over the rows, read in place (no copy of the list).
  CPBatchProgress Progress() const;
  // Removes one row; a queued or running mission of it is withdrawn or stopped first.
  bool RemoveRow(std::size_t index, CPIControler* controller);
  // Removes every row, stopping their missions; a running mission keeps its row alive
  // until it has reported.
  void RemoveAll(CPIControler* controller);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<CPInfoItem>> rows_;
  std::set<std::wstring> paths_;
  std::unordered_map<const CPInfoItem*, std::size_t> index_;
};

// What one row shows (applied to the row's panel by the list adapter).
struct CPRowLook {
  std::wstring statusTip;
  std::wstring statusCursor;
  bool iconVisible = false;
  std::wstring stateExtendTop;
  std::wstring statusText;
  std::wstring statusExtendLeft;
  std::wstring statusClass;
  bool progressVisible = false;
  std::wstring progressExtendTop;
  bool removeEnabled = true;
  bool openFolderEnabled = false;
  bool settingsEnabled = true;
  std::wstring iconSkin;
  std::wstring progressPosSkin;
  std::wstring startSkin;
  std::wstring startTip;
  int percent = 0;
  std::wstring ratio, time, compressSize, estimatedSize;  // estimatedSize empty: unchanged
};
CPRowLook MakeVgRowLook(const CPInfoItem& row);
// (video + audio bit/s) x seconds / 8 as a size text; empty when either is not positive.
std::wstring EstimatedSizeText(std::int64_t videoBitrate, std::int64_t audioBitrate, double seconds);

struct CPBatchProgress {
  int total = 0;
  int done = 0;
  int percent = 0;
  std::wstring text;  // "无转换任务" or "%d%% %d/%d"
  bool operator==(const CPBatchProgress& o) const { return percent == o.percent && text == o.text; }
};
CPBatchProgress ComputeVgBatchProgress(const std::vector<std::shared_ptr<CPInfoItem>>& rows);

// The dialogs a page shows. The view installs the UI kit's; tests answer from a script.
class IVgDialogs {
 public:
  virtual ~IVgDialogs() = default;
  // 1 first button, 2 second, 8 closed. owner null: the modal stack's owner.
  virtual int TipBox(HWND owner, const std::wstring& title, const std::vector<std::wstring>& lines,
                     const std::wstring& first, const std::wstring& second) = 0;
  virtual int ErrorResult(int kind, const std::wstring& message, const LoadFailureMap& reasons) = 0;
  virtual int ExportSuccess() = 0;
  virtual std::vector<std::wstring> PickFiles(HWND owner, const std::vector<std::pair<std::wstring, std::wstring>>& filters) = 0;
  virtual std::vector<std::wstring> PickFolders(HWND owner, bool multiple, const std::wstring& start) = 0;
  virtual void ShowFileInFolder(HWND owner, const std::wstring& path) = 0;
  virtual void OpenFolder(HWND owner, const std::wstring& folder) = 0;
  // The video row's own settings; 1 when applied.
  virtual int EditVideoRow(CPInfoItem* row) = 0;
};
// Plain message boxes and the system's chooser.
std::unique_ptr<IVgDialogs> MakeDefaultVgDialogs();

class CPPageCore : public ICompressPart, public IFileDropHandler {
 public:
  CPPageCore(HWND host, CPControlerBase& controller, int moduleId);
  // The most-derived page calls StopAndWait in its destructor, while its message handlers
  // still work; this one only makes sure.
  ~CPPageCore() override;
  // Stops every mission and serves the messages until the worker has ended.
  void StopAndWait();

  // ICompressPart.
  bool OnActivate(int moduleId, int param) override;
  bool StopAndClear() override;
  bool ConfirmSwitch(std::wstring targetTitle) override;
  void LoadFiles(std::vector<std::wstring> paths) override;
  // IFileDropHandler.
  void OnDropFiles(HDROP drop) override;

  // Buttons.
  void OnAddFiles();
  void OnAddFolders();
  void OnEmpty();
  // Starts the batch, or stops the one that runs.
  void OnConvert();
  // The start button's click: it acts as what the button read at its press (startButton). A
  // press on "停止压缩" stops the batch if it still runs and never starts one.
  void OnConvertClick();
  void OnOutputChoice(int index);
  void BrowseOutputDir();
  void OpenOutputDir();
  // Row buttons, by list index.
  void OnRowStart(std::size_t index);
  bool OnRowRemove(std::size_t index);
  void OnRowOpenFolder(std::size_t index);
  void OnRowSettings(std::size_t index);

  // Messages from 1024 up; true when handled.
  bool HandlePageMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // Timer 38, which runs while missions may run: the total, and the rows being worked on.
  // A tick that finds no mission running stops the timer.
  void OnProgressTimer();
  // The view calls this first in UpdateListViews: rows the loader adds from here on post
  // 1336 again (one post stands for every row added until the view has taken it).
  void TakeListRefresh() { listRefreshPosted_.store(false); }
  // True when the page may go on; otherwise the busy box was shown.
  virtual bool CheckIdle(bool ignoreRunning);
  void ExportSummary();
  // The folder shown in the output box: outdir with the product sub-folder when asked.
  std::wstring OutputDisplayPath() const;

  // View operations.
  virtual void SetConvertButtonText(const std::wstring& text) = 0;
  virtual void ShowOutputDir() = 0;
  // Every row may have changed, or their count.
  virtual void NotifyListChanged() = 0;
  // One row's look changed.
  virtual void NotifyItemChanged(int) { NotifyListChanged(); }
  virtual void UpdateHeaderCount() = 0;
  virtual void ShowBatchProgress(const CPBatchProgress& progress) = 0;
  virtual void SelectOutputChoice(int index) = 0;
  virtual void ShowDropHover(bool) {}

  // Module differences.
  virtual bool AcceptPath(const std::wstring& path, std::wstring& reason) = 0;
  virtual void OnRowAdded(CPInfoItem&) {}
  virtual void SaveSettings() = 0;
  virtual std::vector<std::pair<std::wstring, std::wstring>> FileFilters() const = 0;
  virtual std::map<std::wstring, std::wstring> UsageParams(const CPInfoItem& row) const = 0;

  void SetDialogs(std::unique_ptr<IVgDialogs> d) { dialogs_ = std::move(d); }
  IVgDialogs& Dialogs() { return *dialogs_; }

  HWND hostWindow;
  CPControlerBase& controller;
  int moduleId;
  CPRowList rows;
  CFailedFileCollector collector;
  bool converting = false;
  // What the start button read at its last press, and what it reads now.
  CStartStopButton startButton;
  bool closing = false;
  std::atomic<bool> initialised{false};  // read by the loader thread
  std::unique_ptr<std::thread> closeWait;
  std::wstring& outdir;
  std::int32_t& outputType;

 protected:
  std::vector<std::wstring> Tr(std::initializer_list<const wchar_t*> lines) const;
  void ShowBusyBox(HWND owner);
  HWND idleBoxOwner_ = nullptr;  // null: the modal stack's owner
  std::unique_ptr<IVgDialogs> dialogs_;

 private:
  // One ended mission: counted for the summary, its row redrawn.
  void OnMissionReport(const CPMissionReport& report);
  // Timer 38 from now on, unless it runs.
  void StartProgressTimer();
  void StopProgressTimer();
  // Waits for the worker to leave after a stop, then handles the reports it posted, so that
  // none is left for the window to route to another page.
  void FinishReports(bool count);

  std::atomic<bool> listRefreshPosted_{false};
  bool progressTimerOn_ = false;
  CPBatchProgress shownProgress_;
  bool progressShown_ = false;
};

// The controllers are built before the page core that refers to them.
struct CGGifControllerHolder {
  CGGifCompressControler gif;
};
struct CVVideoControllerHolder {
  CVVideoCompressController video;
};

class CGGifPageCore : public CGGifControllerHolder, public CPPageCore {
 public:
  explicit CGGifPageCore(HWND host);
  ~CGGifPageCore() override;
  bool AcceptPath(const std::wstring& path, std::wstring& reason) override;
  void SaveSettings() override { gif.settings.Save(); }
  std::vector<std::pair<std::wstring, std::wstring>> FileFilters() const override;
  std::map<std::wstring, std::wstring> UsageParams(const CPInfoItem& row) const override;
  bool CheckIdle(bool ignoreRunning) override;

  // The pixel-ratio edit: the value stored for a typed text (1..100) and the step buttons.
  struct PixelValue {
    int stored = 1;
    bool rewrite = false;
    bool upEnabled = false;
    bool downEnabled = false;
  };
  static PixelValue PixelRatioRule(const std::wstring& text);
  void SetCompressLevel(int level);
  void SetPixelRatio(int value);
};

class CVVideoPageCore : public CVVideoControllerHolder, public CPPageCore {
 public:
  explicit CVVideoPageCore(HWND host);
  ~CVVideoPageCore() override;
  bool AcceptPath(const std::wstring& path, std::wstring& reason) override;
  void OnRowAdded(CPInfoItem& row) override;
  void SaveSettings() override { video.settings.Save(); }
  std::vector<std::pair<std::wstring, std::wstring>> FileFilters() const override;
  std::map<std::wstring, std::wstring> UsageParams(const CPInfoItem& row) const override;

  // Slider released at v (0..90): the ratio is stored and given to idle and finished rows.
  void CommitRatio(int sliderValue);
  // 0 speed, 1 balanced, 2 quality; idle and finished rows take it.
  void ChooseMode(int mode);
  // 2 source format, 0 MP4.
  void ChooseFormat(int format);
  // The value label's x for a slider value.
  static int SliderTipX(int sliderValue) { return sliderValue * 226 / 90 > 0 ? sliderValue * 226 / 90 : 0; }

 private:
  // The mode and ratio new rows take, read on the loader thread while the UI may change them.
  std::atomic<int> newRowMode_{1};
  std::atomic<int> newRowPercent_{60};
};

// The per-file settings dialog's arithmetic.
struct CVVideoSettingMath {
  // Recommended bit rate (bit/s) of a row: width x height, or 70 % of the source's rate
  // (whole kbit/s) when that is smaller.
  static std::int64_t Recommended(std::int32_t width, std::int32_t height, std::int64_t videoKbps);
  // Slider moved to p: the new bit rate.
  static std::int64_t BitrateForSlider(int p, std::int64_t videoKbps);
  // A typed bit rate (bit/s) as a slider value; 0 when the source gives no rate.
  static int SliderForBitrate(std::int64_t bitrate, std::int64_t videoKbps);
  // The slider's value label position.
  static int TipX(int v) { return v * 290 / 90 > 0 ? v * 290 / 90 : 0; }
};
