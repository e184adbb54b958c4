/*
 * Turns an RGBA picture into an indexed PNG held in memory. libimagequant first builds a palette,
 * then maps every pixel to an index into it. The palette becomes the PNG's PLTE and tRNS entries,
 * and libpng writes the file through PngSink into the result string. The quantise and remap
 * callbacks reach libimagequant through LiqProgress, while save is driven by libpng's row status.
 * A ScopedOpenMpThreads object sets libimagequant's thread count for the whole call.
 */
#include "palette_png.h"

#include <libimagequant.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <vector>

#include "openmp.h"

namespace imgconv {
namespace {

// These let unique_ptr free libimagequant objects on every early return of EncodePalettePng.
struct LiqAttrDeleter { void operator()(liq_attr* p) const { liq_attr_destroy(p); } };
struct LiqImageDeleter { void operator()(liq_image* p) const { liq_image_destroy(p); } };
struct LiqResultDeleter { void operator()(liq_result* p) const { liq_result_destroy(p); } };

// libimagequant runs its passes in OpenMP teams as large as the calling thread's setting,
// which is every processor unless someone set it on this very thread: the setting is held
// for the call and given back afterwards.
class ScopedOpenMpThreads {
 public:
  // The old setting is read before the new one is set, so the destructor can restore it; std::max
  // turns zero or a negative count into one thread.
  explicit ScopedOpenMpThreads(int threads) : previous_(omp_get_max_threads()) {
    omp_set_num_threads(std::max(1, threads));
  }
  ~ScopedOpenMpThreads() { omp_set_num_threads(previous_); }
  ScopedOpenMpThreads(const ScopedOpenMpThreads&) = delete;
  ScopedOpenMpThreads& operator=(const ScopedOpenMpThreads&) = delete;

 private:
  int previous_;
};

// The percent is truncated (42.9 becomes 42); returning 0 tells libimagequant to stop, which
// surfaces as LIQ_ABORTED.
int LiqProgress(float percent, void* user) {
  auto* cb = static_cast<const PassProgress*>(user);
  return (*cb)(static_cast<int>(percent)) ? 1 : 0;
}

// Everything libpng may jump out of lives in plain data here.
struct PngSink {
  std::string* out;
  const PassProgress* save;
  unsigned rows;
  bool aborted;
};

void PngWrite(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->append(reinterpret_cast<const char*>(data), len);
}
void PngFlush(png_structp) {}
// Row 50 of 200 reports 25; std::max guards against a zero height. A refusal only sets aborted:
// libpng writes on, and the caller discards the bytes afterwards.
void PngStatus(png_structp png, png_uint_32 row, int) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->save && *sink->save && !(*sink->save)(static_cast<int>(row * 100ULL / std::max(1u, sink->rows))))
    sink->aborted = true;
}

