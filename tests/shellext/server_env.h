/*
 * Builds a per-test installation in a scratch folder. SetUp points LP_REGISTRY_DIR at the scratch
 * registry, then copies both servers, the host, the icon and the main-program script into
 * prefix/bin, so each server's module path is the scratch copy. Tests load servers through Load,
 * which caches them until TearDown closes them. They run programs with RunProgram, read back what
 * the script recorded with StartedWith, and snapshot registry trees as text with Dump. TearDown
 * closes the modules before it restores the variable and deletes the folder.
 */
#pragma once
// A scratch installation of the shell-extension servers: prefix/bin holds copies of both
// servers (so their module path is the scratch folder's), the product icon and a fake main
// program; the registry and the data folders point into the scratch folder too.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "com/registrar.h"
#include "com/registry.h"
#include "com/shell.h"
#include "temp_env.h"

// posix_spawnp is passed environ, so spawned programs inherit the current environment, including
// the LP_REGISTRY_DIR that SetUp sets.
extern char** environ;

namespace lptest {

// These are the file names of the two servers in bin, and their class ids as text. The ids are
// compared literally with hook file contents, so their braces and case matter.
inline const char* kExplorerServer = "LumapackExtShell.so";
inline const char* kClassicServer = "LumapackExt_x64.so";
inline const char* kExplorerClsid = "{911C8C5F-4947-42A8-83E0-0F4D24501683}";
inline const char* kClassicClsid = "{831DA51C-0DC1-4EA3-936C-7909C469E211}";

// Points to LP_BINARY_DIR/bin, or ./bin when the variable is unset; it is the source of every copy
// MakePrefix makes.
inline fs::path BuildBin() {
  const char* dir = std::getenv("LP_BINARY_DIR");
  return fs::path(dir ? dir : ".") / "bin";
}

// The five exports of one loaded server.
struct ServerExports {
  // Each pointer stays null when dlopen fails or the export is missing, and calling a null one
  // crashes the test.
  void* handle = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  LPFNREGISTER registerServer = nullptr;
  LPFNREGISTER unregisterServer = nullptr;
  LPFNINSTALL install = nullptr;
};

struct HostRun {
  // Stays -1 when the spawn itself fails. A child killed by a signal reports 128 plus the signal
  // number.
  int exitCode = -1;
  std::string out;
  std::string err;
};

class ServerEnv : public ::testing::Test {
 public:
  void SetUp() override {
    // The previous LP_REGISTRY_DIR is saved before it is overwritten, so TearDown can restore it,
    // or unset it when it was unset.
    env_.emplace("lp_shellsrv_", true);
    root_ = env_->root();
    const char* old = std::getenv("LP_REGISTRY_DIR");
    oldRegistry_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("LP_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
    MakePrefix(Prefix());
  }

  void TearDown() override {
    // Modules are closed first, then the variable is restored, and only then does env_.reset()
    // remove the scratch folder that holds the loaded .so files.
    for (auto& [path, server] : loaded_) dlclose(server.handle);
    loaded_.clear();
    if (oldRegistry_) setenv("LP_REGISTRY_DIR", oldRegistry_->c_str(), 1);
    else unsetenv("LP_REGISTRY_DIR");
    env_.reset();
  }

  fs::path Prefix() const { return root_ / "prefix"; }
  fs::path Bin() const { return Prefix() / "bin"; }
  fs::path DataHome() const { return root_ / "data"; }
  // StartedWith joins the list-file name the main program received onto this folder.
  fs::path ListDir() const { return DataHome() / "Lumapack" / "temp"; }

  // A prefix with bin/ holding both servers, the host, the icon and a fake main program.
  static void MakePrefix(const fs::path& prefix) {
    const fs::path bin = prefix / "bin";
    fs::create_directories(bin);
    for (const char* name : {kExplorerServer, kClassicServer, "lumapack-shellhost", "lumapack.png"}) {
      // The copy overwrites existing files, so calling MakePrefix on an existing prefix refreshes
      // it. A file missing from the build makes copy_file throw.
      fs::copy_file(BuildBin() / name, bin / name, fs::copy_options::overwrite_existing);
    }
    InstallFakeProgramIn(bin);
  }

  // Loads a server the way a file manager does (private symbols); kept until the test ends.
  ServerExports& Load(const fs::path& file) {
    // The cache is keyed by path string, so repeated Explorer() or Classic() calls share one
    // handle and one module state. Object counts seen by canUnloadNow are part of that state.
    auto found = loaded_.find(file.string());
    if (found != loaded_.end()) return found->second;
    ServerExports s;
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here. RTLD_LOCAL keeps
    // each server's symbols out of the global namespace.
    s.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(s.handle, nullptr) << dlerror();
    if (s.handle) {
      s.getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(s.handle, "DllGetClassObject"));
      s.canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(s.handle, "DllCanUnloadNow"));
      s.registerServer = reinterpret_cast<LPFNREGISTER>(dlsym(s.handle, "DllRegisterServer"));
      s.unregisterServer = reinterpret_cast<LPFNREGISTER>(dlsym(s.handle, "DllUnregisterServer"));
      s.install = reinterpret_cast<LPFNINSTALL>(dlsym(s.handle, "DllInstall"));
    }
    // A failed load is cached too, with null pointers. std::map nodes do not move, so the returned
    // reference stays valid when other servers are loaded later.
    return loaded_.emplace(file.string(), s).first->second;
  }
  ServerExports& Explorer() { return Load(Bin() / kExplorerServer); }
  ServerExports& Classic() { return Load(Bin() / kClassicServer); }

