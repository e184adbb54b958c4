#include "document/doc_missions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/result_file.h"
#include "foundation/source_check.h"
#include "foundation/text_conv.h"
#include "foundation/unique_names.h"
#include "shell/page_interfaces.h"
#include "soui/app.h"
#include "win32/error.h"
#include "win32/text.h"

namespace {

std::wstring Tr(const wchar_t* text) { return SOUI::TR(SOUI::SStringW(text), SOUI::SStringW(L"text")).c_str(); }

std::filesystem::path FsPath(const std::wstring& p) { return std::filesystem::path(win32::WideToUtf8Str(p)); }

// Why a result could not be written, in the user's words; unknown causes stay with the folder.
std::wstring OutputFailureText(int err) {
  if (err == 0 || err == ENOENT || err == ENOTDIR) return Tr(L"输出路径错误");
  const std::wstring text = win32::Utf8ToWideStr(win32::ErrnoText(err));
  return text == L"系统错误" ? Tr(L"输出路径错误") : Tr(text.c_str());
}

std::wstring WithoutTrailingSeparator(std::wstring folder) {
  if (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
  return folder;
}

}  // namespace

int OfficeStrengthFor(int model, int level, int ratio) {
  if (model == 0) return level == 0 ? 90 : level == 2 ? 10 : 50;
  if (model == 1) return ratio >= 1 && ratio <= 100 ? ratio : 50;
  return 50;
}

PdfGsSettings PdfGsSettingsFor(int model, int level, int ratio) {
  if (model == 0) {
    if (level == 0) return {1, 40};
    if (level == 2) return {0, 150};
    return {1, 450};
  }
  if (model != 1) return {1, 450};
  switch (ratio) {
    case 10: return {0, 150};
    case 20: return {1, 600};
    case 40: return {1, 500};
    case 50: return {1, 450};
    case 60: return {1, 400};
    case 70: return {1, 350};
    case 80: return {1, 300};
    case 90: return {1, 100};
    case 100: return {1, 40};
    default: return {1, 550};
  }
}

// ---- The shared mission steps -------------------------------------------------------------------

CPDocOutputMission::CPDocOutputMission(CPListItem* r, const CPDocOutParam& s) : CPDocMission(r) {
  settings.outputFolder = s.outputdir;
  settings.outputType = s.outputType;
  settings.model = s.model;
  settings.level = s.level;
  settings.ratio = s.ratio;
}

std::wstring CPDocOutputMission::OutputFolderFor(const std::wstring& sourcePath, const std::wstring& chosenFolder,
                                                 int outputType, bool withSubFolder) {
  std::wstring folder = WithoutTrailingSeparator(outputType == 0 ? GetFolderOfFile(sourcePath) : chosenFolder) + L"/";
  if (withSubFolder) folder += std::wstring(kProductSubFolder) + L"/";
  return folder;
}

void CPDocOutputMission::Fail(int code, const std::wstring& text) {
  row->action = kDocActionRerun;
  row->SetResult(code, text);
  row->status = kDocFailed;
}

void CPDocOutputMission::BackToWaiting() {
  row->SetOutputPath(L"");
  row->SetResult(0, L"");
  row->status = kDocWaiting;
  row->action = kDocActionStart;
  row->progress = 0.0;
}

int CPDocOutputMission::Run() {
  row->SetOutputPath(L"");
  row->progress = 0.0;
  row->keptSource = false;
  const std::wstring folder =
      OutputFolderFor(row->path, settings.outputFolder, settings.outputType, GlobalSetting::Instance().doneCreatDir);
  if (!CreateFolderPathStd(folder)) {
    Fail(-3, Tr(L"输出路径错误"));
    return -22;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A stop that came before the engine was reached: the row ends waiting, not running.
    if (stopped) {
      BackToWaiting();
      return 0;
    }
    row->SetResult(0, L"");
    row->status = kDocRunning;
    row->action = kDocActionCancel;
  }
  // The engine writes under a hidden work name; the result takes its final name only when
  // whole, so a kill or a failure never leaves a cut file under a name a result would have.
  CResultFile result;
  if (!result.Begin(folder, row->title, row->extension)) {
    const int err = errno;
    Fail(-std::abs(err), OutputFailureText(err));
    return -22;
  }
  Compress(result);
  row->action = kDocActionRerun;
  Finish(result);
  return 0;
}

void CPDocOutputMission::Finish(CResultFile& result) {
  std::lock_guard<std::mutex> lock(lock_);
  done_ = true;
  const int code = row->resultCode.load();
  if (stopped) {
    result.Discard();
    BackToWaiting();
    return;
  }
  if (code != 0) {
    row->status = kDocFailed;
    result.Discard();
    row->SetOutputPath(L"");
    return;
  }
  // Not smaller than the source: the source's bytes are kept under the output name, written
  // into the work file made, whatever its name holds now.
  if (std::max<std::int64_t>(result.Size(), 0) >= row->fileSize) {
    if (const int err = result.CopyFrom(row->path, true); err != 0) {
      result.Discard();
      const bool sourceGone = !std::filesystem::exists(FsPath(row->path));
      Fail(-std::abs(sourceGone ? ENOENT : err), sourceGone ? Tr(L"源文件不存在") : OutputFailureText(err));
      row->SetOutputPath(L"");
      return;
    }
    row->keptSource = true;
  }
  const std::int64_t size = std::max<std::int64_t>(result.Size(), 0);
  const std::wstring output = result.Commit();
  if (output.empty()) {
    const int err = errno;
    Fail(-std::abs(err), OutputFailureText(err));
    row->SetOutputPath(L"");
    return;
  }
  row->SetOutputPath(output);
  row->status = kDocSucceeded;
  row->progress = 100.0;
  row->SetCompressedSizeText(FormatFileSize(size).c_str());
}

bool CPDocOutputMission::Stop() {
  std::lock_guard<std::mutex> lock(lock_);
  // The run has ended (kept or failed): a stop that comes too late changes nothing.
  if (done_) return false;
  stopped = true;
  StopEngine();
  row->action = kDocActionStart;
  row->status = kDocWaiting;
  row->SetResult(-1, StopText());
  row->SetOutputPath(L"");
  return true;
}

// ---- Office ------------------------------------------------------------------------------------

COfficeCompressMission::COfficeCompressMission(CPListItem* r, const COfficeOutParam& s) : CPDocOutputMission(r, s) {
  engine.totalProgressCallback = [](double, int, int) {};
  engine.progressCallback = [this](double percent, int, int, std::wstring) { row->progress = percent; };
  engine.errorCallback = [this](int code, std::wstring text, std::wstring) { row->SetResult(code, text); };
}

void COfficeCompressMission::Compress(const CResultFile& result) {
  // The engine makes the package elsewhere and puts it into the work file through its
  // descriptor (MoveIntoWorkFile); the name tells it the folder.
  if (!engine.AddPackage(row->path, result.WorkPath())) {
    row->action = kDocActionRerun;
    row->status = kDocFailed;
    row->SetOutputPath(L"");
    // A source that is no longer a regular file keeps the engine's reason, the one it would get
    // when added; any other rejection is the package's format.
    if (row->resultCode.load() == COfficeEngine::kSourceNotRegular) row->SetResult(-1, kSourceNotRegularFile);
    else row->SetResult(-1, Tr(L"文件格式不正确"));
    return;
  }
  engine.strength = OfficeStrengthFor(settings.model, settings.level, settings.ratio);
  engine.CompressOfficePackage();
}

// ---- PDF ---------------------------------------------------------------------------------------

CPDFCompressMission::CPDFCompressMission(CPListItem* r, const CPDFOutParam& s) : CPDocOutputMission(r, s) {
  compressor.progressCallback = [this](double percent, int, int) { row->progress = percent; };
  compressor.errorCallback = [this](int code, std::wstring text, std::wstring) { row->SetResult(code, text); };
  // A success can carry why the source's bytes were kept (the output would have lost form
  // fields, bookmarks or links); the row's tip shows it.
  compressor.resultCallback = [this](int code, std::wstring text, std::wstring) {
    if (code == 0 && text.rfind(L"已保留原文件", 0) == 0) {
      row->SetResult(0, text);
      row->keptSource = true;
    }
  };
}

std::wstring CPDFCompressMission::StopText() const { return Tr(L"用户停止"); }

void CPDFCompressMission::Compress(const CResultFile& result) {
  if (stopped) return;  // Ghostscript clears its cancel flag when it starts
  const PdfGsSettings gs = PdfGsSettingsFor(settings.model, settings.level, settings.ratio);
  compressor.Compress(row->path, result.WritePath(), gs.preset, gs.resolution);
}

// ---- Controllers -------------------------------------------------------------------------------

CPDocController::CPDocController(HWND o) : disks(DefaultOutputFolderDisks()), owner(o) {}

bool CPDocController::CheckOutputFolderBeforeStart() {
  CPDocOutParam& s = Settings();
  if (s.outputType != 1) return true;
  const bool sub = GlobalSetting::Instance().doneCreatDir;
  std::wstring folder = WithoutTrailingSeparator(s.outputdir);
  if (sub) folder += std::wstring(L"/") + kProductSubFolder;
  if (prompts == nullptr) return false;
  std::wstring result = CheckOutputFolder(folder, kMinFreeBytesDefault, kProductSubFolder, *prompts, disks);
  if (result.empty()) return false;
  auto cutLast = [](std::wstring& p) {
    p = WithoutTrailingSeparator(p);
    const std::size_t slash = p.find_last_of(L"/\\");
    if (slash != std::wstring::npos) p.erase(slash);
  };
  result = WithoutTrailingSeparator(result);
  if (sub) {
    cutLast(result);
    cutLast(folder);
  }
  if (result != folder) {
    s.outputdir = result + L"/";
    PostMessageW(owner, WM_LP_SETTINGS_CHANGED, sub ? 1 : 0, 0);
  }
  return true;
}

void CPDocController::ResetAndQueue(CPListItem* row) {
  row->ResetToWaiting();
  row->outcome = kDocOutcomeQueued;
  row->SetResult(0, L"");
  row->keptSource = false;
  manager->AddMission(row);
}

bool CPDocController::StartMission(CPListItem* row, int action) {
  if (action == kDocActionStart || action == kDocActionRerun) {
    if (CheckOutputFolderBeforeStart()) ResetAndQueue(row);
  } else {
    manager->RemoveMission(row);
  }
  return false;
}

bool CPDocController::StartMissions(const std::vector<CPListItem*>& rows) {
  if (rows.empty() || !CheckOutputFolderBeforeStart()) return false;
  for (CPListItem* row : rows) ResetAndQueue(row);
  return true;
}

COfficeCompressController::COfficeCompressController(HWND o) : CPDocController(o) { MakeManager(); }

COfficeCompressController::~COfficeCompressController() {
  settings.Save(settings.docType);
  manager.reset();
}

CPDocMission* COfficeCompressController::CreateMission(CPListItem* row) { return new COfficeCompressMission(row, settings); }

CPDFCompressController::CPDFCompressController(HWND o) : CPDocController(o) {
  settings.Load();
  MakeManager();
}

CPDFCompressController::~CPDFCompressController() {
  settings.Save();
  manager.reset();
}

CPDocMission* CPDFCompressController::CreateMission(CPListItem* row) { return new CPDFCompressMission(row, settings); }
