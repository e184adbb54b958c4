#pragma once
// A fresh temporary folder with HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and, unless left out,
// XDG_CONFIG_HOME pointed into sub-folders of it (home, data, run, config). The old values
// come back and the folder goes when the object ends. Throws when no folder can be made.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"
#include "win32/text.h"

namespace testsupport {

class ScopedXdgEnv {
 public:
  explicit ScopedXdgEnv(const std::string& prefix = "lp-test-", bool withConfig = true)
      : dir_(prefix), root_(dir_.path()) {
    Point("HOME", "home");
    Point("XDG_DATA_HOME", "data");
    Point("XDG_RUNTIME_DIR", "run");
    if (withConfig) Point("XDG_CONFIG_HOME", "config");
    // The runtime folder must be the user's alone.
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
  }
  ~ScopedXdgEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  ScopedXdgEnv(const ScopedXdgEnv&) = delete;
  ScopedXdgEnv& operator=(const ScopedXdgEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // A path below the folder, wide.
  std::wstring W(const std::string& rel) const { return win32::Utf8ToWideStr((root_ / rel).string()); }

 private:
  void Point(const char* name, const char* sub) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    std::filesystem::create_directories(root_ / sub);
    ::setenv(name, (root_ / sub).c_str(), 1);
  }

  ScratchDir dir_;  // first: made before and removed after everything else
  std::filesystem::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
