/*
 * Implements printf-style formatting for narrow and wide strings without handing the caller's
 * format to the C library. One shared parser walks the format and copies literal characters. It
 * reads each conversion into a Spec. Strings and characters are padded and cut here, converting
 * between UTF-8 and wide text when the argument's width differs from the format's. Numbers, floats
 * and pointers are rebuilt as a small printf format and passed to snprintf one at a time. The four
 * public entry points only wrap this parser for wide or narrow formats, taking either a va_list or
 * variadic arguments.
 */
#include "win32/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string_view>

#include "win32/text.h"

namespace win32 {
namespace {

// One conversion read from the format: flags, width, precision and length as text,
// so numbers can be handed to snprintf unchanged.
struct Spec {
  // Only the flags - + space # 0 are collected, kept as characters so they can be copied back into
  // a number format.
  std::string flags;
  int width = -1;         // -1: none
  int precision = -1;     // -1: none
  std::string length;     // "", "h", "hh", "l", "ll", "I64", "z", "j", "t", "L"
  char conv = 0;
};

// Widths and precisions beyond this are taken as this: a format cannot ask for gigabytes of
// padding or overflow the number it is read into.
constexpr int kMaxWidth = 4096;

int ClampWidth(long long w) { return static_cast<int>(std::min<long long>(w, kMaxWidth)); }

// Reads the decimal digits at p (moving p past them), clamped to kMaxWidth.
template <typename Ch>
int ReadClampedNumber(const Ch*& p) {
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    // Once v exceeds kMaxWidth, further digits are consumed but no longer added, so a long run
    // cannot overflow: "99999" reads 9, 99, 999, 9999, then stops growing and clamps to 4096.
    if (v <= kMaxWidth) v = v * 10 + (*p - '0');
    ++p;
  }
  return ClampWidth(v);
}

// Appends text padded to the width; precision cuts it (counted in characters).
template <typename Out, typename Str>
void AppendPadded(Out& out, Str text, const Spec& spec) {
  // Precision counts elements of Str, so for UTF-8 text it would count bytes; put_wide therefore
  // cuts wide text itself before converting it.
  if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision))
    text = text.substr(0, spec.precision);
  const bool left = spec.flags.find('-') != std::string::npos;
  // Padding is only the shortfall: width 5 on "abc" gives 2 spaces, placed on the left unless the
  // '-' flag is set.
  const std::size_t pad =
      spec.width > 0 && static_cast<std::size_t>(spec.width) > text.size() ? spec.width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(text.begin(), text.end());
  if (left) out.append(pad, ' ');
}

std::string FormatNumber(const Spec& spec, va_list& args) {
  std::string f(1, '%');
  f += spec.flags;
  if (spec.width >= 0) f += std::to_string(spec.width);
  if (spec.precision >= 0) { f += '.'; f += std::to_string(spec.precision); }
  // Width and precision are each at most kMaxWidth, so this buffer holds any padded number; a
  // longer result is cut to the buffer by the min below.
  char buf[kMaxWidth * 2 + 512];
  int n = 0;
  switch (spec.conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
      const bool is_signed = spec.conv == 'd' || spec.conv == 'i';
      const bool wide64 = spec.length == "ll" || spec.length == "I64" || spec.length == "l" ||
                          spec.length == "z" || spec.length == "j" || spec.length == "t";
      // Every integer is widened and printed with ll, so one snprintf call covers every length; h
      // and hh narrow the value first, so 70000 under %hd becomes 4464.
      f += "ll";
      f += spec.conv;
      long long v = 0;
      if (is_signed) {
        v = wide64 ? va_arg(args, long long) : va_arg(args, int);
        if (spec.length == "h") v = static_cast<short>(v);
        if (spec.length == "hh") v = static_cast<signed char>(v);
        n = std::snprintf(buf, sizeof buf, f.c_str(), v);
      } else {
        unsigned long long u = wide64 ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
        if (spec.length == "h") u = static_cast<unsigned short>(u);
        if (spec.length == "hh") u = static_cast<unsigned char>(u);
        n = std::snprintf(buf, sizeof buf, f.c_str(), u);
      }
      break;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
      if (spec.length == "L") {
        f += 'L';
        f += spec.conv;
        n = std::snprintf(buf, sizeof buf, f.c_str(), va_arg(args, long double));
      } else {
        f += spec.conv;
        n = std::snprintf(buf, sizeof buf, f.c_str(), va_arg(args, double));
      }
      break;
    }
    case 'p': {
      f += 'p';
      n = std::snprintf(buf, sizeof buf, f.c_str(), va_arg(args, void*));
      break;
    }
    default:
      // An unknown conversion yields empty text and reads no argument.
      return {};
  }
  if (n < 0) return {};
  return std::string(buf, std::min<std::size_t>(n, sizeof buf - 1));
}

