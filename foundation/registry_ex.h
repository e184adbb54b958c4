#pragma once
// CRegistryEx opens one registry key and reads or writes one string value of it.
// Failures are thrown as std::exception whose text names the failing operation.
#include <string>

#include "com/registry.h"

class CRegistryEx {
 public:
  // root: the predefined key under which Key opens; viewSwitch: choose the 32- or 64-bit view.
  explicit CRegistryEx(HKEY root = HKEY_CURRENT_USER, const wchar_t* valueName = L"", bool viewSwitch = false);
  CRegistryEx(const CRegistryEx&) = delete;
  CRegistryEx& operator=(const CRegistryEx&) = delete;
  virtual ~CRegistryEx();

  CRegistryEx& Key(const wchar_t* subKey);
  // The value's text, or the default when the value does not exist.
  std::wstring GetSz(const wchar_t* defaultText);
  // Writes data (UTF-16LE bytes of a NUL-terminated text) as REG_SZ; 0 or a throw.
  int SetRegData(const BYTE* data, DWORD size);

  void SetValueName(const std::wstring& name) { valueName_ = name; }
  const std::wstring& ValueName() const { return valueName_; }
  bool IsOpen() const { return key_ != nullptr; }

  // The view flag Key adds for a sub-key on a 64-bit machine: 32-bit view for keys below
  // WOW6432Node, 64-bit view otherwise; none on other machines.
  static REGSAM ViewFlag(const wchar_t* subKey);

 private:
  void Close();

  HKEY key_ = nullptr;
  HKEY root_;
  std::wstring valueName_;
  bool viewSwitch_;
};
