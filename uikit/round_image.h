#pragma once
// Round head pictures: a picture painted through an elliptic brush into a transparent one of
// the same size. The free-standing picture is a 32-bit premultiplied image of our own (what the
// image control's loader works on), turned from and back into a toolkit bitmap.
#include <memory>

#include "soui/render.h"

namespace SOUI {

// A standalone 32-bit picture; its pixels are copied, never shared with a toolkit bitmap.
class CGdipBitmap {
 public:
  CGdipBitmap(int width, int height);
  int Width() const;
  int Height() const;
  cairo_surface_t* Surface() const { return surface_.get(); }
  bool IsValid() const;

 private:
  CairoSurfacePtr surface_;
};
using CGdipBitmapPtr = std::unique_ptr<CGdipBitmap>;

// A copy of the bitmap's pixels; null for no bitmap or when the pixels cannot be reached.
CGdipBitmapPtr BitmapToGdiplus(IBitmap* bmp);
// A new picture: the source inside the ellipse (0, 0, w, h), transparent outside, anti-aliased
// edge. Null for a null source. The source is not changed.
CGdipBitmapPtr MakeRoundBitmap(const CGdipBitmap* src);
// A toolkit bitmap with the picture's pixels (one reference for the caller); null for null.
SAutoRefPtr<IBitmap> GdiplusToBitmap(const CGdipBitmap* src);

}  // namespace SOUI
