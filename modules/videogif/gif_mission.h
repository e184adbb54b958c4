#pragma once
// CGGifCompressMission: one GIF compression through gifsicle (resize, optional colour
// reduction, -O3, -U when memory allows), with its progress, output size and outcome
// written into the row. A result that is not smaller leaves a copy of the source; a run past
// gifsicle's limits, on a source that is no longer a regular file or into a work file it may
// not write fails with that reason and keeps nothing.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result_file.h"
#include "modules/videogif/mission_manager.h"

// Option vector for one GIF: "gifsicle", ["-U"], "--resize", "WxH", source, ["--colors=N"],
// "-O3", "-o", output. paletteBits is the low three bits of the logical screen descriptor.
std::vector<std::string> BuildGifsicleOptions(std::int64_t frameCount, std::int32_t width, std::int32_t height,
                                              std::int32_t targetWidth, std::int32_t targetHeight, int level,
                                              int paletteBits, const std::wstring& source, const std::wstring& output);
// The colour count of "--colors", 0 when the option is left out.
int GifColourCount(int level, int paletteBits);
// The palette-size bits of a GIF file (byte 10, low three bits); 7 when unreadable.
int ReadGifPaletteBits(const std::wstring& path);
// An argument gifsicle takes for a file name: "./" in front of a relative one, so that no
// name is read as an option, a frame selection or stdin.
std::string GifsicleFileArgument(const std::wstring& path);

// True when the GIF at path states a canvas (its screen, or a frame's position plus size)
// over the picture limits (picture_limits.h); read from its blocks as gifsicle reads them, no
// image decoded. A file that cannot be read as a GIF is left to the probe.
bool GifOverPictureLimits(const std::wstring& path);
// The page's reason for such a GIF: the picture module's own text.
std::wstring GifTooLargeText();
// A run that gifsicle could not finish within its address space or CPU time.
inline constexpr const wchar_t* kGifOverLimitText = L"GIF压缩超出时间或内存限制";

int GifsicleProgress(void* context, std::uint64_t done, std::uint64_t total);

class CGGifCompressMission : public CPIMission {
 public:
  CGGifCompressMission(CPInfoItem* row, std::int32_t pixratio, std::int32_t level, std::wstring outputFolder,
                       std::int32_t outputType);
  int Run() override;
  bool Stop() override;

  std::atomic<bool> cancelled{false};
  std::mutex missionMutex;
  std::int32_t targetWidth = 1;
  std::int32_t targetHeight = 1;
  std::int32_t level = 1;
  std::wstring outputFolder;
  std::int32_t outputType = 0;
};

// The output folder of a mission: the source's folder (type 0) or the chosen one, with one
// trailing separator, and the product sub-folder when doneCreatDir is on.
std::wstring MissionOutputFolder(const std::wstring& sourcePath, const std::wstring& chosenFolder, int outputType);
// Clears the row's output, makes the output folder and begins the result's work file for
// title.extension in it; false after writing the row's "输出路径错误" failure under
// missionMutex. The row names no output until the result is committed.
bool BeginMissionOutput(CPInfoItem* row, const std::wstring& chosenFolder, int outputType,
                        const std::wstring& extension, CResultFile& result, std::mutex& missionMutex,
                        std::wstring& errorText);
// Gives the whole work file its final name and points the row at it. Empty after writing a
// failed row (the work file removed), with the reason why the name could not be given.
std::wstring CommitMissionOutput(CPInfoItem* row, CResultFile& result, std::wstring_view extension,
                                 std::wstring& errorText);
// The row's end when a mission was stopped: "用户停止", output deleted.
void SetStoppedOutcome(CPInfoItem* row);
// The result was not smaller: the source's bytes replace the work file and are committed,
// under the source's own extension when its container is not the output's (a file's name
// never lies about its container). The row is done at 100 percent, marked as a kept source;
// a copy or commit that fails is a failed row with its reason. The final path, or empty.
std::wstring KeepSourceCopy(CPInfoItem* row, CResultFile& result, const std::wstring& outputExtension,
                            std::wstring& errorText);
// True when a file named with extension a holds the container extension b names.
bool SameContainerExtension(const std::wstring& a, const std::wstring& b);
// The row's failure: resultState 2, the code and the text (also the mission's errorText).
void SetFailedOutcome(CPInfoItem* row, int code, const std::wstring& text, std::wstring& errorText);
// Translated through the toolkit when one runs.
std::wstring VgTr(const wchar_t* text);
