#pragma once
// Palette PNG through libimagequant and libpng: what users compare against writes
// exactly this, so the module does too (ImageMagick's own PNG quality is a zlib knob).
#include <cstdint>
#include <functional>
#include <string>

namespace imgconv {

// Progress of one pass in percent; returns false to abort.
using PassProgress = std::function<bool(int percent)>;

struct PaletteResult {
  bool ok = false;
  bool aborted = false;
  std::string data;   // the PNG file
  std::string error;
};

// rgba: width*height*4 bytes, sRGB, straight alpha. maxQuality 1-100 as libimagequant
// reads it. quantise and remap are the two passes; save reports rows written. A non-empty
// iccProfile is written as the picture's colour profile (iCCP). threads: the OpenMP team
// libimagequant may use for this call (at least 1); the bytes do not depend on it.
PaletteResult EncodePalettePng(const std::uint8_t* rgba, unsigned width, unsigned height,
                               int maxQuality, const PassProgress& quantise,
                               const PassProgress& remap, const PassProgress& save,
                               const std::string& iccProfile = {}, int threads = 1);

// The libimagequant quality the module uses for a picture quality of 1-100.
int PaletteQualityFor(int quality);

}  // namespace imgconv
