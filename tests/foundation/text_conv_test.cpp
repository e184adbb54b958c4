/*
 * Exercises the text helpers and encoders through their public calls: code-page conversion, size
 * and time formatting, nonces, splitting and trimming, URL escaping, UTF-8 detection, MD5 digests,
 * Base64 and request-parameter joining. Each test compares a call's result with a fixed expected
 * value, so the expectations are the behaviour a change must keep. The MD5 test also drives the
 * init, update and final calls directly, in that order, to check that piecewise hashing matches
 * one-shot hashing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <stdexcept>

#include "foundation/encoders.h"
#include "foundation/text_conv.h"

namespace {

TEST(TextConv, CodePagesStopAtNul) {
  EXPECT_EQ(WideToUtf8(L"\u4E2D\u6587"), "\xE4\xB8\xAD\xE6\x96\x87");
  // Conversion stops at the first embedded NUL even when the string's length covers it: five wide
  // characters go in and only "ab" comes out.
  EXPECT_EQ(WideToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
  EXPECT_EQ(Utf8ToWide(std::string("中\0文", 7)), L"中");
  // An invalid UTF-8 byte becomes U+FFFD while the bytes around it still convert.
  EXPECT_EQ(Utf8ToWide("a\xFF" "b"), L"a\uFFFDb");
  std::wstring w = L"kept";
  // The out-parameter's earlier content is replaced, not appended to.
  EXPECT_TRUE(AnsiToWideEx("文字", w));
  EXPECT_EQ(w, L"文字");
  EXPECT_EQ(AnsiToWide("x"), L"x");
  // The ANSI and OEM expectations are the same bytes as the input, so these conversions are
  // expected to pass UTF-8 through unchanged.
  EXPECT_EQ(WideToOem(L"图片 a.gif"), "图片 a.gif");
  EXPECT_EQ(Utf8ToOem("名"), "名");
  EXPECT_EQ(AnsiToUtf8("名"), "名");
  EXPECT_EQ(ExceptionToWide(std::runtime_error("失败")), L"失败");
  EXPECT_EQ(SStringWToUtf8(L"路径"), "路径");
  EXPECT_EQ(StdUtf8ToSStringW("路径"), L"路径");
  EXPECT_EQ(Utf8ToSStringW(SOUI::SStringA("路径")), L"路径");
  EXPECT_EQ(SStringWToOem(L"路径"), "路径");
}

TEST(TextConv, FormatsSizesAndDurations) {
  struct Size { std::uint64_t bytes; const wchar_t* text; };
  // The tenth is truncated, not rounded: 2047 / 1024 = 1.999 gives 1.9 KB, and 1048575 stays in KB
  // as 1023.9 because it is one byte short of 1 MB. GB is the largest unit, so 2^40 bytes print as
  // 1024.0 GB.
  const Size sizes[] = {{0, L"0.0 B"},         {512, L"512.0 B"},        {1023, L"1023.0 B"},
                        {1024, L"1.0 KB"},     {1536, L"1.5 KB"},        {2047, L"1.9 KB"},
                        {1048575, L"1023.9 KB"}, {1ULL << 40, L"1024.0 GB"}, {5ULL << 30, L"5.0 GB"},
                        // The tenth comes from the exact quotient, near every tenth's boundary.
                        {1126, L"1.0 KB"},     {1127, L"1.1 KB"},        {1945, L"1.8 KB"},
                        {1946, L"1.9 KB"},     {1153433, L"1.0 MB"},     {1153434, L"1.1 MB"},
                        {(1ULL << 30) + 107374182, L"1.0 GB"}, {(1ULL << 30) + 107374183, L"1.1 GB"}};
  for (const auto& s : sizes) EXPECT_EQ(FormatFileSize(s.bytes), s.text) << s.bytes;
  EXPECT_EQ(FormatDuration(0), L"00:00:00");
  // 3725 seconds is 1 h, 2 min and 5 s; hours are not wrapped, so 360000 s prints as 100 hours.
  EXPECT_EQ(FormatDuration(3725), L"01:02:05");
  EXPECT_EQ(FormatDuration(360000), L"100:00:00");
  // A negative duration gives fixed text rather than a time.
  EXPECT_EQ(FormatDuration(-1), L"未知");
  const std::wstring stamp = FormatLocalTime(L"%.4d%.2d%.2d %.2d-%.2d-%.2d.%.3d");
  // YYYYMMDD (8) + space (1) + HH-MM-SS (8) + .mmm (4) = 21 characters, with the space at index 8.
  EXPECT_EQ(stamp.size(), 21u);
  EXPECT_EQ(stamp[8], L' ');
}

TEST(TextConv, NoncesUseLettersAndDigits) {
  const std::wstring n = MakeNonce(16);
  ASSERT_EQ(n.size(), 16u);
  // The < 128 check rules out letters that iswalnum accepts outside ASCII.
  for (wchar_t c : n) EXPECT_TRUE(std::iswalnum(c) && c < 128) << static_cast<int>(c);
  EXPECT_TRUE(MakeNonce(0).empty());
  // Two 16-character nonces are expected to differ; a collision would fail this test.
  EXPECT_NE(MakeNonce(16), MakeNonce(16));
}

TEST(TextConv, SplitsJoinsAndTrims) {
  const auto parts = SplitString(L"a\nb\n", L"\n");
  // A trailing separator yields a trailing empty piece, which lets JoinStrings rebuild the input
  // exactly.
  EXPECT_EQ(parts, (std::vector<std::wstring>{L"a", L"b", L""}));
  EXPECT_EQ(JoinStrings(parts, L"\n"), L"a\nb\n");
  EXPECT_EQ(SplitString(L"", L"\n"), std::vector<std::wstring>{L""});
  // An empty separator does not split at all.
  EXPECT_EQ(SplitString(L"abc", L""), std::vector<std::wstring>{L"abc"});
  EXPECT_EQ(JoinStrings({}, L","), L"");
  EXPECT_EQ(TrimWhitespace(L" \t x \t "), L" x ");
  // Characters from the set are stripped from both ends only, so the inner dash survives; a string
  // made only of set characters becomes empty.
  EXPECT_EQ(TrimChars(L"--a-b--", L"-"), L"a-b");
  EXPECT_EQ(TrimChars(L"---", L"-"), L"");
  EXPECT_EQ(TrimChars(L"x", L""), L"x");
  EXPECT_EQ(ToLowerCopy(L"ABC.Jpg"), L"abc.jpg");
}

TEST(TextConv, UrlEncodingRules) {
  EXPECT_EQ(UrlEncode("a b+c", false), "a%20b%2Bc");
  EXPECT_EQ(UrlEncode("a b+c", true), "a%20b%2Bc");
  // With the second argument true, '=', '&' and complete %XX escapes are kept; with false, each of
  // them is escaped, so "%41" becomes "%2541".
  EXPECT_EQ(UrlEncode("a=1&b=%41", true), "a=1&b=%41");
  EXPECT_EQ(UrlEncode("a=1&b=%41", false), "a%3D1%26b%3D%2541");
  // '~' is escaped even in the lenient mode, and "%4" lacks a second hex digit, so its '%' becomes
  // %25.
  EXPECT_EQ(UrlEncode("~%4", true), "%7E%254");
  EXPECT_EQ(UrlEncode("\xE4\xB8\xAD", false), "%E4%B8%AD");
  EXPECT_EQ(UrlDecode("%41%20%2b"), std::string("%41") + "  ");
  // '+' decodes to a space, while malformed escapes such as "%zz" and the cut-off "%4" are copied
  // unchanged.
  EXPECT_EQ(UrlDecode("a+b%zz%4"), "a b%zz%4");
  EXPECT_EQ(UrlNormalize("a b"), "a%20b");
  // Normalising upper-cases existing hex escapes and turns '+' and spaces into %20.
  EXPECT_EQ(UrlNormalize("http://h/p?q=%e4%b8%ad&x=a+b"), "http://h/p?q=%E4%B8%AD&x=a%20b");
  struct Row { std::string bytes; bool utf8; };
  // Text needs at least one valid multi-byte sequence to count as UTF-8: empty and pure ASCII
  // input are false, as are a cut-off sequence, a lone continuation byte and a lead byte followed
  // by ASCII.
  const Row rows[] = {{"", false},           {"ascii", false},        {"\xE4\xB8\xAD", true},
                      {"\xE4\xB8", false},   {"\x80", false},         {"a\xC3\xA9", true},
                      {"\xC3\x41", false},   {"\xF0\x9F\x98\x80", true}};
  for (const auto& r : rows) EXPECT_EQ(IsUtf8Text(r.bytes), r.utf8) << r.bytes;
}

TEST(Encoders, Md5MatchesRfc1321) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, want] : vectors) EXPECT_EQ(MD5Hex(in, 1), want) << in;
  // The second argument picks the hex case: 1 gives lower-case and 0 upper-case digits.
  EXPECT_EQ(MD5Hex("", 0), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(MD5HexOfText(L"abc", 1), L"900150983cd24fb0d6963f7d28e17f72");
  // Fed in pieces across block boundaries.
  MD5_CTX ctx;
  MD5Init(&ctx);
  const std::string text(200, 'q');
  // 200 bytes in 7-byte pieces means 29 updates, the last of 4 bytes; the 64-byte block boundaries
  // at 64, 128 and 192 fall inside pieces, so buffering across calls is exercised.
  for (std::size_t i = 0; i < text.size(); i += 7)
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text.data() + i),
              static_cast<unsigned>(std::min<std::size_t>(7, text.size() - i)));
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  MD5_CTX whole;
  MD5Init(&whole);
  MD5Update(&whole, reinterpret_cast<const unsigned char*>(text.data()), 200);
  unsigned char digest2[16];
  MD5Final(digest2, &whole);
  EXPECT_EQ(0, std::memcmp(digest, digest2, 16));
}

TEST(Encoders, Base64MatchesRfc4648AndFormsJoin) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  CBase64Ex b64;
  for (const auto& [in, want] : vectors) {
    EXPECT_EQ(b64.Encode(reinterpret_cast<const unsigned char*>(in), std::strlen(in)), want);
    EXPECT_EQ(b64.EncodeW(reinterpret_cast<const unsigned char*>(in), std::strlen(in)),
              std::wstring(want, want + std::strlen(want)));
  }
  const unsigned char high[] = {0xFB, 0xFF, 0xBF};
  // These three bytes encode to the two highest alphabet values, checking the '+' and '/'
  // characters.
  EXPECT_EQ(b64.Encode(high, 3), "+/+/");
  for (const auto& [want, text] : vectors) {
    std::string out = "stale";
    // Empty input must fail and still clear the stale output.
    if (*text == '\0') {
      EXPECT_FALSE(CBase64Ex::Decode(text, out));  // no text is not a value
      EXPECT_EQ(out, "");
      continue;
    }
    ASSERT_TRUE(CBase64Ex::Decode(text, out)) << text;
    EXPECT_EQ(out, want);
  }
  std::string out;
  ASSERT_TRUE(CBase64Ex::Decode("+/+/", out));
  EXPECT_EQ(out, std::string(reinterpret_cast<const char*>(high), 3));
  // Round trips through the encoder, with the CR a list file's line keeps.
  for (std::string bytes : {std::string("a"), std::string("ab"), std::string("abc"), std::string("\0\xff\x10z", 4)}) {
    const std::string text = b64.Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<std::uint32_t>(bytes.size())) + "\r";
    ASSERT_TRUE(CBase64Ex::Decode(text, out)) << text;
    EXPECT_EQ(out, bytes);
  }
  // Spaces, tabs and CR/LF anywhere in the text are skipped.
  ASSERT_TRUE(CBase64Ex::Decode(" Zm9v\tYmFy\r\n", out));
  EXPECT_EQ(out, "foobar");
  // Rejected in turn: empty and whitespace-only text, missing padding, a length that is not a
  // multiple of four, a character outside the alphabet, data after padding, a 7-character body,
  // and padding alone.
  for (const char* bad : {"", "\r", "QQ", "QUJD=", "Q@==", "QQ=A", "QUJDRA=\r", "===="})
    EXPECT_FALSE(CBase64Ex::Decode(bad, out)) << bad;
  // Pairs are joined in key order, and values are not escaped: "x&y" stays raw.
  EXPECT_EQ(JoinRequestParams({{"b", "2"}, {"a", "1"}}), "a=1&b=2");
  EXPECT_EQ(JoinRequestParams({{"v", "x&y"}}), "v=x&y");
  EXPECT_EQ(JoinRequestParams({}), "");
}

}  // namespace
