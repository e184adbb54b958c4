/*
 * Runs the image module's main page: it owns the file list reached through Items(), a conversion
 * pool, the saved settings and the dialog interface, and turns page actions into queued conversion
 * tasks. A start passes an output-folder check, resets each row, marks it running and queues one
 * task per row. Each finished task comes back through OnItemConverted, which updates its row and
 * counts successes, failures and cancellations in failures. When the pool goes idle, ExportSummary
 * clears the run flags and shows the summary, or completes a close that StopAndClear began. The
 * state flags set with Add and cleared with Remove block list edits while conversions run.
 */
#include "modules/image/bll_main.h"

#include <algorithm>
#include <cwchar>

#include "foundation/file_ops.h"
#include "foundation/json_record.h"
#include "picture_support.h"
#include "shell/page_helpers.h"
#include "shell/page_interfaces.h"
#include "soui/app.h"
#include "win32/files.h"
#include "win32/window.h"

namespace {

const wchar_t* const kBusyTitle = L"提示";
const wchar_t* const kMissingFile = L"文件不存在；文件可能被删除/重命名\n或被移动到其他路径";

// Copies through c_str, so the result ends at the first nul character.
std::wstring Str(const SStringW& s) { return s.c_str(); }

// Replaces each "%d" in turn with the next value. For example, "a%db%d" with {3, 4} gives "a3b4",
// while with {3} it gives "a3b%d". Any other '%' sequence is copied unchanged.
std::wstring Fill(const SStringW& format, std::initializer_list<int> values) {
  std::wstring out;
  const std::wstring f = format.c_str();
  auto it = values.begin();
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == L'%' && i + 1 < f.size() && f[i + 1] == L'd' && it != values.end()) {
      out += std::to_wstring(*it++);
      ++i;
    } else {
      out += f[i];
    }
  }
  return out;
}

// One trailing separator off.
SStringW DropTrailingSeparator(SStringW f) {
  // Removes at most one separator: "D:/out//" becomes "D:/out/", and "D:/out" comes back
  // unchanged.
  if (!f.IsEmpty() && (f[f.GetLength() - 1] == L'/' || f[f.GetLength() - 1] == L'\\')) f = f.Left(f.GetLength() - 1);
  return f;
}

// The text before the last separator; the whole text without one.
SStringW CutAtLastSeparator(const SStringW& f) {
  // Only '/' is searched, so a backslash never counts as a cut point. For example, "D:/out/pics"
  // gives "D:/out".
  const int slash = f.ReverseFind(L'/');
  return slash < 0 ? f : f.Left(slash);
}

}  // namespace

// Translates with the context "text" when an application object exists. Without one, the text is
// returned unchanged.
SStringW ImgTr(const SStringW& text) {
  if (SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr()) return app->tr(text, L"text");
  return text;
}

SStringW GetImageConfigPath() { return cipic::GetAppDataDir() + L"module-image/config_img.ini"; }

// The set's ordering fixes the output order, and lowercasing happens after the join. For example,
// {"PNG", "JPG"} gives "*.jpg;*.png;", keeping the trailing ';'.
std::wstring MakeImageFilterPattern(const std::set<SStringW>& extensions) {
  std::wstring pattern;
  for (const SStringW& ext : extensions) pattern += L"*." + Str(ext) + L";";
  for (wchar_t& c : pattern) c = static_cast<wchar_t>(std::towlower(c));
  return pattern;
}

// Appends to out rather than replacing it. The result is true whenever out ends up non-empty, and
// that includes entries it held before the call.
bool SelectImageFolders(IImgDialogs* dialogs, HWND owner, std::vector<std::wstring>& out) {
  if (dialogs == nullptr) return false;
  for (std::wstring& f : dialogs->PickFolders(owner, true, std::wstring())) out.push_back(std::move(f));
  return !out.empty();
}

