// uikitdemo: the main window's layout in a host window and, shortly after it shows, the
// program's message box with a long Chinese text over it (or a toast with --toast).
//   uikitdemo [--res DIR] [--quit-after MS] [--toast] [--lines N]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "resources/named_ids.h"
#include "resources/res_names.h"
#include "uikit/uikit.h"
#include "win32/headless.h"
#include "win32/text.h"

using namespace SOUI;

namespace {

constexpr UINT_PTR kTimerOpen = 1, kTimerQuit = 2;

std::string ExeDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

class DemoMain : public SDlgBaseWnd {
 public:
  DemoMain() : SDlgBaseWnd(L"LAYOUT:XML_MAINWND") {}
  bool toast = false;
  int lines = 1;
  SDlgToastOwn* toastWnd = nullptr;

  BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& res, DWORD id) override {
    if (msg == WM_DESTROY) PostQuitMessage(0);
    if (msg == WM_TIMER && wp == kTimerQuit) {
      PostMessage(WM_CLOSE);
      return TRUE;
    }
    if (msg == WM_TIMER && wp == kTimerOpen) {
      ::KillTimer(m_hWnd, kTimerOpen);
      if (toast && toastWnd) {
        toastWnd->ShowToast(L"配置成功", L"");
      } else {
        SDlgTipChina box(L"提示",
                         L"输出目录剩余空间不足，继续处理可能导致部分任务失败。当前路径下无法创建文件，推荐导出至桌面上的"
                         L"“Corvina图片压缩软件”文件夹，是否继续？正在执行转换操作中的文件将在完成后保存到新的位置，"
                         L"已完成的文件不受影响。",
                         L"请在转换完成后再执行此操作。", L"", L"确定", L"取消");
        for (int i = 2; i < lines; ++i) box.AddText(L"第" + SStringW(std::to_wstring(i + 1).c_str()) + L"行：检测到程序不完整，请重新下载安装！");
        if (lines > 3) box.m_nMaxRows = 4;
        const INT_PTR code = box.DoModal(CModalDlgStack::GetOwnerWnd());
        fprintf(stderr, "uikitdemo: the message box ended with %d\n", static_cast<int>(code));
      }
      return TRUE;
    }
    return SDlgBaseWnd::ProcessWindowMessage(h, msg, wp, lp, res, id);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string res = ExeDir() + "/resources";
  int quitAfter = 0, lines = 2;
  bool toast = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--res" && i + 1 < argc) res = argv[++i];
    else if (a == "--quit-after" && i + 1 < argc) quitAfter = std::atoi(argv[++i]);
    else if (a == "--lines" && i + 1 < argc) lines = std::atoi(argv[++i]);
    else if (a == "--toast") toast = true;
  }
  if (win32::ActiveBackend() == win32::BackendKind::Headless) win32::headless::UseRealClock(true);
  SApplication app(nullptr, nullptr, L"MainClsLumapack");
  app.SetDefaultUnit(SLayoutUnit::dp);
  auto files = std::make_shared<SResProviderFiles>();
  if (!files->Init(SStringW(win32::Utf8ToWideStr(res)))) {
    fprintf(stderr, "uikitdemo: no resources in %s\n", res.c_str());
    return 1;
  }
  app.AddResProvider(files);
  app.InitXmlNamedID(lpres::ElementNames(), lpres::ElementIds(), lpres::kNamedIdCount, true);
  app.Init(lpres::kUidef_XML_INIT);
  for (const wchar_t* ref : {lpres::kUidefglobal_GLOBAL_SKIN, lpres::kUidefglobal_GLOBAL_STYLE, lpres::kUidefglobal_GLOBAL_COLOR}) {
    pugi::xml_document doc;
    if (app.LoadXmlDocment(doc, ref)) app.InitUiDef(doc.document_element());
  }
  auto theme = MakeRef<SStylePool>();
  pugi::xml_document themeDoc;
  if (app.LoadXmlDocment(themeDoc, lpres::kUidefglobal_GLOBAL_THEME_STYLE)) {
    LoadThemeStylePool(themeDoc.document_element(), theme.get());
    app.PushStylePool(theme.get());
  }
  RegisterWindowBaseControls(app);
  RegisterListBoxEx(app);
  SMessageLoop::Instance();

  SDlgToastOwn toastWnd;
  toastWnd.CreateHidden();
  DemoMain wnd;
  wnd.toast = toast;
  wnd.lines = lines;
  wnd.toastWnd = &toastWnd;
  if (!wnd.Create(nullptr, WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, 0)) {
    fprintf(stderr, "uikitdemo: cannot open the main window\n");
    return 1;
  }
  CModalDlgStack::AddTopWindow(wnd.m_hWnd);
  wnd.CenterWindow();
  wnd.ShowWindow(SW_SHOWNORMAL);
  ::SetTimer(wnd.m_hWnd, kTimerOpen, 300, nullptr);
  if (quitAfter > 0) ::SetTimer(wnd.m_hWnd, kTimerQuit, quitAfter, nullptr);
  const int code = app.Run(wnd.m_hWnd);
  toastWnd.DestroyWindow();
  return code;
}
