#pragma once
// Small pictures made once per test run with ImageMagick's convert and python3 + PIL.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace lptest {

// Runs a shell command; returns its exit status.
int Run(const std::string& cmd);
// Captures a command's standard output.
std::string Capture(const std::string& cmd);
// A fresh temporary folder under /tmp, removed by the caller.
std::filesystem::path MakeTempDir(const char* prefix);

// The picture fixtures, made on first use into one folder for the whole run.
class PictureFixtures {
 public:
  static const PictureFixtures& Get();
  ~PictureFixtures();
  std::filesystem::path dir;
  std::filesystem::path Path(const char* name) const { return dir / name; }

 private:
  PictureFixtures();
  bool shared_ = false;
};

// prefix + i + ext, built in steps (GCC 12 warns falsely on one chained expression).
inline std::string NumberedName(const char* prefix, int i, const char* ext) {
  std::string name(prefix);
  name += std::to_string(i);
  name += ext;
  return name;
}

// "FORMAT WIDTH HEIGHT" of a written file, read by ImageMagick's identify.
std::string Identify(const std::filesystem::path& file);

}  // namespace lptest
