/*
 * Checks the wide and narrow printf-style formatters and the SOUI wide string class. In
 * StringFormatW, %s and %c take the format's own character width and %S and %C take the other
 * width, while numbers, flags and '*' follow printf. Widths and precisions past 4096, whether
 * written in the format or passed through '*', are clamped to 4096. Each test stands alone and
 * shares no state.
 */
#include "win32/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "soui/sstring.h"

namespace {

TEST(StringFormatW, StringAndCharConversionsTakeTheWindowsMeaning) {
  EXPECT_EQ(win32::StringFormatW(L"%s.%s", L"图片", L"jpg"), L"图片.jpg");
  EXPECT_EQ(win32::StringFormatW(L"[%S]", "utf8 片"), L"[utf8 片]");
  EXPECT_EQ(win32::StringFormatW(L"%ls|%hs", L"w", "n"), L"w|n");
  EXPECT_EQ(win32::StringFormatW(L"%c%C", L'片', 'a'), L"片a");
  EXPECT_EQ(win32::StringFormatW(L"%5s|%-4s|%.2s", L"ab", L"c", L"压缩图片"), L"   ab|c   |压缩");
  EXPECT_EQ(win32::StringFormatW(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)");
  EXPECT_EQ(win32::StringFormatA("%s-%S", "a", L"片"), "a-片");
}

TEST(StringFormatW, NumbersFollowPrintf) {
  struct Row { std::wstring got, want; };
  const Row rows[] = {
      {win32::StringFormatW(L"%d", -42), L"-42"},
      {win32::StringFormatW(L"%u", 4000000000u), L"4000000000"},
      {win32::StringFormatW(L"%lld", -9000000000LL), L"-9000000000"},
      {win32::StringFormatW(L"%I64d", 9000000000LL), L"9000000000"},
      {win32::StringFormatW(L"%x|%X|%08x", 255u, 255u, 0xbeefu), L"ff|FF|0000beef"},
      {win32::StringFormatW(L"%.4d%.2d%.2d", 2026, 1, 2), L"20260102"},
      {win32::StringFormatW(L"%f|%.2f|%6.1f", 1.5, 3.14159, 2.25), L"1.500000|3.14|   2.2"},
      {win32::StringFormatW(L"100%%"), L"100%"},
      {win32::StringFormatW(L"%*d|%-*d|", 4, 7, 3, 8), L"   7|8  |"},
      {win32::StringFormatW(L"%s_%d.%s", L"名", 3, L"png"), L"名_3.png"},
      {win32::StringFormatW(L"%.1f KB", 12.34), L"12.3 KB"},
      {win32::StringFormatW(L"%hd", 70000), L"4464"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(StringFormatW, HugeWidthsAndPrecisionsAreClamped) {
  // Widths past the int range, INT_MIN through '*', and precisions as large: clamped to 4096.
  EXPECT_EQ(win32::StringFormatW(L"%99999999999999999999d", 5), std::wstring(4095, L' ') + L"5");
  // A negative width from '*' means left-justify; its size, clamped to 4096, puts 4095 spaces
  // after the one-character 7.
  EXPECT_EQ(win32::StringFormatW(L"%*d|", INT_MIN, 7), L"7" + std::wstring(4095, L' ') + L"|");
  EXPECT_EQ(win32::StringFormatW(L"%*s|", INT_MAX, L"x"), std::wstring(4095, L' ') + L"x|");
  EXPECT_EQ(win32::StringFormatW(L"%.99999999999s", L"abc"), L"abc");
  EXPECT_EQ(win32::StringFormatW(L"%.*f", INT_MAX, 0.5).size(), 4098u);  // "0." and 4096 digits
  EXPECT_EQ(win32::StringFormatW(L"%4096d", 1).size(), 4096u);
  // Given at run time: the compiler checks a literal format against printf's own limits.
  const std::string hugeWidth = "%99999999999999999999s";
  EXPECT_EQ(win32::StringFormatA(hugeWidth.c_str(), "a").size(), 4096u);
}

TEST(SStringW, CStringApi) {
  using SOUI::SStringW;
  SStringW s(L"  Hello 世界.JPG ");
  s.Trim();
  EXPECT_EQ(s, L"Hello 世界.JPG");
  // The length counts wchar_t units: 'Hello ' is 6, the two CJK characters are 2 and '.JPG' is 4,
  // giving 12; Find is 0-based, so '.' is at 8.
  EXPECT_EQ(s.GetLength(), 12);
  EXPECT_EQ(s.Find(L'.'), 8);
  EXPECT_EQ(s.Find(L"世"), 6);
  EXPECT_EQ(s.Find(L"x"), -1);
  EXPECT_EQ(s.ReverseFind(L'l'), 3);
  EXPECT_EQ(s.Mid(9), L"JPG");
  EXPECT_EQ(s.Mid(6, 2), L"世界");
  // Positions and counts out of range are cut to the string: Mid past the end is empty and
  // Right(99) is the whole string.
  EXPECT_EQ(s.Mid(50), L"");
  EXPECT_EQ(s.Left(5), L"Hello");
  EXPECT_EQ(s.Right(3), L"JPG");
  EXPECT_EQ(s.Right(99), s);
  EXPECT_EQ(SStringW(s).MakeLower(), L"hello 世界.jpg");
  EXPECT_EQ(s.CompareNoCase(L"hello 世界.jpg"), 0);
  EXPECT_LT(SStringW(L"a").CompareNoCase(L"B"), 0);
  SStringW r(L"a--b--c");
  // Replace returns how many matches it replaced, scanning without overlap, so a--b--c has two.
  EXPECT_EQ(r.Replace(L"--", L"-"), 2);
  EXPECT_EQ(r, L"a-b-c");
  EXPECT_EQ(r.Replace(L'-', L'/'), 2);
  SStringW f;
  f.Format(L"%s_%d.%s", L"名", 2, L"png");
  EXPECT_EQ(f, L"名_2.png");
  f.AppendFormat(L"|%S", "x");
  EXPECT_EQ(f, L"名_2.png|x");
  EXPECT_TRUE(SStringW().IsEmpty());
  EXPECT_EQ(SStringW(L"a") + L"b" + SStringW(L"c") + L'd', L"abcd");
  EXPECT_TRUE(SStringW(L"a") < SStringW(L"b"));
  const wchar_t* raw = s;
  EXPECT_STREQ(raw, L"Hello 世界.JPG");
  EXPECT_EQ(SOUI::S_CW2A(L"世界"), "世界");
  EXPECT_EQ(SOUI::S_CA2W("世界"), L"世界");
}

}  // namespace