  // Runs the host with an argument vector, in folder when one is given; its output is captured
  // in files.
  HostRun RunHost(const std::vector<std::string>& args, const fs::path& folder = {}) {
    return RunProgram((Bin() / "lumapack-shellhost").string(), args, folder);
  }

  // argv[0] is the program itself. stdin comes from /dev/null, and stdout and stderr go to files
  // in root_ that are truncated on each open, so a run reads back only its own output.
  // posix_spawnp searches PATH, which is how a bare name such as "nm" is found.
  HostRun RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& folder = {}) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // a.data() gives mutable pointers into all, which outlives the spawn because both are locals
    // of this call.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = root_ / "host.out";
    const fs::path err = root_ / "host.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Changes the child's directory before exec, leaving this process's directory as it was.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    HostRun run;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      // For example, exit(3) gives 3, and a kill with SIGKILL (9) gives 137.
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadBytes(out);
    run.err = ReadBytes(err);
    return run;
  }

  static std::string ReadBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // The paths of the list file the fake program in the folder was started with, and its verb.
  std::pair<std::string, std::vector<std::wstring>> StartedWith(const fs::path& bin) {
    const auto argv = WaitForLines(bin / "argv.txt");
    // With fewer than two lines (timeout or missing arguments), the result is an empty verb and no
    // paths.
    if (argv.size() < 2) return {};
    std::vector<std::wstring> paths;
    // The list file has CRLF-terminated lines, and each line is Base64 of a UTF-16LE path ending
    // in a NUL.
    for (const std::string& line : SplitCrLf(ReadBytes(ListDir() / argv[1]))) paths.push_back(DecodeLine(line));
    return {argv[0], paths};
  }

  // Every key below the root with its values, one per line, the prefix shown as <PREFIX>.
  std::string Dump(HKEY root, const std::wstring& path = L"") {
    std::ostringstream out;
    DumpKey(root, path, out);
    std::string text = out.str();
    const std::string prefix = Prefix().string();
    // Each search resumes at the inserted "<PREFIX>", which cannot contain the prefix again, so
    // the loop moves past every replacement.
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
      text.replace(at, prefix.size(), "<PREFIX>");
    }
    return text;
  }

  fs::path root_;

 private:
  // An empty path means the root itself: its own name and values are not printed, only its
  // subtrees, so a whole-hive dump starts with the first subkey.
  void DumpKey(HKEY root, const std::wstring& path, std::ostringstream& out) {
    HKEY key = nullptr;
    if (path.empty()) key = root;
    else if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    if (!path.empty()) {
      out << win32::WideToUtf8Str(path) << "\n";
      for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = 256;
        DWORD type = 0;
        BYTE data[2048];
        DWORD bytes = sizeof data;
        // Names are read into 256 characters and data into 2048 bytes. Enumeration stops at the
        // first call that does not return ERROR_SUCCESS.
        if (RegEnumValueW(key, i, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS) break;
        std::wstring text = win32::Utf16LEBytesToWide(std::string(reinterpret_cast<char*>(data), bytes));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        // The value with an empty name, the default, is shown as @. Data is decoded as UTF-16LE
        // with trailing NULs removed.
        out << "  " << (chars == 0 ? std::string("@") : win32::WideToUtf8Str(name)) << " = \""
            << win32::WideToUtf8Str(text) << "\"\n";
      }
    }
    // Subkey names are collected before the key is closed; each subkey is then reopened from root
    // by its full path.
    std::vector<std::wstring> subs;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD chars = 256;
      if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      subs.emplace_back(name, chars);
    }
    if (key != root) RegCloseKey(key);
    // Recursion passes the full path from root, so every printed line names a key completely, for
    // example Software\Classes\CLSID.
    for (const std::wstring& sub : subs) DumpKey(root, path.empty() ? sub : path + L"\\" + sub, out);
  }

  // Held in an optional so that SetUp can create the scratch folder and TearDown can destroy it at
  // a chosen point.
  std::optional<testsupport::ScopedXdgEnv> env_;
  std::optional<std::string> oldRegistry_;
  std::map<std::string, ServerExports> loaded_;
};

}  // namespace lptest
