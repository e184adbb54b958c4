/*
 * Windows shell and C runtime path helpers built on POSIX calls, treating kPathSep as the only
 * separator and converting wide paths to UTF-8 before each system call.
 */
#include "win32/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <sys/stat.h>

#include "win32/crt.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/text.h"

LPWSTR PathFindExtensionW(LPCWSTR path) {
  if (!path) return nullptr;
  const wchar_t* dot = nullptr;
  const wchar_t* p = path;
  for (; *p; ++p) {
    // The extension is the last '.' after the last separator or space, else the terminator:
    // "a.tar.gz" gives .gz, while "a.b/c" gives the empty end.
    if (*p == win32::kPathSep || *p == L' ') dot = nullptr;
    else if (*p == L'.') dot = p;
  }
  return const_cast<LPWSTR>(dot ? dot : p);
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p)
    if (*p == win32::kPathSep && p[1] && p[1] != win32::kPathSep) name = p + 1;
  return const_cast<LPWSTR>(name);
}

void PathStripPathW(LPWSTR path) {
  if (!path) return;
  wchar_t* name = PathFindFileNameW(path);
  // The name overlaps the buffer, hence wmemmove; the terminator moves too.
  if (name != path) std::wmemmove(path, name, std::wcslen(name) + 1);
}

BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (!path || !*path) return FALSE;
  wchar_t* last = std::wcsrchr(path, win32::kPathSep);
  if (!last) {
    path[0] = 0;
    return TRUE;
  }
  if (last == path) {  // keep the root
    // A lone root cannot be shortened, while "/a" becomes "/".
    if (path[1] == 0) return FALSE;
    path[1] = 0;
    return TRUE;
  }
  *last = 0;
  return TRUE;
}

void PathRemoveExtensionW(LPWSTR path) {
  if (!path) return;
  *PathFindExtensionW(path) = 0;
}

DWORD GetLongPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size) {
  if (!path || !PathFileExistsW(path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const std::wstring p = path;
  const DWORD units = static_cast<DWORD>(win32::Utf16Length(p));
  // There are no short names to expand, so the path comes back unchanged. With no buffer or too
  // small a one, the needed size including the terminator is returned.
  if (!buffer || size <= units) return units + 1;
  std::wmemcpy(buffer, p.c_str(), p.size() + 1);
  return units;
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (!path || ::chdir(win32::PathToUtf8(path).c_str()) != 0) {
    win32::SetLastErrorFromErrno(path ? errno : EINVAL);
    return FALSE;
  }
  return TRUE;
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
  FILE* f = nullptr;
  return _wfopen_s(&f, path, mode) == 0 ? f : nullptr;
}

int _wfopen_s(FILE** file, const wchar_t* path, const wchar_t* mode) {
  if (!file) return EINVAL;
  *file = nullptr;
  if (!path || !mode) return EINVAL;
  std::wstring m = mode;
  bool utf16 = false;
  // A ",ccs=..." suffix is cut off and read only for the encoding; only the letters r, w, a, +, b
  // and x reach fopen.
  if (const auto comma = m.find(L','); comma != std::wstring::npos) {
    std::wstring ccs = m.substr(comma + 1);
    for (auto& c : ccs) c = static_cast<wchar_t>(std::towupper(c));
    utf16 = ccs.find(L"UTF-16LE") != std::wstring::npos || ccs.find(L"UNICODE") != std::wstring::npos;
    m.resize(comma);
  }
  std::string narrow;
  for (wchar_t c : m)
    if (c == L'r' || c == L'w' || c == L'a' || c == L'+' || c == L'b' || c == L'x') narrow += static_cast<char>(c);
  narrow += 'e';  // close-on-exec
  FILE* f = std::fopen(win32::PathToUtf8(path).c_str(), narrow.c_str());
  if (!f) return errno;
  // When writing or appending as UTF-16LE or UNICODE, the two-byte mark is written only if the
  // file is still empty, so appending to existing text adds none.
  if (utf16 && (narrow[0] == 'w' || narrow[0] == 'a') && std::ftell(f) == 0) {
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) == 0) std::fwrite("\xFF\xFE", 1, 2, f);
  }
  *file = f;
  return 0;
}

int _wremove(const wchar_t* path) { return path ? std::remove(win32::PathToUtf8(path).c_str()) : (errno = EINVAL, -1); }

int _waccess(const wchar_t* path, int mode) {
  // Windows' modes: 0 existence, 2 write, 4 read, 6 both.
  int m = F_OK;
  // Bit 1 of mode is not mapped; F_OK is zero, so mode 0 tests existence only.
  if (mode & 2) m |= W_OK;
  if (mode & 4) m |= R_OK;
  return path ? ::access(win32::PathToUtf8(path).c_str(), m) : (errno = EINVAL, -1);
}

int _wmkdir(const wchar_t* path) {
  if (!path) return errno = EINVAL, -1;
  const std::string p = win32::PathToUtf8(path);
  return ::mkdir(p.c_str(), win32::FolderCreationMode(p));
}

int _wtoi(const wchar_t* text) {
  if (!text) return 0;
  const long long v = std::wcstoll(text, nullptr, 10);
  // Out-of-range values saturate: "99999999999" gives INT_MAX.
  return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

double _wtof(const wchar_t* text) { return text ? std::wcstod(text, nullptr) : 0.0; }

wchar_t* _wcslwr(wchar_t* text) {
  if (text)
    for (wchar_t* p = text; *p; ++p) *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
  return text;
}
