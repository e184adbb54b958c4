// 10,000 pictures through the picture page's loading step (each analysed by the conversion
// module, as the loading dialog runs it), then the time until the last row is in the list,
// the peak memory and the descriptors the rows hold.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "modules/image/page_core.h"
#include "win32/text.h"
#include "win32/window.h"

namespace fs = std::filesystem;

namespace {

class QuietPage : public CiImgPageCore {
 public:
  using CiImgPageCore::CiImgPageCore;
  void SetConvertButtonText(const SStringW&) override {}
  void ShowOutputDir() override {}
  void NotifyListChanged() override {}
  void RefreshListAndSelect(std::uint64_t) override {}
  void ShowEmptyList() override {}
  void SelectOutputChoice(int) override {}
  void UpdateOutputDir(bool) override {}
  bool OnActivate(int, int) override { return true; }
  void UpdateListViews() override {}
  void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
  void OnDragLeave() override {}
  void ShowBatchProgress(const CiBatchProgress&) override {}
  void UpdateHeaderCount() override {}
};

bool gLoaded = false;
int gRefreshes = 0;

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_LP_IMPORT_FAILURES) gLoaded = true;
  if (msg == WM_LP_REFRESH_LISTS) ++gRefreshes;
  return DefWindowProcW(hwnd, msg, w, l);
}

int OpenDescriptors() {
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  char tmpl[] = "/tmp/lp-piclist-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  fs::create_directories(root / "data/Lumapack");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  const fs::path pics = root / "pics";
  fs::create_directories(pics);
  const fs::path seed = pics / "seed.jpg";
  if (std::system(("convert -size 640x480 plasma:fractal -seed 7 -quality 85 " + seed.string()).c_str()) != 0) return 1;
  std::vector<std::wstring> paths;
  for (int i = 0; i < count; ++i) {
    const fs::path p = pics / ("photo" + std::to_string(i) + ".jpg");
    fs::create_hard_link(seed, p);
    paths.push_back(win32::Utf8ToWideStr(p.string()));
  }

  win32::SelectBackend(win32::BackendKind::Headless);
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &HostProc;
  wc.lpszClassName = L"LpPictureListBench";
  RegisterClassExW(&wc);
  HWND host = CreateWindowExW(0, L"LpPictureListBench", L"bench", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  QuietPage page(host);
  page.initialised = true;  // the list refreshes after every file, as in the program
  const int fdsBefore = OpenDescriptors();

  const auto start = std::chrono::steady_clock::now();
  std::thread loader([&] { page.LoadFiles(paths); });
  MSG msg;
  while (!gLoaded) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    DispatchMessageW(&msg);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  loader.join();
  const std::uint64_t rows = CiBllMain::GetInstance()->Items().Count();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("picture_list_rows: %llu rows\n", static_cast<unsigned long long>(rows));
  std::printf("picture_list_load_time: %.2f s\n", seconds);
  std::printf("picture_list_load_rate: %.0f rows/s\n", rows / seconds);
  std::printf("picture_list_peak_rss: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  std::printf("picture_list_descriptors_held: %d fds\n", OpenDescriptors() - fdsBefore);
  std::printf("picture_list_refresh_messages: %d msgs\n", gRefreshes);
  DestroyWindow(host);
  fs::remove_all(root);
  return rows == static_cast<std::uint64_t>(count) ? 0 : 1;
}
