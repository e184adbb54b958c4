#pragma once
// CFileIni: one INI file and a current section, read and written through the profile
// functions. A missing file is created as UTF-16LE (only the byte-order mark), so every
// value stays Unicode. A missing key and an empty value both give the caller's default.
#include <string>

#include "soui/sstring.h"

class CFileIni {
 public:
  CFileIni() = default;
  virtual ~CFileIni() = default;

  // Stores the path; 1 when the file exists, 0 after creating it, else the errno value.
  int Open(const wchar_t* path);

  std::wstring GetString(const wchar_t* key, std::wstring defaultValue);
  // Leading decimal integer of the value (blanks and a sign allowed; 0 when none).
  int GetInt(const wchar_t* key, int defaultValue);
  // 1 when the value's integer is above 0, else 0; defaultValue unchanged when empty.
  int GetBool(const wchar_t* key, int defaultValue);
  SOUI::SStringW GetSStringW(const wchar_t* key, SOUI::SStringW defaultValue);
  bool WriteInt(const wchar_t* key, int value);
  bool WriteBool(const wchar_t* key, bool value);
  bool WriteString(const wchar_t* key, const std::wstring& value);

  // Set by Open. Derived classes assign the section before each group of reads or writes.
  std::wstring m_filePath;
  std::wstring m_section;
  std::wstring m_spare;
};
