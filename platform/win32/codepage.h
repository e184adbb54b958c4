#pragma once
// Narrow text in the Windows code pages. The ANSI (0) and OEM (1) code pages and
// CP_UTF8 are UTF-8 here; 936 (GBK) goes through iconv.
#include <string>
#include <string_view>

#include "win32_types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_GBK 936
#define CP_UTF8 65001

namespace win32 {

// Conversions stop at the first NUL of the input. ok is false only when the code page is
// unknown or iconv refuses the text; unmappable characters become '?' (narrow) or U+FFFD.
std::string WideToCodePage(std::wstring_view text, UINT code_page, bool* ok = nullptr);
std::wstring CodePageToWide(std::string_view bytes, UINT code_page, bool* ok = nullptr);

}  // namespace win32
