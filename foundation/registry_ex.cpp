/*
 * Wraps one open registry key and one value name: Key opens a sub-key below the root, replacing
 * any key already open, then GetSz and SetRegData read or write that value as a string. The uname
 * machine name decides whether Key adds a 32- or 64-bit view flag. Every failure becomes a
 * std::runtime_error whose text is "Err:" plus a code or reason, the sub-key or value name, and
 * the method.
 */
#include "foundation/registry_ex.h"

#include <sys/utsname.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "win32/format.h"
#include "win32/text.h"

namespace {

constexpr int kArchAmd64 = 9;
constexpr int kArchIa64 = 6;

int NativeArchitecture() {
  utsname info{};
  // A failed uname or any other machine name gives -1, so ViewFlag adds no view.
  if (uname(&info) != 0) return -1;
  if (std::strcmp(info.machine, "x86_64") == 0) return kArchAmd64;
  if (std::strcmp(info.machine, "ia64") == 0) return kArchIa64;
  return -1;
}

// Messages are 8-bit texts; the OEM code page is UTF-8 here.
std::string Narrow(const std::wstring& text) { return win32::WideToUtf8Str(text); }

[[noreturn]] void Throw(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

CRegistryEx::CRegistryEx(HKEY root, const wchar_t* valueName, bool viewSwitch)
    : root_(root), valueName_(valueName ? valueName : L""), viewSwitch_(viewSwitch) {}

CRegistryEx::~CRegistryEx() { Close(); }

void CRegistryEx::Close() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
}

REGSAM CRegistryEx::ViewFlag(const wchar_t* subKey) {
  const int arch = NativeArchitecture();
  if (arch != kArchAmd64 && arch != kArchIa64) return 0;
  std::wstring lower = subKey ? subKey : L"";
  // ASCII-only lowering makes the match case-insensitive: "Software\WOW6432Node\X" gets the 32-bit
  // view, "Software\X" the 64-bit one.
  for (auto& c : lower) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + (L'a' - L'A'));
  }
  return lower.find(L"wow6432node") != std::wstring::npos ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

CRegistryEx& CRegistryEx::Key(const wchar_t* subKey) {
  Close();
  const REGSAM view = viewSwitch_ ? ViewFlag(subKey) : 0;
  HKEY opened = nullptr;
  LSTATUS rc = RegOpenKeyExW(root_, subKey, 0, (KEY_READ | KEY_WRITE) | view, &opened);
  // Read-write is tried first, then read-only; the code thrown is the second attempt's.
  if (rc != ERROR_SUCCESS) rc = RegOpenKeyExW(root_, subKey, 0, KEY_READ | view, &opened);
  if (rc != ERROR_SUCCESS) {
    Throw(win32::StringFormatA("Err:%d,%s,%s", static_cast<int>(rc), Narrow(subKey ? subKey : L"").c_str(),
                               "CRegistryEx::Key"));
  }
  key_ = opened;
  return *this;
}

std::wstring CRegistryEx::GetSz(const wchar_t* defaultText) {
  const std::string name = Narrow(valueName_);
  if (key_ == nullptr) Throw(win32::StringFormatA("Err:hKey is null,%s,%s", name.c_str(), "CRegistryEx::GetSz"));
  DWORD type = 0;
  DWORD size = 0;
  // This first query passes no buffer and learns only the type and the byte size.
  LSTATUS rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return defaultText ? defaultText : L"";
  if (rc != ERROR_SUCCESS) {
    Throw(win32::StringFormatA("Err:%d,%s,%s", static_cast<int>(rc), name.c_str(), "CRegistryEx::GetSz"));
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
    Throw(win32::StringFormatA("Err:type not match(%d),%s,%s", static_cast<int>(type), name.c_str(),
                               "CRegistryEx::GetSz"));
  }
  // size / 2 + 1 UTF-16 units, zeroed, so the text always ends in a NUL.
  std::vector<BYTE> buffer((size / 2 + 1) * 2, 0);
  // A size of 10 bytes gives a 12-byte buffer, so the value fills 5 units and the sixth stays
  // zero; an odd size such as 7 gives 8 bytes.
  DWORD have = size;
  rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, buffer.data(), &have);
  if (rc != ERROR_SUCCESS) {
    Throw(win32::StringFormatA("Err:%d,%s,%s", static_cast<int>(rc), name.c_str(), "CRegistryEx::GetSz"));
  }
  // Counts 2-byte units up to the first all-zero one, which the zeroed extra unit guarantees
  // exists.
  std::size_t units = 0;
  while (units * 2 + 1 < buffer.size() && (buffer[units * 2] != 0 || buffer[units * 2 + 1] != 0)) ++units;
  // The first string only: REG_MULTI_SZ stops at its first NUL, REG_EXPAND_SZ is not expanded.
  return win32::Utf16LEBytesToWide(std::string(reinterpret_cast<const char*>(buffer.data()), units * 2));
}

int CRegistryEx::SetRegData(const BYTE* data, DWORD size) {
  // The type is always REG_SZ and size is passed as given, in bytes, so the caller's size decides
  // whether the terminating NUL is stored.
  const LSTATUS rc = RegSetValueExW(key_, valueName_.c_str(), 0, REG_SZ, data, size);
  if (rc != ERROR_SUCCESS) {
    Throw(win32::StringFormatA("Err:%d,%s,%s", static_cast<int>(rc), Narrow(valueName_).c_str(),
                               "CRegistryEx::SetRegData"));
  }
  return 0;
}
