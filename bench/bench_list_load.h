#pragma once
// What the list-loading benchmarks share: many names for one seed file, and the headless window
// a page posts its messages to.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "win32/text.h"
#include "win32/window.h"

namespace bench {

// count hard links to seed in dir, named prefix0.ext, prefix1.ext ...: the files a list loads,
// at the cost of one file's bytes.
inline std::vector<std::wstring> HardLinkedCopies(const std::filesystem::path& seed, const std::filesystem::path& dir,
                                                  const std::string& prefix, const std::string& ext, int count) {
  std::vector<std::wstring> paths;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path p = dir / (prefix + std::to_string(i) + ext);
    std::filesystem::create_hard_link(seed, p);
    paths.push_back(win32::Utf8ToWideStr(p.string()));
  }
  return paths;
}

// A headless top-level window of the given class, served by proc.
inline HWND HeadlessHostWindow(const wchar_t* className, WNDPROC proc) {
  win32::SelectBackend(win32::BackendKind::Headless);
  WNDCLASSEXW wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = className;
  RegisterClassExW(&wc);
  return CreateWindowExW(0, className, L"bench", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// User and system CPU seconds of this process and of its children that ended (the MediaInfo
// helpers): what a load costs on a machine others share.
inline double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
  }
  return total;
}

// The first three fields of /proc/loadavg.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace bench
