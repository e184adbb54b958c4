#include "win32/backend/flatten.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct FlattenCase {
  uint32_t in, out;
};

TEST(FlattenOverWhiteTest, TranslucentPixelsBecomeOpaqueOverWhiteAndEmptyOnesStayCut) {
  const FlattenCase cases[] = {
      {0x00000000u, 0x00000000u},  // outside the shadow: still cut away
      {0xFFFFFFFFu, 0xFFFFFFFFu},  // the white card
      {0xFF24C0A0u, 0xFF24C0A0u},  // opaque colour is kept
      {0x1E000000u, 0xFFE1E1E1u},  // a shadow pixel: light grey, never black
      {0x06000000u, 0xFFF9F9F9u},  // the faint outer rim
      {0x80400000u, 0xFFBF7F7Fu},  // premultiplied half red over white
  };
  for (const auto& c : cases) {
    uint32_t px = c.in;
    win32::detail::FlattenOverWhite(&px, 1, 1, 4);
    EXPECT_EQ(px, c.out) << std::hex << c.in;
  }
}

TEST(FlattenOverWhiteTest, FollowsTheStrideAndLeavesPaddingAlone) {
  // Two rows of two pixels with one padding pixel per row.
  std::vector<uint32_t> img = {0x10000000u, 0x00000000u, 0x12345678u, 0xFF000000u, 0x20000000u, 0x12345678u};
  win32::detail::FlattenOverWhite(img.data(), 2, 2, 3 * 4);
  EXPECT_EQ(img[0], 0xFFEFEFEFu);
  EXPECT_EQ(img[1], 0x00000000u);
  EXPECT_EQ(img[2], 0x12345678u);
  EXPECT_EQ(img[3], 0xFF000000u);
  EXPECT_EQ(img[4], 0xFFDFDFDFu);
  EXPECT_EQ(img[5], 0x12345678u);
}

}  // namespace
