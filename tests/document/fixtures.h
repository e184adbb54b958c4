#pragma once
// Shared helpers of the document tests: fixtures made once per build tree by
// make_fixtures.py, temporary folders, and running Debian tools.
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace docfix {

// Folder holding the generated fixtures (made on first use, under a lock).
const std::string& FixtureDir();
std::string Fixture(const std::string& name);

// A fresh folder removed with everything in it at the end of the scope.
class TempDir : public testsupport::ScratchDir {
 public:
  TempDir() : ScratchDir("lp-doc-test-") {}
};

// Runs a shell command line; returns its exit status and, when asked, its standard output.
int Shell(const std::string& command, std::string* output = nullptr);
std::string Quote(const std::string& text);
bool FileExists(const std::string& path);
long long SizeOf(const std::string& path);
std::string ReadAll(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);
std::vector<std::string> ListFolder(const std::string& path);  // names, recursively, sorted

// A small Word package whose entry "word/media/big.bin" inflates to `inflated` zero bytes and
// declares `declared` bytes as its size (in the local and the central header); a negative
// `declared` keeps the true size.
void MakeInflatingPackage(const std::string& path, long long inflated, long long declared);

}  // namespace docfix
