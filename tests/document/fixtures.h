#pragma once
// Shared helpers of the document tests: fixtures made once per build tree by
// make_fixtures.py, temporary folders, and running Debian tools.
#include <cstdint>
#include <functional>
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

// A Word package with `count` entries "word/media/pN.bin" of `entryBytes` zero bytes each,
// deflated (one small stream repeated) or stored; a stored package is written sparse, so a
// large one costs neither time nor disk.
void MakeRepeatedPackage(const std::string& path, int count, long long entryBytes, bool stored);

// Forks a child that runs body(ready); when the child calls ready() (which never returns)
// the parent ends it with SIGKILL. True when that happened within limitSeconds.
bool KillWhenReady(const std::function<void(const std::function<void()>& ready)>& body, unsigned limitSeconds);

// In a forked child only: makes path a tmpfs of `bytes` in a mount namespace of the child's
// own. False where the system allows none; the child then returns kNoMount.
bool MountSmallFileSystem(const std::string& path, long long bytes);
inline constexpr int kNoMount = 77;

// What a forked child that ran `body` came to: a regression that eats memory or time ends
// the child, not the test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

struct ChildRun {
  bool exited = false;  // ended by _exit, not by a signal
  int code = -1;        // body's return value when exited; the signal's number otherwise
  double cpuSeconds = 0;  // user and system time of the child and the processes it waited for
  long maxRssKb = 0;
};
// The child gets at most addressBytes of address space (0: no limit; none under a sanitizer,
// which reserves far more) and cpuSecondsLimit seconds of CPU time, each process it starts as
// well; a child that waits instead of working ends after ten times that of wall time.
ChildRun RunInChild(const std::function<int()>& body, std::uint64_t addressBytes, unsigned cpuSecondsLimit);

}  // namespace docfix
