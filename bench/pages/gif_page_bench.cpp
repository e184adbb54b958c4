// The GIF and video pages' drivers: N files added through the page's loader (1×1 GIFs; for the
// video page the same bytes named .mp4, which it takes as a GIF container), then the batch
// started with the start button, each mission an instant task.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/pages/page_bench.h"
#include "videogif/instant_vg_mission.h"
#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/page/vg_pages.h"
#include "soui/soui.h"
#include "support/temp_env.h"
#include "uikit/dlg_base_wnd.h"
#include "win32/text.h"

namespace {

namespace fs = std::filesystem;
using namespace SOUI;

// The smallest GIF: one white pixel.
constexpr unsigned char kPixelGif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff,
                                       0,   0,   0,   ',', 0,   0,   0, 0, 1, 0, 1,    0, 0, 2,    2,    'D',
                                       1,   0,   ';'};

class InstantFactory : public CPMissionCreateFactory {
 public:
  explicit InstantFactory(pagebench::Batch& batch) : batch_(batch) {}
  CPIMission* CreateMission(CPInfoItem* row) override {
    return new InstantVgMission(row, [this] { batch_.TaskBody(); });
  }

 private:
  pagebench::Batch& batch_;
};

// Boxes answered at once; the summary counted.
class QuietVgDialogs : public IVgDialogs {
 public:
  int TipBox(HWND, const std::wstring&, const std::vector<std::wstring>&, const std::wstring&, const std::wstring&) override {
    return 1;
  }
  int ErrorResult(int, const std::wstring&, const LoadFailureMap&) override {
    ++summaries;
    return 2;
  }
  int ExportSuccess() override {
    ++summaries;
    return 2;
  }
  std::vector<std::wstring> PickFiles(HWND, const std::vector<std::pair<std::wstring, std::wstring>>&) override { return {}; }
  std::vector<std::wstring> PickFolders(HWND, bool, const std::wstring&) override { return {}; }
  void ShowFileInFolder(HWND, const std::wstring&) override {}
  void OpenFolder(HWND, const std::wstring&) override {}
  int EditVideoRow(CPInfoItem*) override { return 8; }
  int summaries = 0;
};

// The main window as far as the page needs it: 1336 refreshes the current page's list.
class MainHost : public SDlgBaseWnd {
 public:
  MainHost() : SDlgBaseWnd(L"LAYOUT:XML_MODALDLG") {}
  BOOL ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) override {
    if (id == 0 && msg == WM_LP_REFRESH_LISTS) {
      if (page) page->UpdateListViews();
      result = 0;
      return TRUE;
    }
    if (id == 0 && msg == WM_LP_IMPORT_FAILURES) {
      result = 0;
      return TRUE;
    }
    return SDlgBaseWnd::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
  }
  ICompressPart* page = nullptr;
};

template <typename Page>
bool RunPage(pagebench::Batch& batch, const wchar_t* layout, int moduleId, const char* extension) {
  testsupport::ScopedXdgEnv env("lp-bench-vg-");
  CreateDataFolders();
  GlobalSetting::Instance().doneCreatDir = false;
  pagebench::App();
  const fs::path src = env.root() / "src";
  fs::create_directories(src);
  std::vector<std::wstring> paths;
  for (int i = 0; i < batch.Files(); ++i) {
    // Built in steps: GCC 12 warns falsely on the chained expression.
    std::string name = "p";
    name += std::to_string(i);
    name += extension;
    const fs::path p = src / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(kPixelGif), sizeof kPixelGif);
    paths.push_back(win32::Utf8ToWideStr(p.string()));
  }

  auto host = std::make_unique<MainHost>();
  host->Create(nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 1100, 700);
  auto* part = new SCtrlPart();
  host->GetRoot()->InsertChild(part);
  part->SetAttribute(L"pos", L"0,0,-0,-0");
  part->SetAttribute(L"src", layout);
  auto page = std::make_unique<Page>(host.get(), part);
  host->page = page.get();
  host->RegisterPart(part, page.get());
  auto dialogs = std::make_unique<QuietVgDialogs>();
  QuietVgDialogs* quiet = dialogs.get();
  page->SetDialogs(std::move(dialogs));
  InstantFactory factory(batch);
  page->controller.manager.factory = &factory;
  page->outputType = 0;  // beside the sources: no folder check
  page->OnActivate(moduleId, 0);
  host->GetRoot()->UpdateLayout();

  // Adding, as the loading dialog does: the loader on its own thread, the window served.
  batch.Begin("add");
  std::atomic<bool> loaded{false};
  std::thread loader([&] {
    page->LoadFiles(paths);
    loaded = true;
  });
  bool ok = batch.Serve([&] { return loaded.load(); });
  loader.join();
  batch.End();
  ok = ok && page->rows.Count() == paths.size();

  // Running: a click on the start button, served until the summary.
  if (ok) {
    batch.SetWorkers(1);
    batch.Begin("run");
    SWindow* button = part->FindChildByName(L"btn_convert");
    const CRect rc = button ? button->GetWindowRect() : CRect();
    const LPARAM at = MAKELPARAM(rc.CenterPoint().x, rc.CenterPoint().y);
    ::PostMessageW(host->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(host->m_hWnd, WM_LBUTTONUP, 0, at);
    ok = batch.Serve([&] { return quiet->summaries > 0; });
    batch.End();
  }

  page->StopAndWait();
  host->UnregisterPart(part);
  host->page = nullptr;
  page.reset();
  host->DestroyWindow();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  return ok;
}

const pagebench::Registrar gif("gif", [](pagebench::Batch& batch) {
  return RunPage<CGGifCompressPart>(batch, L"layout:part_gif_compress", kModuleGif, ".gif");
});
const pagebench::Registrar video("video", [](pagebench::Batch& batch) {
  return RunPage<CVVideoCompressPart>(batch, L"layout:part_video_compress", kModuleVideo, ".mp4");
});

}  // namespace
