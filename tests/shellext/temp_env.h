#pragma once
// A scratch folder with the data-folder variables pointed into it, and the extension
// placed there with a fake main program beside it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shellext/file_category.h"
#include "shellext/launcher.h"
#include "support/temp_env.h"
#include "win32/text.h"

namespace lptest {

namespace fs = std::filesystem;

class ShellextEnv : public ::testing::Test {
 public:
  void SetUp() override {
    env_.emplace("lp_shellext_", false);
    ASSERT_FALSE(env_->root().empty());
    root_ = env_->root();
    fs::create_directories(ExtDir());
    shellext::SetModulePath(win32::Utf8ToWideStr((ExtDir() / "LumapackExtShell.so").string()));
    shellext::SetMessageSink([this](const std::wstring& caption, const std::wstring& text) {
      captions_.push_back(caption);
      messages_.push_back(text);
    });
  }

  void TearDown() override {
    shellext::SetMessageSink(nullptr);
    shellext::SetModulePath(L"");
    env_.reset();
  }

  fs::path ExtDir() const { return root_ / "ext"; }
  fs::path ListDir() const { return root_ / "data" / "Lumapack" / "temp"; }
  fs::path ArgvFile() const { return ExtDir() / "argv.txt"; }

  // A stand-in main program that writes its arguments, its session and its stdin.
  void InstallFakeProgram() {
    const fs::path exe = ExtDir() / "lumapack";
    std::ofstream f(exe);
    f << "#!/bin/sh\n"
         "out=\"$(dirname \"$0\")/argv.txt\"\n"
         ": > \"$out.tmp\"\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
         "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
         "[ \"$sid\" = \"$$\" ] && echo session-leader >> \"$out.tmp\"\n"
         "echo \"stdin=$(readlink /proc/$$/fd/0)\" >> \"$out.tmp\"\n"
         "mv \"$out.tmp\" \"$out\"\n";
    f.close();
    fs::permissions(exe, fs::perms::owner_all);
  }

  // Lines the fake program wrote, once it has run (empty after a few seconds without).
  std::vector<std::string> WaitForArgv() {
    for (int i = 0; i < 500 && !fs::exists(ArgvFile()); ++i) usleep(10000);
    std::vector<std::string> lines;
    std::ifstream f(ArgvFile());
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }

  std::vector<fs::path> ListFiles() const {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(ListDir(), ec)) return files;
    for (const auto& e : fs::directory_iterator(ListDir())) files.push_back(e.path());
    return files;
  }

  static std::string ReadBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fs::path root_;
  std::vector<std::wstring> captions_;
  std::vector<std::wstring> messages_;

 private:
  std::optional<testsupport::ScopedXdgEnv> env_;
};

}  // namespace lptest
