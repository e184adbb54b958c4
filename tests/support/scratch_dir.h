#pragma once
// A fresh temporary folder, removed with everything in it when the object ends.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

class ScratchDir {
 public:
  // Throws when no folder can be made, so that a test fails at once instead of writing elsewhere.
  explicit ScratchDir(const std::string& prefix = "lp-test-") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary folder for " + prefix);
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Built in steps: GCC 12 warns falsely on the chained expression.
  std::string operator/(const std::string& name) const {
    std::string out = path_;
    out += '/';
    out += name;
    return out;
  }

 private:
  std::string path_;
};

}  // namespace testsupport
