#pragma once
// A scratch folder with the data-folder variables pointed into it, and the extension
// placed there with a fake main program beside it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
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

// Sets (or, with null, removes) an environment variable for a scope.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Reads the list back independently of the writer: Base64 to UTF-16LE, NUL dropped.
inline std::wstring DecodeLine(const std::string& line) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : line) {
    if (c == '=') break;
    const auto pos = alphabet.find(c);
    if (pos == std::string::npos) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (bytes.size() < 2 || bytes[bytes.size() - 1] != 0 || bytes[bytes.size() - 2] != 0) return L"<no NUL>";
  bytes.resize(bytes.size() - 2);
  return win32::Utf16LEBytesToWide(bytes);
}

inline std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    lines.push_back(text.substr(start, pos - start));
  if (start != text.size()) lines.push_back("<unterminated>" + text.substr(start));
  return lines;
}

// A stand-in main program "lumapack" in the folder: it writes its arguments, whether it leads
// its own session and its stdin into argv.txt beside itself.
inline void InstallFakeProgramIn(const fs::path& dir) {
  const fs::path exe = dir / "lumapack";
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

// Lines a fake program wrote into the file, once it has run (empty after five minutes without:
// room for a slow machine that is busy besides).
inline std::vector<std::string> WaitForLines(const fs::path& file) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < end) usleep(10000);
  std::vector<std::string> lines;
  std::ifstream f(file);
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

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
  void InstallFakeProgram() { InstallFakeProgramIn(ExtDir()); }

  // Lines the fake program wrote, once it has run (empty after a few seconds without).
  std::vector<std::string> WaitForArgv() { return WaitForLines(ArgvFile()); }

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
