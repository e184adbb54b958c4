/*
 * Converts text between wide strings, UTF-8 and the ANSI and OEM code pages through the win32
 * helpers, and formats sizes, durations and local times. Most converters stop at the first NUL of
 * their input. The by-value forms turn a failed conversion into an empty string, while the Ex
 * forms assign their output only on success. UrlNormalize chains UrlDecode, an ANSI-to-UTF-8 retry
 * that IsUtf8Text decides, and UrlEncode with reserved characters kept; both URL functions rely on
 * HexValue to tell a real escape from a lone '%'.
 */
#include "foundation/text_conv.h"

#include <sys/random.h>

#include <chrono>
#include <ctime>
#include <cwctype>
#include <random>

#include "soui/app.h"
#include "win32/codepage.h"
#include "win32/format.h"
#include "win32/text.h"

namespace {

// A string without a NUL makes find return npos, and substr(0, npos) gives the whole text.
std::string_view UpToNul(const std::string& s) { return std::string_view(s).substr(0, s.find('\0')); }
std::wstring_view UpToNul(const std::wstring& s) { return std::wstring_view(s).substr(0, s.find(L'\0')); }

// Uniform random 32-bit values from the kernel; a seeded generator if that ever fails.
std::uint32_t RandomU32() {
  std::uint32_t v = 0;
  // Only a full four-byte read counts; a short read or an error falls through to a per-thread
  // Mersenne Twister, seeded once per thread from random_device.
  if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Unlike the other converters, this one cuts the converted result rather than the input.
std::string WideToUtf8(const std::wstring& text) {
  std::string out = win32::WideToUtf8Str(text);
  const auto nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) { return win32::Utf8ToWideStr(UpToNul(text)); }

bool WideToUtf8Ex(const std::wstring& text, std::string& out) {
  out = win32::WideToUtf8Str(UpToNul(text));
  return true;
}

bool Utf8ToWideEx(const std::string& text, std::wstring& out) {
  out = win32::Utf8ToWideStr(UpToNul(text));
  return true;
}

bool AnsiToWideEx(const std::string& text, std::wstring& out) {
  bool ok = false;
  std::wstring w = win32::CodePageToWide(text, CP_ACP, &ok);
  // Assigning only on success leaves the caller's string as it was on failure; AnsiToWide and
  // ExceptionToWide therefore return empty text.
  if (ok) out = std::move(w);
  return ok;
}

std::wstring AnsiToWide(const std::string& text) {
  std::wstring out;
  return AnsiToWideEx(text, out) ? out : std::wstring();
}

bool WideToOemEx(const std::wstring& text, std::string& out) {
  bool ok = false;
  std::string s = win32::WideToCodePage(text, CP_OEMCP, &ok);
  if (ok) out = std::move(s);
  return ok;
}

std::string WideToOem(const std::wstring& text) {
  std::string out;
  return WideToOemEx(text, out) ? out : std::string();
}

std::string Utf8ToOem(const std::string& text) {
  std::wstring w;
  std::string out;
  if (!Utf8ToWideEx(text, w) || !WideToOemEx(w, out)) return {};
  return out;
}

std::string AnsiToUtf8(const std::string& text) {
  std::wstring w;
  std::string out;
  if (!AnsiToWideEx(text, w) || !WideToUtf8Ex(w, out)) return {};
  return out;
}

std::wstring ExceptionToWide(const std::exception& e) {
  std::wstring out;
  AnsiToWideEx(e.what() ? e.what() : "", out);
  return out;
}

SOUI::SStringW Utf8ToSStringW(const SOUI::SStringA& text) { return SOUI::SStringW(Utf8ToWide(text.str())); }
SOUI::SStringW StdUtf8ToSStringW(const std::string& text) { return SOUI::SStringW(Utf8ToWide(text)); }
SOUI::SStringA SStringWToUtf8(const SOUI::SStringW& text) {
  std::string out;
  WideToUtf8Ex(text.str(), out);
  return SOUI::SStringA(out);
}
SOUI::SStringA SStringWToOem(const SOUI::SStringW& text) { return SOUI::SStringA(WideToOem(text.str())); }

std::wstring StringFormatW(const wchar_t* format, va_list args) { return win32::StringFormatVW(format, args); }

SOUI::SStringW FormatFileSize(std::uint64_t bytes) {
  static const wchar_t* const kUnits[] = {L"B", L"KB", L"MB", L"GB"};
  std::uint64_t value = bytes, divisor = 1;
  int unit = 0;
  // Divides at most three times, so anything from 1024 GB up stays in GB: 5 TB prints as 5120.0
  // GB. For 1536 bytes the loop leaves value 1, divisor 1024 and unit KB; the remainder 512 gives
  // tenth 512*10/1024 = 5, so "1.5 KB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    divisor *= 1024;
    ++unit;
  }
  // The tenth of the exact quotient bytes / 1024^unit, cut (not rounded): 1126 B is 1.0 KB.
  const int tenth = static_cast<int>((bytes % divisor) * 10 / divisor);
  return SOUI::SStringW(win32::StringFormatW(L"%lld.%d %s", static_cast<long long>(value), tenth, kUnits[unit]));
}

SOUI::SStringW FormatDuration(int seconds) {
  if (seconds < 0) return SOUI::TR(L"未知", L"text");
  // %.2d pads to two digits but does not cap the hours: 3725 seconds gives 01:02:05, and 360000
  // gives 100:00:00.
  return SOUI::SStringW(win32::StringFormatW(L"%.2d:%.2d:%.2d", seconds / 3600, seconds / 60 % 60, seconds % 60));
}

std::wstring FormatLocalTime(const std::wstring& format) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm {};
  ::localtime_r(&t, &tm);
  // These are the milliseconds of the same instant that was turned into tm, so the seconds and
  // milliseconds fields agree.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::wstring out = win32::StringFormatW(format.c_str(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                          tm.tm_min, tm.tm_sec, ms);
  if (win32::Utf16Length(out) > 259) out.resize(259);  // the 260-character buffer
  return out;
}