// The dialog pointer is read through dialogs_ at each call, so it is whatever that pointer refers
// to at that moment. With no dialog the suggestion counts as refused.
bool CiOutputFolderPrompts::PromptSuggestedFolder(std::wstring folder) {
  const ShareCustomPrompt p = BuildSuggestedFolderPrompt(folder);
  IImgDialogs* d = *dialogs_;
  return d != nullptr && SuggestedFolderAnswer(d->TipBox(p.title, p.lines, p.firstButton, p.secondButton));
}

// With no dialog the answer is -1. Otherwise LowSpaceAnswer maps the pressed button together with
// the suggestion.
int CiOutputFolderPrompts::PromptLowSpace(std::wstring suggestion) {
  const ShareCustomPrompt p = BuildLowSpacePrompt(suggestion);
  IImgDialogs* d = *dialogs_;
  if (d == nullptr) return -1;
  return LowSpaceAnswer(suggestion, d->TipBox(p.title, p.lines, p.firstButton, p.secondButton));
}

// The order matters. Flags and counts are cleared first. The ini is then loaded and its saved
// values are copied into current, so editing starts from the saved settings. The default dialogs
// are installed last, and prompts point at the built-in prompts.
CiBllMain::CiBllMain() : disks(DefaultOutputFolderDisks()) {
  Set(0);
  failures.Clear();
  settings.ini.Open(GetImageConfigPath().c_str());
  settings.ini.Load();
  settings.current = settings.ini.saved;
  SetDialogs(MakeDefaultImgDialogs());
  prompts = &defaultPrompts_;
}

// dialogsRaw_ is kept equal to the owned pointer on every replacement, so anything that reads the
// raw pointer sees the new dialogs.
void CiBllMain::SetDialogs(std::unique_ptr<IImgDialogs> d) {
  dialogs_ = std::move(d);
  dialogsRaw_ = dialogs_.get();
}

// Empty lines are dropped before translation. Empty button labels stay empty rather than going
// through ImgTr, so the box still sees a missing second button. Returning 2 without dialogs
// matches the cancel answer of the message-box dialogs.
int TranslatedTipBox(IImgDialogs* dialogs, const std::wstring& title, const std::vector<std::wstring>& lines,
                     const std::wstring& first, const std::wstring& second) {
  if (!dialogs) return 2;
  std::vector<std::wstring> tr;
  for (const std::wstring& l : lines)
    if (!l.empty()) tr.push_back(Str(ImgTr(l.c_str())));
  return dialogs->TipBox(Str(ImgTr(title.c_str())), tr, first.empty() ? first : Str(ImgTr(first.c_str())),
                         second.empty() ? second : Str(ImgTr(second.c_str())));
}

// Callers pass untranslated text; every string is translated here before it is shown.
int CiBllMain::Box(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
                   const std::wstring& second) {
  return TranslatedTipBox(dialogs_.get(), title, lines, first, second);
}

// Always returns false, so a guarded action can end with "return ShowBusyBox();" to report that it
// was refused.
bool CiBllMain::ShowBusyBox() {
  Box(kBusyTitle, {L"正在执行转换操作中！", L"请在转换完成后再执行此操作。"}, L"确定", L"");
  return false;
}

void CiBllMain::ShowMissingFileBox() { Box(L"提示", {kMissingFile}, L"确认", L""); }

// The first filter is built from the pool's supported extensions; the other two are fixed. The
// result is false when nothing is picked or no dialogs exist.
bool CiBllMain::SelectImageFiles(HWND owner, std::vector<std::wstring>& out) {
  if (!dialogs_) return false;
  const std::vector<std::pair<std::wstring, std::wstring>> filters = {
      {L"All Support", MakeImageFilterPattern(pool.supportedExtensions)},
      {L"JPG", L"*.jpg;*.jpeg"},
      {L"PNG", L"*.png;*.png8;*.png24;*.png32;*.png48;*.png64"}};
  for (std::wstring& p : dialogs_->PickFiles(owner, filters)) out.push_back(std::move(p));
  return !out.empty();
}

