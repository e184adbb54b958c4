// The product icon as the classic menu's bitmap.
#include <cairo.h>
#include <gtest/gtest.h>

#include "shellext/file_category.h"
#include "temp_env.h"

namespace {

using namespace shellext;
namespace fs = std::filesystem;

// The explicit cast keeps the comparison against a signed 32-bit result rather than an unsigned
// literal.
constexpr std::int32_t kUnexpected = static_cast<std::int32_t>(0x8000FFFFL);

TEST(IconMaskAlpha, Cases) {
  MenuIcon icon;
  icon.width = 2;
  icon.height = 2;
  // A mask entry of 1 ends up as a transparent pixel (0); an entry of 0 keeps the colour and sets
  // the alpha byte to 0xFF, for example 0x00445566 → 0xFF445566.
  icon.mask = {1, 0, 0, 1};

  // No alpha anywhere: the mask decides, colours stay where the icon is opaque.
  std::vector<std::uint32_t> plain{0x00112233, 0x00445566, 0x00778899, 0x00AABBCC};
  EXPECT_EQ(ApplyIconMaskAlpha(plain.data(), 2, icon, SIZE{2, 2}), 0);
  EXPECT_EQ(plain, (std::vector<std::uint32_t>{0, 0xFF445566, 0xFF778899, 0}));

  // One pixel with alpha: the picture keeps its own alpha.
  std::vector<std::uint32_t> withAlpha{0x00112233, 0x80445566, 0x00778899, 0x00AABBCC};
  const auto before = withAlpha;
  EXPECT_EQ(ApplyIconMaskAlpha(withAlpha.data(), 2, icon, SIZE{2, 2}), 0);
  EXPECT_EQ(withAlpha, before);

  // Rows wider than the area: pixels past the area are not touched.
  std::vector<std::uint32_t> wide{0x00000001, 0x00000002, 0x00000099,
                                  0x00000003, 0x00000004, 0x00000099};
  // The row stride is 3 but the area is 2 wide, so the mask applies only to columns 0 and 1 and
  // each 0x99 column is left alone.
  EXPECT_EQ(ApplyIconMaskAlpha(wide.data(), 3, icon, SIZE{2, 2}), 0);
  EXPECT_EQ(wide, (std::vector<std::uint32_t>{0, 0xFF000002, 0x00000099, 0xFF000003, 0, 0x00000099}));

  // A mask of another size cannot be applied.
  std::vector<std::uint32_t> big(9, 0);
  // A 3×3 area does not match the 2×2 mask, so the call fails and the buffer stays all zero.
  EXPECT_EQ(ApplyIconMaskAlpha(big.data(), 3, icon, SIZE{3, 3}), kUnexpected);
  EXPECT_EQ(big, std::vector<std::uint32_t>(9, 0));
}

class MenuIconTest : public lptest::ShellextEnv {
 public:
  // A 32x32 product icon: transparent border, opaque red square inside.
  void WriteIcon(cairo_format_t format) {
    cairo_surface_t* s = cairo_image_surface_create(format, 32, 32);
    cairo_t* cr = cairo_create(s);
    // With SOURCE, painting with a transparent colour replaces the surface's pixels instead of
    // blending over them, which gives a transparent border.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    cairo_rectangle(cr, 8, 8, 16, 16);
    cairo_fill(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(s, (ExtDir() / "lumapack.png").c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
  }
};

TEST_F(MenuIconTest, IconWithAlphaKeepsIt) {
  WriteIcon(CAIRO_FORMAT_ARGB32);
  ModuleHelper helper;
  SetModulePath(win32::Utf8ToWideStr((ExtDir() / "LumapackExt_x64.so").string()));
  HBITMAP bitmap = helper.GetIconBitmap(kProductIconId);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width, kSmallIconSize);
  EXPECT_EQ(bitmap->height, kSmallIconSize);
  // Pixels are read with alpha in the top byte; the centre index assumes rows 16 pixels wide.
  EXPECT_EQ(bitmap->pixels[0] >> 24, 0u);                     // corner: transparent
  EXPECT_EQ(bitmap->pixels[8 * 16 + 8], 0xFFFF0000u);          // centre: opaque red
  // Asking again returns the same handle, so the bitmap is built once and then cached.
  EXPECT_EQ(helper.GetIconBitmap(kProductIconId), bitmap);     // made once
  EXPECT_EQ(helper.GetIconBitmap(202), nullptr);               // no such icon

  std::vector<MenuItemInfo> items;
  // Two .docx files give one menu item, which carries the cached bitmap.
  ASSERT_EQ(BuildMenuItems(helper, {L"/w/a.docx", L"/w/b.docx"}, false, items), 1);
  EXPECT_EQ(items[0].bitmap, bitmap);
  EXPECT_EQ(items[0].title, L"压缩Word体积（官方）");
}

TEST_F(MenuIconTest, IconWithoutAlphaBecomesOpaque) {
  WriteIcon(CAIRO_FORMAT_RGB24);
  ModuleHelper helper;
  SetModulePath(win32::Utf8ToWideStr((ExtDir() / "LumapackExt_x64.so").string()));
  HBITMAP bitmap = helper.GetIconBitmap(kProductIconId);
  ASSERT_NE(bitmap, nullptr);
  // RGB24 has no alpha channel, so every pixel must come out fully opaque.
  for (auto p : bitmap->pixels) ASSERT_EQ(p >> 24, 0xFFu);
  EXPECT_EQ(bitmap->pixels[8 * 16 + 8], 0xFFFF0000u);
}

TEST_F(MenuIconTest, MissingIconGivesItemWithoutPictureAndIsRetried) {
  ModuleHelper helper;
  SetModulePath(win32::Utf8ToWideStr((ExtDir() / "LumapackExt_x64.so").string()));
  std::vector<MenuItemInfo> items;
  ASSERT_EQ(BuildMenuItems(helper, {L"/p/a.png"}, false, items), 1);
  EXPECT_EQ(items[0].bitmap, nullptr);
  WriteIcon(CAIRO_FORMAT_ARGB32);
  // A load that failed while the icon was missing is not cached, so asking again after writing the
  // file succeeds.
  EXPECT_NE(helper.GetIconBitmap(kProductIconId), nullptr);
  EXPECT_EQ(IconToBitmap(nullptr, 16, 16), nullptr);
}

TEST_F(MenuIconTest, HelpersMoveWithTheirCache) {
  WriteIcon(CAIRO_FORMAT_ARGB32);
  ModuleHelper first;
  SetModulePath(win32::Utf8ToWideStr((ExtDir() / "LumapackExt_x64.so").string()));
  HBITMAP bitmap = first.GetIconBitmap(kProductIconId);
  ASSERT_NE(bitmap, nullptr);
  ModuleHelper second = std::move(first);
  // The moved-to helper returns the very same handle, which shows the cache moved with it.
  EXPECT_EQ(second.GetIconBitmap(kProductIconId), bitmap);
}

}  // namespace
