// Driver of bench/document_pages/run.sh:
//   pages pdf|word|excel|ppt DIR OUT      every file of DIR through the page's loading and missions
//                                        (quick mode, level 1, into OUT); prints rows, seconds, peak RSS
//   office DIR OUT STRENGTH              the Office engine alone over every file of DIR, one at a time
//   stop pdf|word|excel|ppt DIR OUT MS stop|close|kill
//                                        as pages, ended MS ms after the start by 停止压缩, by
//                                        closing the page, or by SIGKILL; prints the hidden work
//                                        files left in OUT once the batch has ended
//   cleanup OUT                          the start-up clean-up; prints the work files left in OUT
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "document/doc_page_core.h"
#include "foundation/data_folder.h"
#include "foundation/process_folder.h"
#include "foundation/result_file.h"
#include "support/headless_window.h"
#include "support/message_pump.h"
#include "support/quiet_dialogs.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

long PeakRssKiB() {
  rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::vector<std::wstring> FilesOf(const std::string& dir) {
  std::vector<std::wstring> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(win32::Utf8ToWideStr(e.path().string()));
  std::sort(files.begin(), files.end());
  return files;
}

// The page with every view operation left empty.
class QuietPage : public CPDocPageCore {
 public:
  using CPDocPageCore::CPDocPageCore;
  void SetConvertButtonText(const std::wstring&) override {}
  void ShowListOrDrop(bool) override {}
  void UpdateHeaderCount() override {}
  void NotifyListChanged() override {}
  void ShowBatchProgress(const CiBatchProgress&) override {}
  void ShowOutputDir() override {}
  void SelectOutputChoice(int) override {}
  void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
  void OnDragLeave() override {}
};

int WorkFilesIn(const std::string& out) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(out)) n += IsResultWorkName(e.path().filename().wstring()) ? 1 : 0;
  return n;
}

// end: "" runs the batch to its end; "stop", "close" or "kill" ends it after stopMs.
int RunPages(const std::string& kind, const std::string& dir, const std::string& out, const std::string& end = "",
             int stopMs = 0) {
  const int type = kind == "pdf" ? kDocTypePdf : kind == "word" ? 1 : kind == "excel" ? 2 : 3;
  CPDocPageCore* page = nullptr;
  int loadsDone = 0;
  testsupport::HeadlessWindow host([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_LP_IMPORT_FAILURES) ++loadsDone;
    if (m == WM_CLOSE) return 0;  // the page asks its window to close once a close has stopped it
    LRESULT r = 0;
    if (page && page->HandlePageMessage(m, w, l, &r)) return r;
    return DefWindowProcW(h, m, w, l);
  });
  QuietPage p(host.hwnd, type);
  auto d = std::make_unique<testsupport::QuietDialogs>();
  testsupport::QuietDialogs* dialogs = d.get();
  p.SetDialogs(std::move(d));
  p.controller->Settings().outputdir = win32::Utf8ToWideStr(out) + L"/";
  p.controller->Settings().outputType = 1;
  p.controller->Settings().model = 0;
  p.controller->Settings().level = 1;
  page = &p;
  const std::vector<std::wstring> files = FilesOf(dir);
  const auto t0 = std::chrono::steady_clock::now();
  std::thread loader([&] { p.LoadFiles(files); });
  testsupport::PumpUntil([&] { return loadsDone > 0; }, std::chrono::minutes(5));
  loader.join();
  p.OnStartStop();
  if (!end.empty()) {
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopMs);
    testsupport::PumpUntil([&] { return std::chrono::steady_clock::now() >= stopAt; }, std::chrono::minutes(60));
    if (end == "kill") ::raise(SIGKILL);
    // A close ends once the page has let its workers end and emptied its list.
    const bool closed = end == "close" && p.StopAndClear();
    if (end == "stop") p.OnStartStop();
    testsupport::PumpUntil(
        [&] {
          return end == "close" ? closed || p.closeReady
                                : !p.batchRunning && p.controller->manager->running.load() == 0;
        },
        std::chrono::minutes(60));
    std::printf("work_files_left %d\n", WorkFilesIn(out));
    page = nullptr;
    return 0;
  }
  testsupport::PumpUntil([&] { return !p.batchRunning; }, std::chrono::minutes(60));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int succeeded = 0;
  for (CPListItem* row : p.rows.Snapshot()) succeeded += row->status == kDocSucceeded ? 1 : 0;
  std::printf("rows %zu succeeded %d reports %d seconds %.3f peak_rss_kib %ld\n", p.rows.Count(), succeeded,
              dialogs->reports, s, PeakRssKiB());
  page = nullptr;
  return succeeded == static_cast<int>(files.size()) ? 0 : 1;
}

int RunOfficeEngine(const std::string& dir, const std::string& out, int strength) {
  const auto t0 = std::chrono::steady_clock::now();
  int ok = 0;
  for (const std::wstring& f : FilesOf(dir)) {
    COfficeEngine engine;
    engine.strength = strength;
    const std::wstring target = win32::Utf8ToWideStr(out) + L"/" + fs::path(win32::WideToUtf8Str(f)).filename().wstring();
    bool failed = false;
    engine.errorCallback = [&](int, std::wstring, std::wstring) { failed = true; };
    if (engine.AddPackage(f, target)) {
      engine.CompressOfficePackage();
      ok += failed ? 0 : 1;
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("files %d seconds %.3f peak_rss_kib %ld\n", ok, s, PeakRssKiB());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "pages" && argc == 5) return RunPages(argv[2], argv[3], argv[4]);
  if (cmd == "stop" && argc == 7) return RunPages(argv[2], argv[3], argv[4], argv[6], std::atoi(argv[5]));
  if (cmd == "cleanup" && argc == 3) {
    RemoveLeftoverResults();
    RemoveEndedWorkFolders(GetAppDataDir().str() + L"tempOffice/");
    std::printf("work_files_left %d\n", WorkFilesIn(argv[2]));
    return 0;
  }
  if (cmd == "office" && argc == 5) return RunOfficeEngine(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: %s pages pdf|word|excel|ppt DIR OUT | stop pdf|word|excel|ppt DIR OUT MS stop|close|kill |"
               " cleanup OUT | office DIR OUT STRENGTH\n",
               argv[0]);
  return 2;
}
