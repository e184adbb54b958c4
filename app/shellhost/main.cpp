// lumapack-shellhost: what every file-manager hook runs, and the registration step after
// installation.
//   lumapack-shellhost regsvr [/u] [/i:user | --user] [SERVER...]
//   lumapack-shellhost menu SERVER... -- PATH...
//   lumapack-shellhost invoke SERVER... -- PATH...
// A SERVER is a registered class id "{...}" or the path of a server file; without servers,
// regsvr takes both servers: beside the host in the build, in <prefix>/lib/lumapack when
// installed. Registering for the user, and every invoke, also make the user's data folder and
// empty settings file when missing; unregistering removes the registry files left with nothing
// in them and that data folder while it is unused. Paths come as the file manager hands them over.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/shellhost/host.h"
#include "com/registry.h"
#include "foundation/data_folder.h"
#include "shellext/file_category.h"
#include "shellext/launcher.h"
#include "win32/folders.h"
#include "win32/text.h"
#include "win32/window.h"

namespace {

constexpr const char* kServerFiles[] = {"LumapackExtShell.so", "LumapackExt_x64.so"};
constexpr const wchar_t* kMsgUnsupported = L"不支持该文件格式";

int Usage() {
  std::fprintf(stderr,
               "usage: lumapack-shellhost regsvr [/u] [/i:user | --user] [SERVER...]\n"
               "       lumapack-shellhost menu SERVER... -- PATH...\n"
               "       lumapack-shellhost invoke SERVER... -- PATH...\n");
  return 2;
}

std::string HostFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool Lower(const std::string& a, const char* b) {
  std::string x = a;
  for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return x == b;
}

// The user's data folder and an empty UTF-16LE config.ini, as an installer makes them, so the
// program's first start from a menu finds its installation complete. An existing file is kept.
void PrepareUserDataFolder() {
  CreateDataFolders();
  const std::string ini = win32::WideToUtf8Str(std::wstring(GetConfigIniPathS().c_str()));
  if (ini.empty()) return;
  const int fd = open(ini.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const unsigned char bom[] = {0xFF, 0xFE};
  if (write(fd, bom, sizeof bom) != static_cast<ssize_t>(sizeof bom)) unlink(ini.c_str());
  close(fd);
}

// Unregistering for the user takes back what PrepareUserDataFolder made, as long as the program
// has not used it: a config.ini that is still only its byte-order mark, then the list folder and
// the data folder once empty. A folder holding anything else stays with all it holds.
void RemoveUnusedUserDataFolder() {
  std::string folder = win32::WideToUtf8Str(std::wstring(GetAppDataDir().c_str()));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return;
  const std::string ini = win32::WideToUtf8Str(std::wstring(GetConfigIniPathS().c_str()));
  const int fd = open(ini.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    char bytes[3] = {};
    const ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    if (n == 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
      unlink(ini.c_str());
  }
  rmdir((folder + "/temp").c_str());
  rmdir(folder.c_str());
}

int Regsvr(const std::vector<std::string>& args) {
  bool perUser = false;
  bool install = true;
  std::vector<std::string> servers;
  for (const std::string& a : args) {
    if (Lower(a, "/u") || Lower(a, "-u") || a == "--unregister") install = false;
    else if (Lower(a, "/i:user") || a == "--user") perUser = true;
    else if (Lower(a, "/n") || a == "--machine") continue;
    else servers.push_back(a);
  }
  if (servers.empty()) {
    // Beside the host in the build, in <prefix>/lib/lumapack when installed.
    for (const char* name : kServerFiles)
      servers.push_back(win32::WideToUtf8Str(win32::FindInstalledPart(win32::Utf8ToWideStr(HostFolder()),
                                                                      win32::Utf8ToWideStr(name),
                                                                      win32::InstallKind::kModule)));
  }
  int status = 0;
  for (const std::string& s : servers) {
    std::wstring error;
    auto server = shellhost::LoadedServer::Load(win32::Utf8ToWideStr(s), error);
    if (!server) {
      std::fprintf(stderr, "lumapack-shellhost: %s\n", win32::WideToUtf8Str(error).c_str());
      status = 1;
      continue;
    }
    const HRESULT hr = server->Register(perUser, install);
    std::printf("%s\t%s\t%s\t%s\n", install ? "register" : "unregister", perUser ? "user" : "machine", s.c_str(),
                shellhost::HResultText(hr).c_str());
    if (FAILED(hr)) status = 1;
  }
  if (install && perUser && status == 0) PrepareUserDataFolder();
  // Unregistering leaves only empty keys behind: their hive files go too.
  if (!install && status == 0) {
    for (HKEY root : perUser ? std::vector<HKEY>{HKEY_CURRENT_USER} : std::vector<HKEY>{HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE})
      if (com::RegRemoveHiveIfValueless(root) != ERROR_SUCCESS) status = 1;
    if (perUser) RemoveUnusedUserDataFolder();
  }
  return status;
}

// A file manager hands over absolute names; a name typed relative to the caller's folder would
// otherwise reach the program, which runs elsewhere, as a name of nothing. The folder part is
// then resolved by the system (links followed, ".." taken as the kernel takes it), so that
// every spelling of one file gives one name and the program lists the file once; the file's
// own name stays as given. A folder that cannot be resolved keeps the name as typed, made
// absolute, with its "." steps left out.
std::string AbsoluteName(const std::string& path) {
  if (path.empty()) return path;
  std::string out;
  if (path.front() != '/') {
    if (char* here = ::getcwd(nullptr, 0)) {
      out = here;
      ::free(here);
    }
    if (out.empty()) return path;
  }
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") {
      if (out.empty() || out.back() != '/') out += '/';
      out += part;
    }
    pos = slash + 1;
  }
  if (out.empty()) out.push_back('/');
  const bool trailingSlash = path.back() == '/' && out.back() != '/';
  // A last step of ".." names a folder, not a file of its own: the whole name is resolved.
  const std::size_t cut = out.rfind('/');
  const std::string name = out.substr(cut + 1);
  const std::string folder = name == ".." ? out : out.substr(0, std::max<std::size_t>(cut, 1));
  std::string resolved;
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    resolved = real;
    ::free(real);
  }
  if (resolved.empty()) return trailingSlash ? out + "/" : out;
  if (name != ".." && !name.empty()) {
    if (resolved.back() != '/') resolved += '/';
    resolved += name;
  }
  return trailingSlash ? resolved + "/" : resolved;
}

