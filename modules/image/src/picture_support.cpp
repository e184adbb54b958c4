#include "picture_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "win32/files.h"
#include "win32/folders.h"
#include "win32/profile.h"
#include "win32/text.h"

namespace cipic {

SStringW GetAppDataDir() {
  std::wstring d = win32::GetDataHomeFolder();
  if (d.empty() || d.back() != L'/') d += L'/';
  return SStringW(d + L"Lumapack/");
}

SStringW GetDesktopDir() { return SStringW(win32::GetDesktopFolder()); }

SStringW GetFileTitlePart(const SStringW& path) {
  SStringW name = path.Mid(path.ReverseFind(L'/') + 1);
  int dot = name.ReverseFind(L'.');
  return dot < 0 ? name : name.Left(dot);
}

SStringW GetExtPart(const SStringW& path) {
  SStringW name = path.Mid(path.ReverseFind(L'/') + 1);
  int dot = name.ReverseFind(L'.');
  return dot < 0 ? SStringW() : name.Mid(dot + 1);
}

SStringW GetFolderPart(const SStringW& path) {
  int slash = path.ReverseFind(L'/');
  return slash < 0 ? path : path.Left(slash);
}

bool CreateFolderPathStd(const SStringW& folder) {
  std::string p = win32::WideToUtf8Str(folder.c_str());
  if (p.empty()) return false;
  std::string cur;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || (p[i] == '/' && i > 0)) {
      if (!cur.empty()) mkdir(cur.c_str(), 0755);
    }
    if (i < p.size()) cur += p[i];
  }
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

SStringW MakeUniqueFilePath(const SStringW& path) {
  if (win32::CreateNewFileExclusive(path.c_str())) return path;
  SStringW folder = GetFolderPart(path);
  SStringW title = GetFileTitlePart(path);
  SStringW name = path.Mid(path.ReverseFind(L'/') + 1);
  SStringW ext = name.ReverseFind(L'.') < 0 ? SStringW() : SStringW(L".") + GetExtPart(path);
  SStringW prefix = path.ReverseFind(L'/') < 0 ? SStringW() : folder + L"/";
  for (int i = 0; i < 100000; ++i) {
    SStringW candidate;
    candidate.Format(L"%s%s_%d%s", prefix.c_str(), title.c_str(), i, ext.c_str());
    if (win32::CreateNewFileExclusive(candidate.c_str())) return candidate;
    if (!PathFileExistsW(candidate.c_str())) return SStringW();  // the folder is missing
  }
  return SStringW();
}

SStringW FormatFileSize(std::int64_t bytes) {
  static const wchar_t* kUnits[] = {L"B", L"KB", L"MB", L"GB"};
  double v = static_cast<double>(bytes < 0 ? 0 : bytes);
  int unit = 0;
  while (v > 1023 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  long long whole = static_cast<long long>(v);
  int tenths = static_cast<int>((v - static_cast<double>(whole)) * 10);
  SStringW s;
  s.Format(L"%lld.%d %s", whole, tenths, kUnits[unit]);
  return s;
}

void CleanMagickTempFiles(const SStringW& folder) {
  std::string dir = win32::WideToUtf8Str(folder.c_str());
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("magick-", 0) != 0) continue;
    std::string full = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
    struct stat st {};
    if (lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(full.c_str());
  }
  closedir(d);
}

bool DoneCreatDir() {
  SStringW ini = GetAppDataDir() + L"config.ini";
  bool found = false;
  std::wstring v = win32::ProfileGetString(L"PUBLIC", L"doneCreatDir", ini.c_str(), &found);
  if (!found || v.empty()) return true;
  return std::wcstol(v.c_str(), nullptr, 10) != 0;
}

}  // namespace cipic