// The busy check comes before the chooser. The files are loaded later through a message posted to
// the main window, not here.
bool CiBllMain::AddFiles() {
  if (Check(ImgStateConverting) || Check(ImgStateConverting | ImgStateBatchRun)) return ShowBusyBox();
  std::vector<std::wstring> paths;
  SelectImageFiles(mainWindow, paths);
  return !paths.empty() && PostLoadFiles(mainWindow, std::move(paths), kModuleImage);
}

// Returns true once any folder is chosen, even one with no files. In that case an empty path list
// is still posted.
bool CiBllMain::AddFolder() {
  if (Check(ImgStateConverting) || Check(ImgStateConverting | ImgStateBatchRun)) return ShowBusyBox();
  std::vector<std::wstring> folders;
  if (!SelectImageFolders(dialogs_.get(), mainWindow, folders)) return false;
  std::vector<std::wstring> paths;
  for (const std::wstring& f : folders) CollectFilesFromPath(f.c_str(), paths);
  PostLoadFiles(mainWindow, std::move(paths), kModuleImage);
  return true;
}

// Returns true when there is nothing to clear and also when the user declines. Pending tasks are
// cancelled before the rows go, so no task reports for a row that no longer exists.
bool CiBllMain::ClearList() {
  if (Check(ImgStateConverting) || Check(ImgStateConverting | ImgStateBatchRun)) return ShowBusyBox();
  if (Items().Count() == 0) return true;
  if (Box(L"提示", {L"是否从列表中移除所有文件？"}, L"确定", L"取消") != 1) return true;
  pool.CancelAll(false);
  Items().Clear();
  if (page) {
    page->NotifyListChanged();
    page->ShowEmptyList();
  }
  return true;
}

// The busy test uses ConversionsPending rather than the state flags, so a single-row conversion
// also blocks removal. After removal the selection stays at the same index or moves to the new
// last row. For example, removing index 4 of 5 leaves 4 rows and selects index 3.
bool CiBllMain::RemoveItem(std::uint64_t index) {
  if (ConversionsPending()) return ShowBusyBox();
  if (Box(L"提示", {L"是否从列表中移除该文件？"}, L"确定", L"取消") != 1) return false;
  if (index >= Items().Count()) return false;
  CiImgItem row = Items().CopyAt(index);
  CancelConvertTask(&pool, row.sourcePath);
  Items().RemoveAt(index);
  const std::uint64_t n = Items().Count();
  if (page) {
    if (n > 0) page->RefreshListAndSelect(std::min<std::uint64_t>(index, n - 1));
    else page->NotifyListChanged();
    if (n == 0) page->ShowEmptyList();
  }
  return true;
}

// An index out of range gives an empty row from CopyAt, whose empty output path leads to the
// missing-file box.
bool CiBllMain::OpenItemLocation(std::uint64_t index) {
  CiImgItem row = Items().CopyAt(index);
  if (!row.outputPath.empty() && PathFileExistsW(row.outputPath.c_str())) {
    if (dialogs_) dialogs_->ShowFileInFolder(mainWindow, row.outputPath);
  } else {
    ShowMissingFileBox();
  }
  return true;
}

// A folder that is passed in is opened as given. Otherwise the configured output folder is used,
// with the picture subfolder added when DoneCreatDir is set, and it is created first so the open
// finds it. For example, "D:/out/" becomes "D:/out/" + kPictureSubFolder + "/".
void CiBllMain::OpenOutputFolder(HWND owner, const SStringW& folder) {
  if (!folder.IsEmpty()) {
    if (dialogs_) dialogs_->OpenFolder(owner, Str(folder));
    return;
  }
  SStringW f = settings.current.outputFolder;
  if (cipic::DoneCreatDir()) f = DropTrailingSeparator(f) + L"/" + kPictureSubFolder + L"/";
  EnsureFolderPath(f);
  if (dialogs_) dialogs_->OpenFolder(owner, Str(f));
}