std::wstring MakeNonce(unsigned length) {
  std::wstring out;
  out.reserve(length);
  for (unsigned i = 0; i < length; ++i) {
    // A class is picked first, one chance in three each, and then a member of it, so any single
    // digit comes up more often than any single letter.
    switch (RandomU32() % 3) {
      case 0: out += static_cast<wchar_t>(L'A' + RandomU32() % 26); break;
      case 1: out += static_cast<wchar_t>(L'a' + RandomU32() % 26); break;
      default: out += static_cast<wchar_t>(L'0' + RandomU32() % 10); break;
    }
  }
  return out;
}

std::wstring JoinStrings(const std::vector<std::wstring>& items, const std::wstring& separator) {
  std::wstring out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::vector<std::wstring> SplitString(const std::wstring& text, const std::wstring& separator) {
  // Splitting "a,,b" on "," gives "a", "" and "b"; a trailing separator adds a final empty piece.
  if (separator.empty()) return {text};
  std::vector<std::wstring> out;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(separator, start)) != std::wstring::npos; start = pos + separator.size())
    out.push_back(text.substr(start, pos - start));
  out.push_back(text.substr(start));
  return out;
}

std::wstring TrimChars(std::wstring text, const std::wstring& set) {
  if (text.empty() || set.empty()) return text;
  const auto first = text.find_first_not_of(set);
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::wstring TrimWhitespace(std::wstring text) {
  for (const wchar_t* set : {L" ", L"\t", L"\r", L"\n"}) text = TrimChars(std::move(text), set);
  return text;
}

std::wstring ToLowerCopy(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::string UrlEncode(const std::string& bytes, bool keepReserved) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Space and '+' are escaped in both modes, so a '+' in the output never stands for a space.
    if (c == ' ') { out += "%20"; continue; }
    if (c == '+') { out += "%2B"; continue; }
    if (keepReserved) {
      // An existing escape such as %41 is copied rather than turned into %2541, so UrlNormalize
      // can re-encode decoded text without escaping it twice. A '%' without two hex digits after
      // it becomes %25.
      if (c == '%' && i + 2 < bytes.size() && HexValue(bytes[i + 1]) >= 0 && HexValue(bytes[i + 2]) >= 0) {
        out.append(bytes, i, 3);
        i += 2;
        continue;
      }
      if (c == '&' || c == '/' || c == ':' || c == '=' || c == '?') { out += static_cast<char>(c); continue; }
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
      continue;
    }
    // Any other byte, each byte of a UTF-8 sequence included, becomes %XX with upper-case digits:
    // 0xC3 gives %C3.
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string UrlDecode(const std::string& text) {
  // Escapes of these characters are kept as they are, so "%41" stays "%41" while "%20" becomes a
  // space.
  auto safe = [](int v) {
    return v == '!' || v == '$' || v == '&' || v == '\'' || v == '(' || v == ')' || v == '*' || v == ',' ||
           v == '-' || v == '.' || v == '/' || (v >= '0' && v <= '9') || v == ':' || v == ';' || v == '=' ||
           v == '?' || v == '@' || (v >= 'A' && v <= 'Z') || v == '_' || (v >= 'a' && v <= 'z');
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') { out += ' '; continue; }
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      const int v = HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]);
      if (safe(v)) out.append(text, i, 3);
      else out += v == 0x2B ? ' ' : static_cast<char>(v);
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string UrlNormalize(std::string url) {
  // For example, "a%41+b" decodes to "a%41 b" and encodes back to "a%41%20b".
  std::string decoded = UrlDecode(url);
  // Pure ASCII also fails IsUtf8Text and takes the ANSI path.
  if (!IsUtf8Text(decoded)) decoded = AnsiToUtf8(decoded);
  return UrlEncode(decoded, true);
}

bool IsUtf8Text(const std::string& bytes) {
  // A true result needs at least one byte of 0x80 or above, so pure ASCII gives false as well.
  if (bytes.empty()) return false;
  bool high = false;
  int pending = 0;
  for (unsigned char c : bytes) {
    if (c >= 0x80) high = true;
    if (pending > 0) {
      if (c < 0x80 || c > 0xBF) return false;
      --pending;
      continue;
    }
    if (c < 0x80) continue;
    if (c <= 0xBF) return false;  // continuation byte outside a sequence
    // A lead byte sets how many continuation bytes (0x80-0xBF) must follow. For C3 A9, C3 sets
    // pending to 1 and A9 brings it back to 0, so the text passes; a sequence cut off at the end
    // leaves pending above 0 and fails.
    if (c <= 0xDF) pending = 1;
    else if (c <= 0xEF) pending = 2;
    else if (c <= 0xF7) pending = 3;
    else if (c <= 0xFB || c >= 0xFE) pending = 4;
    else pending = 5;
  }
  return high && pending == 0;
}
