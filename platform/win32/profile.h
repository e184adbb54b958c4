#pragma once
// Profile (INI) files as the Win32 profile functions keep them.
// Files are UTF-16LE with a byte-order mark; a file without one is read as UTF-8 and kept
// so. A missing file is created as UTF-16LE. Sections and keys match without regard to
// case. A write replaces the file through a temporary file and a rename, under an
// exclusive lock on the file's folder, so a crash leaves the old or the new file and two
// processes writing at once lose nothing. Sizes count UTF-16 code units.
#include <string>
#include <vector>

#include "win32_types.h"

// Copies the value (or, with key null, the section's keys; with section null, the section
// names; each NUL-terminated, then a final NUL) into buffer and returns the characters
// copied without the terminator. A value is cut to size - 1 units. Missing: the default.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer, DWORD size,
                               LPCWSTR path);
// Leading decimal integer of the value (white space and a sign allowed); the default when
// the key is missing; 0 when the text holds no number.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int default_value, LPCWSTR path);
// value null deletes the key; key null deletes the section. Creates section and key when missing.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR path);
// The section's lines "key=value" as NUL-separated texts ending in a double NUL.
DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buffer, DWORD size, LPCWSTR path);
// Replaces the section's content by the "key=value" texts of a double-NUL list.
BOOL WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR lines, LPCWSTR path);

namespace win32 {

// Plain forms without buffers. found tells whether the key exists (even with an empty value).
std::wstring ProfileGetString(const std::wstring& section, const std::wstring& key, const std::wstring& path,
                              bool* found = nullptr);
std::vector<std::wstring> ProfileSectionNames(const std::wstring& path);
std::vector<std::wstring> ProfileKeyNames(const std::wstring& section, const std::wstring& path);

}  // namespace win32
