#pragma once
// printf-style formatting with the Windows meaning of the string conversions.
// In a wide format %s and %c take wide text, %S and %C narrow text (UTF-8);
// %ls/%lc are always wide, %hs/%hc always narrow. glibc reads %s in a wide
// format as narrow, so wide text is formatted only through these functions.
#include <cstdarg>
#include <string>

namespace win32 {

std::wstring StringFormatW(const wchar_t* format, ...);
std::wstring StringFormatVW(const wchar_t* format, va_list args);

// Narrow flavour: %s and %c are narrow, %S and %C wide (the narrow ATL meaning).
std::string StringFormatA(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringFormatVA(const char* format, va_list args);

}  // namespace win32
