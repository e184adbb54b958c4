#pragma once
// Durations and bit rates from the MediaInfo library. The library runs in helper processes
// (lumapack-mediainfo) with a CPU-time and memory limit per file: some files make it run for
// minutes and take gigabytes. Every query gives 0 when the library, the helper or the value is missing.
#include <cstdint>
#include <string>

namespace mc {

struct MediaInfoValues {
    double durationSec = 0;   // general stream, "Duration/String3"
    double audioKbps = 0;     // first audio stream, "BitRate" / 1000.0
    int64_t videoKbps = 0;    // first video stream, "BitRate" / 1000
};

enum class MediaInfoStatus {
    kAnswered,   // values hold what the library had (each 0 when it had none)
    kNoAnswer,   // no helper, no library, or the library could not open the file: all 0
    kOverLimit,  // the library ran past its CPU time on this file, died on it, or was stuck
};

// Why a file the probe refused for that reason is not taken (the pages' import report).
inline constexpr const wchar_t* kMediaInfoOverLimitText = L"读取文件信息超出时间或内存限制";

// All three values with one opening of the file. Safe from any thread; each thread in a
// query uses its own helper, kept for the next query.
MediaInfoStatus QueryMediaInfo(const std::wstring& path, MediaInfoValues& values);

double GetMediaInfoDuration(const std::wstring& path);      // seconds
double GetMediaInfoAudioBitRate(const std::wstring& path);  // kbit/s
int64_t GetMediaInfoVideoBitRate(const std::wstring& path); // kbit/s

// "hours:minutes:seconds.fraction" -> seconds.
double ParseDurationString3(const std::wstring& text);

// Which library file the helper loads ("libmediainfo.so.0"); tests use it to make the
// library missing.
void SetMediaInfoLibraryName(const std::string& name);
// The helper program; empty: lumapack-mediainfo beside the program (or in lib/lumapack).
void SetMediaInfoHelperPath(const std::string& path);

}  // namespace mc