int RunMenus(const std::vector<std::string>& args, bool invoke) {
  std::vector<std::wstring> specs;
  std::vector<std::string> rawPaths;
  bool inPaths = false;
  for (const std::string& a : args) {
    if (!inPaths && a == "--") inPaths = true;
    else if (inPaths) rawPaths.push_back(a);
    else specs.push_back(win32::Utf8ToWideStr(a));
  }
  if (!inPaths && !specs.empty()) {  // SERVER PATH... without the separator
    for (std::size_t i = 1; i < specs.size(); ++i) rawPaths.push_back(win32::WideToUtf8Str(specs[i]));
    specs.resize(1);
  }
  if (specs.empty()) return Usage();
  std::vector<std::wstring> paths;
  for (const std::string& p : rawPaths) {
    if (!win32::IsValidUtf8(p) || p.find('\0') != std::string::npos) {
      // Refused whole rather than altered, as the launcher refuses such a path.
      const std::wstring text = shellext::kMsgBadPathPrefix + shellext::DescribeBytes(p);
      std::fprintf(stderr, "lumapack-shellhost: %s\n", win32::WideToUtf8Str(text).c_str());
      if (invoke) MessageBoxW(nullptr, text.c_str(), shellext::GetProductTitle().c_str(), MB_ICONINFORMATION);
      return 1;
    }
    paths.push_back(win32::Utf8ToWideStr(AbsoluteName(p)));
  }

  // Under a machine-wide registration no installer ran for this user: the first menu click
  // makes the user's part of the installation before the program is started.
  if (invoke) PrepareUserDataFolder();

  // Every server is loaded before any is used, as one file-manager process holds them all.
  std::vector<std::unique_ptr<shellhost::LoadedServer>> servers;
  for (const std::wstring& spec : specs) {
    std::wstring error;
    auto server = shellhost::LoadedServer::Load(spec, error);
    if (!server) {
      std::fprintf(stderr, "lumapack-shellhost: %s\n", win32::WideToUtf8Str(error).c_str());
      return 1;
    }
    servers.push_back(std::move(server));
  }
  int status = 0;
  bool offered = false;
  for (auto& server : servers) {
    std::cout << "server\t" << win32::WideToUtf8Str(com::GuidToString(server->clsid())) << '\t'
              << win32::WideToUtf8Str(server->path()) << '\n';
    HRESULT hr = S_OK;
    IUnknown* object = server->CreateObject(hr);
    if (object == nullptr) {
      std::cout << "create\t" << shellhost::HResultText(hr) << '\n';
      status = 1;
      continue;
    }
    hr = shellhost::RunMenu(object, paths, invoke, std::cout);
    object->Release();
    if (hr != S_FALSE) offered = true;
    if (FAILED(hr) || (invoke && hr != S_OK)) status = 1;
  }
  // A file manager that matches by type (Dolphin) hands over names no page takes (.jpe under
  // image/jpeg): the user is told, as the page's import would, instead of nothing happening.
  if (invoke && !offered && !servers.empty()) {
    std::fprintf(stderr, "lumapack-shellhost: %s\n", win32::WideToUtf8Str(kMsgUnsupported).c_str());
    MessageBoxW(nullptr, kMsgUnsupported, shellext::GetProductTitle().c_str(), MB_ICONINFORMATION);
  }
  for (auto& server : servers) {
    std::cout << "unload\t" << shellhost::HResultText(server->CanUnloadNow()) << '\n';
  }
  std::cout.flush();
  servers.clear();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "regsvr") return Regsvr(args);
  if (command == "menu") return RunMenus(args, false);
  if (command == "invoke") return RunMenus(args, true);
  return Usage();
}
