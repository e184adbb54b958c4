#pragma once
// Rendering on cairo and pango: bitmaps, fonts and the render target every control paints on.
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "soui/sdef.h"
#include "soui/sstring.h"

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

namespace SOUI {

// Owns one reference of a cairo surface.
struct CairoSurfaceDeleter { void operator()(cairo_surface_t* s) const { if (s) cairo_surface_destroy(s); } };
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
struct CairoDeleter { void operator()(cairo_t* c) const { if (c) cairo_destroy(c); } };
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;

// A premultiplied ARGB32 picture.
class IBitmap : public IObjRef {
 public:
  explicit IBitmap(CairoSurfacePtr surface) : surface_(std::move(surface)) {}
  int Width() const;
  int Height() const;
  CSize Size() const { return CSize(Width(), Height()); }
  cairo_surface_t* Surface() const { return surface_.get(); }
  // Colour of one pixel (unpremultiplied), for tests and hit masks.
  COLORREF GetPixel(int x, int y) const;

  static SAutoRefPtr<IBitmap> Create(int width, int height);
  // PNG, JPEG, GIF (first frame), BMP: whatever gdk-pixbuf reads. Null on failure.
  static SAutoRefPtr<IBitmap> LoadFromMemory(const void* data, size_t size);
  static SAutoRefPtr<IBitmap> LoadFromFile(const SStringW& path);
  bool SaveAsPng(const SStringW& path) const;

 private:
  CairoSurfacePtr surface_;
};

// Frames of an animated picture with their delays in milliseconds.
struct SAnimFrame {
  SAutoRefPtr<IBitmap> bitmap;
  int delay_ms = 100;
};
std::vector<SAnimFrame> LoadAnimationFromMemory(const void* data, size_t size);

// A font: face, size in pixels and styles. "微软雅黑" maps to a CJK face here.
class IFont : public IObjRef {
 public:
  IFont(const SStringW& face, int size, bool bold = false, bool italic = false, bool underline = false,
        bool strike = false);
  ~IFont() override;
  const SStringW& FamilyName() const { return face_; }
  int TextSize() const { return size_; }
  bool IsBold() const { return bold_; }
  bool IsItalic() const { return italic_; }
  bool IsUnderline() const { return underline_; }
  bool IsStrikeOut() const { return strike_; }
  PangoFontDescription* Desc() const { return desc_; }
  // Font descriptions of the toolkit: "face:微软雅黑,size:14,bold:1,italic:0,underline:1".
  // Fields left out come from the base font.
  static SAutoRefPtr<IFont> FromDescription(const SStringW& text, const IFont* base);
  SStringW ToDescription() const;

 private:
  SStringW face_;
  int size_;
  bool bold_, italic_, underline_, strike_;
  PangoFontDescription* desc_ = nullptr;
};

// Bitmap stretch modes.
enum EXPEND_MODE { EM_NULL = 0, EM_STRETCH, EM_TILE };
enum FilterLevel { kNone_FilterLevel = 0, kLow_FilterLevel, kMedium_FilterLevel, kHigh_FilterLevel };

class IRenderTarget {
 public:
  // Paints on an existing surface (a window's back buffer or an image).
  explicit IRenderTarget(cairo_surface_t* surface);
  // Paints through an existing context (a window's paint context); takes a reference of it.
  explicit IRenderTarget(cairo_t* cr);
  ~IRenderTarget();
  IRenderTarget(const IRenderTarget&) = delete;
  IRenderTarget& operator=(const IRenderTarget&) = delete;

  cairo_t* Context() const { return cr_.get(); }

  void FillSolidRect(const RECT& rc, COLORREF cr);
  void FillRoundRect(const RECT& rc, POINT radius, COLORREF cr);
  void DrawRectangle(const RECT& rc, COLORREF cr, int width = 1);
  void DrawRoundRect(const RECT& rc, POINT radius, COLORREF cr, int width = 1);
  void DrawLine(POINT a, POINT b, COLORREF cr, int width = 1);
  void FillEllipse(const RECT& rc, COLORREF cr);
  void DrawEllipse(const RECT& rc, COLORREF cr, int width = 1);
  void FillPolygon(const POINT* pts, int n, COLORREF cr);

  // Clip stack: each push intersects with the current clip.
  void PushClipRect(const RECT& rc);
  void PushClipRoundRect(const RECT& rc, POINT radius);
  void PopClip();
  CRect GetClipBox() const;
  void SetOrigin(POINT offset);

  // Draws part of a bitmap into dst: stretched or tiled, with filter level and opacity.
  void DrawBitmapEx(const RECT& dst, const IBitmap* bmp, const RECT& src, EXPEND_MODE mode = EM_STRETCH,
                    BYTE alpha = 255, FilterLevel filter = kLow_FilterLevel);
  // Nine-patch: corners keep their size, edges and centre are stretched or tiled.
  void DrawBitmap9Patch(const RECT& dst, const IBitmap* bmp, const RECT& src, const RECT& margin,
                        EXPEND_MODE mode = EM_STRETCH, BYTE alpha = 255);

  // Text: the current font and colour.
  IFont* SelectFont(IFont* font);  // returns the previous font
  IFont* GetCurrentFont() const { return font_.get(); }
  COLORREF SetTextColor(COLORREF cr);
  COLORREF GetTextColor() const { return text_color_; }
  // DT_CALCRECT sets rc's right/bottom to the size needed and draws nothing.
  int DrawText(const wchar_t* text, int len, RECT* rc, UINT format, BYTE alpha = 255);
  CSize MeasureText(const wchar_t* text, int len = -1);
  // Glyphs the fonts had no shape for, summed over every text drawn or measured.
  int UnknownGlyphs() const { return unknown_glyphs_; }

  void SetAlpha(BYTE alpha) { alpha_ = alpha; }
  BYTE GetAlpha() const { return alpha_; }

 private:
  PangoLayout* MakeLayout(const wchar_t* text, int len, UINT format, int width, int height);
  CairoPtr cr_;
  SAutoRefPtr<IFont> font_, prev_font_;
  COLORREF text_color_ = RGBA(0, 0, 0, 255);
  int clip_depth_ = 0;
  int unknown_glyphs_ = 0;
  BYTE alpha_ = 255;
};

// A pango layout of plain text in a font; width < 0 means one unbounded line per paragraph.
// The caller owns the layout (g_object_unref). Used by the edit controls for hit testing and carets.
PangoLayout* CreateTextLayout(IFont* font, const std::wstring& text, int width);
// Character index <-> byte index of the UTF-8 text a layout holds.
int Utf8IndexOfChar(const std::wstring& text, int charIndex);
int CharIndexOfUtf8(const std::wstring& text, int byteIndex);

// Measures text without a window: used for desired sizes.
CSize MeasureTextSize(IFont* font, const SStringW& text, int max_width = -1, UINT format = DT_SINGLELINE);

}  // namespace SOUI