// Confirmation is asked only when rows exist. The target title is inserted untranslated between
// two translated pieces. Declining, or having no dialogs, leaves the list untouched and returns
// false.
bool CiBllMain::ConfirmSwitchMode(const SStringW& targetTitle) {
  if (Check(ImgStateConverting) || Check(ImgStateConverting | ImgStateBatchRun)) return ShowBusyBox();
  if (Items().Count() > 0) {
    const std::wstring line = Str(ImgTr(L"切换将清空当前列表文件\n是否确认切换至")) + Str(targetTitle) + Str(ImgTr(L"？"));
    if (dialogs_ == nullptr ||
        dialogs_->TipBox(Str(ImgTr(L"提示")), {line}, Str(ImgTr(L"确定")), Str(ImgTr(L"取消"))) != 1)
      return false;
  }
  pool.CancelAll(false);
  Items().Clear();
  if (page) page->NotifyListChanged();
  settings.ini.Save();
  return true;
}

// While the pool is busy, this sets the closing flag, empties the list, cancels the tasks, shows
// the overlay and returns false, so the window stays open. The pool's idle report then reaches
// ExportSummary, which calls this again with the pool idle. That second call saves the settings,
// cleans the cache folder and returns true.
bool CiBllMain::StopAndClear() {
  if (pool.IsBusy(true)) {
    Add(ImgStateClosing);
    // The rows go first: every queued task reports its cancellation to the UI thread as it is
    // dropped, and with the rows still listed each report refreshed the whole list (seconds
    // of a frozen window for a large batch while the workers kept taking new tasks).
    Items().Clear();
    if (page) page->NotifyListChanged();
    pool.CancelAll(false);
    busyOverlay.Show(mainWindow);
    return false;
  }
  settings.ini.SetParam(settings.current);
  settings.ini.Save();
  cipic::CleanMagickTempFiles(cipic::GetAppDataDir() + L"module-image/cache");
  Items().Clear();
  return true;
}

// Cancelling the chooser re-selects the page's current output choice. Choosing a folder switches
// outputType to 1 and selects choice 0. The ini parameters are written only when the folder
// actually changed.
void CiBllMain::BrowseOutputDir(HWND owner) {
  std::vector<std::wstring> chosen;
  if (dialogs_) chosen = dialogs_->PickFolders(owner, false, Str(settings.current.outputFolder));
  if (chosen.empty()) {
    if (page) page->SelectOutputChoice(page->GetOutputChoice());
  } else {
    const SStringW folder = chosen.front().c_str();
    if (folder != settings.current.outputFolder) {
      settings.current.outputFolder = folder;
      settings.ini.SetParam(settings.current);
    }
    settings.current.outputType = 1;
    if (page) page->SelectOutputChoice(0);
  }
  if (page) page->ShowOutputDir();
}

// The message is chosen by the counts. Mixed successes and failures give the error list with an
// offer to open the first output. Failures alone, with no cancellations, give the error list only.
// Successes with no failures give the success box. Other mixes, such as only cancellations, show
// nothing. For example, s=3, f=1, c=0 uses the two-number message. The reasons are copied under
// the lock, so no dialog is shown while the mutex is held. The counts are cleared unless all three
// were 0.
void ShowExportSummary(CFailedFileCollector& failures, IImgDialogs* dialogs, const std::function<void()>& openFirst) {
  const int s = failures.succeeded, f = failures.failed, c = failures.cancelled;
  if (s + f + c == 0) return;
  std::map<std::wstring, std::vector<std::wstring>> reasons;
  {
    std::lock_guard<std::mutex> g(failures.mutex);
    reasons = failures.failures;
  }
  if (dialogs) {
    if (f > 0 && s > 0) {
      const std::wstring msg =
          c > 0 ? Fill(ImgTr(L"导出完成！成功%d个，失败%d个，用户取消%d个，失败原因如下"), {s, f, c})
                : Fill(ImgTr(L"导出完成！成功%d个，失败%d个，失败原因如下"), {s, f});
      if (dialogs->ErrorResult(2, msg, reasons, L"", Str(ImgTr(L"提示"))) == 1) openFirst();
    } else if (f > 0 && s == 0 && c == 0) {
      dialogs->ErrorResult(1, Str(ImgTr(L"导出失败，失败原因如下")), reasons, L"", Str(ImgTr(L"提示")));
    } else if (f == 0 && s > 0) {
      if (dialogs->ExportSuccess() == 1) openFirst();
    }
  }
  failures.Clear();
}

