#pragma once
// A scratch folder with HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR pointed into it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win32/text.h"

namespace shelltest {

namespace fs = std::filesystem;

class ShellEnv : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/lp_shell_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const char* old = ::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    for (const char* sub : {"home", "data", "run"}) fs::create_directories(root / sub);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path ListDir() const { return root / "data" / "Lumapack" / "temp"; }

  static void WriteBytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << bytes;
  }
  static std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

  fs::path root;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace shelltest
