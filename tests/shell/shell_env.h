/*
 * Gives each test a scratch root: SetUp makes the ScopedXdgEnv and copies its root, and TearDown
 * drops it. Subclasses therefore call both base methods around their own steps, and ListDir and
 * WriteBytes work under that root.
 */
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

#include "support/temp_env.h"
#include "win32/text.h"

namespace shelltest {

namespace fs = std::filesystem;

class ShellEnv : public ::testing::Test {
 public:
  void SetUp() override {
    env_.emplace("lp_shell_", false);
    ASSERT_FALSE(env_->root().empty());
    root = env_->root();
  }
  void TearDown() override { env_.reset(); }

  fs::path ListDir() const { return root / "data" / "Lumapack" / "temp"; }

  // Creates the parent folders first and writes in binary mode, so the bytes reach the file
  // unchanged.
  static void WriteBytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << bytes;
  }
  static std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

  fs::path root;

 private:
  std::optional<testsupport::ScopedXdgEnv> env_;
};

}  // namespace shelltest
