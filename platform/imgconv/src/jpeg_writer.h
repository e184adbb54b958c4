#pragma once
// JPEG straight through libjpeg from 8-bit samples: the picture is neither cloned nor turned
// into another pixel format on the way, and the entropy coding is whichever of baseline and
// progressive is smaller for this picture (progressive wins on photographs, loses on smooth
// pictures), both with optimised Huffman tables.
#include <cstdint>
#include <string>

#include "palette_png.h"

namespace imgconv {

struct JpegInput {
  const std::uint8_t* samples = nullptr;  // rows of width * components bytes
  unsigned width = 0;
  unsigned height = 0;
  int components = 3;                    // 3: RGB, 1: grey
  int quality = 75;                      // 1-100, libjpeg's scale
  int densityUnit = 0;                   // JFIF: 0 none, 1 per inch, 2 per centimetre
  unsigned xDensity = 1, yDensity = 1;
  std::string iccProfile;                // written as APP2 when not empty
  std::string exif;                      // whole APP1 payload ("Exif\0\0..."), when not empty
};

struct JpegResult {
  bool ok = false;
  bool aborted = false;
  std::string data;
  std::string error;
};

// 4:2:0 for colour, libjpeg's accurate integer DCT. save reports rows written (percent) and
// returns false to abort.
JpegResult EncodeJpeg(const JpegInput& in, const PassProgress& save);

}  // namespace imgconv
