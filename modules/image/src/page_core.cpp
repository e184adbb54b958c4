/*
 * Turns picture list rows and the batch state into display values, checks the numeric edit boxes,
 * and converts target file sizes between bytes and KB or MB. CiImgPageCore ties a page window to
 * the shared CiBllMain: it registers itself on construction, unregisters on destruction, and
 * passes user actions on to it. Files are loaded through RunLoadingBatch, and results and idle
 * notices arrive as window messages. A timer sends a progress message only while work runs or the
 * row count changes, and its handler recomputes the batch total and redraws the list.
 */
#include "modules/image/page_core.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "foundation/data_folder.h"
#include "imgconv/imgconv.h"
#include "picture_support.h"
#include "win32/text.h"
#include "shell/page_helpers.h"
#include "win32/ole.h"
#include "win32/window.h"

namespace {

// Formats one double through a fixed 64-character buffer; the "%.2f" sizes used here fit well
// inside it.
std::wstring Printf(const wchar_t* format, double v) {
  wchar_t buf[64];
  std::swprintf(buf, 64, format, v);
  return buf;
}

// Reads leading digits only: "12ab" gives 12, and text without a number gives 0.
int ReadInt(const std::wstring& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

}  // namespace

CiRowLook MakeRowLook(const CiImgItem& row) {
  CiRowLook l;
  // An empty file name shows "无" as both the name and its tip; empty size and dimension texts show
  // "loading..." until analysis fills them.
  l.name = row.fileName.IsEmpty() ? L"无" : row.fileName.c_str();
  l.nameTip = row.fileName.IsEmpty() ? L"无" : row.sourcePath.c_str();
  l.sizeText = row.sizeText.IsEmpty() ? L"loading..." : row.sizeText.c_str();
  l.dimensionText = row.dimensionText.IsEmpty() ? L"loading..." : row.dimensionText.c_str();
  l.resultSizeText = row.resultSize != 0 ? row.resultSizeText.c_str() : L" --";
  l.percent = row.progress ? row.progress->load() : 0;
  // Button codes: rerun is -1, cancel 0, start 1, and any other action 2, for which ApplyRowState
  // leaves the skin as it is.
  const int startAction = row.action == kImgActionRerun ? -1 : row.action == kImgActionCancel ? 0 : row.action == kImgActionStart ? 1 : 2;
  // Item states other than these four map to kUnknown, which clears known.
  const CiRowState state = row.state == kImgItemSucceeded ? CiRowState::kDone
                           : row.state == kImgItemFailed  ? CiRowState::kFailed
                           : row.state == kImgItemRunning ? CiRowState::kRunning
                           : row.state == kImgItemPending ? CiRowState::kPending
                                                          : CiRowState::kUnknown;
  ApplyRowState(l, state, startAction, row.errorCode, row.errorText.c_str());
  return l;
}

// Sets the values every state shares first and then overrides them per state; remove is turned on
// only for done, failed and pending rows, and open folder only for done rows.
void ApplyRowState(CiRowLook& l, CiRowState state, int startButton, int errorCode, const std::wstring& errorText) {
  switch (startButton) {
    case -1: l.startSkin = L"list_btn_rerun"; break;
    case 0: l.startSkin = L"list_btn_cancel"; break;
    case 1: l.startSkin = L"list_btn_start"; break;
    default: break;
  }
  const std::wstring percentText = std::to_wstring(l.percent) + L" %";
  l.known = true;
  l.statusCursor = L"arrow";
  l.stateExtendTop = L"10";
  l.progressVisible = true;
  l.progressExtendTop = L"4";
  l.progressPosSkin = L"list_progress_bar_pos1";
  switch (state) {
    case CiRowState::kDone:
      l.iconVisible = true;
      l.iconSkin = L"list_icon_success";
      l.statusText = percentText;
      l.statusExtendLeft = L"4";
      l.statusClass = L"ft-wryh-13--ct-24C0A0";
      l.openFolderEnabled = true;
      l.removeEnabled = true;
      break;
    case CiRowState::kFailed:
      // A failed row's tip shows the error code and the message on two lines, and its cursor
      // becomes a hand.
      l.statusTip = L"错误代码：" + std::to_wstring(errorCode) + L"\r\n错误信息：" + errorText;
      l.statusCursor = L"hand";
      l.iconVisible = true;
      l.iconSkin = L"list_icon_fail";
      l.statusText = L"失败";
      l.statusExtendLeft = L"4";
      l.statusClass = L"ft-wryh-13--ct-F73838";
      l.progressPosSkin = L"list_progress_bar_pos2";
      l.removeEnabled = true;
      break;
    case CiRowState::kRunning:
      l.statusText = percentText;
      l.statusExtendLeft = L"0";
      l.statusClass = L"ft-wryh-13--ct-333333";
      break;
    case CiRowState::kPending:
      l.stateExtendTop = L"14";
      l.statusText = L"待处理";
      l.statusExtendLeft = L"0";
      l.statusClass = L"ft-wryh-13--ct-24C0A0";
      l.progressVisible = false;
      l.progressExtendTop = L"0";
      l.removeEnabled = true;
      break;
    default:
      l.known = false;
      l.statusExtendLeft = L"0";
      break;
  }
}

// Pending rows are skipped. Every other row counts, a failed row adds 100, and any other row adds
// its live progress, or 0 without a counter; non-running rows also count as done.
CiBatchProgress ComputeBatchProgress(CiImgItemStore& store) {
  CiBatchProgress p;
  long long sum = 0;
  // One pass in place: a copy of each row cost more than the rest of a tick at 10,000 rows.
  store.ForEach([&](const CiImgItem& row) {
    if (row.state == kImgItemPending) return;
    ++p.rows;
    if (row.state != kImgItemRunning) ++p.done;
    sum += row.state == kImgItemFailed ? 100 : (row.progress ? row.progress->load() : 0);
  });
  return FinishBatchProgress(p, sum);
}

CiBatchProgress FinishBatchProgress(CiBatchProgress p, long long sum) {
  if (p.rows == 0) {
    // With no counted rows, whether empty or all pending, only the text is set and percent keeps
    // its constructed value.
    p.text = L"无转换任务";
    return p;
  }
  // The percent is the truncated mean: one done row at 100 and one running row at 40 give a sum of
  // 140 over 2 rows, so 70 and the text "70% 1/2".
  p.percent = static_cast<int>(1.0 / p.rows * static_cast<double>(sum));
  p.text = std::to_wstring(p.percent) + L"% " + std::to_wstring(p.done) + L"/" + std::to_wstring(p.rows);
  return p;
}

// The stored value is clamped to 1..high, and rewrite tells the caller to put it back into the
// box: with high 100, "150" stores 100 and "0" stores 1, and both rewrite.
CiEditValue EditNumberValue(const std::wstring& text, int high) {
  CiEditValue v;
  const int a = ReadInt(text);
  v.upEnabled = a < high;
  v.downEnabled = a > 0;
  v.stored = a < 1 ? 1 : a > high ? high : a;
  v.rewrite = v.stored != a;
  return v;
}

// Adds the step to the typed value; store is true only inside 0..high, so "0" stepped by -1 gives
// -1, with down off, up on and nothing stored.
CiSpinValue SpinNumberValue(const std::wstring& text, int step, int high) {
  CiSpinValue s;
  s.value = ReadInt(text) + step;
  if (s.value > 0) {
    s.upEnabled = s.value < high;
    s.downEnabled = true;
  } else {
    s.upEnabled = true;
    s.downEnabled = false;
  }
  s.store = s.value >= 0 && s.value <= high;
  return s;
}

std::int32_t TargetSizeBytes(const std::wstring& text, int unit, bool* clamped) {
  float v = std::wcstof(text.c_str(), nullptr);
  if (clamped) *clamped = false;
  double bytes;
  if (unit == 1) {
    if (v > 4095) {
      v = 4095;
      if (clamped) *clamped = true;
    }
    bytes = static_cast<double>(v) * 1048576.0;
  } else {
    bytes = static_cast<double>(v) * 1024.0;
  }
  // The record holds a signed 32-bit target: larger sizes are held at its top.
  if (!(bytes > 0)) return 0;
  if (bytes >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(bytes);
}

// Below 1024 KB the text is in KB with unit 0, otherwise in MB with unit 1: 512000 bytes give
// "500.00" KB and 1048576 give "1.00" MB.
std::wstring TargetSizeText(std::uint32_t bytes, int* unit) {
  const float x = static_cast<float>(bytes) / 1024.0f;
  if (x < 1024) {
    if (unit) *unit = 0;
    return Printf(L"%.2f", x);
  }
  if (unit) *unit = 1;
  return Printf(L"%.2f", x / 1024.0f);
}

// With the subfolder, one trailing separator is dropped and the text ends in "/subfolder/";
// without it, a '/' is added unless one ends the text, so an empty folder gives "/".
std::wstring OutputFolderDisplay(const std::wstring& folder, bool withSubFolder) {
  std::wstring text = folder;
  if (withSubFolder) {
    if (!text.empty() && (text.back() == L'/' || text.back() == L'\\')) text.pop_back();
    text += L"/";
    text += kPictureSubFolder;
    text += L"/";
  } else if (text.empty() || text.back() != L'/') {
    text += L"/";
  }
  return text;
}

// ---- The page --------------------------------------------------------------------------------

CiImgPageCore::CiImgPageCore(HWND host, CiBllMain* b) : bll(b ? b : CiBllMain::GetInstance()), hostWindow(host) {
  // A null business object falls back to the shared instance. The picture engine is set up with
  // the program path and a cache folder under the data folder, and leftover temp files in that
  // cache are removed after setup. Registering the page and the window with the business object
  // lets its messages and dialogs reach this page.
  const SStringW cache = cipic::GetAppDataDir() + L"module-image/cache";
  cipic::CreateFolderPathStd(cache);
  std::wstring program;
  // When the module path cannot be read, "/proc/self/exe" is passed instead.
  if (!GetModulePath(program)) program = L"/proc/self/exe";
  OnInitMagick(win32::WideToUtf8Str(program).c_str(), win32::WideToUtf8Str(cache.c_str()).c_str(), 0);
  cipic::CleanMagickTempFiles(cache);
  bll->page = this;
  bll->mainWindow = host;
  bll->pool.SetOwnerWindow(host);
}

CiImgPageCore::~CiImgPageCore() {
  // Clears the pointer only while it still points here, so a page registered later is not
  // unregistered.
  if (bll->page == this) bll->page = nullptr;
}

bool CiImgPageCore::StopAndClear() { return bll->StopAndClear(); }

bool CiImgPageCore::ConfirmSwitch(std::wstring targetTitle) { return bll->ConfirmSwitchMode(targetTitle.c_str()); }

// Each path is checked for a supported extension and for a duplicate before it is analysed on this
// thread; a rejected path gets a reason text. The last callback tells the batch whether the list
// holds any rows.
void CiImgPageCore::LoadFiles(std::vector<std::wstring> paths) {
  CiTaskPool& pool = bll->pool;
  CiImgItemStore& store = bll->Items();
  listRefreshPosted = false;  // a 1336 another page took does not hold this load's
  RunLoadingBatch(
      paths, hostWindow, kModuleImage,
      [&](const std::wstring& p, std::wstring& reason) {
        const SStringW path = p.c_str();
        if (!pool.IsSupportedExtension(path)) {
          reason = L"不支持该文件格式";
          return false;
        }
        if (store.IndexOf(path) >= 0) {
          reason = L"已存在重复文件";
          return false;
        }
        // A default row holds no open file: ten thousand rows cost no descriptors.
        CiImgItem item;
        // Code 0 adds the row; 1 and 3 get their own reasons, and any other code reports an
        // unsupported format.
        const int code = AnalyzeImageFile(&pool, path, hostWindow, &item);
        bool added = false;
        if (code == 0) {
          store.AddOrUpdate(item);
          added = true;
        } else {
          reason = code == 1 ? L"解析失败" : code == 3 ? L"获取信息失败" : L"不支持该文件格式";
        }
        // The exchange lets only the first file after the reset post a list refresh, and only once
        // the page is initialised.
        if (initialised && !listRefreshPosted.exchange(true)) PostMessageW(hostWindow, WM_LP_REFRESH_LISTS, 0, 0);
        return added;
      },
      [&] { return store.Count() > 0; });
}

void CiImgPageCore::OnDropFiles(HDROP drop) {
  // A null drop shows a tip box, when dialogs exist, and loads nothing.
  if (drop == nullptr) {
    std::vector<std::wstring> lines = {ImgTr(L"您选择的文件名或文件路径异常，请调整文件名或路径后再试").c_str()};
    if (bll->Dialogs()) bll->Dialogs()->TipBox(ImgTr(L"提示").c_str(), lines, ImgTr(L"确认").c_str(), L"");
    return;
  }
  std::vector<std::wstring> paths;
  CollectDroppedFiles(drop, paths);
  // Loading is posted to the window, so the drop handler does not wait for the files to be
  // analysed.
  PostLoadFiles(hostWindow, std::move(paths), kModuleImage);
  UpdateHeaderCount();
}

bool CiImgPageCore::OnItemOpenFolder(std::uint64_t index) { return bll->OpenItemLocation(index); }

bool CiImgPageCore::OnItemRemove(std::uint64_t index) {
  const bool removed = bll->RemoveItem(index);
  // The header count is refreshed only when a row was actually removed.
  if (removed) UpdateHeaderCount();
  return removed;
}

std::int32_t CiImgPageCore::OnItemStart(std::uint64_t index, const SStringW& path, std::int32_t action) {
  return bll->StartOne(index, path, action);
}

bool CiImgPageCore::HandlePageMessage(UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_IMG_PAGE_PROGRESS:
      RefreshProgress();
      return true;
    case WM_IMG_TASK_RESULT: {
      // The result arrives as a heap pointer in wParam; this handler owns it and deletes it after
      // OnItemConverted, so the sender must not use it again.
      auto* result = reinterpret_cast<CImgTaskResult*>(wParam);
      bll->OnItemConverted(result, this);
      delete result;
      return true;
    }
    case WM_LP_ASK_OUTPUT_FOLDER:
      bll->BrowseOutputDir(hostWindow);
      return true;
    case WM_LP_BATCH_END_SEEN:
      bll->startButton.EndSeen();
      return true;
    case WM_TASKPOOL_IDLE:
      // Not the end while results are still to come (the start still queued, or results wait
      // behind this message): the window is not raised and nothing is redrawn for it.
      if (!bll->Check(ImgStateClosing) && bll->ConversionsPending()) return true;
      if (IsWindow(hostWindow)) {
        ShowWindow(hostWindow, SW_SHOW);
        SwitchToThisWindow(hostWindow, TRUE);
      }
      // The last row's final state and the total are drawn before a summary box covers them.
      RefreshProgress();
      if (IsWindow(hostWindow)) UpdateWindow(hostWindow);
      bll->ExportSummary();
      return true;
    default:
      return false;
  }
}

void CiImgPageCore::HandleTimer(UINT_PTR id) {
  if (id != kImgProgressTimer) return;
  // Rows change their percent only while tasks run. The refresh walks every row and redraws the
  // list, so an idle page skips it; one more pass after the work ends shows the last percents.
  const bool busy = bll->Check(ImgStateConverting) || bll->pool.IsBusy(true);
  const std::uint64_t rows = bll->Items().Count();
  // The previous busy flag is kept, so one more refresh follows the tick on which work stops; a
  // change in the row count also forces one. Busy, busy, then idle refresh on all three ticks,
  // then none until the rows change.
  const bool stale = progressStale;
  progressStale = busy;
  if (!busy && !stale && rows == progressRows) return;
  progressRows = rows;
  // SendMessage runs the refresh at once through the window's own handler.
  SendMessageW(hostWindow, WM_IMG_PAGE_PROGRESS, 0, 0);
}

// HandleTimer ignores every timer id except this one.
void CiImgPageCore::StartProgressTimer() { SetTimer(hostWindow, kImgProgressTimer, kImgProgressPeriodMs, nullptr); }

void CiImgPageCore::RefreshProgress() {
  ShowBatchProgress(ComputeBatchProgress(bll->Items()));
  NotifyListChanged();
}
