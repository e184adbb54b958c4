/*
 * Converts between UTF-16 text and the bytes of a Windows code page, first cutting the input at
 * its first NUL. The ANSI, OEM, UTF-8, Mac and thread code pages are all handled as UTF-8. GBK
 * goes through iconv by way of UTF-8, with Iconv closing the conversion descriptor on every path.
 * Any other page gives an empty result and sets *ok to false.
 */
#include "win32/codepage.h"

#include <iconv.h>

#include <cerrno>

#include "win32/text.h"

namespace win32 {
namespace {

// Owns one iconv descriptor. valid() is false when iconv_open failed, and then the destructor
// closes nothing.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Iconv() { if (valid()) ::iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Converts in with iconv; a byte sequence it cannot convert becomes replacement.
bool Convert(const char* to, const char* from, std::string_view in, std::string_view replacement,
             std::size_t in_step, std::string& out) {
  Iconv cd(to, from);
  if (!cd.valid()) return false;
  out.clear();
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char buf[4096];
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    const std::size_t rc = ::iconv(cd.get(), &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    if (rc == static_cast<std::size_t>(-1)) {
      // E2BIG only means buf is full. The converted part has already been appended, so the loop
      // goes on from where iconv stopped.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip one unit of input.
      out.append(replacement);
      // Both callers pass an in_step of 1, so one byte is skipped for each bad sequence. The min
      // keeps a cut-off tail (EINVAL) from stepping past the end of the input.
      const std::size_t skip = std::min(left, in_step);
      src += skip;
      left -= skip;
    }
  }
  return true;
}

bool IsUtf8Page(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_UTF8 || cp == 2 /*CP_MACCP*/ || cp == 3 /*CP_THREAD_ACP*/; }

std::wstring_view UpToNul(std::wstring_view s) { return s.substr(0, s.find(L'\0')); }
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace

std::string WideToCodePage(std::wstring_view text, UINT code_page, bool* ok) {
  text = UpToNul(text);
  if (ok) *ok = true;
  if (IsUtf8Page(code_page)) return WideToUtf8Str(text);
  if (code_page == CP_GBK) {
    std::string out;
    const std::string u8 = WideToUtf8Str(text);
    if (Convert("GBK", "UTF-8", u8, "?", 1, out)) return out;
  }
  if (ok) *ok = false;
  return {};
}

std::wstring CodePageToWide(std::string_view bytes, UINT code_page, bool* ok) {
  bytes = UpToNul(bytes);
  if (ok) *ok = true;
  if (IsUtf8Page(code_page)) return Utf8ToWideStr(bytes);
  if (code_page == CP_GBK) {
    std::string out;
    if (Convert("UTF-8", "GBK", bytes, "\xEF\xBF\xBD", 1, out)) return Utf8ToWideStr(out);
  }
  if (ok) *ok = false;
  return {};
}

}  // namespace win32
