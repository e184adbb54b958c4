// The product icon as a small ARGB bitmap for the classic menu.
#include <cairo.h>

#include <memory>

#include "shellext/file_category.h"
#include "shellext/launcher.h"
#include "win32/ole.h"
#include "win32/folders.h"
#include "win32/text.h"

namespace shellext {
namespace {

// Returned by ApplyIconMaskAlpha when the mask it is given does not match the pixel area.
constexpr HRESULT kEUnexpected = static_cast<HRESULT>(0x8000FFFFu);

// The product icon ships as a PNG beside the module, or in the shared program files.
constexpr const wchar_t* kProductIconFile = L"lumapack.png";

// The deleters let unique_ptr destroy cairo objects on every early return of LoadSmallIcon, so no
// path leaks a surface or context.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Cairo reports a failed PNG load as a surface in an error state, not as null, so the status check
// is what turns a missing or broken file into nullptr; the error surface is destroyed as s goes
// out of scope.
SurfacePtr LoadPng(const std::wstring& path) {
  SurfacePtr s(cairo_image_surface_create_from_png(win32::WideToUtf8Str(path).c_str()));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return s;
}

// Yields nullptr when the module directory cannot be derived; otherwise FindInstalledPart chooses
// the file for the data kind and LoadPng reports any failure as nullptr.
SurfacePtr FindProductIcon() {
  const std::wstring dir = GetModuleDirectory(GetModulePath());
  if (dir.empty()) return nullptr;
  return LoadPng(win32::FindInstalledPart(dir, kProductIconFile, win32::InstallKind::kData));
}

// Cairo's ARGB32 pixels hold premultiplied colour, so each channel is divided back by alpha with
// rounding: a=128, v=64 gives (16320+64)/128 = 128; alpha 0 is returned as is to avoid dividing by
// zero, and 255 needs no change.
std::uint32_t Unpremultiply(std::uint32_t p) {
  const std::uint32_t a = p >> 24;
  if (a == 0 || a == 255) return p;
  auto ch = [&](int shift) {
    const std::uint32_t v = (p >> shift) & 0xFF;
    return ((v * 255 + a / 2) / a) << shift;
  };
  return (a << 24) | ch(16) | ch(8) | ch(0);
}

}  // namespace

// Serves only kProductIconId: it scales the PNG to cx by cy and splits the result into
// unpremultiplied colours and a transparency mask; non-positive sizes fall back to kSmallIconSize.
std::unique_ptr<MenuIcon> LoadSmallIcon(HINSTANCE, std::uint32_t resourceId, int cx, int cy) {
  if (cx <= 0) cx = kSmallIconSize;
  if (cy <= 0) cy = kSmallIconSize;
  if (resourceId != kProductIconId) return nullptr;
  SurfacePtr source = FindProductIcon();
  if (!source) return nullptr;
  // A PNG without alpha loads in a format other than ARGB32, and its colours later lose their
  // alpha byte.
  const bool sourceHasAlpha = cairo_image_surface_get_format(source.get()) == CAIRO_FORMAT_ARGB32;
  const int sw = cairo_image_surface_get_width(source.get());
  const int sh = cairo_image_surface_get_height(source.get());
  if (sw <= 0 || sh <= 0) return nullptr;

  SurfacePtr scaled(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy));
  if (cairo_surface_status(scaled.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  {
    ContextPtr cr(cairo_create(scaled.get()));
    // Maps the whole source onto the target, e.g. a 32 by 32 PNG into 16 by 16 paints at 0.5 on
    // each axis.
    cairo_scale(cr.get(), static_cast<double>(cx) / sw, static_cast<double>(cy) / sh);
    cairo_set_source_surface(cr.get(), source.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
    cairo_paint(cr.get());
  }
  // Flush before reading the raw pixel memory, so the paint is complete there.
  cairo_surface_flush(scaled.get());

  auto icon = std::make_unique<MenuIcon>();
  icon->width = cx;
  icon->height = cy;
  // Both arrays are row-major with cx entries per row, indexed y*cx+x.
  icon->color.resize(static_cast<std::size_t>(cx) * cy);
  icon->mask.resize(static_cast<std::size_t>(cx) * cy);
  const unsigned char* data = cairo_image_surface_get_data(scaled.get());
  // The stride may exceed cx*4 bytes, so rows are reached through it and not through the width.
  const int stride = cairo_image_surface_get_stride(scaled.get());
  for (int y = 0; y < cy; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < cx; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * cx + x;
      const std::uint32_t p = Unpremultiply(row[x]);
      // A picture without an alpha channel becomes an icon drawn with a mask only.
      icon->color[i] = sourceHasAlpha ? p : (p & 0x00FFFFFFu);
      // Mask is 1 only where the scaled pixel is fully transparent.
      icon->mask[i] = (p >> 24) == 0 ? 1 : 0;
    }
  }
  return icon;
}

// Returns nullptr only for a null icon or a non-positive size; otherwise a zeroed cx by cy bitmap,
// filled when the icon has matching colour data.
std::unique_ptr<MenuBitmap> IconToBitmap(const MenuIcon* icon, int cx, int cy) {
  if (!icon || cx <= 0 || cy <= 0) return nullptr;
  auto bitmap = std::make_unique<MenuBitmap>();
  bitmap->width = cx;
  bitmap->height = cy;
  bitmap->pixels.assign(static_cast<std::size_t>(cx) * cy, 0u);
  const bool drawable = icon->width > 0 && icon->height > 0 &&
                        icon->color.size() == static_cast<std::size_t>(icon->width) * icon->height;
  if (!drawable) return bitmap;  // Drawing failed: an empty picture, as the menu expects.
  // Nearest-neighbour fit of the icon image into the bitmap.
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      // Nearest neighbour: a 16 wide icon into 32 columns maps x=5 to 80/32 = 2.
      const int sx = x * icon->width / cx;
      const int sy = y * icon->height / cy;
      bitmap->pixels[static_cast<std::size_t>(y) * cx + x] =
          icon->color[static_cast<std::size_t>(sy) * icon->width + sx];
    }
  // The mask is resampled with the same mapping so it matches the bitmap area; if the icon's mask
  // and colour sizes differ it stays all zero, and every pixel then becomes opaque.
  MenuIcon fitted;
  fitted.width = cx;
  fitted.height = cy;
  fitted.mask.resize(static_cast<std::size_t>(cx) * cy);
  if (icon->mask.size() == icon->color.size())
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x)
        fitted.mask[static_cast<std::size_t>(y) * cx + x] =
            icon->mask[static_cast<std::size_t>(y * icon->height / cy) * icon->width + x * icon->width / cx];
  // The rows are packed, so the row width is cx.
  ApplyIconMaskAlpha(bitmap->pixels.data(), cx, fitted, SIZE{cx, cy});
  return bitmap;
}

