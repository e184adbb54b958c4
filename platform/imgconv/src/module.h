#pragma once
// Process-wide set-up of ImageMagick for the module: security policy, limits, work folder.
#include <string>

#include "imgconv/picture_limits.h"

namespace imgconv {

// Largest picture the module accepts; Debian's ImageMagick policy enforces the same caps.
constexpr unsigned kMaxSide = picture_limits::kMaxSide;
constexpr unsigned long long kMaxArea = picture_limits::kMaxArea;

// Initialises ImageMagick once (later calls only change the work folder when given one).
void EnsureMagick(const char* programPath = nullptr, const char* cacheFolder = nullptr);

// The coder ImageMagick uses for an output format name of the picture table, or empty
// when the module cannot write it.
std::string OutputCoder(const std::string& upperName);

// The palette step's thread count on the calling thread (SetImgConvertThreads, else a few).
int PaletteThreads();

}  // namespace imgconv
