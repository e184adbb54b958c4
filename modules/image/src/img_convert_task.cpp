#include "modules/image/img_convert_task.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/os_bridge.h"
#include "picture_support.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/text.h"

namespace {

struct ConverterDeleter {
  void operator()(IImgConvert* c) const { if (c) ReleaseImgConvert(c); }
};
using ConverterPtr = std::unique_ptr<IImgConvert, ConverterDeleter>;

struct StageSpec {
  std::int32_t stage;
  const char* tag;
  std::int32_t base;
  std::int32_t span;
};
// The percent windows of the five stages, in the order they are handed to the module.
constexpr StageSpec kStages[] = {
    {0, "Load/", 0, 20}, {2, "Resiz", 20, 20}, {3, "Dithe", 40, 25}, {4, "Dithe", 65, 20}, {1, "Save/", 85, 15},
};

std::string ToUtf8(const SStringW& s) { return win32::WideToUtf8Str(s.c_str()); }

}  // namespace

void RaiseProgress(const std::shared_ptr<std::atomic<std::int32_t>>& progress, std::int32_t value) {
  if (!progress) return;
  std::int32_t cur = progress->load();
  while (value > cur && !progress->compare_exchange_weak(cur, value)) {
  }
}

CCMNProgress::CCMNProgress(std::shared_ptr<std::atomic<std::int32_t>> progress_,
                           std::shared_ptr<std::atomic<bool>> cancelFlag_, std::int32_t id_)
    : progress(std::move(progress_)), cancelFlag(std::move(cancelFlag_)), id(id_) {}

bool CCMNProgress::OnProgress(const char* reportTag, int done, int total) {
  if (!progress) return true;
  if (tagFilter.load() && (!reportTag || std::strncmp(reportTag, tag.c_str(), 5) != 0)) return true;
  if (total <= 0) return true;
  double v = base.load() + static_cast<double>(static_cast<std::int64_t>(static_cast<double>(done) / total * span.load()));
  RaiseProgress(progress, static_cast<std::int32_t>(v));
  return true;
}

bool CImgConvertTask::Stop() {
  cancelFlag->store(true);
  if (progress) progress->store(100);
  return true;
}

bool CImgConvertTask::Run(CImgTaskResult* result) {
  if (!result) return false;
  started.store(true);
  const std::string source = ToUtf8(result->sourcePath);
  const std::string output = ToUtf8(result->outputPath);
  std::string format = ToUtf8(param.formatName);

  ConverterPtr conv(CrceateImgConvert());
  std::unique_ptr<CCMNProgress> monitors[5];
  bool ok = false;
  bool stopped = false;
  auto stop = [&] { return cancelFlag->load(); };
  if (conv) {
    for (int i = 0; i < 5; ++i) {
      monitors[i] = std::make_unique<CCMNProgress>(progress, cancelFlag, kStages[i].stage);
      monitors[i]->base = kStages[i].base;
      monitors[i]->span = kStages[i].span;
      monitors[i]->tag = kStages[i].tag;
      monitors[i]->tagFilter = true;
      conv->SetMonitor(kStages[i].stage, monitors[i].get());
    }
  }
  // Each step either fails (the module's error text), stops (the last outcome counts)
  // or goes on; the stop flag is tested between steps.
  do {
    if (!conv) break;
    if (stop() || source.empty()) break;
    if (!conv->Open(source.c_str())) break;
    if (stop()) { ok = true; stopped = true; break; }
    if (param.afterOpen) conv->AfterOpen();
    ImageInfo info = conv->GetInfo();
    if (!conv->SetOutputFormat(format.c_str())) break;
    if (stop()) { ok = true; stopped = true; break; }
    if (param.width != -1 && param.height != -1) {
      if (!conv->Resize(static_cast<std::uint32_t>(param.width), static_cast<std::uint32_t>(param.height))) break;
      if (stop()) { ok = true; stopped = true; break; }
    } else if (param.scalePercent != 100) {
      std::uint32_t w = static_cast<std::uint32_t>(info.width * static_cast<std::uint32_t>(param.scalePercent)) / 100;
      std::uint32_t h = static_cast<std::uint32_t>(info.height * static_cast<std::uint32_t>(param.scalePercent)) / 100;
      if (!conv->Resize(w, h)) break;
      if (stop()) { ok = true; stopped = true; break; }
    }
    if (!conv->SetQuality(param.quality, format.c_str(), param.targetFileSize)) break;
    if (stop()) { ok = true; stopped = true; break; }
    ok = conv->Write(output.c_str());
  } while (false);
  (void)stopped;

  if (!ok) {
    if (conv) result->errorText = win32::Utf8ToWideStr(conv->GetLastError());
    else result->errorText = L"无法创建图片转换对象";
  }
  conv.reset();
  if (cancelFlag->load() || !ok) {
    if (!output.empty()) DeleteFileW(result->outputPath.c_str());
  }
  result->cancelled = cancelFlag->load() ? 1 : 0;
  result->resultCode = ok ? kImgResultConverted : kImgResultNotConverted;
  if (progress) progress->store(100);
  return true;
}

