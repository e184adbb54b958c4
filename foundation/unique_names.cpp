#include "foundation/unique_names.h"

#include <limits.h>

#include <cerrno>
#include <string>

#include "win32/error.h"
#include "win32/files.h"
#include "win32/format.h"

using SOUI::SStringW;

namespace {

constexpr std::size_t kMaxNameBytes = 255;

enum class Reserve { kDone, kTaken, kFailed };

// Creates the name exclusively. Only an existing entry means "try the next number"; any
// other error will not go away by numbering and ends the search at once.
Reserve TryReserve(const std::wstring& path) {
  if (win32::CreateNewFileExclusive(path)) return Reserve::kDone;
  return GetLastError() == ERROR_ALREADY_EXISTS ? Reserve::kTaken : Reserve::kFailed;
}

}  // namespace

SStringW MakeUniqueOutputName(SStringW folder, SStringW title, SStringW extension) {
  SStringW base = folder;
  if (base.IsEmpty() || base[base.GetLength() - 1] != win32::kPathSep) base += win32::kPathSep;
  base += title;
  for (int i = 0; i <= 65534; ++i) {
    const std::wstring candidate =
        i == 0 ? win32::StringFormatW(L"%s.%s", base.c_str(), extension.c_str())
               : win32::StringFormatW(L"%s_%d.%s", base.c_str(), i, extension.c_str());
    // The file system's limits decide: 255 bytes a name, PATH_MAX a path.
    if (!FitsFileSystemLimits(candidate)) return {};
    switch (TryReserve(candidate)) {
      case Reserve::kDone: {
        const DWORD attrs = GetFileAttributesW(candidate.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & 0x1014)) return {};
        return SStringW(candidate);
      }
      case Reserve::kTaken: continue;
      case Reserve::kFailed: return {};
    }
  }
  return {};
}

SStringW MakeUniqueFilePath(SStringW path) {
  const std::wstring p = path.str();
  const auto slash = p.rfind(win32::kPathSep);
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
  const std::wstring name = p.substr(folder.size());
  const auto dot = name.rfind(L'.');
  const bool has_ext = dot != std::wstring::npos && dot > 0;
  const std::wstring title = has_ext ? name.substr(0, dot) : name;
  const std::wstring ext = has_ext ? name.substr(dot) : std::wstring();
  for (int i = -1; i < 2147483647; ++i) {
    const std::wstring candidate = i < 0 ? p : folder + title + win32::StringFormatW(L"_%d", i) + ext;
    if (win32::CreateNewFileExclusive(candidate)) return SStringW(candidate);
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) continue;
    if (err == ERROR_FILENAME_EXCED_RANGE) return {};
    // The folder cannot be written: the name is returned unreserved, as callers expect.
    return SStringW(candidate);
  }
  return {};
}

bool FitsFileSystemLimits(std::wstring_view path) {
  const std::string p = win32::PathToUtf8(path);
  if (p.size() >= PATH_MAX) return false;
  const auto slash = p.rfind('/');
  return p.size() - (slash == std::string::npos ? 0 : slash + 1) <= kMaxNameBytes;
}
