/*
 * Starts child processes and hands paths and URLs to the desktop. SpawnProcess converts wide
 * arguments to UTF-8 and runs them through ChildProcess. It either waits for the exit code or
 * releases the child to a detached thread that reaps it. OpenUrl, OpenWithDesktop and ShowInFolder
 * build on it with xdg-open and the file manager's D-Bus interface, and ShellExecuteW routes each
 * request to one of them by what the target is.
 */
#include "win32/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <thread>

#include "win32/child_process.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/text.h"

namespace win32 {
namespace {

int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal maps as in a shell: signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool IsHttpUrl(const std::wstring& url) {
  auto starts = [&](const wchar_t* p) {
    const std::wstring prefix(p);
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (static_cast<wchar_t>(std::towlower(url[i])) != prefix[i]) return false;
    return true;
  };
  return starts(L"http://") || starts(L"https://");
}

bool LooksLikeUrl(const std::wstring& s) {
  const auto colon = s.find(L"://");
  // The scheme before :// must be non-empty and made of letters, digits, '+', '-' and '.'; a path
  // such as C:\x has no :// and is not taken as a URL.
  if (colon == std::wstring::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (!std::iswalnum(s[i]) && s[i] != L'+' && s[i] != L'-' && s[i] != L'.') return false;
  return true;
}

std::string FileUri(const std::wstring& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : PathToUtf8(path)) {
    // Each UTF-8 byte outside letters, digits and / - _ . ~ becomes %XX, so a space gives %20.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else { out += '%'; out += kHex[c >> 4]; out += kHex[c & 15]; }
  }
  return out;
}

bool Detached(const std::vector<std::wstring>& argv) {
  SpawnOptions o;
  o.null_stdio = true;
  return SpawnProcess(argv, o);
}

}  // namespace

bool SpawnProcess(const std::vector<std::wstring>& argv, const SpawnOptions& options, int* exit_code, pid_t* pid_out) {
  if (argv.empty() || argv[0].empty()) { SetLastError(ERROR_INVALID_PARAMETER); return false; }
  ChildOptions child_options;
  for (const auto& a : argv) child_options.argv.push_back(PathToUtf8(a));
  child_options.search_path = options.search_path;
  if (!options.null_stdio)
    child_options.stdin_fd = child_options.stdout_fd = child_options.stderr_fd = ChildOptions::kSameFd;
  child_options.directory = PathToUtf8(options.directory);
  // A detached child gets its own process group, so a terminal's ^C does not reach it.
  child_options.own_process_group = !options.wait;
  ChildProcess child;
  const int rc = child.Start(child_options);
  if (rc != 0) { SetLastErrorFromErrno(rc); return false; }
  if (pid_out) *pid_out = child.pid();
  if (options.wait) {
    const int code = ExitCodeOf(child.Wait());
    if (exit_code) *exit_code = code;
    // When waiting, success means a non-negative exit code, not necessarily zero.
    return code >= 0;
  }
  const pid_t pid = child.Release();
  // The released child is reaped on a detached thread so it does not linger as a zombie after it
  // exits.
  std::thread([pid] { WaitChild(pid); }).detach();
  return true;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> out;
  std::wstring cur;
  bool in_quotes = false, have = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const wchar_t c = line[i];
    // Quotes group words and are dropped, a backslash-quote pair yields a literal quote, other
    // backslashes stay, and an empty "" yields an empty argument: a "b c" \"d gives a, b c and "d.
    if (c == L'\\' && i + 1 < line.size() && line[i + 1] == L'"') { cur += L'"'; ++i; have = true; continue; }
    if (c == L'"') { in_quotes = !in_quotes; have = true; continue; }
    if (!in_quotes && (c == L' ' || c == L'\t')) {
      if (have) { out.push_back(cur); cur.clear(); have = false; }
      continue;
    }
    cur += c;
    have = true;
  }
  if (have) out.push_back(cur);
  return out;
}

bool OpenUrl(const std::wstring& url) {
  // Only http and https URLs are opened; anything else fails with ERROR_ACCESS_DENIED.
  if (!IsHttpUrl(url)) { SetLastError(ERROR_ACCESS_DENIED); return false; }
  return Detached({L"xdg-open", url});
}

