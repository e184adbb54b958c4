// The shell's hand-over costs: reading a list file of 20,000 paths (as a large Explorer
// selection writes it), and one command over the command socket from send to stored.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "shell/command_handover.h"
#include "shell/shell_command.h"
#include "shellext/launcher.h"
#include "tests/support/temp_env.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

}  // namespace

int main() {
  // Removed on every way out, early failures included.
  const testsupport::ScopedXdgEnv env("lp_bench_shell_", false);
  // The import is given only the file's name, so the list is written into this folder under the
  // scoped data root.
  const std::filesystem::path listDir = env.root() / "data" / "Lumapack" / "temp";
  std::filesystem::create_directories(listDir);

  constexpr int kPaths = 20000;
  std::string text;
  for (int i = 0; i < kPaths; ++i)
    text += shellext::EncodeListLine(L"/home/user/照片/2026/假期/IMG_" + std::to_wstring(100000 + i) + L".jpg");
  std::vector<double> importMs;
  for (int run = 0; run < 5; ++run) {
    // The same 20,000-line text is written again before each of the five runs, so every import
    // reads a freshly written file.
    std::ofstream(listDir / "BenchBenchBench1", std::ios::binary) << text;
    const auto start = Clock::now();
    const ListFileImport result = ImportFileListFile(L"BenchBenchBench1");
    importMs.push_back(Ms(Clock::now() - start));
    // A short count ends the run with status 1, so the median is printed only when every run read
    // all 20,000 paths.
    if (result.files.size() != kPaths) return 1;
  }
  std::printf("shell list import 20000 paths: %.1f ms\n", Median(importMs));

  CPendingShellCommand pending;
  CCommandSocketServer server(pending, nullptr);
  if (!server.Setup()) return 1;
  std::vector<double> handOverMs;
  for (int i = 0; i < 200; ++i) {
    // Each send gets its own name, for example Bench10000000003 when i is 3, so the wait below
    // cannot match a command stored by an earlier send.
    const std::wstring name = L"Bench" + std::to_wstring(10000000000 + i);
    const auto start = Clock::now();
    if (SendFilesToRunningInstance({L"compressimage", name}) != 1) return 1;
    while (pending.Get().size() != 2 || pending.Get()[1] != name) std::this_thread::yield();
    handOverMs.push_back(Ms(Clock::now() - start));
  }
  std::printf("shell command socket hand-over: %.3f ms\n", Median(handOverMs));
  server.Stop();
  return 0;
}
