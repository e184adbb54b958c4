#pragma once
// Durations and bit rates from the MediaInfo library, loaded on first use.
// Every query gives 0 when the library or the value is missing.
#include <cstdint>
#include <string>

namespace mc {

double GetMediaInfoDuration(const std::wstring& path);      // seconds
double GetMediaInfoAudioBitRate(const std::wstring& path);  // kbit/s
int64_t GetMediaInfoVideoBitRate(const std::wstring& path); // kbit/s

// "hours:minutes:seconds.fraction" -> seconds.
double ParseDurationString3(const std::wstring& text);

// Which library file the queries load ("libmediainfo.so.0"); tests use it to make the
// library missing.
void SetMediaInfoLibraryName(const std::string& name);

}  // namespace mc