// Writes the indexed picture; false on a libpng failure.
bool WritePng(PngSink* sink, unsigned width, unsigned height, int bitDepth, const png_color* plte,
              int plteCount, const png_byte* trns, int trnsCount, png_bytep* rows, const std::string& icc) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng longjmps back here on any error, so every failure after this point frees the structs
  // and returns false; a null info is passed on as null.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, sink, PngWrite, PngFlush);
  png_set_write_status_fn(png, PngStatus);
  png_set_compression_level(png, 9);
  png_set_compression_mem_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, plte, plteCount);
  // trnsCount is one past the last non-opaque entry, so opaque entries at the end are left out of
  // tRNS.
  if (trnsCount > 0) png_set_tRNS(png, info, trns, trnsCount, nullptr);
  if (!icc.empty())
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(icc.data()),
                 static_cast<png_uint_32>(icc.size()));
  png_write_info(png, info);
  // Rows hold one byte per pixel; packing squeezes them into 1, 2 or 4 bits, and it must come
  // after png_write_info.
  if (bitDepth < 8) png_set_packing(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// The input is clamped first, then raised by 40 and capped: 21 gives 61, 0 gives 41, and 70 gives
// 100.
int PaletteQualityFor(int quality) {
  // The presets hand out 21, 35 and 49; libimagequant's scale is much stricter than
  // JPEG's, so the module lifts it to 61, 75 and 89.
  return std::clamp(quality, 1, 100) + 40 > 100 ? 100 : std::clamp(quality, 1, 100) + 40;
}

PaletteResult EncodePalettePng(const std::uint8_t* rgba, unsigned width, unsigned height,
                               int maxQuality, const PassProgress& quantise,
                               const PassProgress& remap, const PassProgress& save,
                               const std::string& iccProfile, int threads) {
  PaletteResult r;
  // The OpenMP setting is restored when this returns, on every path.
  ScopedOpenMpThreads team(threads);
  std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
  if (!attr) { r.error = "libimagequant: out of memory"; return r; }
  // With a minimum of 0, libimagequant never refuses a result for falling short of the target
  // quality.
  liq_set_quality(attr.get(), 0, std::clamp(maxQuality, 1, 100));
  liq_set_speed(attr.get(), 4);
  if (quantise) liq_attr_set_progress_callback(attr.get(), LiqProgress, const_cast<PassProgress*>(&quantise));
  std::unique_ptr<liq_image, LiqImageDeleter> img(
      liq_image_create_rgba(attr.get(), rgba, static_cast<int>(width), static_cast<int>(height), 0));
  if (!img) { r.error = "libimagequant: picture refused"; return r; }
  liq_result* rawResult = nullptr;
  liq_error err = liq_image_quantize(img.get(), attr.get(), &rawResult);
  // The result is owned before err is checked, so it is freed whether quantisation succeeded or
  // not.
  std::unique_ptr<liq_result, LiqResultDeleter> result(rawResult);
  if (err == LIQ_ABORTED) { r.aborted = true; return r; }
  if (err != LIQ_OK || !result) { r.error = "libimagequant: quantisation failed"; return r; }
  liq_set_dithering_level(result.get(), 1.0f);
  if (remap) liq_result_set_progress_callback(result.get(), LiqProgress, const_cast<PassProgress*>(&remap));
  // One palette index per pixel; the size is computed in size_t so width*height cannot overflow an
  // unsigned.
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height);
  err = liq_write_remapped_image(result.get(), img.get(), pixels.data(), pixels.size());
  if (err == LIQ_ABORTED) { r.aborted = true; return r; }
  if (err != LIQ_OK) { r.error = "libimagequant: remapping failed"; return r; }
  const liq_palette* pal = liq_get_palette(result.get());

  png_color plte[256];
  png_byte trns[256];
  int count = static_cast<int>(pal->count);
  int trnsCount = 0;
  for (int i = 0; i < count; ++i) {
    plte[i] = {pal->entries[i].r, pal->entries[i].g, pal->entries[i].b};
    trns[i] = pal->entries[i].a;
    if (trns[i] != 255) trnsCount = i + 1;
  }
  // The bit depth is the smallest that holds count: 3 colours give 2 bits, 17 give 8.
  int depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
  std::vector<png_bytep> rows(height);
  for (unsigned y = 0; y < height; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * width;
  PngSink sink{&r.data, &save, height, false};
  bool written = WritePng(&sink, width, height, depth, plte, count, trns, trnsCount, rows.data(), iccProfile);
  // The retry runs only when a profile was given and the save was not aborted; the first attempt's
  // partial bytes are dropped first.
  if (!written && !iccProfile.empty() && !sink.aborted) {
    // libpng refuses a profile it finds inconsistent: the picture is still worth writing.
    r.data.clear();
    written = WritePng(&sink, width, height, depth, plte, count, trns, trnsCount, rows.data(), std::string());
  }
  if (!written) {
    r.error = "libpng: writing failed";
    return r;
  }
  // An aborted save has still written every row, so the bytes are thrown away here.
  if (sink.aborted) { r.aborted = true; r.data.clear(); return r; }
  r.ok = true;
  return r;
}

}  // namespace imgconv
