#pragma once
// The picture page's window-free half: loading files on the loader thread, drops, the row
// buttons, the page's messages (1133, 1227, 1233, 1956) and timer 99, and what the view
// shows computed from the store (row looks, batch progress, option values). The view half
// (controls on the toolkit) derives from CiImgPageCore and fills the view operations.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/image/bll_main.h"
#include "shell/page_interfaces.h"

// Page messages and timer.
constexpr UINT WM_IMG_PAGE_PROGRESS = 1133;
constexpr UINT kImgProgressTimer = 99;
constexpr UINT kImgProgressPeriodMs = 800;

// The list's row buttons reach the page through this.
class IImgListItemClickListener {
 public:
  virtual ~IImgListItemClickListener() = default;
  virtual bool IsListening() { return true; }
  virtual bool OnItemOpenFolder(std::uint64_t index) = 0;
  // True when the row was removed.
  virtual bool OnItemRemove(std::uint64_t index) = 0;
  // The row's new action.
  virtual std::int32_t OnItemStart(std::uint64_t index, const SStringW& path, std::int32_t action) = 0;
};

// What one row shows, by its state (the list applies it to the row's panel).
struct CiRowLook {
  bool known = false;  // false: a state the table does not list; the panel stays as it was
  std::wstring statusTip;
  std::wstring statusCursor;
  bool iconVisible = false;
  std::wstring iconSkin;
  std::wstring stateExtendTop;
  std::wstring statusText;
  std::wstring statusExtendLeft;
  std::wstring statusClass;
  bool progressVisible = false;
  std::wstring progressExtendTop;
  std::wstring progressPosSkin;
  bool openFolderEnabled = false;
  bool removeEnabled = false;
  // Texts of the columns and the start button's skin (empty: leave the button).
  std::wstring name, nameTip, sizeText, dimensionText, resultSizeText, startSkin;
  int percent = 0;
};
CiRowLook MakeRowLook(const CiImgItem& row);
// The part of a row's look its state decides (status line, icon, bar, buttons) and the start
// button's skin (1 start, 0 cancel, -1 run again, other: leave it); l.percent must be set.
enum class CiRowState { kPending, kRunning, kDone, kFailed, kUnknown };
void ApplyRowState(CiRowLook& l, CiRowState state, int startButton, int errorCode, const std::wstring& errorText);

// The batch progress line: rows in state -2 do not count; failed rows count 100.
struct CiBatchProgress {
  int rows = 0;
  int done = 0;
  int percent = 0;
  std::wstring text;  // "无转换任务" or "%d%% %d/%d"
};
CiBatchProgress ComputeBatchProgress(CiImgItemStore& store);
// Fills in the percent and the text once rows and done are counted and sum holds the rows'
// percents (a failed row counting 100).
CiBatchProgress FinishBatchProgress(CiBatchProgress p, long long sum);

// Option values typed into the number edits.
struct CiEditValue {
  int stored = 0;      // the value to store
  bool rewrite = false;  // the edit shows another text than the one typed
  bool upEnabled = false;
  bool downEnabled = false;
};
// A typed value a (text read as an integer) with the range [1, high].
CiEditValue EditNumberValue(const std::wstring& text, int high);
// A spin press: step +1 or -1 from the edit's text; stored only when 0 <= v <= high.
struct CiSpinValue {
  int value = 0;
  bool store = false;
  bool upEnabled = false;
  bool downEnabled = false;
};
CiSpinValue SpinNumberValue(const std::wstring& text, int step, int high);
// Target size: the edit's text and unit (0 KB, 1 MB) as bytes; MB above 4095 is cut to 4095
// (clamped is set then). Bytes that do not fit the record's signed 32 bits are held at its top.
std::int32_t TargetSizeBytes(const std::wstring& text, int unit, bool* clamped);
// The shown target size: "%.2f" and the unit index for a byte count.
std::wstring TargetSizeText(std::uint32_t bytes, int* unit);
// The output folder as the box shows it: with the product sub-folder when asked, ending in '/'.
std::wstring OutputFolderDisplay(const std::wstring& folder, bool withSubFolder);

class CiImgPageCore : public ICompressPart, public IFileDropHandler, public IImgListItemClickListener, public IImgPageLink {
 public:
  // bll null: the process-wide one.
  explicit CiImgPageCore(HWND host, CiBllMain* bll = nullptr);
  ~CiImgPageCore() override;

  // ICompressPart.
  bool StopAndClear() override;
  bool ConfirmSwitch(std::wstring targetTitle) override;
  void LoadFiles(std::vector<std::wstring> paths) override;

  // IFileDropHandler.
  void OnDropFiles(HDROP drop) override;

  // IImgListItemClickListener.
  bool OnItemOpenFolder(std::uint64_t index) override;
  bool OnItemRemove(std::uint64_t index) override;
  std::int32_t OnItemStart(std::uint64_t index, const SStringW& path, std::int32_t action) override;

  // IImgPageLink parts that need no view.
  void SetMayClose() override { closeReady = true; }
  int GetOutputChoice() const override { return outputDirChoice; }

  // Messages from 1024 up handed over by the host; true when the page acted on it.
  bool HandlePageMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // Timer 99 sends 1133 to the host while there is progress to show. The timer is never
  // consumed here.
  void HandleTimer(UINT_PTR id);
  // Message 1133.
  virtual void RefreshProgress();
  // Starts timer 99 on the host (the view's first initialisation).
  void StartProgressTimer();

  // The view's progress line and header count.
  virtual void ShowBatchProgress(const CiBatchProgress& progress) = 0;
  virtual void UpdateHeaderCount() = 0;

  CiBllMain* bll;
  HWND hostWindow;
  std::atomic<bool> initialised{false};  // read by the loader thread
  // The timer's refresh runs while tasks run, once more after they end, and when the row count
  // changed; an idle page walks no rows.
  bool progressStale = true;
  std::uint64_t progressRows = 0;
  // Set by the loader thread when it posts 1336, cleared by the view when it takes one: a load
  // posts no 1336 while one waits, so the header count follows the rows once per pass of the
  // loop instead of once per file.
  std::atomic<bool> listRefreshPosted{false};
};
