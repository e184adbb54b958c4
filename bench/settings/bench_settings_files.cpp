// Cost of the settings writes (each rewrites the file through a temporary file, fsync and a
// rename) and of reserving unique output names in a folder that fills up.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "foundation/global_setting.h"
#include "foundation/unique_names.h"
#include "win32/text.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

}  // namespace

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lp-bench-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(tmpl.data());
  const std::wstring wroot = win32::Utf8ToWideStr(root.string());

  // The general settings dialog's save: five keys.
  auto settings = GlobalSetting::CreateForFile((wroot + L"/config.ini").c_str());
  std::vector<double> saves;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    settings->Save();
    saves.push_back(Ms(Clock::now() - start));
  }
  std::printf("settings_save_five_keys: %.3f ms\n", Median(saves));

  // 1000 results with the same title in one folder: the numbering probes grow with the count.
  std::filesystem::create_directories(root / "out");
  const auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) MakeUniqueOutputName(wroot + L"/out", L"photo", L"jpg");
  std::printf("unique_output_name_1000_same_title: %.1f ms\n", Ms(Clock::now() - start));

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
