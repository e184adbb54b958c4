#pragma once
// What the list-loading benchmarks share: many names for one seed file, and the headless window
// a page posts its messages to.
#include <filesystem>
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

}  // namespace bench