void CConvertTask::ResolveOutputPath() {
  SStringW format = param.formatName;
  if (format.Find(L"PNG") >= 0) format = L"PNG";
  format.MakeLower();
  SStringW folder;
  if (param.outputType == 2) {
    folder = param.GetOutputFolder();
  } else {
    folder = cipic::GetFolderPart(sourcePath);
    if (param.createSubFolder) folder = folder + L"/" + kPictureSubFolder;
  }
  cipic::CreateFolderPathStd(folder);
  // The picture is written under a hidden work name and takes its final name only when it
  // is whole: a kill or a crash never leaves a cut or empty file under a result's name.
  outputPath = L"";
  if (!resultFile_.Begin(folder.c_str(), cipic::GetFileTitlePart(sourcePath).c_str(), format.c_str(),
                         ResultNameRule::kNumberedFromZero)) {
    resolveError = SStringW(L"无法创建输出文件：") + win32::Utf8ToWideStr(win32::ErrnoText(errno)).c_str();
    return;
  }
  // The picture is written through the descriptor of the file made, never by its name.
  outputPath = resultFile_.WritePath().c_str();
}

void CConvertTask::FinishResultFile(CImgTaskResult* result) {
  if (!resultFile_.Active()) return;
  // A stop that came after the conversion's last look still wins: its picture is not kept, and
  // the row must not read as converted without a file.
  if (cancelFlag->load()) result->cancelled = 1;
  if (result->resultCode != kImgResultConverted || result->cancelled) {
    resultFile_.Discard();
    outputPath = L"";
    result->outputPath = L"";
    return;
  }
  const std::wstring final = resultFile_.Commit();
  if (final.empty()) {
    result->resultCode = kImgResultNotConverted;
    result->errorText = SStringW(L"无法保存输出文件：") + win32::Utf8ToWideStr(win32::ErrnoText(errno)).c_str();
    result->outputPath = L"";
    return;
  }
  outputPath = final.c_str();
  result->outputPath = outputPath;
}

void CConvertTask::SendResult(CImgTaskResult* result) {
  if (!foundation::detail::IsLiveWindow(ownerWindow)) {
    delete result;  // nobody left to take it
    return;
  }
  foundation::detail::SendToWindow(ownerWindow, WM_IMG_TASK_RESULT, reinterpret_cast<WPARAM>(result), 0);
}

void CConvertTask::PostResult(CImgTaskResult* result) {
  // Nobody needs an answer: a worker that waited for the window thread kept that thread busy
  // with results before input, painting and timers. A record that is not posted is freed here.
  if (!foundation::detail::IsLiveWindow(ownerWindow) ||
      !foundation::detail::PostToWindow(ownerWindow, WM_IMG_TASK_RESULT, reinterpret_cast<WPARAM>(result), 0))
    delete result;
}

bool CConvertTask::RunOnWorker() {
  // Whoever sets started first reports: a Stop that got in before this run already sent
  // the cancelled result, and the row must not receive two.
  if (started.exchange(true)) return true;
  // The pool runs one conversion per worker already: the palette step takes no more threads.
  SetImgConvertThreads(1);
  ResolveOutputPath();
  auto* result = new CImgTaskResult();
  result->sourcePath = sourcePath;
  result->outputPath = outputPath;
  result->resultCode = kImgResultNotConverted;
  if (!sourcePath.IsEmpty() && !outputPath.IsEmpty()) {
    if (conversionForTesting) {
      conversionForTesting(*this, result);
      if (progress) progress->store(100);  // where the conversion leaves it
    } else {
      CImgConvertTask::Run(result);
    }
  } else {
    result->errorText = resolveError;
    if (progress) progress->store(100);
  }
  FinishResultFile(result);
  PostResult(result);
  return true;
}

bool CConvertTask::StopFromPool() {
  cancelFlag->store(true);
  if (progress) progress->store(100);
  if (started.exchange(true)) return true;  // the run reports
  auto* result = new CImgTaskResult();
  result->sourcePath = sourcePath;
  result->cancelled = 1;
  // The stopping thread is the window's: the row is reported before the stop returns, so the
  // pool's idle message never finds the batch's count short.
  SendResult(result);
  return true;
}

SStringW FormatAnalyzedSize(std::uint32_t bytes) {
  static const wchar_t* kUnits[] = {L"B", L"KB", L"MB", L"GB"};
  long long value = bytes;
  long long remainder = 0;
  int unit = 0;
  while (value >= 1024) {
    remainder = value % 1024;
    value /= 1024;
    ++unit;
  }
  SStringW s;
  s.Format(L"%lld.%02d%s", value, static_cast<int>(remainder / 10.24), kUnits[unit]);
  return s;
}

int CImgAnalyzeTask::Run(CImgTaskResult* result) {
  if (!result || result->sourcePath.IsEmpty()) return 2;
  const std::string path = ToUtf8(result->sourcePath);
  ConverterPtr conv(CrceateImgConvert());
  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  info.error = 1;
  if (conv) conv->Analyze(&info, path.c_str(), 0, 0);
  bool ok = conv && info.error == 0;
  if (ok) {
    result->sizeText = FormatAnalyzedSize(info.fileSize);
    result->width = info.width;
    result->height = info.height;
    result->dimensionText.Format(L"%d*%d", static_cast<int>(info.width), static_cast<int>(info.height));
  }
  conv.reset();
  result->resultCode = ok ? kImgResultRead : kImgResultReadFailed;
  return ok ? 0 : 2;
}