// Pixels that already carry any alpha are left untouched; only a bitmap whose alpha bytes are all
// zero takes its alpha from the mask, clearing masked pixels and making the rest opaque.
HRESULT ApplyIconMaskAlpha(std::uint32_t* pixels, int rowWidth, const MenuIcon& icon, SIZE size) {
  // rowWidth counts pixels per row and must cover the width.
  if (!pixels || size.cx <= 0 || size.cy <= 0 || rowWidth < size.cx) return E_POINTER;
  for (LONG y = 0; y < size.cy; ++y)
    for (LONG x = 0; x < size.cx; ++x)
      if (pixels[static_cast<std::size_t>(y) * rowWidth + x] >> 24) return S_OK;
  const std::size_t area = static_cast<std::size_t>(size.cx) * size.cy;
  // The mask is indexed by size.cx, not rowWidth, so it must hold exactly the area.
  if (icon.mask.size() != area) return kEUnexpected;
  for (LONG y = 0; y < size.cy; ++y)
    for (LONG x = 0; x < size.cx; ++x) {
      std::uint32_t& p = pixels[static_cast<std::size_t>(y) * rowWidth + x];
      if (icon.mask[static_cast<std::size_t>(y) * size.cx + x])
        p = 0;
      else
        p |= 0xFF000000u;
    }
  return S_OK;
}

}  // namespace shellext
