#pragma once
// Small helpers the harnesses share: a private scratch folder per process and files in it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzzutil {

// A folder of this process's own, made once and removed at exit.
inline const std::string& Scratch() {
  static const std::string dir = [] {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/lp-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    static std::string removeAtExit = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return tmpl;
  }();
  return dir;
}

// Writes the bytes to a file of the scratch folder and returns its path.
inline std::string WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = Scratch() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
  return path;
}

// A finding: the property the harness checks does not hold.
[[noreturn]] inline void Fail() { __builtin_trap(); }

}  // namespace fuzzutil
