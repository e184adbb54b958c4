// cairo + pango implementation of the render target; gdk-pixbuf decodes pictures.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "soui/render.h"
#include "win32/text.h"

namespace SOUI {
namespace {

// Releases one GObject reference when the owning pointer goes out of scope; a null pointer is
// skipped, so a failed constructor call can be wrapped without a check.
struct GObjectDeleter { void operator()(void* p) const { if (p) g_object_unref(p); } };
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

// The colour's own alpha is multiplied by the extra alpha, so a colour with alpha 128 drawn at
// alpha 255 gives 128/255 ≈ 0.50, and drawn at alpha 128 gives about 0.25.
void SetColor(cairo_t* cr, COLORREF c, BYTE alpha = 255) {
  cairo_set_source_rgba(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0,
                        GetAValue(c) / 255.0 * alpha / 255.0);
}

// Builds a closed path with elliptical corners, clockwise from the top-right corner.
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  // Radii are clamped to half the size so opposite arcs never overlap; for w = 10 and rx = 8, rx
  // becomes 5.
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  // A zero or negative radius on either axis falls back to a plain rectangle.
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // A new sub-path keeps the first arc from being joined by a line to any current point left in
  // the context.
  cairo_new_sub_path(cr);
  // Each corner is drawn as a unit circle scaled to rx by ry. Save and restore undo the scale, so
  // later strokes use the caller's line width rather than one scaled by the radii.
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
  cairo_restore(cr);
  cairo_close_path(cr);
}

// Copies a pixbuf (RGB or RGBA, not premultiplied) into a premultiplied ARGB32 surface.
CairoSurfacePtr SurfaceFromPixbuf(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const bool has_alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  // The ARGB32 surface is written directly as native-endian 32-bit words, with alpha in the top
  // byte.
  CairoSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  // Flush before touching the pixel data, and mark the surface dirty after, so cairo neither
  // overwrites nor ignores the direct writes.
  cairo_surface_flush(s.get());
  unsigned char* dst = cairo_image_surface_get_data(s.get());
  const int dstride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < h; ++y) {
    const guchar* p = src + y * stride;
    uint32_t* q = reinterpret_cast<uint32_t*>(dst + y * dstride);
    for (int x = 0; x < w; ++x, p += channels) {
      // Without an alpha channel every pixel is opaque; with one, alpha is the fourth byte.
      const uint32_t a = has_alpha ? p[3] : 255;
      // Premultiplies each channel by alpha: red 200 at alpha 128 is stored as 200 * 128 / 255 =
      // 100.
      const uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      q[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// The faces the layouts name, mapped to what a Debian desktop has.
std::string MapFamily(const SStringW& face) {
  // An empty face and the CJK names the layouts use all get the same sans-serif CJK chain; any
  // other face is tried first, then the CJK and generic fallbacks.
  std::string f = win32::WideToUtf8Str(face.str());
  if (f.empty() || face == L"微软雅黑" || face.CompareNoCase(L"Microsoft YaHei") == 0 || face == L"宋体" ||
      face.CompareNoCase(L"wryh") == 0)
    return "Noto Sans CJK SC,Noto Sans,DejaVu Sans,sans-serif";
  return f + ",Noto Sans CJK SC,sans-serif";
}

// Created once, on first use, and never freed, so it lives for the whole process.
PangoFontMap* SharedFontMap() {
  // One font map for every thread's layouts keeps font loading cached.
  static PangoFontMap* map = pango_cairo_font_map_new();
  return map;
}

PangoContext* SharedContext() {
  // Each thread gets its own context built from the shared map, so layouts made on different
  // threads never share one context. Gray antialiasing and hinted metrics are set once, when the
  // context is created.
  static thread_local PangoContext* ctx = [] {
    PangoContext* c = pango_font_map_create_context(SharedFontMap());
    cairo_font_options_t* opt = cairo_font_options_create();
    cairo_font_options_set_antialias(opt, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(opt, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(c, opt);
    cairo_font_options_destroy(opt);
    return c;
  }();
  return ctx;
}

// Counts the images of a GIF by walking its blocks; -1 when the data is not a well-formed GIF.
int GifFrameCount(const unsigned char* d, size_t n) {
  // 13 bytes are the 6-byte signature and version plus the 7-byte logical screen descriptor. Byte
  // 10 holds the global colour table flag (bit 7) and its size in the low 3 bits.
  if (n < 13 || memcmp(d, "GIF", 3) != 0) return -1;
  size_t p = 13;
  // A colour table holds 3 * 2^(n+1) bytes; low bits of 7 give 3 * 256 = 768 bytes to skip.
  if (d[10] & 0x80) p += 3u * (1u << ((d[10] & 7) + 1));
  // Data sub-blocks are each prefixed by their length and end with a zero-length block. Running
  // off the end of the data returns false.
  auto skipSubBlocks = [&]() -> bool {
    while (p < n) {
      const size_t len = d[p++];
      if (len == 0) return true;
      p += len;
    }
    return false;
  };
  int frames = 0;
  while (p < n) {
    const unsigned char b = d[p++];
    // 0x3B is the trailer, 0x21 starts an extension and 0x2C an image descriptor. Only image
    // descriptors count as frames.
    if (b == 0x3B) return frames;
    if (b == 0x21) {
      if (p >= n) return -1;
      ++p;  // label
      if (!skipSubBlocks()) return -1;
    } else if (b == 0x2C) {
      // The image descriptor has 9 bytes after its separator; the last of them is the packed byte,
      // which holds the local colour table flag and size.
      if (p + 9 > n) return -1;
      const unsigned char packed = d[p + 8];
      p += 9;
      if (packed & 0x80) p += 3u * (1u << ((packed & 7) + 1));
      ++p;  // LZW minimum code size
      if (!skipSubBlocks()) return -1;
      ++frames;
    } else {
      // An unknown block byte ends the walk. Frames already counted are kept, so data with junk
      // after the last image still gives a count.
      return frames > 0 ? frames : -1;
    }
  }
  return frames > 0 ? frames : -1;
}

}  // namespace

int IBitmap::Width() const { return surface_ ? cairo_image_surface_get_width(surface_.get()) : 0; }
int IBitmap::Height() const { return surface_ ? cairo_image_surface_get_height(surface_.get()) : 0; }

COLORREF IBitmap::GetPixel(int x, int y) const {
  // Out-of-range coordinates or a missing surface give CR_INVALID instead of reading outside the
  // pixel data.
  if (!surface_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return CR_INVALID;
  cairo_surface_flush(surface_.get());
  const unsigned char* d = cairo_image_surface_get_data(surface_.get());
  const uint32_t v = *reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(surface_.get()) + x * 4);
  const uint32_t a = v >> 24;
  // A fully transparent pixel has no colour left to recover, so it returns transparent black.
  if (a == 0) return RGBA(0, 0, 0, 0);
  // Undoes premultiplication with rounding and clamps to 255: a stored 100 at alpha 128 gives
  // (25500 + 64) / 128 = 199.
  auto un = [a](uint32_t c) { return static_cast<BYTE>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
  return RGBA(un((v >> 16) & 0xff), un((v >> 8) & 0xff), un(v & 0xff), static_cast<BYTE>(a));
}

SAutoRefPtr<IBitmap> IBitmap::Create(int width, int height) {
  // Sizes below 1 are raised to 1, so the surface always has at least one pixel.
  return MakeRef<IBitmap>(CairoSurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height))));
}

SAutoRefPtr<IBitmap> IBitmap::LoadFromMemory(const void* data, size_t size) {
  if (!data || size == 0) return {};
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // The loader is closed even when the write failed, so it always finishes; either failure makes
  // the whole load fail.
  bool ok = gdk_pixbuf_loader_write(loader.get(), static_cast<const guchar*>(data), size, nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  // The pixbuf belongs to the loader, so it is not wrapped. Its pixels are copied into a new
  // surface before the loader is released.
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!ok || !pb) return {};
  return MakeRef<IBitmap>(SurfaceFromPixbuf(pb));
}

SAutoRefPtr<IBitmap> IBitmap::LoadFromFile(const SStringW& path) {
  // gdk_pixbuf_new_from_file returns a new reference, so the pixbuf is owned and released here.
  GPtr<GdkPixbuf> pb(gdk_pixbuf_new_from_file(win32::WideToUtf8Str(path.str()).c_str(), nullptr));
  if (!pb) return {};
  return MakeRef<IBitmap>(SurfaceFromPixbuf(pb.get()));
}

bool IBitmap::SaveAsPng(const SStringW& path) const {
  return surface_ && cairo_surface_write_to_png(surface_.get(), win32::WideToUtf8Str(path.str()).c_str()) == CAIRO_STATUS_SUCCESS;
}

std::vector<SAnimFrame> LoadAnimationFromMemory(const void* data, size_t size) {
  std::vector<SAnimFrame> frames;
  if (!data || size == 0) return frames;
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  bool ok = gdk_pixbuf_loader_write(loader.get(), static_cast<const guchar*>(data), size, nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  GdkPixbufAnimation* anim = gdk_pixbuf_loader_get_animation(loader.get());
  if (!ok || !anim) return frames;
  // A single picture becomes one frame with a delay of 0.
  if (gdk_pixbuf_animation_is_static_image(anim)) {
    frames.push_back({MakeRef<IBitmap>(SurfaceFromPixbuf(gdk_pixbuf_animation_get_static_image(anim))), 0});
    return frames;
  }
  // gdk-pixbuf does not tell the frame count; the GIF's own blocks do. The iterator is walked on
  // a virtual clock by each frame's delay.
  const int count = GifFrameCount(static_cast<const unsigned char*>(data), size);
  // GTimeVal is deprecated in GLib but is what the iterator API takes, so the warnings are
  // silenced around its use.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GTimeVal t{0, 0};
  GPtr<GdkPixbufAnimationIter> it(gdk_pixbuf_animation_get_iter(anim, &t));
  // An unknown count allows up to 1000 frames, and the walk also stops at the frame still being
  // loaded.
  const int limit = count > 0 ? count : 1000;
  for (int i = 0; i < limit; ++i) {
    int delay = gdk_pixbuf_animation_iter_get_delay_time(it.get());
    // A negative delay, which marks a frame shown forever, is stored as 100 ms.
    if (delay < 0) delay = 100;
    frames.push_back({MakeRef<IBitmap>(SurfaceFromPixbuf(gdk_pixbuf_animation_iter_get_pixbuf(it.get()))), delay});
    if (count < 0 && gdk_pixbuf_animation_iter_on_currently_loading_frame(it.get())) break;
    // g_time_val_add takes microseconds, so the delay in ms is multiplied by 1000. The minimum of
    // 1 ms makes sure the virtual clock moves forward on every step.
    g_time_val_add(&t, static_cast<glong>(std::max(delay, 1)) * 1000);
    gdk_pixbuf_animation_iter_advance(it.get(), &t);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return frames;
}

// --- fonts -------------------------------------------------------------------------------

IFont::IFont(const SStringW& face, int size, bool bold, bool italic, bool underline, bool strike)
    : face_(face), size_(size > 0 ? size : 12), bold_(bold), italic_(italic), underline_(underline), strike_(strike) {
  // The size is absolute, in pixels times PANGO_SCALE. Underline and strikethrough are not part of
  // a pango font description; MakeLayout adds them as attributes.
  desc_ = pango_font_description_new();
  pango_font_description_set_family(desc_, MapFamily(face_).c_str());
  pango_font_description_set_absolute_size(desc_, size_ * PANGO_SCALE);
  pango_font_description_set_weight(desc_, bold_ ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc_, italic_ ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
}

IFont::~IFont() { pango_font_description_free(desc_); }

SAutoRefPtr<IFont> IFont::FromDescription(const SStringW& text, const IFont* base) {
  // Without a base font the defaults are the CJK face at 14 px with no styles.
  SStringW face = base ? base->face_ : SStringW(L"微软雅黑");
  int size = base ? base->size_ : 14;
  bool bold = base && base->bold_, italic = base && base->italic_, underline = base && base->underline_,
       strike = base && base->strike_;
  size_t start = 0;
  const std::wstring& s = text.str();
  // Walks the comma-separated items. The "<=" bound lets the last item, the one after the final
  // comma, be handled too; empty text gives a single empty item and a copy of the base.
  while (start <= s.size()) {
    size_t end = s.find(L',', start);
    if (end == std::wstring::npos) end = s.size();
    SStringW item(s.substr(start, end - start));
    int colon = item.Find(L':');
    // Items need a non-empty key before the first colon; other items and unknown keys are ignored.
    if (colon > 0) {
      SStringW key = item.Left(colon).Trim(), value = item.Mid(colon + 1).Trim();
      key.MakeLower();
      // Non-numeric values parse as 0, so "bold:x" turns bold off.
      const int v = static_cast<int>(wcstol(value.c_str(), nullptr, 10));
      // "adding" is relative to the size so far: "size:12,adding:2" gives 14.
      if (key == L"face") face = value;
      else if (key == L"size") size = v;
      else if (key == L"adding") size += v;
      else if (key == L"bold") bold = v != 0;
      else if (key == L"italic") italic = v != 0;
      else if (key == L"underline") underline = v != 0;
      else if (key == L"strike") strike = v != 0;
    }
    start = end + 1;
  }
  return MakeRef<IFont>(face, size, bold, italic, underline, strike);
}

SStringW IFont::ToDescription() const {
  SStringW s;
  // Flags are written as 0 or 1, which FromDescription reads back with v != 0.
  s.Format(L"face:%s,size:%d,bold:%d,italic:%d,underline:%d", face_.c_str(), size_, bold_ ? 1 : 0, italic_ ? 1 : 0,
           underline_ ? 1 : 0);
  return s;
}

// --- render target -------------------------------------------------------------------------

IRenderTarget::IRenderTarget(cairo_surface_t* surface) : cr_(cairo_create(surface)) {
  // Every render target starts with a 14 px font in the CJK face, so text can be drawn before any
  // SelectFont.
  font_ = MakeRef<IFont>(L"微软雅黑", 14);
}

// The added reference pairs with the cairo_destroy in CairoPtr, so the caller's context outlives
// this target.
IRenderTarget::IRenderTarget(cairo_t* cr) : cr_(cairo_reference(cr)) { font_ = MakeRef<IFont>(L"微软雅黑", 14); }

// Unbalanced clip pushes are popped, so a context shared with a window goes back to the state it
// had before this target used it.
IRenderTarget::~IRenderTarget() {
  while (clip_depth_ > 0) PopClip();
}

void IRenderTarget::FillSolidRect(const RECT& rc, COLORREF cr) {
  // A fully transparent colour draws nothing, so the fill is skipped.
  if (GetAValue(cr) == 0) return;
  SetColor(cr_.get(), cr, alpha_);
  cairo_rectangle(cr_.get(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  cairo_fill(cr_.get());
}

void IRenderTarget::FillRoundRect(const RECT& rc, POINT radius, COLORREF cr) {
  if (GetAValue(cr) == 0) return;
  SetColor(cr_.get(), cr, alpha_);
  RoundRectPath(cr_.get(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, radius.x, radius.y);
  cairo_fill(cr_.get());
}

// The stroke is centred on the path, so the path is inset by half the width to keep the line
// inside rc. For rc 0,0,10,10 at width 2 the path is 1,1 8x8, and the stroke covers pixels 0–2 and
// 8–10.
void IRenderTarget::DrawRectangle(const RECT& rc, COLORREF cr, int width) {
  if (GetAValue(cr) == 0 || width <= 0) return;
  SetColor(cr_.get(), cr, alpha_);
  cairo_set_line_width(cr_.get(), width);
  const double h = width / 2.0;
  cairo_rectangle(cr_.get(), rc.left + h, rc.top + h, rc.right - rc.left - width, rc.bottom - rc.top - width);
  cairo_stroke(cr_.get());
}

void IRenderTarget::DrawRoundRect(const RECT& rc, POINT radius, COLORREF cr, int width) {
  if (GetAValue(cr) == 0 || width <= 0) return;
  SetColor(cr_.get(), cr, alpha_);
  cairo_set_line_width(cr_.get(), width);
  const double h = width / 2.0;
  RoundRectPath(cr_.get(), rc.left + h, rc.top + h, rc.right - rc.left - width, rc.bottom - rc.top - width, radius.x,
                radius.y);
  cairo_stroke(cr_.get());
}

void IRenderTarget::DrawLine(POINT a, POINT b, COLORREF cr, int width) {
  SetColor(cr_.get(), cr, alpha_);
  cairo_set_line_width(cr_.get(), width);
  // Odd widths are shifted half a pixel so a 1 px line covers one pixel column exactly instead of
  // two half-lit ones.
  const double off = (width % 2) ? 0.5 : 0;
  cairo_move_to(cr_.get(), a.x + off, a.y + off);
  cairo_line_to(cr_.get(), b.x + off, b.y + off);
  cairo_stroke(cr_.get());
}

void IRenderTarget::FillEllipse(const RECT& rc, COLORREF cr) {
  const double w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return;
  SetColor(cr_.get(), cr, alpha_);
  cairo_save(cr_.get());
  // A unit circle is scaled to the rectangle's half sizes. The matrix is restored before filling.
  cairo_translate(cr_.get(), rc.left + w / 2, rc.top + h / 2);
  cairo_scale(cr_.get(), w / 2, h / 2);
  cairo_arc(cr_.get(), 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr_.get());
  cairo_fill(cr_.get());
}

void IRenderTarget::DrawEllipse(const RECT& rc, COLORREF cr, int width) {
  // The ellipse is shrunk by the line width so the stroke stays inside rc. Restoring the matrix
  // before the stroke keeps the line width uniform instead of scaled by the ellipse's axes.
  const double w = rc.right - rc.left - width, h = rc.bottom - rc.top - width;
  if (w <= 0 || h <= 0) return;
  SetColor(cr_.get(), cr, alpha_);
  cairo_save(cr_.get());
  cairo_translate(cr_.get(), rc.left + (rc.right - rc.left) / 2.0, rc.top + (rc.bottom - rc.top) / 2.0);
  cairo_scale(cr_.get(), w / 2, h / 2);
  cairo_arc(cr_.get(), 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr_.get());
  cairo_set_line_width(cr_.get(), width);
  cairo_stroke(cr_.get());
}

void IRenderTarget::FillPolygon(const POINT* pts, int n, COLORREF cr) {
  // Fewer than three points enclose no area.
  if (n < 3) return;
  SetColor(cr_.get(), cr, alpha_);
  cairo_move_to(cr_.get(), pts[0].x, pts[0].y);
  for (int i = 1; i < n; ++i) cairo_line_to(cr_.get(), pts[i].x, pts[i].y);
  cairo_close_path(cr_.get());
  cairo_fill(cr_.get());
}

void IRenderTarget::PushClipRect(const RECT& rc) {
  // The save is what PopClip restores. It also saves the matrix, source and line width, so a
  // SetOrigin made after a push is undone by the matching pop.
  cairo_save(cr_.get());
  cairo_rectangle(cr_.get(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  cairo_clip(cr_.get());
  ++clip_depth_;
}

void IRenderTarget::PushClipRoundRect(const RECT& rc, POINT radius) {
  cairo_save(cr_.get());
  RoundRectPath(cr_.get(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, radius.x, radius.y);
  cairo_clip(cr_.get());
  ++clip_depth_;
}

void IRenderTarget::PopClip() {
  // clip_depth_ counts only this target's saves, so extra pops cannot restore state saved by
  // someone else.
  if (clip_depth_ == 0) return;
  cairo_restore(cr_.get());
  --clip_depth_;
}

CRect IRenderTarget::GetClipBox() const {
  double x1, y1, x2, y2;
  cairo_clip_extents(cr_.get(), &x1, &y1, &x2, &y2);
  // Rounded outward so the integer box fully covers a fractional clip.
  return CRect(static_cast<LONG>(std::floor(x1)), static_cast<LONG>(std::floor(y1)), static_cast<LONG>(std::ceil(x2)),
               static_cast<LONG>(std::ceil(y2)));
}

// Only the translation is replaced; scale is kept. The origin is absolute, not added to the
// previous one.
void IRenderTarget::SetOrigin(POINT offset) {
  cairo_matrix_t m;
  cairo_get_matrix(cr_.get(), &m);
  m.x0 = offset.x;
  m.y0 = offset.y;
  cairo_set_matrix(cr_.get(), &m);
}

void IRenderTarget::DrawBitmapEx(const RECT& dst, const IBitmap* bmp, const RECT& src, EXPEND_MODE mode, BYTE alpha,
                                 FilterLevel filter) {
  if (!bmp || !bmp->Surface()) return;
  const CRect d(dst), s(src);
  if (d.IsRectEmpty() || s.IsRectEmpty()) return;
  cairo_t* cr = cr_.get();
  cairo_save(cr);
  cairo_rectangle(cr, d.left, d.top, d.Width(), d.Height());
  // Clipping to dst keeps tiles and padded edges from painting outside the target.
  cairo_clip(cr);
  // The call's alpha and the target's alpha multiply: 128 and 128 give about 0.25.
  const double a = alpha / 255.0 * alpha_ / 255.0;
  if (mode == EM_TILE) {
    // Tiling repeats the source piece; cut it out first so the rest of the sheet stays outside.
    cairo_surface_t* sub = cairo_surface_create_for_rectangle(bmp->Surface(), s.left, s.top, s.Width(), s.Height());
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(sub);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t m;
    // The pattern matrix maps user space to pattern space, so dst's top-left corner becomes tile
    // origin (0,0).
    cairo_matrix_init_translate(&m, -d.left, -d.top);
    cairo_pattern_set_matrix(pat, &m);
    cairo_set_source(cr, pat);
    cairo_paint_with_alpha(cr, a);
    cairo_pattern_destroy(pat);
    cairo_surface_destroy(sub);
  } else {
    // Scale factors map the source piece onto dst: a 10x10 source into 20x40 gives sx = 2 and sy =
    // 4.
    const double sx = static_cast<double>(d.Width()) / s.Width(), sy = static_cast<double>(d.Height()) / s.Height();
    cairo_translate(cr, d.left, d.top);
    cairo_scale(cr, sx, sy);
    cairo_surface_t* sub = cairo_surface_create_for_rectangle(bmp->Surface(), s.left, s.top, s.Width(), s.Height());
    cairo_set_source_surface(cr, sub, 0, 0);
    cairo_pattern_t* pat = cairo_get_source(cr);
    // PAD repeats the edge pixels, so filtering at the borders does not blend in transparency.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_filter_t f = CAIRO_FILTER_GOOD;
    if (filter == kNone_FilterLevel) f = CAIRO_FILTER_NEAREST;
    else if (filter == kLow_FilterLevel) f = CAIRO_FILTER_BILINEAR;
    else if (filter == kHigh_FilterLevel) f = CAIRO_FILTER_BEST;
    // At 1:1 scale nearest sampling is used, which keeps pixels sharp. Medium falls through to
    // GOOD.
    if (sx == 1.0 && sy == 1.0) f = CAIRO_FILTER_NEAREST;
    cairo_pattern_set_filter(pat, f);
    cairo_paint_with_alpha(cr, a);
    cairo_surface_destroy(sub);
  }
  cairo_restore(cr);
}

void IRenderTarget::DrawBitmap9Patch(const RECT& dst, const IBitmap* bmp, const RECT& src, const RECT& margin,
                                     EXPEND_MODE mode, BYTE alpha) {
  if (!bmp) return;
  const CRect d(dst), s(src);
  // Corners shrink proportionally when the target is smaller than the margins.
  LONG ml = margin.left, mr = margin.right, mt = margin.top, mb = margin.bottom;
  // Margins that do not fit are split in proportion: left 10 and right 10 on a width of 12 become
  // 6 and 6.
  if (ml + mr > d.Width() && ml + mr > 0) { ml = d.Width() * ml / (ml + mr); mr = d.Width() - ml; }
  if (mt + mb > d.Height() && mt + mb > 0) { mt = d.Height() * mt / (mt + mb); mb = d.Height() - mt; }
  // Source cuts always use the full margins; only the destination uses the shrunk ones.
  const LONG xs[4] = {s.left, s.left + margin.left, s.right - margin.right, s.right};
  const LONG ys[4] = {s.top, s.top + margin.top, s.bottom - margin.bottom, s.bottom};
  const LONG xd[4] = {d.left, d.left + ml, d.right - mr, d.right};
  const LONG yd[4] = {d.top, d.top + mt, d.bottom - mb, d.bottom};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const CRect sr(xs[c], ys[r], xs[c + 1], ys[r + 1]), dr(xd[c], yd[r], xd[c + 1], yd[r + 1]);
      // Corners are always stretched, which maps them 1:1 unless the margins were shrunk. Edges
      // and centre follow mode. Empty cells, such as those of a zero margin, are skipped by
      // DrawBitmapEx.
      const bool corner = (r != 1 && c != 1);
      DrawBitmapEx(dr, bmp, sr, corner ? EM_STRETCH : mode, alpha, kLow_FilterLevel);
    }
  }
}

IFont* IRenderTarget::SelectFont(IFont* font) {
  // The previous font stays alive until the next selection, so the caller may select it back.
  prev_font_ = font_;
  font_ = font;
  return prev_font_.get();
}

COLORREF IRenderTarget::SetTextColor(COLORREF cr) {
  COLORREF old = text_color_;
  text_color_ = cr;
  return old;
}

PangoLayout* IRenderTarget::MakeLayout(const wchar_t* text, int len, UINT format, int width, int height) {
  // Each call makes a new layout from the thread's context; the caller owns it.
  PangoLayout* layout = pango_layout_new(SharedContext());
  std::wstring w = len < 0 ? std::wstring(text) : std::wstring(text, len);
  // Pango breaks lines at CR and LF, so single-line text has them turned into spaces.
  if (format & DT_SINGLELINE) {
    for (auto& c : w) if (c == L'\r' || c == L'\n') c = L' ';
  }
  if (!(format & DT_NOPREFIX)) {
    // '&' marks a mnemonic in window texts; "&&" is a literal ampersand. Mnemonics are not underlined here.
    std::wstring out;
    for (size_t i = 0; i < w.size(); ++i) {
      // "&x" keeps only x, so "Save &As" shows "Save As" and "&&" becomes "&". A trailing '&' is
      // kept as is.
      if (w[i] == L'&' && i + 1 < w.size()) { out += w[++i]; continue; }
      out += w[i];
    }
    w.swap(out);
  }
  const std::string utf8 = win32::WideToUtf8Str(w);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  IFont* f = font_.get();
  pango_layout_set_font_description(layout, f->Desc());
  if (f->IsUnderline() || f->IsStrikeOut()) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (f->IsUnderline()) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (f->IsStrikeOut()) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    // The layout keeps its own reference to the list, so this one is released.
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  if (width >= 0) {
    // A width is set only for wrapping or ellipsizing. Otherwise the layout width stays unset, and
    // DrawText positions the text itself.
    if (format & DT_WORDBREAK && !(format & DT_SINGLELINE)) {
      pango_layout_set_width(layout, width * PANGO_SCALE);
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) {
      pango_layout_set_width(layout, width * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, (format & DT_PATH_ELLIPSIS) ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
    }
    if (format & DT_WORDBREAK && format & DT_END_ELLIPSIS && !(format & DT_SINGLELINE)) {
      // Wrapped text ends with an ellipsis only on the last line that fits.
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      // In pango a positive height caps the layout's height; -1 limits it to one line per
      // paragraph.
      pango_layout_set_height(layout, height > 0 ? height * PANGO_SCALE : -1);
    }
  }
  // Pango alignment takes effect only when the layout has a width.
  if (format & DT_CENTER) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  else if (format & DT_RIGHT) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  return layout;
}

int IRenderTarget::DrawText(const wchar_t* text, int len, RECT* prc, UINT format, BYTE alpha) {
  if (!text || !prc) return 0;
  CRect rc(*prc);
  const bool calc = format & DT_CALCRECT;
  const bool wraps = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
  // When measuring text that does not wrap, no width is set, so the result is the natural size of
  // the text.
  const int width = (calc && !wraps) ? -1 : rc.Width();
  GPtr<PangoLayout> layout(MakeLayout(text, len, format, width, calc ? -1 : rc.Height()));
  unknown_glyphs_ += pango_layout_get_unknown_glyphs_count(layout.get());
  int lw = 0, lh = 0;
  pango_layout_get_pixel_size(layout.get(), &lw, &lh);
  if (calc) {
    // DT_CALCRECT keeps the rectangle's origin and returns the text height; an example: lw 40 and
    // lh 17 at left 5 gives right 45.
    prc->right = prc->left + lw;
    prc->bottom = prc->top + lh;
    return lh;
  }
  double x = rc.left, y = rc.top;
  // When no layout width is set the offsets are computed here: centring 40 px of text in a width
  // of 100 starts it at left + 30.
  if (width >= 0 && pango_layout_get_width(layout.get()) > 0) {
    // pango aligns inside the layout width itself.
  } else if (format & DT_CENTER) {
    x = rc.left + (rc.Width() - lw) / 2.0;
  } else if (format & DT_RIGHT) {
    x = rc.right - lw;
  }
  if (format & DT_VCENTER) y = rc.top + (rc.Height() - lh) / 2;
  else if (format & DT_BOTTOM) y = rc.bottom - lh;
  cairo_t* cr = cr_.get();
  cairo_save(cr);
  // The clip lives inside the save and restore, so it ends with this call.
  if (!(format & DT_NOCLIP)) {
    cairo_rectangle(cr, rc.left, rc.top, rc.Width(), rc.Height());
    cairo_clip(cr);
  }
  // The call's alpha is combined with the target's alpha in integer arithmetic: 128 * 255 / 255 =
  // 128.
  SetColor(cr, text_color_, static_cast<BYTE>(alpha * alpha_ / 255));
  // Flooring puts the layout on whole pixels, which keeps glyphs crisp.
  cairo_move_to(cr, std::floor(x), std::floor(y));
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
  return lh;
}

CSize IRenderTarget::MeasureText(const wchar_t* text, int len) {
  // Measures the text as one line with no width limit; null text measures as empty.
  GPtr<PangoLayout> layout(MakeLayout(text ? text : L"", len, DT_SINGLELINE, -1, -1));
  unknown_glyphs_ += pango_layout_get_unknown_glyphs_count(layout.get());
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  return CSize(w, h);
}

PangoLayout* CreateTextLayout(IFont* font, const std::wstring& text, int width) {
  // Unlike MakeLayout, there is no prefix handling and no line flattening. The layout's bytes are
  // exactly the UTF-8 of text, which is what the index converters below count.
  PangoLayout* layout = pango_layout_new(SharedContext());
  const std::string utf8 = win32::WideToUtf8Str(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  if (font) pango_layout_set_font_description(layout, font->Desc());
  if (width >= 0) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  return layout;
}

// Each wchar_t is taken as one code point, 1 to 4 UTF-8 bytes: "aé中" with charIndex 3 gives 1 + 2
// + 3 = 6. An index past the end gives the byte length of the whole text.
int Utf8IndexOfChar(const std::wstring& text, int charIndex) {
  int bytes = 0;
  for (int i = 0; i < charIndex && i < static_cast<int>(text.size()); ++i) {
    const wchar_t c = text[i];
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return bytes;
}

// Returns the first character starting at or after byteIndex. In "aé中", byte 2 falls inside é, so
// it maps to character 2. A byte index past the end gives the text length.
int CharIndexOfUtf8(const std::wstring& text, int byteIndex) {
  int bytes = 0;
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    if (bytes >= byteIndex) return i;
    const wchar_t c = text[i];
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return static_cast<int>(text.size());
}

CSize MeasureTextSize(IFont* font, const SStringW& text, int max_width, UINT format) {
  // A 1x1 surface is enough for measuring: pango needs a context, not pixels.
  static thread_local CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  // A throwaway target on the thread's 1x1 surface; only DT_CALCRECT is used, so nothing is drawn.
  IRenderTarget rt(surface.get());
  if (font) rt.SelectFont(font);
  CRect rc(0, 0, max_width < 0 ? 0 : max_width, 0);
  // Without a width limit nothing wraps: word-wrap at the empty rectangle would put every
  // character on a line of its own.
  if (max_width < 0) format &= ~DT_WORDBREAK;
  else if (!(format & DT_SINGLELINE)) format |= DT_WORDBREAK;
  // The rectangle's right and bottom come back as the measured size.
  rt.DrawText(text.c_str(), text.GetLength(), &rc, format | DT_CALCRECT);
  return rc.Size();
}

}  // namespace SOUI
