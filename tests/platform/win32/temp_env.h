/*
 * Makes a fresh folder under the system temp folder with home, data, run and config inside, and
 * points HOME and three XDG variables at them. The destructor removes the whole tree, ignoring
 * errors.
 */
#pragma once
// A temporary folder that HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME point
// into for the life of the object.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "win32/text.h"

namespace lptest {

class TempEnv {
 public:
  TempEnv() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lp-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder, so each object has its own
    // root.
    root_ = ::mkdtemp(tmpl.data());
    for (const char* d : {"home", "data", "run", "config"}) std::filesystem::create_directories(root_ / d);
    // owner_all leaves run open to its owner only, mode 0700.
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    Set("HOME", root_ / "home");
    Set("XDG_DATA_HOME", root_ / "data");
    Set("XDG_RUNTIME_DIR", root_ / "run");
    Set("XDG_CONFIG_HOME", root_ / "config");
  }
  ~TempEnv() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::wstring W(const std::string& rel) const { return win32::Utf8ToWideStr((root_ / rel).string()); }

 private:
  static void Set(const char* name, const std::filesystem::path& p) { ::setenv(name, p.c_str(), 1); }
  std::filesystem::path root_;
};

}  // namespace lptest
