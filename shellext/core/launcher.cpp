// The list file and the start of the main program.
#include "shellext/launcher.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "foundation/encoders.h"
#include "foundation/text_conv.h"
#include "win32/files.h"
#include "win32/folders.h"
#include "win32/process.h"
#include "win32/text.h"
#include "win32/unique_fd.h"
#include "win32/window.h"

namespace shellext {
namespace {

const wchar_t* const kVerbs[] = {
    L"compressword", L"compressexcel", L"compresspowerpoint", L"compressgif",
    L"compresspdf",  L"compressvideo", L"compressimage",      L"compressaudio",
};

// A fresh random name that is taken already is drawn again, a few times at most.
constexpr int kNameTries = 16;

// util-linux's setsid forks once more and lets its child go, so the program is
// reparented to init and never lingers as a zombie of the file manager's process.
constexpr const char* kSetsidPaths[] = {"/usr/bin/setsid", "/bin/setsid"};

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}
MessageSink& SinkStorage() {
  static MessageSink sink;
  return sink;
}

// The message box starts the window layer, which lives as long as the process: its state is
// never freed and the toolkit may keep callbacks into this code. A shell-extension server that
// has shown one therefore stays loaded when its host unloads it, instead of leaving that state
// unreachable and those callbacks pointing into unmapped code.
void KeepThisModuleLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&KeepThisModuleLoaded), &info) == 0 || info.dli_fname == nullptr) return;
    if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(self);
  });
}

void ShowMessage(const std::wstring& text) {
  MessageSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = SinkStorage();
  }
  if (sink) {
    sink(GetProductTitle(), text);
    return;
  }
  KeepThisModuleLoaded();
  MessageBoxW(nullptr, text.c_str(), GetProductTitle().c_str(), MB_ICONINFORMATION);
}

std::string ToUtf8(const std::wstring& text) { return win32::WideToUtf8Str(text); }

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::wstring& path) {
  const std::string p = ToUtf8(path);
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates the list file under a fresh name (never replacing or following anything that
// is there) and writes every line. On failure nothing is left behind.
bool WriteListFile(const std::wstring& folder, const std::vector<std::wstring>& paths,
                   std::wstring& name) {
  std::string content;
  for (const auto& p : paths) content += EncodeListLine(p);

  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::wstring candidate = MakeRandomName(kListNameLength);
    if (candidate.size() != kListNameLength) return false;
    const std::string full = ToUtf8(folder + candidate);
    win32::UniqueFd fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = WriteAll(fd.get(), content);
    const bool closed = ::close(fd.release()) == 0;
    if (!written || !closed) {
      ::unlink(full.c_str());
      return false;
    }
    name = std::move(candidate);
    return true;
  }
  return false;
}

// Starts the program with an argument vector, never through a shell, and lets it go.
bool StartDetached(const std::wstring& program, const std::vector<std::wstring>& args) {
  win32::SpawnOptions options;
  options.search_path = false;
  options.null_stdio = true;
  std::vector<std::wstring> argv;
  for (const char* setsid : kSetsidPaths)
    if (::access(setsid, X_OK) == 0) {
      argv = {win32::Utf8ToWideStr(setsid), L"-f", L"--"};
      options.wait = true;  // setsid itself ends at once, right after its fork
      break;
    }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  int exitCode = -1;
  if (!win32::SpawnProcess(argv, options, &exitCode)) return false;
  return !options.wait || exitCode == 0;
}

}  // namespace

// A byte path for a message: valid UTF-8 as it is, every other byte as \xNN.
std::wstring DescribeBytes(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len && i + len <= bytes.size() && win32::IsValidUtf8(std::string_view(bytes).substr(i, len))) {
      out.append(bytes, i, len);
      i += len;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
      ++i;
    }
  }
  return win32::Utf8ToWideStr(out);
}

void SetMessageSink(MessageSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  SinkStorage() = std::move(sink);
}

std::wstring GetCategoryVerb(FileCategory category) {
  if (category < kCategoryWord || category > kCategoryAudio) return {};
  return kVerbs[category - 1];
}

bool PathExists(const std::wstring& path) { return PathFileExistsW(path.c_str()) != FALSE; }

void AppendSlash(std::wstring& path) {
  if (!path.empty() && path.back() != L'/') path += L'/';
}

std::wstring GetModuleDirectory(const std::wstring& path) {
  if (path.empty()) return {};
  if (PathIsDirectoryW(path.c_str())) return path;
  const std::size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return {};
  std::wstring folder = path.substr(0, slash == 0 ? 1 : slash);
  AppendSlash(folder);
  return folder;
}