// ---- The run ---------------------------------------------------------------------------------

bool CiBllMain::CheckOutputFolderBeforeStart() {
  // The folder actually written to, including the subfolder, is the one checked for free space. An
  // empty answer means the user gave up. With a subfolder, the answer and the checked folder both
  // lose their last part, so the stored setting stays the parent. For example, the check runs on
  // "D:/out/sub"; if it returns "E:/alt/sub", the setting becomes "E:/alt/" and the change is
  // posted with 1.
  const bool sub = cipic::DoneCreatDir();
  SStringW f = DropTrailingSeparator(settings.current.outputFolder);
  if (sub) f = f + L"/" + kPictureSubFolder;
  std::wstring r =
      CheckOutputFolder(Str(f), kImgMinFreeBytes, kPictureSubFolder, prompts ? *prompts : defaultPrompts_, disks);
  if (r.empty()) return false;
  SStringW rs = r.c_str();
  if (sub) {
    rs = CutAtLastSeparator(rs);
    f = CutAtLastSeparator(f);
  }
  if (rs != f) {
    settings.current.outputFolder = rs + L"/";
    PostMessageW(mainWindow, WM_LP_SETTINGS_CHANGED, sub ? 1 : 0, 0);
  }
  return true;
}

// An empty folder setting passes. Otherwise the folder must exist or be creatable; if neither, a
// box names the folder and the run is refused.
bool CiBllMain::OutputFolderExistsOrMade() {
  const SStringW f = settings.current.outputFolder;
  if (f.IsEmpty() || PathFileExistsW(f.c_str()) || CreateFolderPath(f)) return true;
  Box(L"提示", {L"该输出目录不存在！", Str(f)}, L"确定", L"");
  return false;
}

// During a batch, only the first press shows the overlay and stops the tasks; later presses return
// while the overlay is up. With an empty list a press does nothing. The free-space check applies
// only when outputType is 1.
bool CiBllMain::StartOrStop() {
  if (Check(ImgStateConverting | ImgStateBatchRun)) {
    // The overlay shown is the stop under way: a batch is stopped once.
    if (busyOverlay.Shown()) return true;
    busyOverlay.Show(mainWindow);
    StopConvertTasks(&pool);
    return true;
  }
  if (Items().Count() == 0) return true;
  if (settings.current.outputType == 1 && !CheckOutputFolderBeforeStart()) return false;
  StartAll();
  return true;
}

bool CiBllMain::OnStartButton() {
  // When the button reports kNothing for this click, nothing happens and the result is true.
  if (startButton.TakeClick(Check(ImgStateConverting | ImgStateBatchRun)) == CStartStopButton::Click::kNothing) return true;
  return StartOrStop();
}

