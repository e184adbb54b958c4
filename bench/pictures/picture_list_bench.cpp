// 10,000 pictures through the picture page's loading step (each analysed by the conversion
// module, as the loading dialog runs it), then the time until the last row is in the list,
// the peak memory and the descriptors the rows hold; then the UI thread's CPU time while the
// page sits idle with its rows and its progress timer; then a batch over the first 1,000 rows
// (arguments: rows to load, rows to convert, idle seconds).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_list_load.h"
#include "win32/headless.h"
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
  void NotifyRowChanged(std::uint64_t) override {}
  void RefreshListAndSelect(std::uint64_t) override {}
  void ShowEmptyList() override {}
  void SelectOutputChoice(int) override {}
  void UpdateOutputDir(bool) override {}
  bool OnActivate(int, int) override { return true; }
  void UpdateListViews() override { listRefreshPosted = false; }
  void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
  void OnDragLeave() override {}
  void ShowBatchProgress(const CiBatchProgress&) override {}
  void UpdateHeaderCount() override {}
};

// Boxes answered at once.
class NoDialogs : public IImgDialogs {
 public:
  int TipBox(const std::wstring&, const std::vector<std::wstring>&, const std::wstring&, const std::wstring&) override { return 2; }
  int ErrorResult(int, const std::wstring&, const std::map<std::wstring, std::vector<std::wstring>>&, const std::wstring&,
                  const std::wstring&) override {
    return 2;
  }
  int ExportSuccess() override { return 2; }
  std::vector<std::wstring> PickFiles(HWND, const std::vector<std::pair<std::wstring, std::wstring>>&) override { return {}; }
  std::vector<std::wstring> PickFolders(HWND, bool, const std::wstring&) override { return {}; }
  void ShowFileInFolder(HWND, const std::wstring&) override {}
  void OpenFolder(HWND, const std::wstring&) override {}
};

bool gLoaded = false;
bool gIdleOver = false;
int gRefreshes = 0;
CiImgPageCore* gPage = nullptr;
CiImgPageCore* gListPage = nullptr;  // takes 1336 as the main window hands it over
constexpr UINT_PTR kIdleEndTimer = 7;

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_LP_IMPORT_FAILURES) gLoaded = true;
  if (msg == WM_TIMER) {
    if (w == kIdleEndTimer) gIdleOver = true;
    else if (gPage != nullptr) gPage->HandleTimer(w);
    return 0;
  }
  if (msg == WM_LP_REFRESH_LISTS) {
    ++gRefreshes;
    if (gListPage != nullptr) gListPage->UpdateListViews();
  }
  if (msg >= WM_USER && gPage != nullptr && gPage->HandlePageMessage(msg, w, l)) return 0;
  return DefWindowProcW(hwnd, msg, w, l);
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

int OpenDescriptors() {
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  // Rows converted afterwards by the batch (0: none).
  const int convert = argc > 2 ? std::atoi(argv[2]) : 1000;
  // Seconds the page sits idle with its rows (0: skipped).
  const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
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
  const std::vector<std::wstring> paths = bench::HardLinkedCopies(seed, pics, "photo", ".jpg", count);

  HWND host = bench::HeadlessHostWindow(L"LpPictureListBench", &HostProc);
  QuietPage page(host);
  page.initialised = true;  // the loader asks for list refreshes, as in the program
  gListPage = &page;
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
  const double loadRss = usage.ru_maxrss / 1024.0;
  const int fdsHeld = OpenDescriptors() - fdsBefore;
  // Idle: the rows listed, nothing running, the page's progress timer going as in the program.
  double idleCpuPercent = -1;
  if (idleSeconds > 0) {
    win32::headless::UseRealClock(true);  // the timers run on the wall clock, as in the program
    gPage = &page;
    page.StartProgressTimer();
    SetTimer(host, kIdleEndTimer, static_cast<UINT>(idleSeconds * 1000), nullptr);
    const double cpu0 = ThreadCpuSeconds();
    while (!gIdleOver) {
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      DispatchMessageW(&msg);
    }
    idleCpuPercent = 100.0 * (ThreadCpuSeconds() - cpu0) / idleSeconds;
    KillTimer(host, kIdleEndTimer);
    KillTimer(host, kImgProgressTimer);
    gPage = nullptr;
  }
  double convertSeconds = 0;
  if (convert > 0) {
    // A batch over the first rows only: the rest leave the list.
    CiBllMain* bll = CiBllMain::GetInstance();
    bll->SetDialogs(std::make_unique<NoDialogs>());
    while (bll->Items().Count() > static_cast<std::uint64_t>(convert)) bll->Items().RemoveAt(bll->Items().Count() - 1);
    bll->settings.current.outputType = 1;
    bll->settings.current.outputFolder = win32::Utf8ToWideStr((root / "out").string()).c_str();
    gPage = &page;
    const auto t0 = std::chrono::steady_clock::now();
    bll->StartOrStop();
    while (bll->Check(ImgStateConverting)) {
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      DispatchMessageW(&msg);
    }
    convertSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    gPage = nullptr;
  }

  getrusage(RUSAGE_SELF, &usage);
  std::printf("picture_list_rows: %llu rows\n", static_cast<unsigned long long>(rows));
  std::printf("picture_list_load_time: %.2f s\n", seconds);
  std::printf("picture_list_load_rate: %.0f rows/s\n", rows / seconds);
  std::printf("picture_list_peak_rss: %.1f MiB\n", loadRss);
  std::printf("picture_list_descriptors_held: %d fds\n", fdsHeld);
  std::printf("picture_list_refresh_messages: %d msgs\n", gRefreshes);
  if (idleSeconds > 0) std::printf("picture_list_idle_ui_cpu: %.2f %%\n", idleCpuPercent);
  if (convert > 0) {
    std::printf("picture_batch_rows: %d rows\n", convert);
    std::printf("picture_batch_time: %.2f s\n", convertSeconds);
    std::printf("picture_batch_rate: %.0f rows/s\n", convert / convertSeconds);
    std::printf("picture_batch_peak_rss: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  }
  DestroyWindow(host);
  fs::remove_all(root);
  return rows == static_cast<std::uint64_t>(count) ? 0 : 1;
}
