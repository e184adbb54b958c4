#include "modules/videogif/gif_mission.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <filesystem>

#include "engine/mc_muxer.h"
#include "foundation/disk_space.h"
#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/source_check.h"
#include "foundation/text_conv.h"
#include "foundation/unique_names.h"
#include "gifsicle/gifsicle.h"
#include "imgconv/picture_limits.h"
#include "soui/app.h"
#include "win32/error.h"
#include "win32/format.h"
#include "win32/regular_file.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

std::wstring VgTr(const wchar_t* text) { return SOUI::TR(text, L"text").c_str(); }

std::string GifsicleFileArgument(const std::wstring& path) {
  std::string arg = WideToUtf8(path);
  if (!arg.empty() && arg[0] != '/') arg = "./" + arg;
  return arg;
}

int GifColourCount(int level, int paletteBits) {
  if (paletteBits <= 4 || level == 3) return 0;
  const int m = std::max(level + paletteBits - 3, 4);
  return 1 << (m + 1);
}

std::vector<std::string> BuildGifsicleOptions(std::int64_t frameCount, std::int32_t width, std::int32_t height,
                                              std::int32_t targetWidth, std::int32_t targetHeight, int level,
                                              int paletteBits, const std::wstring& source, const std::wstring& output) {
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  std::vector<std::string> argv = {"gifsicle"};
  // Unoptimised frames at 4 bytes a pixel must stay below 1 GiB together.
  if (frameCount < kGiB && frameCount * static_cast<std::int64_t>(width) * height * 4 < kGiB) argv.push_back("-U");
  argv.push_back("--resize");
  argv.push_back(std::to_string(targetWidth) + "x" + std::to_string(targetHeight));
  argv.push_back(GifsicleFileArgument(source));
  if (const int colours = GifColourCount(level, paletteBits)) argv.push_back("--colors=" + std::to_string(colours));
  argv.push_back("-O3");
  argv.push_back("-o");
  argv.push_back(GifsicleFileArgument(output));
  return argv;
}

int ReadGifPaletteBits(const std::wstring& path) {
  // Read without waiting on a FIFO put under the name.
  const win32::UniqueFd fd(win32::OpenRegularFileForReading(WideToUtf8(path)));
  char head[11];
  if (!fd || ::read(fd.get(), head, sizeof head) != static_cast<ssize_t>(sizeof head)) return 7;
  return static_cast<unsigned char>(head[10]) & 7;
}

bool GifOverPictureLimits(const std::wstring& path) {
  GifGeometry geometry;
  if (!ReadGifGeometry(WideToUtf8(path), geometry)) return false;
  return picture_limits::OverLimits(geometry.canvasWidth, geometry.canvasHeight);
}

std::wstring GifTooLargeText() { return win32::Utf8ToWideStr(picture_limits::kTooLargeText); }

namespace {

// The permission error that keeps gifsicle from writing the work file (or, once it is gone,
// from making it in its folder); 0 for any other state.
int OutputWriteError(const std::wstring& work) {
  const std::string path = WideToUtf8(work);
  int err = ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
  if (err == ENOENT) err = ::access(WideToUtf8(GetFolderOfFile(work)).c_str(), W_OK) == 0 ? 0 : errno;
  return err == EACCES || err == EPERM || err == EROFS ? err : 0;
}

// A folder the user may not write is named as such; any other failure to place the result is
// the path text.
std::wstring OutputFailureText(int err) {
  if (err == EACCES || err == EPERM || err == EROFS)
    return VgTr(L"写入输出文件失败：") + win32::Utf8ToWideStr(win32::ErrnoText(err));
  return VgTr(L"输出路径错误");
}

}  // namespace

