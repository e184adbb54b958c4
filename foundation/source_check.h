#pragma once
// Checks every path passes before a module opens it as a source. Only a regular file (links
// followed) can be read to its end without blocking: a FIFO or a device would hang the row.
// A name whose bytes were not UTF-8 was altered on its way in (each bad byte became U+FFFD)
// and cannot be opened again, so it is refused with a reason instead of getting lost.
#include <string>
#include <string_view>

// Reasons of the import report.
inline constexpr const wchar_t* kSourceNotRegularFile = L"不是普通文件";
inline constexpr const wchar_t* kSourceNameNotUtf8 = L"文件名不是有效的UTF-8编码，无法处理";
inline constexpr const wchar_t* kSourceMissing = L"文件不存在";

// Empty when the path may go on to the module's own checks; otherwise the reason it is refused
// (a missing file is named as such, not left to a module to call an unknown format). Never
// opens the path.
std::wstring SourceRefusalReason(std::wstring_view path);

// True for a path that carries U+FFFD and names nothing: its name had bytes that were not
// UTF-8. A real name with U+FFFD in it exists and is not taken for one.
bool IsLostNonUtf8Name(std::wstring_view path);

// Opens a source for reading without ever blocking on a FIFO or a device: the open is
// non-blocking, and anything but a regular file is closed again with errno EINVAL. The
// descriptor returned reads in blocking mode; -1 with errno on failure.
int OpenSourceForReading(const std::string& utf8Path);
int OpenSourceForReading(std::wstring_view path);
