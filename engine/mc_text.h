#pragma once
// Text conversions of the engine and the audio module. The "OEM" code page of tags in
// WAV and AAC files is GBK here (code page 936), converted with iconv.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mc {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
std::wstring OemToWide(std::string_view text);
std::string WideToOem(std::wstring_view text);

// The byte scan tags are judged by: true when the text is well formed by the lead-byte rule
// and holds at least one byte of 0x80 or more.
bool IsNonAsciiUtf8(std::string_view text);

std::vector<std::wstring> SplitWide(std::wstring_view text, std::wstring_view separator);

// Size of the file in bytes; 0 when it cannot be opened.
int64_t GetFileByteSize(const std::wstring& path);

}  // namespace mc
