// toolkitdemo: opens a layout in a host window and runs the message loop.
//   toolkitdemo [--res DIR]... [--quit-after MS] [LAYOUT]
// Without a layout it shows the toolkit's demo ("LAYOUT:toolkit_demo" from resources/demo).
// The caption moves the window; "btn_close" or Escape ends it; the combo box opens its list.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../layoutshot/demo_data.h"
#include "soui/soui.h"
#include "win32/display.h"
#include "win32/folders.h"
#include "win32/headless.h"
#include "win32/text.h"

#include <unistd.h>

using namespace SOUI;

namespace {

class DemoWnd : public SHostWnd {
 public:
  explicit DemoWnd(const SStringW& layout) : SHostWnd(layout) {}
  bool _HandleEvent(EventArgs* evt) override {
    if (evt->GetID() == EVT_CMD && (evt->nameFrom == L"btn_close" || evt->idFrom == IDCANCEL)) {
      PostMessage(WM_CLOSE);
      return true;
    }
    if (evt->GetID() == EVT_CTXMENU) {
      // A right click shows the package's main menu when there is one, else a small one.
      SMenuEx menu;
      if (!menu.LoadMenu(L"SMENUEX:menu")) {
        pugi::xml_document d;
        d.load_string("<menu itemHeight=\"32\" width=\"140\"><item id=\"14\" text=\"通用设置\"/><sep/>"
                      "<item id=\"6\" text=\"关于我们\"/></menu>");
        menu.LoadMenuFromXml(d.document_element());
      }
      POINT pt = static_cast<EventCtxMenu*>(evt)->pt;
      ClientToScreen(m_hWnd, &pt);
      menu.TrackPopupMenu(0, pt.x, pt.y, m_hWnd);
      return true;
    }
    if (evt->GetID() == EVT_CMD && evt->nameFrom == L"btn_min") {
      ::ShowWindow(m_hWnd, SW_MINIMIZE);
      return true;
    }
    return false;
  }
  BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& res, DWORD id) override {
    if (msg == WM_DESTROY) PostQuitMessage(0);
    if (msg == WM_TIMER && wp == 1) {
      PostMessage(WM_CLOSE);
      return TRUE;
    }
    return SHostWnd::ProcessWindowMessage(h, msg, wp, lp, res, id);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> res;
  std::string layout = "LAYOUT:toolkit_demo";
  int quitAfter = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--res" && i + 1 < argc) res.push_back(argv[++i]);
    else if (a == "--quit-after" && i + 1 < argc) quitAfter = std::atoi(argv[++i]);
    else layout = a;
  }
  if (res.empty()) {
    // From the build tree: the sources' resources two levels above bin/.
    const std::wstring folder = win32::GetProgramFolder();
    const std::string root = (folder.empty() ? std::string(".") : win32::WideToUtf8Str(folder)) + "/../..";
    res = {root + "/resources", root + "/resources/demo"};
  }
  // A demo is there to be seen: headless only where LP_WIN32_BACKEND asks for it.
  if (!win32::OpenDisplayBackend("toolkitdemo")) {
    const std::string display = win32::DisplayName();
    std::fprintf(stderr, "toolkitdemo: cannot open display %s\n", display.empty() ? "(DISPLAY is not set)" : display.c_str());
    return 1;
  }
  if (win32::ActiveBackend() == win32::BackendKind::Headless) win32::headless::UseRealClock(true);
  SApplication app(nullptr, nullptr, L"LpToolkitDemo");
  app.SetDefaultUnit(SLayoutUnit::dp);
  for (const auto& r : res) {
    auto p = std::make_shared<SResProviderFiles>();
    if (p->Init(SStringW(win32::Utf8ToWideStr(r)))) app.AddResProvider(p);
  }
  SMessageLoop::Instance();  // installs the filter hook before the first loop
  DemoWnd wnd{SStringW(win32::Utf8ToWideStr(layout))};
  if (!wnd.Create(nullptr, WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, 0)) {
    fprintf(stderr, "toolkitdemo: cannot open %s\n", layout.c_str());
    return 1;
  }
  AttachDemoData(wnd.GetRoot());
  wnd.CenterWindow();
  wnd.ShowWindow(SW_SHOWNORMAL);
  if (quitAfter > 0) ::SetTimer(wnd.m_hWnd, 1, quitAfter, nullptr);
  return app.Run(wnd.m_hWnd);
}