std::wstring MissionOutputFolder(const std::wstring& sourcePath, const std::wstring& chosenFolder, int outputType) {
  std::wstring folder = outputType == 0 ? GetFolderOfFile(sourcePath) : chosenFolder;
  if (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
  folder += L"/";
  if (GlobalSetting::Instance().doneCreatDir.load()) folder += std::wstring(kProductSubFolder) + L"/";
  return folder;
}

bool BeginMissionOutput(CPInfoItem* row, const std::wstring& chosenFolder, int outputType,
                        const std::wstring& extension, CResultFile& result, std::mutex& missionMutex,
                        std::wstring& errorText) {
  row->SetOutputPath(L"");
  const std::wstring folder = MissionOutputFolder(row->path, chosenFolder, outputType);
  if (CreateFolderPathStd(folder) && result.Begin(folder, row->title, extension)) return true;
  const int err = errno;
  std::lock_guard<std::mutex> lock(missionMutex);
  errorText = OutputFailureText(err);
  row->missionState = 2;
  row->resultState = 2;
  row->resultCode = -3;
  row->SetResultText(errorText);
  return false;
}

void SetFailedOutcome(CPInfoItem* row, int code, const std::wstring& text, std::wstring& errorText) {
  errorText = text;
  row->resultState = 2;
  row->resultCode = code;
  row->SetResultText(text);
  row->SetOutputPath(L"");
}

std::wstring CommitMissionOutput(CPInfoItem* row, CResultFile& result, std::wstring_view extension,
                                 std::wstring& errorText) {
  const std::wstring folder = GetFolderOfFile(result.WorkPath());
  std::wstring final = result.Commit(extension);
  // The row must point at a file that is there: a folder removed while the result was written
  // takes the unlinked file with it.
  std::error_code ec;
  if (!final.empty() && !std::filesystem::is_regular_file(std::filesystem::path(WideToUtf8(final)), ec)) final.clear();
  if (!final.empty()) {
    row->SetOutputPath(final);
    return final;
  }
  const int err = errno;
  const bool folderGone = !std::filesystem::is_directory(std::filesystem::path(WideToUtf8(folder)), ec);
  SetFailedOutcome(row, -std::abs(err == 0 ? EIO : err),
                   folderGone ? VgTr(L"输出文件夹已不存在，文件可能被删除/重命名或被移动到其他路径")
                              : OutputFailureText(err),
                   errorText);
  return {};
}

void SetStoppedOutcome(CPInfoItem* row) {
  row->missionState = 0;
  row->resultState = 0;
  row->resultCode = -1;
  row->SetResultText(VgTr(L"用户停止"));
  const std::wstring output = row->OutputPath();
  if (!output.empty()) ::unlink(WideToUtf8(output).c_str());
  row->SetOutputPath(L"");
}

bool SameContainerExtension(const std::wstring& a, const std::wstring& b) {
  if (ToLowerCopy(a) == ToLowerCopy(b)) return true;
  const AVOutputFormat* fa = GuessOutputFormat("x." + WideToUtf8(a));
  const AVOutputFormat* fb = GuessOutputFormat("x." + WideToUtf8(b));
  return fa != nullptr && fa == fb;
}

std::wstring KeepSourceCopy(CPInfoItem* row, CResultFile& result, const std::wstring& outputExtension,
                            std::wstring& errorText) {
  // Written into the work file made, through its descriptor, whatever its name holds now.
  if (const int err = result.CopyFrom(row->path, true); err != 0) {
    result.Discard();
    const bool full = err == ENOSPC || err == EDQUOT;
    SetFailedOutcome(row, -std::abs(err),
                     full ? VgTr(L"磁盘空间不足") : VgTr(L"复制原文件失败：") + Utf8ToWide(std::generic_category().message(err)),
                     errorText);
    return {};
  }
  const std::wstring sourceExtension = GetExtensionNoDot(row->path);
  const bool renamed = !sourceExtension.empty() && !SameContainerExtension(sourceExtension, outputExtension);
  const std::wstring final = CommitMissionOutput(row, result, renamed ? std::wstring_view(sourceExtension) : std::wstring_view(), errorText);
  if (final.empty()) return {};
  row->SetResultSizeText(FormatFileSize(GetFileSize64(final.c_str())).c_str());
  row->keptSource = true;
  row->resultState = 1;
  row->percent = 100;
  return final;
}

int GifsicleProgress(void* context, std::uint64_t done, std::uint64_t total) {
  auto* mission = static_cast<CGGifCompressMission*>(context);
  std::uint64_t p = total == 0 ? 0 : done * 100 / total;
  if (p > 100) p = 100;
  if (mission->item) mission->item->percent = static_cast<std::int32_t>(p);
  return mission->cancelled.load() ? 1 : 0;
}

CGGifCompressMission::CGGifCompressMission(CPInfoItem* row, std::int32_t pixratio, std::int32_t lvl, std::wstring folder,
                                           std::int32_t type)
    : CPIMission(row), level(lvl), outputFolder(std::move(folder)), outputType(type) {
  if (row != nullptr) {
    targetWidth = std::max(1, row->width * pixratio / 100);
    targetHeight = std::max(1, row->height * pixratio / 100);
  }
}

int CGGifCompressMission::Run() {
  if (item == nullptr) return 0;
  CPInfoItem* row = item;
  CResultFile result;
  if (!BeginMissionOutput(row, outputFolder, outputType, L"gif", result, missionMutex, errorText)) return -22;
  const std::wstring work = result.WorkPath();
  // gifsicle does not notice a write that fails; a disk that cannot take a result as large as
  // the source (or the source's copy) is refused before the run.
  const std::uint64_t needed = static_cast<std::uint64_t>(std::max<std::int64_t>(row->fileSize, 0));
  if (GetDiskFreeBytes(GetFolderOfFile(work)) < needed) {
    result.Discard();
    std::lock_guard<std::mutex> lock(missionMutex);
    row->missionState = 2;
    if (cancelled.load()) {
      SetStoppedOutcome(row);
      return -1;
    }
    SetFailedOutcome(row, -ENOSPC, VgTr(L"磁盘空间不足"), errorText);
    return -ENOSPC;
  }
  const int paletteBits = ReadGifPaletteBits(row->path);
  // The source's frames as gifsicle reads them: the row's count is estimated from the duration
  // and the frame rate, and falls short of the real one when the delays are uneven.
  GifGeometry source;
  const std::int64_t sourceFrames = ReadGifGeometry(WideToUtf8(row->path), source) ? source.frames : 0;
  // gifsicle writes through the descriptor of the file made, never by the work name.
  const std::wstring written = result.WritePath();
  const std::vector<std::string> argv = BuildGifsicleOptions(row->frameCount, row->width, row->height, targetWidth,
                                                             targetHeight, level, paletteBits, row->path, written);
  int r = cancelled.load() ? 1 : RunGifsicleArgs(this, &GifsicleProgress, argv);
  if (r == 0) {
    // A whole file only: its structure read back to the trailer, with no more frames than
    // the source (gifsicle merges identical frames, it never adds any).
    const std::int64_t frames = CountWholeGifFrames(WideToUtf8(written));
    if (frames < 1 || (sourceFrames > 0 && frames > sourceFrames)) r = 1;
  }

  // A failure whose cause is known says so, and keeps nothing whatever its size.
  std::wstring cause;
  int causeCode = r;
  if (r != 0 && !cancelled.load()) {
    if (GifsicleLastRunOverLimit()) {
      cause = VgTr(kGifOverLimitText);
    } else if (SourceRefusalReason(row->path) == kSourceNotRegularFile) {
      cause = VgTr(kSourceNotRegularFile);
    } else if (const int err = GifsicleLastOutputError() != 0 ? GifsicleLastOutputError() : OutputWriteError(work)) {
      cause = OutputFailureText(err);
      causeCode = -err;
    }
  }

  const std::int64_t outSize = std::max<std::int64_t>(result.Size(), 0);
  std::lock_guard<std::mutex> lock(missionMutex);
  row->missionState = 2;
  if (cancelled.load()) {
    r = -1;
    result.Discard();
    SetStoppedOutcome(row);
  } else if (!cause.empty()) {
    r = causeCode;
    result.Discard();
    SetFailedOutcome(row, r, cause, errorText);
  } else if (outSize < row->fileSize) {
    if (r == 0) {
      const std::wstring output = CommitMissionOutput(row, result, {}, errorText);
      if (output.empty()) return row->resultCode.load();
      row->SetResultSizeText(FormatFileSize(static_cast<std::uint64_t>(outSize)).c_str());
      row->resultState = 1;
    } else {
      // A failed run keeps nothing: what gifsicle left is not a usable GIF.
      result.Discard();
      SetFailedOutcome(row, r, VgTr(L"GIF压缩内部错误"), errorText);
    }
  } else {
    r = KeepSourceCopy(row, result, L"gif", errorText).empty() ? row->resultCode.load() : 0;
  }
  return r;
}

bool CGGifCompressMission::Stop() {
  std::lock_guard<std::mutex> lock(missionMutex);
  if (item != nullptr && item->missionState.load() != 2) {
    cancelled = true;
    SetStoppedOutcome(item);
  }
  return cancelled.load();
}
