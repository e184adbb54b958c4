/*
 * Crops a picture to the ellipse inscribed in it. The toolkit bitmap's pixels are copied into a
 * cairo ARGB32 surface held by CGdipBitmap. MakeRoundBitmap then fills that ellipse with the
 * picture on a transparent surface of the same size, and GdiplusToBitmap copies the result back.
 * Each step returns null on a missing or failed surface.
 */
#include "uikit/round_image.h"

#include <cstring>

namespace SOUI {

namespace {
// Copies pixels between two ARGB32 surfaces of the same size.
bool CopyPixels(cairo_surface_t* from, cairo_surface_t* to) {
  cairo_surface_flush(from);
  cairo_surface_flush(to);
  const int w = cairo_image_surface_get_width(from), h = cairo_image_surface_get_height(from);
  if (w != cairo_image_surface_get_width(to) || h != cairo_image_surface_get_height(to)) return false;
  const unsigned char* s = cairo_image_surface_get_data(from);
  unsigned char* d = cairo_image_surface_get_data(to);
  if (!s || !d) return false;
  const int ss = cairo_image_surface_get_stride(from), ds = cairo_image_surface_get_stride(to);
  // Rows are copied one at a time because the two strides may differ; each row holds w pixels of 4
  // bytes.
  for (int y = 0; y < h; ++y) std::memcpy(d + y * ds, s + y * ss, static_cast<size_t>(w) * 4);
  cairo_surface_mark_dirty(to);
  return true;
}
}  // namespace

CGdipBitmap::CGdipBitmap(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)) {}

int CGdipBitmap::Width() const { return cairo_image_surface_get_width(surface_.get()); }
int CGdipBitmap::Height() const { return cairo_image_surface_get_height(surface_.get()); }
// Cairo reports a failed creation as a surface in error status rather than as null, hence the
// status check.
bool CGdipBitmap::IsValid() const { return surface_ && cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }

CGdipBitmapPtr BitmapToGdiplus(IBitmap* bmp) {
  if (!bmp || !bmp->Surface()) return nullptr;
  auto out = std::make_unique<CGdipBitmap>(bmp->Width(), bmp->Height());
  if (!out->IsValid() || !CopyPixels(bmp->Surface(), out->Surface())) return nullptr;
  return out;
}

CGdipBitmapPtr MakeRoundBitmap(const CGdipBitmap* src) {
  if (!src || !src->IsValid()) return nullptr;
  const int w = src->Width(), h = src->Height();
  auto out = std::make_unique<CGdipBitmap>(w, h);  // fully transparent
  if (!out->IsValid()) return nullptr;
  CairoPtr cr(cairo_create(out->Surface()));
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
  cairo_set_source_surface(cr.get(), src->Surface(), 0, 0);
  // The brush clamps at the picture's edges.
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
  cairo_save(cr.get());
  cairo_translate(cr.get(), w / 2.0, h / 2.0);
  // The unit circle becomes an ellipse that spans the bitmap; for 100 x 60 it is centred at (50,
  // 30) with radii 50 and 30. The restore undoes the scale before the fill, so the source picture
  // stays unscaled.
  cairo_scale(cr.get(), w / 2.0, h / 2.0);
  cairo_arc(cr.get(), 0, 0, 1, 0, 2 * 3.14159265358979323846);
  cairo_restore(cr.get());
  cairo_fill(cr.get());
  cr.reset();
  cairo_surface_flush(out->Surface());
  return out;
}

SAutoRefPtr<IBitmap> GdiplusToBitmap(const CGdipBitmap* src) {
  if (!src || !src->IsValid()) return {};
  SAutoRefPtr<IBitmap> bmp = IBitmap::Create(src->Width(), src->Height());
  if (!bmp || !CopyPixels(src->Surface(), bmp->Surface())) return {};
  return bmp;
}

}  // namespace SOUI