// Shared parser. Ch is the format's character type; wide_is_default says whether a
// bare %s/%c takes wide text (true for wide formats).
template <typename Ch>
std::basic_string<Ch> Format(const Ch* format, va_list args_in) {
  using Out = std::basic_string<Ch>;
  constexpr bool kWideFormat = sizeof(Ch) == sizeof(wchar_t);
  Out out;
  if (!format) return out;
  va_list args;
  // The copy lets the parser consume arguments and end its own list with va_end.
  va_copy(args, args_in);
  auto put_narrow_number = [&](const std::string& s) { out.append(s.begin(), s.end()); };
  auto put_wide = [&](std::wstring_view w, const Spec& spec) {
    if constexpr (kWideFormat) {
      AppendPadded(out, w, spec);
    } else {
      // Wide text in a narrow format is cut to the precision in wide characters before becoming
      // UTF-8, so no multibyte sequence is split; the padding then counts UTF-8 bytes.
      std::wstring cut(w);
      if (spec.precision >= 0 && cut.size() > static_cast<std::size_t>(spec.precision)) cut.resize(spec.precision);
      Spec rest = spec;
      rest.precision = -1;
      const std::string u8 = WideToUtf8Str(cut);
      AppendPadded(out, std::string_view(u8), rest);
    }
  };
  auto put_narrow = [&](std::string_view s, const Spec& spec) {
    if constexpr (kWideFormat) {
      AppendPadded(out, std::wstring_view(Utf8ToWideStr(s)), spec);
    } else {
      AppendPadded(out, s, spec);
    }
  };

  for (const Ch* p = format; *p;) {
    if (*p != '%') { out.push_back(*p++); continue; }
    ++p;
    if (*p == '%') { out.push_back('%'); ++p; continue; }
    Spec spec;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') spec.flags.push_back(static_cast<char>(*p++));
    if (*p == '*') {
      const int w = va_arg(args, int);
      ++p;
      // A negative * width means left-aligned: -5 sets the '-' flag and width 5.
      if (w < 0) spec.flags.push_back('-');
      spec.width = ClampWidth(w < 0 ? -static_cast<long long>(w) : w);
    } else if (*p >= '0' && *p <= '9') {
      spec.width = ReadClampedNumber(p);
    }
    if (*p == '.') {
      ++p;
      spec.precision = 0;
      // A negative * precision counts as none, as if no '.' had been given.
      if (*p == '*') { spec.precision = va_arg(args, int); ++p; if (spec.precision < 0) spec.precision = -1; else spec.precision = ClampWidth(spec.precision); }
      else spec.precision = ReadClampedNumber(p);
    }
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { spec.length = "I64"; p += 3; }
    else if (p[0] == 'l' && p[1] == 'l') { spec.length = "ll"; p += 2; }
    else if (p[0] == 'h' && p[1] == 'h') { spec.length = "hh"; p += 2; }
    else if (*p == 'l' || *p == 'h' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L' || *p == 'w') {
      spec.length = std::string(1, static_cast<char>(*p == 'w' ? 'l' : *p));
      ++p;
    }
    // A format that ends inside a conversion drops that conversion.
    if (!*p) break;
    spec.conv = static_cast<char>(*p++);
    switch (spec.conv) {
      case 's': case 'S': {
        // A bare %s takes text of the format's own width and %S the other width; l forces wide and
        // h forces narrow, so in a narrow format %s and %hs read char* while %S and %ls read
        // wchar_t*.
        bool wide = (spec.conv == 's') == kWideFormat;
        if (spec.length == "l") wide = true;
        if (spec.length == "h") wide = false;
        if (wide) {
          const wchar_t* s = va_arg(args, const wchar_t*);
          // A null string pointer prints (null) instead of being read.
          put_wide(s ? std::wstring_view(s) : std::wstring_view(L"(null)"), spec);
        } else {
          const char* s = va_arg(args, const char*);
          put_narrow(s ? std::string_view(s) : std::string_view("(null)"), spec);
        }
        break;
      }
      case 'c': case 'C': {
        bool wide = (spec.conv == 'c') == kWideFormat;
        if (spec.length == "l") wide = true;
        if (spec.length == "h") wide = false;
        const int v = va_arg(args, int);
        Spec one = spec;
        // Precision never cuts a single character.
        one.precision = -1;
        if (wide) {
          const wchar_t c = static_cast<wchar_t>(v);
          put_wide(std::wstring_view(&c, 1), one);
        } else {
          const char c = static_cast<char>(v);
          put_narrow(std::string_view(&c, 1), one);
        }
        break;
      }
      // The pointer is still read so that later conversions line up with their arguments.
      case 'n':
        (void)va_arg(args, int*);  // never written: %n is a classic attack vector
        break;
      default:
        put_narrow_number(FormatNumber(spec, args));
        break;
    }
  }
  va_end(args);
  return out;
}

}  // namespace

std::wstring StringFormatVW(const wchar_t* format, va_list args) { return Format<wchar_t>(format, args); }

std::wstring StringFormatW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring s = StringFormatVW(format, args);
  va_end(args);
  return s;
}

std::string StringFormatVA(const char* format, va_list args) { return Format<char>(format, args); }

std::string StringFormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = StringFormatVA(format, args);
  va_end(args);
  return s;
}

}  // namespace win32