bool OpenWithDesktop(const std::wstring& path) {
  if (path.empty()) return false;
  // "--" is not understood by xdg-open; an absolute path cannot be read as an option.
  std::wstring p = path;
  if (p[0] == L'-') p = L"./" + p;
  return Detached({L"xdg-open", p});
}

bool ShowInFolder(const std::wstring& path) {
  const std::wstring uri = Utf8ToWideStr(FileUri(path));
  SpawnOptions o;
  o.wait = true;
  o.null_stdio = true;
  int code = -1;
  // Asks the session's file manager to select the item; the trailing empty argument fills the
  // method's second parameter. A failed call or a nonzero exit falls back to opening the folder
  // holding the path, or the path itself when it has no parent.
  if (SpawnProcess({L"gdbus", L"call", L"--session", L"--dest", L"org.freedesktop.FileManager1", L"--object-path",
                    L"/org/freedesktop/FileManager1", L"--method", L"org.freedesktop.FileManager1.ShowItems",
                    L"['" + uri + L"']", L""},
                   o, &code) &&
      code == 0)
    return true;
  return OpenWithDesktop(PathParent(path).empty() ? path : PathParent(path));
}

int IsProcessRoot(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) {
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    // Returning 1 treats a process that exists but cannot be inspected as root.
    if (::stat(dir.c_str(), &st) != 0) return 0;
    return 1;  // exists but cannot be inspected
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    unsigned long real = 0, effective = 1;
    // The first two Uid fields are the real and effective ids; only the effective one decides, and
    // an unparsable line counts as not root.
    if (std::sscanf(line.c_str() + 4, "%lu %lu", &real, &effective) != 2) return 0;
    return effective == 0 ? 1 : 0;
  }
  return 0;
}

std::wstring GetOsName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    if (!v.empty()) return Utf8ToWideStr(v);
  }
  utsname u {};
  if (::uname(&u) == 0) return Utf8ToWideStr(std::string(u.sysname) + " " + u.release);
  return L"unknown";
}

}  // namespace win32

HINSTANCE ShellExecuteW(HWND, LPCWSTR, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int) {
  // Any value above 32 signals success under the ShellExecute convention; on failure the given
  // SE_ERR code is returned in its place.
  auto result = [](bool ok, INT_PTR err) { return reinterpret_cast<HINSTANCE>(ok ? static_cast<INT_PTR>(42) : err); };
  if (!file || !*file) return result(false, SE_ERR_FNF);
  const std::wstring f = file;
  const std::wstring params = parameters ? parameters : L"";
  // Anything that looks like a URL goes to OpenUrl, so a non-http scheme fails with access denied.
  if (win32::LooksLikeUrl(f)) return result(win32::OpenUrl(f), SE_ERR_ACCESSDENIED);
  if (f == L"explorer.exe" || f == L"explorer") {
    const std::wstring select = L"/select,";
    // explorer /select,<path> shows the item in its folder; any other explorer parameter must name
    // a directory, which is then opened. Surrounding quotes are removed in both cases.
    if (params.rfind(select, 0) == 0) {
      std::wstring target = params.substr(select.size());
      if (target.size() >= 2 && target.front() == L'"' && target.back() == L'"') target = target.substr(1, target.size() - 2);
      return result(win32::ShowInFolder(target), SE_ERR_FNF);
    }
    std::wstring target = params;
    if (target.size() >= 2 && target.front() == L'"' && target.back() == L'"') target = target.substr(1, target.size() - 2);
    if (!PathIsDirectoryW(target.c_str())) return result(false, SE_ERR_FNF);
    return result(win32::OpenWithDesktop(target), SE_ERR_NOASSOC);
  }
  const std::string p = win32::PathToUtf8(f);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return result(false, SE_ERR_FNF);
  // A regular executable file is run directly with the split parameters, without a PATH search and
  // in the given directory; any other existing path is opened by the desktop.
  if (S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) {
    std::vector<std::wstring> argv{f};
    for (auto& a : win32::SplitCommandLine(params)) argv.push_back(std::move(a));
    win32::SpawnOptions o;
    o.search_path = false;
    if (directory) o.directory = directory;
    return result(win32::SpawnProcess(argv, o), SE_ERR_ACCESSDENIED);
  }
  return result(win32::OpenWithDesktop(f), SE_ERR_NOASSOC);
}
