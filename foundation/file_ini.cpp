/*
 * CFileIni's methods call the profile functions with the stored path and the current section.
 * Reads go through GetString, whose text the number readers parse, and writes format numbers as
 * decimal text.
 */
#include "foundation/file_ini.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cwchar>

#include "win32/files.h"
#include "win32/format.h"
#include "win32/profile.h"
#include "win32/unique_fd.h"

namespace {
constexpr DWORD kValueBuffer = 260;  // values are read as at most 259 UTF-16 units
}

int CFileIni::Open(const wchar_t* path) {
  m_filePath = path ? path : L"";
  // An existing file is left as it is; only a new one gets the byte-order mark.
  if (PathFileExistsW(m_filePath.c_str())) return 1;
  const std::string path8 = win32::PathToUtf8(m_filePath);
  // With O_EXCL the create fails with EEXIST when another process made the file after the check
  // above, and that case counts as existing (1).
  win32::UniqueFd fd(::open(path8.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, win32::FileCreationMode(path8)));
  if (!fd) return errno == EEXIST ? 1 : errno;
  static const unsigned char kBom[] = {0xFF, 0xFE};
  // A short write returns errno, or EIO when the write set none.
  if (::write(fd.get(), kBom, sizeof kBom) != static_cast<ssize_t>(sizeof kBom)) return errno ? errno : EIO;
  return 0;
}

std::wstring CFileIni::GetString(const wchar_t* key, std::wstring defaultValue) {
  wchar_t buf[kValueBuffer] = {};
  const DWORD n = GetPrivateProfileStringW(m_section.c_str(), key, L"", buf, kValueBuffer, m_filePath.c_str());
  // n counts the units copied, so an empty value and a missing key both return defaultValue.
  return n == 0 ? defaultValue : std::wstring(buf, n);
}

int CFileIni::GetInt(const wchar_t* key, int defaultValue) {
  const std::wstring text = GetString(key, L"");
  if (text.empty()) return defaultValue;
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);
  // Clamped into int: "99999999999" gives 2147483647.
  return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
}

int CFileIni::GetBool(const wchar_t* key, int defaultValue) {
  const std::wstring text = GetString(key, L"");
  if (text.empty()) return defaultValue;
  return std::wcstoll(text.c_str(), nullptr, 10) > 0 ? 1 : 0;
}

SOUI::SStringW CFileIni::GetSStringW(const wchar_t* key, SOUI::SStringW defaultValue) {
  return SOUI::SStringW(GetString(key, defaultValue.str()));
}

bool CFileIni::WriteInt(const wchar_t* key, int value) {
  const std::wstring text = win32::StringFormatW(L"%d", value);
  return WritePrivateProfileStringW(m_section.c_str(), key, text.c_str(), m_filePath.c_str()) == TRUE;
}

bool CFileIni::WriteBool(const wchar_t* key, bool value) { return WriteInt(key, value ? 1 : 0); }

bool CFileIni::WriteString(const wchar_t* key, const std::wstring& value) {
  return WritePrivateProfileStringW(m_section.c_str(), key, value.c_str(), m_filePath.c_str()) == TRUE;
}