void CiBllMain::StartAll() {
  // Mode 3 with a file size of 0 is rejected before any state changes.
  if (settings.current.mode == 3 && settings.current.fileSize == 0) {
    if (dialogs_) dialogs_->TipBox(Str(ImgTr(L"提示")), {Str(ImgTr(L"输出大小不能小于0，请重新输入"))}, Str(ImgTr(L"确定")), L"");
    return;
  }
  if (!OutputFolderExistsOrMade()) return;
  // The flags are set and the counts cleared before any task is queued, so every result is counted
  // against this batch. The batch parameters are fixed once for all rows.
  Add(ImgStateConverting | ImgStateBatchRun);
  pool.batchParam = settings.ToConvertParam();
  failures.Clear();
  if (page) page->SetConvertButtonText(ImgTr(L"停止压缩"));
  startButton.ShowStop(true, mainWindow);
  pool.SetOwnerWindow(mainWindow);
  const std::uint64_t count = Items().Count();
  // Every row is reset and marked running, but only rows with a source path get a task.
  for (std::uint64_t i = 0; i < count; ++i) {
    CiImgItem row = Items().CopyAt(i);
    Items().TakeProgressAt(i);
    Items().ResetResultSizeAt(i);
    Items().SetRunningAt(i);
    Items().SetActionAt(i, kImgActionCancel);
    if (!row.sourcePath.IsEmpty()) QueueConvertTask(&pool, row, pool.batchParam, mainWindow);
  }
  // Every row now runs: one redraw of the list for all of them.
  if (page) page->NotifyListChanged();
}

// Returns the action the row should show next. With a live task, a cancel stops it and returns
// start, while a positive action is left as is. With neither case applying, a new run starts and
// cancel is returned. Only the converting flag is set, not the batch flag, so ExportSummary does
// not reset the batch button for a single row. If either folder check fails, the action comes back
// unchanged.
std::int32_t CiBllMain::StartOne(std::uint64_t index, const SStringW& path, std::int32_t action) {
  if (index >= Items().Count()) return action;
  if (HasConvertTask(&pool, path)) {
    if (action == kImgActionCancel) {
      CancelConvertTask(&pool, path);
      return kImgActionStart;
    }
    if (action > 0) return action;
  } else if (action == kImgActionCancel) {
    // The task has ended and its result is posted: the row takes its outcome shortly, and the
    // cancel pressed meanwhile starts nothing.
    return action;
  }
  if (settings.current.outputType == 1 && !CheckOutputFolderBeforeStart()) return action;
  if (!OutputFolderExistsOrMade()) return action;
  Items().TakeProgressAt(index);
  Items().ResetResultSizeAt(index);
  Items().SetRunningAt(index);
  if (page) page->NotifyListChanged();
  pool.batchParam = settings.ToConvertParam();
  CiImgItem row = Items().CopyByKey(path);
  QueueConvertTask(&pool, row, settings.ToConvertParam(), mainWindow);
  Add(ImgStateConverting);
  return kImgActionCancel;
}

