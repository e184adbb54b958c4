/*
 * Turns translucent premultiplied pixels opaque by compositing them over white, row by row with a
 * byte stride.
 */
#include "win32/backend/flatten.h"

#include <algorithm>

namespace win32::detail {

void FlattenOverWhite(uint32_t* pixels, int width, int height, int strideBytes) {
  // Rows advance by strideBytes, which may exceed width * 4, so stepping goes through a byte
  // pointer.
  auto* row = reinterpret_cast<unsigned char*>(pixels);
  for (int y = 0; y < height; ++y, row += strideBytes) {
    auto* px = reinterpret_cast<uint32_t*>(row);
    for (int x = 0; x < width; ++x) {
      const uint32_t p = px[x];
      const uint32_t a = p >> 24;
      if (a == 0 || a == 255) continue;
      // Premultiplied "over": each channel gains the white that shows through.
      const uint32_t add = 255 - a;
      // With alpha 128 and red 64, add is 127 and red becomes 191; premultiplied channels never
      // exceed alpha, so sums stay at most 255 and the clamp only bounds other input.
      const uint32_t r = ((p >> 16) & 0xFF) + add, g = ((p >> 8) & 0xFF) + add, b = (p & 0xFF) + add;
      px[x] = 0xFF000000u | (std::min<uint32_t>(r, 255) << 16) | (std::min<uint32_t>(g, 255) << 8) |
              std::min<uint32_t>(b, 255);
    }
  }
}

}  // namespace win32::detail
