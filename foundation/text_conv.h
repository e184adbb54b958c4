#pragma once
// Text conversion and formatting: code pages, sizes, durations, local time, random names,
// lists and trimming, URL encoding. Wide text is UTF-32 here; the ANSI and OEM code pages
// are UTF-8.
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "soui/sstring.h"

namespace SOUI {
class SWindow;
}

// Code pages. By-value forms give an empty text on failure; Ex forms leave out unchanged.
std::string WideToUtf8(const std::wstring& text);  // whole text, cut at the first NUL of the result
std::wstring Utf8ToWide(const std::string& text);  // up to the first NUL; bad bytes become U+FFFD
bool WideToUtf8Ex(const std::wstring& text, std::string& out);
bool Utf8ToWideEx(const std::string& text, std::wstring& out);
bool AnsiToWideEx(const std::string& text, std::wstring& out);
std::wstring AnsiToWide(const std::string& text);
bool WideToOemEx(const std::wstring& text, std::string& out);
std::string WideToOem(const std::wstring& text);
std::string Utf8ToOem(const std::string& text);
std::string AnsiToUtf8(const std::string& text);
std::wstring ExceptionToWide(const std::exception& e);
SOUI::SStringW Utf8ToSStringW(const SOUI::SStringA& text);
SOUI::SStringW StdUtf8ToSStringW(const std::string& text);
SOUI::SStringA SStringWToUtf8(const SOUI::SStringW& text);
SOUI::SStringA SStringWToOem(const SOUI::SStringW& text);

// Formatting. StringFormatW gives %s the Windows meaning (wide text in a wide format).
std::wstring StringFormatW(const wchar_t* format, va_list args);
SOUI::SStringW FormatFileSize(std::uint64_t bytes);       // "%lld.%d %s" with B, KB, MB, GB
SOUI::SStringW FormatDuration(int seconds);               // "hh:mm:ss"; "未知" when negative
std::wstring FormatLocalTime(const std::wstring& format);  // year, month, day, h, m, s, ms
// The text shortened in the middle with "..." so that it fits the window's content area in
// its font (long paths keep their start and their file name); unchanged when it fits, empty
// when not even "..." fits. UI thread only.
SOUI::SStringW MakeEllipsisText(const SOUI::SStringW& text, SOUI::SWindow* window);

// length characters from A-Z, a-z and 0-9, each class with equal chance.
std::wstring MakeNonce(unsigned length);

std::wstring JoinStrings(const std::vector<std::wstring>& items, const std::wstring& separator);
// Pieces between separators, empty ones included. An empty separator gives the text whole.
std::vector<std::wstring> SplitString(const std::wstring& text, const std::wstring& separator);
std::wstring TrimChars(std::wstring text, const std::wstring& set);
std::wstring TrimWhitespace(std::wstring text);
std::wstring ToLowerCopy(std::wstring text);

// URL encoding of byte strings.
std::string UrlEncode(const std::string& bytes, bool keepReserved);
std::string UrlDecode(const std::string& text);
std::string UrlNormalize(std::string url);
bool IsUtf8Text(const std::string& bytes);
