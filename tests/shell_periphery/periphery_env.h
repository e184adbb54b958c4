#pragma once
// Shared bits of the periphery tests: the build's program folder, temporary folders, and
// running this test program again as a child in a named mode.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_body.h"
#include "support/scratch_dir.h"
#include "win32/folders.h"
#include "win32/process.h"
#include "win32/text.h"

namespace periphery_test {

inline std::string BinaryDir() {
  const char* dir = std::getenv("LP_BINARY_DIR");
  return dir && *dir ? dir : LP_TEST_BINARY_DIR;
}
inline std::string ProgramFolder() { return BinaryDir() + "/bin"; }
inline std::string SourceDir() {
  const char* dir = std::getenv("LP_SOURCE_DIR");
  return dir && *dir ? dir : LP_TEST_SOURCE_DIR;
}

class TempDir : public testsupport::ScratchDir {
 public:
  TempDir() : ScratchDir("lp-periphery-") {}
};

inline void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode a child was started in, empty in the normal test run.
inline std::string ChildMode() {
  const char* mode = std::getenv("LP_PERIPHERY_CHILD");
  return mode ? mode : "";
}

// Runs this program as a child in the given mode (the child body "periphery") and waits.
// Returns the exit code (128 + signal when killed).
inline int RunChild(const std::string& mode) {
  ::setenv("LP_PERIPHERY_CHILD", mode.c_str(), 1);
  ::setenv(testsupport::kChildBodyVar, "periphery", 1);
  std::vector<std::wstring> argv = {win32::GetProgramFile()};
  win32::SpawnOptions options;
  options.wait = true;
  options.search_path = false;
  int code = -1;
  const bool started = win32::SpawnProcess(argv, options, &code);
  ::unsetenv("LP_PERIPHERY_CHILD");
  ::unsetenv(testsupport::kChildBodyVar);
  return started ? code : -1;
}

}  // namespace periphery_test
