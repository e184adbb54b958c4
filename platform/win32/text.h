#pragma once
// Text at the byte boundaries. wchar_t is 32 bits on Linux, so std::wstring holds UTF-32;
// UTF-16 exists only where a file or wire format is defined in UTF-16 code units,
// and every OS call takes UTF-8.
#include <string>
#include <string_view>

namespace win32 {

// UTF-32 (wstring) <-> UTF-8. Invalid input code points become U+FFFD.
std::string WideToUtf8Str(std::wstring_view text);
std::wstring Utf8ToWideStr(std::string_view text);

// UTF-32 (wstring) <-> UTF-16 code units (surrogate pairs above U+FFFF).
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);

// UTF-16LE bytes <-> wstring, for files and frames laid out in little-endian code units.
std::string WideToUtf16LEBytes(std::wstring_view text);
std::wstring Utf16LEBytesToWide(std::string_view bytes);

// Number of UTF-16 code units the text takes: every limit of 259, 260, 200 ... counts these.
std::size_t Utf16Length(std::wstring_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace win32
