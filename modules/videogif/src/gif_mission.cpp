#include "modules/videogif/gif_mission.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/text_conv.h"
#include "foundation/unique_names.h"
#include "gifsicle/gifsicle.h"
#include "soui/app.h"
#include "win32/format.h"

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
  std::ifstream in(WideToUtf8(path), std::ios::binary);
  char head[11];
  if (!in.read(head, sizeof head)) return 7;
  return static_cast<unsigned char>(head[10]) & 7;
}

std::wstring MissionOutputFolder(const std::wstring& sourcePath, const std::wstring& chosenFolder, int outputType) {
  std::wstring folder = outputType == 0 ? GetFolderOfFile(sourcePath) : chosenFolder;
  if (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
  folder += L"/";
  if (GlobalSetting::Instance().doneCreatDir.load()) folder += std::wstring(kProductSubFolder) + L"/";
  return folder;
}

std::wstring ReserveMissionOutput(CPInfoItem* row, const std::wstring& chosenFolder, int outputType,
                                  const std::wstring& extension, std::mutex& missionMutex, std::wstring& errorText) {
  row->SetOutputPath(L"");
  const std::wstring folder = MissionOutputFolder(row->path, chosenFolder, outputType);
  std::wstring output;
  if (CreateFolderPathStd(folder))
    output = MakeUniqueOutputName(folder.c_str(), row->title.c_str(), extension.c_str()).c_str();
  if (output.empty()) {
    std::lock_guard<std::mutex> lock(missionMutex);
    errorText = VgTr(L"输出路径错误");
    row->missionState = 2;
    row->resultState = 2;
    row->resultCode = -3;
    row->SetResultText(errorText);
    return {};
  }
  row->SetOutputPath(output);
  return output;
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

void KeepSourceCopy(CPInfoItem* row, const std::wstring& output) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(WideToUtf8(output));
  fs::remove(target, ec);
  fs::copy_file(fs::path(WideToUtf8(row->path)), target, fs::copy_options::overwrite_existing, ec);
  row->SetResultSizeText(FormatFileSize(GetFileSize64(output.c_str())).c_str());
  row->resultState = 1;
  row->percent = 100;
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
  const std::wstring output = ReserveMissionOutput(row, outputFolder, outputType, L"gif", missionMutex, errorText);
  if (output.empty()) return -22;
  const int paletteBits = ReadGifPaletteBits(row->path);
  const std::vector<std::string> argv = BuildGifsicleOptions(row->frameCount, row->width, row->height, targetWidth,
                                                             targetHeight, level, paletteBits, row->path, output);
  int r = cancelled.load() ? 1 : RunGifsicleArgs(this, &GifsicleProgress, argv);

  const std::int64_t outSize = static_cast<std::int64_t>(GetFileSize64(output.c_str()));
  std::lock_guard<std::mutex> lock(missionMutex);
  row->missionState = 2;
  if (cancelled.load()) {
    r = -1;
    // The stop deleted the output it saw; gifsicle may have written it after that.
    row->SetOutputPath(output);
    SetStoppedOutcome(row);
  } else if (outSize < row->fileSize) {
    row->SetResultSizeText(FormatFileSize(static_cast<std::uint64_t>(outSize)).c_str());
    if (r == 0) {
      row->resultState = 1;
    } else {
      // A failed run keeps nothing: what gifsicle left is not a usable GIF.
      ::unlink(WideToUtf8(output).c_str());
      row->resultState = 2;
      row->resultCode = r;
      errorText = VgTr(L"GIF压缩内部错误");
      row->SetResultText(errorText);
      row->SetOutputPath(L"");
    }
  } else {
    KeepSourceCopy(row, output);
    r = 0;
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