// Null input returns false. The counters change under failures.mutex because ShowExportSummary
// copies them under the same lock. A cancellation puts the row back to pending with the start
// action and size 0. A success records the output's size, and a failure records the source's size.
// A negative size is stored as 0.
bool CiBllMain::OnItemConverted(const CImgTaskResult* result, const void* context) {
  if (result == nullptr || context == nullptr) return false;
  const SStringW& src = result->sourcePath;
  if (result->cancelled) {
    {
      std::lock_guard<std::mutex> g(failures.mutex);
      failures.GetFiles(kReasonUserCancelled).push_back(Str(src));
      ++failures.cancelled;
    }
    Items().SetState(src, kImgItemPending);
    Items().TakeProgress(src);
    Items().SetAction(src, kImgActionStart);
    Items().SetResultSize(src, 0);
  } else {
    std::int64_t size = 0;
    if (result->resultCode == kImgResultConverted) {
      {
        std::lock_guard<std::mutex> g(failures.mutex);
        ++failures.succeeded;
      }
      Items().SetState(src, kImgItemSucceeded);
      size = static_cast<std::int64_t>(GetFileSize64(result->outputPath));
    } else {
      {
        std::lock_guard<std::mutex> g(failures.mutex);
        failures.GetFiles(kReasonCompressFailed).push_back(Str(src));
        ++failures.failed;
      }
      Items().SetState(src, kImgItemFailed);
      Items().SetError(src, result->resultCode, result->errorText);
      // Nothing was written: the row shows the source's own size and no result.
      size = static_cast<std::int64_t>(GetFileSize64(src));
    }
    Items().SetAction(src, kImgActionRerun);
    Items().SetResultSize(src, size < 0 ? 0 : size);
    Items().SetOutputPath(src, result->resultCode == kImgResultConverted ? result->outputPath : SStringW());
  }
  SStringW format = settings.current.formatName;
  format.MakeLower();
  // The extension is read from the row after the updates; a row no longer listed gives an empty
  // extension.
  SStringW ext = Items().CopyByKey(src).extension;
  ext.MakeLower();
  const bool ok = !result->cancelled && result->resultCode == kImgResultConverted;
  std::wstring cause;
  if (!ok) cause = std::to_wstring(result->resultCode) + L" " + Str(result->errorText);
  ReportUsageEvent(L"MainWnd", L"<开始转换>按钮", L"click",
                   {{L"function_module", L"picture"},
                    {L"export_format", Str(format)},
                    {L"material_phonology", Str(ext)},
                    {L"result", ok ? L"1" : L"0"},
                    {L"cause", cause}});
  // Only the row redraws: a redraw of the whole list per result cost more than the result.
  if (page) {
    // IndexOf gives -1 for a row removed meanwhile, and then nothing is redrawn.
    const std::int32_t row = Items().IndexOf(src);
    if (row >= 0) page->NotifyRowChanged(static_cast<std::uint64_t>(row));
  }
  return true;
}

// Scans in list order for the first row with error code 0 and an output file that still exists. If
// none is found, the missing-file box is shown.
void CiBllMain::OpenFirstOutput() {
  const std::uint64_t n = Items().Count();
  for (std::uint64_t i = 0; i < n; ++i) {
    CiImgItem row = Items().CopyAt(i);
    if (row.errorCode == 0 && !row.outputPath.empty() && PathFileExistsW(row.outputPath.c_str())) {
      if (dialogs_) dialogs_->ShowFileInFolder(mainWindow, row.outputPath);
      return;
    }
  }
  ShowMissingFileBox();
}

// Pending means any pool task key contains "convert|", or any row is still in the running state.
bool CiBllMain::ConversionsPending() {
  for (const std::wstring& key : pool.GetTaskKeys())
    if (key.find(L"convert|") != std::wstring::npos) return true;
  bool running = false;
  Items().ForEach([&](const CiImgItem& row) { running = running || row.state == kImgItemRunning; });
  return running;
}

bool CiBllMain::ExportSummary() {
  // A close that StopAndClear began finishes here. The second StopAndClear call finds the pool
  // idle, saves and clears, then the window is allowed to close and WM_CLOSE is posted.
  if (Check(ImgStateClosing)) {
    StopAndClear();
    busyOverlay.Hide(mainWindow);
    if (page) page->SetMayClose();
    PostMessageW(mainWindow, WM_CLOSE, 0, 0);
    return true;
  }
  // An idle moment of the pool is the end only when every result has been taken: the pool goes
  // idle again after the last worker posts its last result.
  if (ConversionsPending()) return true;
  if (Check(ImgStateConverting | ImgStateBatchRun)) {
    // Only a stopped batch asked for the overlay; a 1036 without its 1035 would put the main
    // window's count below 0, and the next stop would show nothing.
    busyOverlay.Hide(mainWindow);
    if (page) page->SetConvertButtonText(ImgTr(L"立即压缩"));
    Remove(ImgStateConverting | ImgStateBatchRun);
    startButton.ShowStop(false, mainWindow);
  }
  // Also clears the flag set by StartOne, so single-row runs end here as well.
  Remove(ImgStateConverting);
  ShowExportSummary(failures, dialogs_.get(), [this] { OpenFirstOutput(); });
  return true;
}
