// The PDF page in the page benchmark: the real page on the toolkit (its layout, list and timer)
// in a host that routes the main window's list refresh, files taken in by the page's loading on
// a thread of its own as the loading dialog does, then the batch started by a click on its
// start button, with missions that only run the frame's instant task; then five seconds at rest.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/pages/page_bench.h"
#include "document/instant_doc_mission.h"
#include "document/page/doc_pages.h"
#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "soui/soui.h"
#include "support/page_test_doubles.h"
#include "support/quiet_dialogs.h"
#include "support/temp_env.h"
#include "uikit/dlg_base_wnd.h"
#include "win32/headless.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using namespace SOUI;

namespace {

// A one-page PDF that qpdf opens without a password.
constexpr char kTinyPdf[] =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >> endobj\n"
    "trailer << /Root 1 0 R >>\n"
    "%%EOF\n";

class InstantController : public CPDFCompressController {
 public:
  InstantController(HWND owner, pagebench::Batch& batch) : CPDFCompressController(owner), batch_(batch) {}
  // The frame's instant task in place of Ghostscript.
  CPDocMission* CreateMission(CPListItem* row) override {
    return new InstantDocMission(row, [this] { batch_.TaskBody(); });
  }

 private:
  pagebench::Batch& batch_;
};

// The main window's part for the page: the list refresh the loader asks for reaches the page,
// and the loading's end is seen.
class BenchHost : public SDlgBaseWnd {
 public:
  BenchHost() : SDlgBaseWnd(L"LAYOUT:XML_MODALDLG") {}
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) override {
    if (id == 0 && msg == WM_LP_REFRESH_LISTS) {
      if (page) page->UpdateListViews();
      result = 0;
      return TRUE;
    }
    if (id == 0 && msg == WM_LP_IMPORT_FAILURES) {
      loaded = true;
      result = 0;
      return TRUE;
    }
    return SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wp, lp, result, id);
  }
  ICompressPart* page = nullptr;
  bool loaded = false;
};

bool RunPdfPage(pagebench::Batch& batch) {
  pagebench::App();
  testsupport::ScopedXdgEnv env("lp-pagebench-pdf-");
  CreateDataFolders();
  GlobalSetting::Instance().doneCreatDir = false;
  const fs::path src = env.root() / "src";
  fs::create_directories(src);
  std::ofstream(src / "seed.pdf", std::ios::binary) << kTinyPdf;
  std::vector<std::wstring> paths;
  for (int i = 0; i < batch.Files(); ++i) {
    std::string name = "f";  // appended: GCC 12 warns (-Wrestrict) on "literal" + std::string
    name += std::to_string(i);
    name += ".pdf";
    const fs::path p = src / name;
    fs::create_hard_link(src / "seed.pdf", p);
    paths.push_back(win32::Utf8ToWideStr(p.string()));
  }

  auto host = std::make_unique<BenchHost>();
  host->Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 1100, 700);
  auto* part = new SCtrlPart();
  host->GetRoot()->InsertChild(part);
  part->SetAttribute(L"pos", L"0,0,-0,-0");
  part->SetAttribute(L"src", L"layout:part_pdf_compress");
  auto page = std::make_unique<CPDFCompressPart>(host.get(), part);
  page->SetDialogs(std::make_unique<testsupport::QuietDialogs>());
  {
    auto controller = std::make_unique<InstantController>(host->m_hWnd, batch);
    controller->prompts = page->controller->prompts;
    controller->disks = testsupport::RoomyDisks();
    controller->settings.outputType = 0;  // beside each source: no folder check
    page->controller = std::move(controller);
  }
  batch.SetWorkers(1);
  host->page = page.get();
  host->RegisterPart(part, page.get());
  page->OnActivate(kModulePdf, 0);

  batch.Begin("add");
  std::thread loader([&] { page->LoadFiles(paths); });
  const bool loaded = batch.Serve([&] { return host->loaded; });
  loader.join();
  batch.End();

  SWindow* start = part->FindChildByName(L"btnPDFConvert");
  bool ended = false;
  if (loaded && start != nullptr) {
    batch.Begin("run");
    const CRect rc = start->GetWindowRect();
    win32::headless::Click(host->m_hWnd, rc.CenterPoint().x, rc.CenterPoint().y);
    bool started = false;
    ended = batch.Serve([&] {
      started = started || page->batchRunning;
      return started && !page->batchRunning && page->controller->manager->running.load() == 0;
    });
    batch.End();
    // At rest with every row listed: what the window thread spends while nothing changes.
    batch.Begin("rest");
    const auto restEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    batch.Serve([&] { return std::chrono::steady_clock::now() >= restEnd; });
    batch.End();
  }
  int succeeded = 0;
  for (std::size_t i = 0; i < page->rows.Count(); ++i) succeeded += page->rows.At(i)->status == kDocSucceeded ? 1 : 0;
  if (succeeded != batch.Files())
    std::fprintf(stderr, "bench_pages: pdf: %d of %d rows succeeded\n", succeeded, batch.Files());

  host->UnregisterPart(part);
  host->page = nullptr;
  page.reset();
  if (IsWindow(host->m_hWnd)) host->DestroyWindow();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  host.reset();
  return ended && succeeded == batch.Files();
}

pagebench::Registrar registrar("pdf", RunPdfPage);

}  // namespace
