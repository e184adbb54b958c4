/*
 * Checks the text conversions. Each sample survives round trips through UTF-8, UTF-16 and UTF-16LE
 * bytes, a character outside the BMP counts as two UTF-16 units, and malformed UTF-8 is rejected.
 */
#include "win32/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, RoundTripsThroughEveryEncoding) {
  const std::wstring samples[] = {L"", L"abc", L"压缩图片体积", L"/tmp/片.gif", L"\U0001F600 smile"};
  for (const auto& s : samples) {
    EXPECT_EQ(win32::Utf8ToWideStr(win32::WideToUtf8Str(s)), s);
    EXPECT_EQ(win32::Utf16ToWide(win32::WideToUtf16(s)), s);
    EXPECT_EQ(win32::Utf16LEBytesToWide(win32::WideToUtf16LEBytes(s)), s);
  }
}

TEST(Text, CountsUtf16Units) {
  EXPECT_EQ(win32::Utf16Length(L"abc"), 3u);
  EXPECT_EQ(win32::Utf16Length(L"片"), 1u);
  EXPECT_EQ(win32::Utf16Length(L"\U0001F600"), 2u);
  // A surrogate pair, each unit written low byte first.
  EXPECT_EQ(win32::WideToUtf16LEBytes(L"\U0001F600"), std::string("\x3D\xD8\x00\xDE", 4));
}

TEST(Text, RejectsMalformedUtf8) {
  struct Case { std::string bytes; bool valid; };
  const Case cases[] = {
      {"plain", true}, {"\xE7\x89\x87", true}, {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong '/'
      {"\xED\xA0\x80", false},      // encoded surrogate
      {"\xE7\x89", false},          // truncated
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::IsValidUtf8(c.bytes), c.valid) << c.bytes;
  // The invalid byte becomes U+FFFD while the letters around it are kept.
  EXPECT_EQ(win32::Utf8ToWideStr("a\xFF" "b"), L"a\xFFFD" L"b");
}

}  // namespace
