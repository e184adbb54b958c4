#include "office_fs.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "win32/text.h"

namespace fs = std::filesystem;

namespace officefs {
namespace {
std::string U8(const std::wstring& s) { return win32::WideToUtf8Str(s); }
}  // namespace

bool Exists(const std::wstring& path) {
  struct stat st {};
  return ::lstat(U8(path).c_str(), &st) == 0;
}
bool IsFolder(const std::wstring& path) {
  struct stat st {};
  return ::stat(U8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsFile(const std::wstring& path) {
  struct stat st {};
  return ::stat(U8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
std::uint64_t FileSize(const std::wstring& path) {
  struct stat st {};
  return ::stat(U8(path).c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
int CreateFolders(const std::wstring& path) {
  std::error_code ec;
  fs::path p(U8(path));
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // drop trailing '/'
  fs::create_directories(p, ec);
  return fs::is_directory(p, ec) ? 0 : -1;
}
void DeleteTree(const std::wstring& path) {
  std::error_code ec;
  fs::remove_all(U8(path), ec);
}
bool DeleteFile(const std::wstring& path) { return ::unlink(U8(path).c_str()) == 0; }
bool MoveFile(const std::wstring& from, const std::wstring& to) {
  return ::rename(U8(from).c_str(), U8(to).c_str()) == 0;
}
std::uint64_t FreeBytes(const std::wstring& path) {
  struct statvfs sv {};
  if (::statvfs(U8(path).c_str(), &sv) != 0) return 0;
  return static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
}
std::wstring FolderOf(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}
std::wstring FileTitle(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}
std::wstring ExtensionWithDot(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) || dot == slash + 1) return {};
  return path.substr(dot);
}
std::wstring Lower(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  return text;
}
std::wstring Nonce(unsigned count) {
  static const wchar_t kChars[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::wstring out;
  for (unsigned i = 0; i < count; ++i) out.push_back(kChars[pick(rng)]);
  return out;
}
void CollectFiles(const std::wstring& folder, std::vector<std::wstring>& out) {
  std::error_code ec;
  std::vector<std::wstring> found;
  for (fs::recursive_directory_iterator it(U8(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) found.push_back(win32::Utf8ToWideStr(it->path().string()));
  }
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
}
std::wstring DataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return win32::Utf8ToWideStr(base) + L"/Lumapack/";
}
void DebugLine(const std::wstring& text) { std::fprintf(stderr, "%s\n", U8(text).c_str()); }

}  // namespace officefs
