// uikitdemo: the main window's layout in a host window and, shortly after it shows, the
// program's message box with a long Chinese text over it (or a toast with --toast).
//   uikitdemo [--res DIR] [--quit-after MS] [--toast] [--lines N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/demo_startup.h"

using namespace SOUI;

namespace {

// DemoMain is the main window whose OpenDemo override shows either the toast or the modal message
// box; main sets toast, lines and toastWnd before Create, so they are in place before OpenDemo can
// run.
class DemoMain : public demo::DemoWindow<SDlgBaseWnd> {
 public:
  DemoMain() : DemoWindow(L"LAYOUT:XML_MAINWND") {}
  bool toast = false;
  int lines = 1;
  // Not owned: it points at the hidden toast window on main's stack, which lives until after
  // app.Run returns.
  SDlgToastOwn* toastWnd = nullptr;

 protected:
  void OpenDemo() override {
    // The toast is shown only when both the flag and the window pointer are set; --toast with no
    // toast window falls back to the message box.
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
      // DoModal blocks in its own loop until the box ends; the code it ends with is only printed.
      const INT_PTR code = box.DoModal(CModalDlgStack::GetOwnerWnd());
      fprintf(stderr, "uikitdemo: the message box ended with %d\n", static_cast<int>(code));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string res = demo::ProgramFolder() + "/resources";
  // lines starts at 2 here, so DemoMain's own default of 1 is never used by this program.
  int quitAfter = 0, lines = 2;
  bool toast = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--res" && i + 1 < argc) res = argv[++i];
    else if (a == "--quit-after" && i + 1 < argc) quitAfter = std::atoi(argv[++i]);
    else if (a == "--lines" && i + 1 < argc) lines = std::atoi(argv[++i]);
    else if (a == "--toast") toast = true;
  }
  if (!demo::OpenDemoDisplay("uikitdemo")) return 1;
  SApplication app(nullptr, nullptr, L"MainClsLumapack");
  app.SetDefaultUnit(SLayoutUnit::dp);
  if (!demo::LoadDemoResources(app, res, "uikitdemo")) return 1;
  // The controls are registered before the window is created, so the layout can build them.
  RegisterWindowBaseControls(app);
  RegisterListBoxEx(app);
  SMessageLoop::Instance();

  // The toast window is created hidden before the main window and destroyed only after the loop
  // ends, so toastWnd stays valid while OpenDemo can use it.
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
  wnd.Start(quitAfter);
  const int code = app.Run(wnd.m_hWnd);
  toastWnd.DestroyWindow();
  return code;
}