std::wstring GetCommonAppDataFolder() {
  wchar_t buffer[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE)) return {};
  std::wstring root = buffer;
  // Never a relative folder: nothing may land in whatever folder the host runs in.
  if (root.empty() || root.front() != L'/') return {};
  AppendSlash(root);
  return root;
}

std::wstring GetListFolder() {
  std::wstring root = GetCommonAppDataFolder();
  if (root.empty()) return {};
  return root + L"Lumapack/temp/";
}

int CreateDirectoryTree(const std::wstring& path) {
  if (path.empty()) return 22;
  std::string p = ToUtf8(path);
  if (IsDirectory(p)) return 0;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    if (::access(prefix.c_str(), F_OK) != 0 && ::mkdir(prefix.c_str(), 0700) != 0 && !IsDirectory(prefix))
      return -1;
  }
  if (::mkdir(p.c_str(), 0700) == 0) return 0;
  return IsDirectory(p) ? 0 : -1;
}

std::wstring MakeRandomName(std::size_t length) {
  return MakeNonce(static_cast<unsigned>(length));
}

std::wstring EncodeBase64(const void* bytes, std::size_t count) {
  if (!bytes || count == 0 || count > UINT32_MAX) return {};
  CBase64Ex encoder;
  return encoder.EncodeW(static_cast<const unsigned char*>(bytes), static_cast<std::uint32_t>(count));
}

bool IsEncodablePath(const std::wstring& path) {
  if (path.empty()) return false;
  for (wchar_t c : path) {
    const auto v = static_cast<std::uint32_t>(c);
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return false;
  }
  return true;
}

std::string EncodeListLine(const std::wstring& path) {
  std::string line;
  if (IsEncodablePath(path)) {
    std::string bytes = win32::WideToUtf16LEBytes(path);
    bytes.append(2, '\0');  // the terminating NUL code unit is part of the line
    line = win32::WideToUtf8Str(EncodeBase64(bytes.data(), bytes.size()));
  }
  line += "\r\n";
  return line;
}

HRESULT LaunchMainProgram(FileCategory category, const std::vector<std::wstring>& paths,
                          bool viaCommandInterpreter) {
  (void)viaCommandInterpreter;  // Both servers start the program the same, direct way.
  const std::wstring verb = GetCategoryVerb(category);
  if (verb.empty()) return E_INVALIDARG;

  for (const auto& p : paths)
    if (!IsEncodablePath(p)) {
      ShowMessage(kMsgBadPathPrefix + p);
      return E_INVALIDARG;
    }

  const std::wstring moduleDir = GetModuleDirectory(GetModulePath());
  // A relative folder would start whatever program lies in the current folder.
  if (moduleDir.empty() || moduleDir.front() != L'/') {
    ShowMessage(kMsgNoModuleDir);
    return E_INVALIDARG;
  }
  const std::wstring program = win32::FindInstalledPart(moduleDir, kMainProgramName, win32::InstallKind::kProgram);
  if (!IsExecutableFile(program)) {
    ShowMessage(kMsgIncomplete);
    return E_INVALIDARG;
  }

  const std::wstring listFolder = GetListFolder();
  if (listFolder.empty() || CreateDirectoryTree(listFolder) != 0) {
    ShowMessage(kMsgIncomplete);
    return E_INVALIDARG;
  }

  std::wstring name;
  if (!WriteListFile(listFolder, paths, name)) return E_INVALIDARG;

  if (!StartDetached(program, {verb, name})) {
    // Nobody would ever read the list: take it back and say so.
    ::unlink(ToUtf8(listFolder + name).c_str());
    ShowMessage(kMsgIncomplete);
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT LaunchMainProgram(FileCategory category, const std::vector<std::string>& utf8Paths,
                          bool viaCommandInterpreter) {
  if (GetCategoryVerb(category).empty()) return E_INVALIDARG;
  std::vector<std::wstring> paths;
  paths.reserve(utf8Paths.size());
  for (const auto& p : utf8Paths) {
    if (!win32::IsValidUtf8(p) || p.find('\0') != std::string::npos) {
      ShowMessage(kMsgBadPathPrefix + DescribeBytes(p));
      return E_INVALIDARG;
    }
    paths.push_back(win32::Utf8ToWideStr(p));
  }
  return LaunchMainProgram(category, paths, viaCommandInterpreter);
}

}  // namespace shellext
