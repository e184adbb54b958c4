// The audio page's driver: N one-second WAVs (hard links of one) through the page's loading as
// the program takes them in, then the batch started from the start button with instant tasks.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/instant_task.h"
#include "bench/bench_list_load.h"
#include "bench/pages/page_bench.h"
#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "modules/audio/page/audio_page.h"
#include "soui/soui.h"
#include "support/page_test_doubles.h"
#include "support/quiet_dialogs.h"
#include "support/temp_env.h"
#include "uikit/dlg_base_wnd.h"
#include "win32/headless.h"
#include "win32/processors.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using namespace SOUI;

namespace {

// A second of 44.1 kHz stereo silence.
void WriteWav(const fs::path& path) {
  // bytes is one second of 16-bit stereo: 44100 × 2 channels × 2 bytes = 176,400.
  const std::uint32_t rate = 44100, channels = 2, bytes = rate * channels * 2;
  auto u32 = [](std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream o(path, std::ios::binary);
  o.write("RIFF", 4);
  // RIFF size counts everything after this field: 4 for "WAVE", 24 for the fmt chunk, 8 for the
  // data header, then the samples.
  u32(o, 36 + bytes);
  o.write("WAVEfmt ", 8);
  u32(o, 16);
  // Format 1 is integer PCM; the next fields are channels, sample rate, byte rate and block align
  // (2 channels × 2 bytes = 4).
  u16(o, 1);
  u16(o, channels);
  u32(o, rate);
  u32(o, rate * channels * 2);
  u16(o, channels * 2);
  u16(o, 16);
  o.write("data", 4);
  u32(o, bytes);
  const std::vector<char> silence(bytes, 0);
  o.write(silence.data(), bytes);
}

// The main window's part in a page's life: 1336 refreshes the page's list views; 1335 ends a load.
class BenchHost : public SDlgBaseWnd {
 public:
  BenchHost() : SDlgBaseWnd(L"LAYOUT:XML_MODALDLG") {}
  // The two page messages are consumed here with result 0; every other message goes to the base
  // window.
  BOOL ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) override {
    if (msg == WM_LP_REFRESH_LISTS) {
      if (page) page->UpdateListViews();
      result = 0;
      return TRUE;
    }
    if (msg == WM_LP_IMPORT_FAILURES) {
      ++loadsEnded;
      result = 0;
      return TRUE;
    }
    return SDlgBaseWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
  }
  // Null until Drive sets it, so a refresh arriving earlier is ignored.
  ICompressPart* page = nullptr;
  int loadsEnded = 0;
};

bool Drive(pagebench::Batch& batch) {
  pagebench::App();
  testsupport::ScopedXdgEnv env("lp-audiopagebench-");
  CreateDataFolders();
  GlobalSetting::Instance().doneCreatDir = false;
  const fs::path src = env.root() / "src", out = env.root() / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  WriteWav(env.root() / "seed.wav");
  // Hard links of one seed, so N files take the space of one.
  const std::vector<std::wstring> paths = bench::HardLinkedCopies(env.root() / "seed.wav", src, "s", ".wav", batch.Files());

  // Held raw and deleted only after the page and host are gone, as the page is given this pointer.
  auto* bll = new CaBllMain(win32::Utf8ToWideStr((env.root() / "convert_params.ini").string()).c_str());
  bll->Working().outputDir = win32::Utf8ToWideStr(out.string()).c_str();
  bll->Working().outputDirMode = 1;
  bll->Working().format = FindAudioFormat(kAudioTypeMp3);
  auto host = std::make_unique<BenchHost>();
  host->Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 1100, 700);
  auto* part = new SCtrlPart();
  host->GetRoot()->InsertChild(part);
  part->SetAttribute(L"pos", L"0,0,-0,-0");
  part->SetAttribute(L"src", L"layout:part_audio_compress");
  auto page = std::make_unique<SPartModuleAudioController>(host.get(), part, bll);
  bll->SetDialogs(std::make_unique<testsupport::QuietDialogs>());
  bll->disks = testsupport::RoomyDisks();
  host->page = page.get();
  host->RegisterPart(part, page.get());
  const int workers = TaskScheduler::WorkerCount(win32::UsableProcessorCount());
  batch.SetWorkers(workers);
  // Each instant task reports its key before its body, so tasks that begin after a stop are
  // recorded with their row.
  bll->manager.makeCompressTask = audiotest::InstantAudioTask::Factory([&batch](audiotest::InstantAudioTask& task) {
    batch.TaskBegins(task.key.c_str());
    batch.TaskBody();
  });

  // Adding, as the loading dialog runs it, until the page shows the rows.
  batch.Begin("add");
  // Loading runs off the window thread while Serve pumps messages, as the loading dialog does.
  std::thread loader([&] { page->LoadFiles(paths); });
  SWindow* options = part->FindChildByName(L"winAudioRight");
  // Adding ends only when the load-end message has arrived, the page is no longer busy and the
  // options panel is enabled again.
  bool ok = batch.Serve([&] { return host->loadsEnded > 0 && page->busy.load() == 0 && !options->IsDisabled(); });
  loader.join();
  batch.End();
  ok = ok && bll->Items().Count() == paths.size();
  if (!ok) std::fprintf(stderr, "audio: %zu of %zu rows added\n", bll->Items().Count(), paths.size());

  // Running, from a click on the start button.
  if (ok) {
    SWindow* start = part->FindChildByName(L"btn_start");
    const CRect r = start->GetWindowRect();
    batch.Begin("run");
    win32::headless::Click(host->m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
    bool began = false;
    ok = batch.Serve([&] {
      // began latches because RunningAll can still be false before the click takes effect; without
      // it the done test would pass at once.
      began = began || bll->RunningAll();
      // The stop is a second press of the start button while running, bracketed so the frame times
      // the handler and counts tasks begun during it.
      if (began && batch.StopDue() && bll->RunningAll()) {
        batch.StopBegins();
        bll->OnStartButton();
        batch.StopEnds();
      }
      // Done once the run has begun, is no longer running, and the scheduler reports no busy work.
      return began && !bll->RunningAll() && !bll->manager.scheduler.IsBusy(true);
    });
    batch.End();
    int kept = 0;
    // Of the tasks that began after the stop, counts those whose row still ended as done.
    for (const std::wstring& key : batch.BegunAfterStop())
      kept += bll->Items().Get(key.c_str()).status == kAudioDone ? 1 : 0;
    batch.SetKeptAfterStop(kept);
  }

  // Part, page, window, then the remaining messages, then host and bll, so nothing dispatched
  // during teardown reaches a freed object.
  host->UnregisterPart(part);
  page.reset();
  if (IsWindow(host->m_hWnd)) host->DestroyWindow();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  host.reset();
  delete bll;
  return ok;
}

// Registers the driver under "audio" during static initialization.
pagebench::Registrar registrar("audio", Drive);

}  // namespace
