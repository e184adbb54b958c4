// The pictures page through the page benchmark: N one-pixel PNGs taken in by the page's loading
// step on a loader thread (as the loading dialog runs it, with the main window's 1336 refreshing
// the page), then the batch started by a click on the start button, every conversion instant.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "bench/bench_list_load.h"
#include "bench/pages/page_bench.h"
#include "foundation/global_setting.h"
#include "modules/image/page/image_page.h"
#include "soui/soui.h"
#include "support/quiet_dialogs.h"
#include "support/temp_env.h"
#include "uikit/dlg_base_wnd.h"
#include "win32/headless.h"
#include "win32/processors.h"
#include "win32/text.h"
#include "win32/window.h"

namespace {

namespace fs = std::filesystem;
using namespace SOUI;

// The main window's share of the page's messages: 1336 refreshes the current page, 1335 ends
// the loading.
class HostWindow : public SDlgBaseWnd {
 public:
  HostWindow() : SDlgBaseWnd(L"LAYOUT:XML_MODALDLG") {}
  BOOL ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) override {
    if (msg == WM_LP_REFRESH_LISTS) {
      if (page != nullptr) page->UpdateListViews();
      result = 0;
      return TRUE;
    }
    if (msg == WM_LP_IMPORT_FAILURES) {
      loaded = true;
      result = 0;
      return TRUE;
    }
    return SDlgBaseWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
  }
  ICompressPart* page = nullptr;
  bool loaded = false;
};

bool Run(pagebench::Batch& batch) {
  pagebench::App();
  testsupport::ScopedXdgEnv env("lp-pagebench-pictures-", false);
  const fs::path root = env.root();
  fs::create_directories(root / "data/Lumapack");
  fs::create_directories(root / "src");
  fs::create_directories(root / "out");
  const fs::path seed = root / "seed.png";
  if (std::system(("convert -size 1x1 xc:teal " + seed.string()).c_str()) != 0) {
    std::fprintf(stderr, "pictures: no convert to make the seed picture\n");
    return false;
  }
  const std::vector<std::wstring> paths = bench::HardLinkedCopies(seed, root / "src", "p", ".png", batch.Files());
  GlobalSetting::Instance().doneCreatDir = false;

  auto* bll = new CiBllMain();
  bll->settings.current.outputFolder = win32::Utf8ToWideStr((root / "out").string()).c_str();
  bll->settings.current.outputType = 1;
  bll->disks.freeBytes = [](const std::wstring&) { return 1ull << 40; };
  bll->disks.suggestionRoots = [] { return std::vector<std::wstring>{}; };
  auto host = std::make_unique<HostWindow>();
  host->Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 1100, 700);
  auto* part = new SCtrlPart();
  host->GetRoot()->InsertChild(part);
  part->SetAttribute(L"pos", L"0,0,-0,-0");
  part->SetAttribute(L"src", L"layout:part_image_compress");
  auto page = std::make_unique<SPartMoudleImageController>(host.get(), part, bll);
  bll->SetDialogs(std::make_unique<testsupport::QuietDialogs>());
  host->RegisterPart(part, page.get());
  host->page = page.get();

  // Adding: the loading step on its own thread while the window is served.
  batch.Begin("add");
  std::thread loader([&] { page->LoadFiles(paths); });
  bool ok = batch.Serve([&] { return host->loaded; });
  batch.End();
  loader.join();
  const std::uint64_t rows = bll->Items().Count();
  if (ok && rows != static_cast<std::uint64_t>(batch.Files())) {
    std::fprintf(stderr, "pictures: %llu rows of %d\n", static_cast<unsigned long long>(rows), batch.Files());
    ok = false;
  }

  // Running: a click on the start button, every conversion instant.
  if (ok) {
    bll->pool.conversionForTesting = [&batch](CImgConvertTask&, CImgTaskResult* r) {
      batch.TaskBegins(r->sourcePath.c_str());
      batch.TaskBody();
      r->resultCode = kImgResultConverted;
    };
    batch.SetWorkers(CiTaskPool::DefaultWorkerCount(win32::UsableProcessorCount()));
    SWindow* button = part->FindChildByName(L"btn_img_convert");
    const CRect rc = button ? button->GetWindowRect() : CRect();
    batch.Begin("run");
    win32::headless::Click(host->m_hWnd, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    bool started = false;
    ok = batch.Serve([&] {
      if (bll->Check(ImgStateConverting)) started = true;
      if (started && batch.StopDue() && bll->Check(ImgStateConverting | ImgStateBatchRun)) {
        batch.StopBegins();
        bll->StartOrStop();
        batch.StopEnds();
      }
      return started && !bll->Check(ImgStateConverting) && !bll->pool.IsBusy(true);
    });
    batch.End();
    std::uint64_t done = 0;
    for (std::uint64_t i = 0; i < rows; ++i) done += bll->Items().CopyAt(i).state == kImgItemSucceeded ? 1 : 0;
    std::printf("pages.pictures.%d.run.rows_done: %llu rows\n", batch.Files(), static_cast<unsigned long long>(done));
    int kept = 0;
    for (const std::wstring& path : batch.BegunAfterStop())
      kept += bll->Items().CopyByKey(path.c_str()).state == kImgItemSucceeded ? 1 : 0;
    batch.SetKeptAfterStop(kept);
    if (!started) std::fprintf(stderr, "pictures: the start button did not start the batch\n");
  }

  host->UnregisterPart(part);
  page.reset();  // the page leaves the list before the window tree goes
  host->DestroyWindow();
  host.reset();
  delete bll;
  return ok;
}

pagebench::Registrar r("pictures", Run);

}  // namespace
