// filelistdemo: the picture page's file list with 50 rows in a host window; with --report the
// failure report opens over it shortly after it shows.
//   filelistdemo [--res DIR] [--report] [--quit-after MS]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "resources/named_ids.h"
#include "resources/res_names.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/controls/register.h"
#include "uikit/dialogs/error_result.h"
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

class Rows : public SMcAdapterBaseEx {
 public:
  int getCount() override { return 50; }
  void getView(int row, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->CreateChildren(tpl);
    auto set = [item](const wchar_t* name, const SStringW& text) {
      if (SWindow* w = item->FindChildByName(name)) w->SetWindowText(text);
    };
    SStringW name, size, zip, res;
    name.Format(L"风景照片_%03d.jpg", row + 1);
    size.Format(L"%d.%d MB", 1 + row % 7, row % 10);
    zip.Format(L"%d KB", 300 + (row * 37) % 600);
    res.Format(L"%dx%d", 1920 + (row % 3) * 640, 1080 + (row % 3) * 360);
    set(L"imgname", name);
    set(L"imgsize", size);
    set(L"zipsize", row % 4 == 3 ? SStringW(L"--") : zip);
    set(L"imgresolute", res);
    set(L"item_txt_status", row % 4 == 3 ? SStringW(L"待处理") : SStringW(L"压缩完成"));
  }
  SStringW GetColumnName(int col) const override {
    SStringW s;
    s.Format(L"col%d", col);
    return s;
  }
};

class DemoWnd : public SHostWnd {
 public:
  DemoWnd() : SHostWnd(L"LAYOUT:demo_file_list") {}
  bool report = false;
  BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& res, DWORD id) override {
    if (msg == WM_DESTROY) PostQuitMessage(0);
    if (msg == WM_TIMER && wp == kTimerQuit) {
      PostMessage(WM_CLOSE);
      return TRUE;
    }
    if (msg == WM_TIMER && wp == kTimerOpen) {
      ::KillTimer(m_hWnd, kTimerOpen);
      if (report) {
        SDlgErrorResult dlg(2, L"导出完成！成功46个，失败4个，失败原因如下",
                            {{L"不支持该文件格式", {L"/home/user/图片/扫描件_2024_会议纪要_第一部分_最终版本_修订稿_带批注_扫描质量较高.tif",
                                                    L"/home/user/图片/archive.rar"}},
                             {L"输出目录空间不足", {L"/home/user/图片/风景照片_017.jpg", L"/home/user/图片/风景照片_033.jpg"}}},
                            L"", L"提示");
        const INT_PTR code = dlg.DoModal(CModalDlgStack::GetOwnerWnd());
        fprintf(stderr, "filelistdemo: the report ended with %d\n", static_cast<int>(code));
      }
      return TRUE;
    }
    return SHostWnd::ProcessWindowMessage(h, msg, wp, lp, res, id);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string res = ExeDir() + "/resources";
  int quitAfter = 0;
  bool report = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--res" && i + 1 < argc) res = argv[++i];
    else if (a == "--quit-after" && i + 1 < argc) quitAfter = std::atoi(argv[++i]);
    else if (a == "--report") report = true;
  }
  if (win32::ActiveBackend() == win32::BackendKind::Headless) win32::headless::UseRealClock(true);
  SApplication app(nullptr, nullptr, L"MainClsLumapack");
  app.SetDefaultUnit(SLayoutUnit::dp);
  RegisterProgramControlsFirst(app);
  RegisterProgramControlsSecond(app);
  auto files = std::make_shared<SResProviderFiles>();
  if (!files->Init(SStringW(win32::Utf8ToWideStr(res)))) {
    fprintf(stderr, "filelistdemo: no resources in %s\n", res.c_str());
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
  // A window around the picture page's list part.
  pugi::xml_document part, shell;
  if (!app.LoadXmlDocment(part, L"LAYOUT:part_image_list")) {
    fprintf(stderr, "filelistdemo: no list layout\n");
    return 1;
  }
  pugi::xml_node soui = shell.append_child("SOUI");
  soui.append_attribute("title") = "filelistdemo";
  soui.append_attribute("width") = "960";
  soui.append_attribute("height") = "600";
  pugi::xml_node root = soui.append_child("root");
  root.append_attribute("colorBkgnd") = "#FFFFFF";
  root.append_attribute("padding") = "10,10,10,10";
  for (pugi::xml_node c : part.document_element().children()) root.append_copy(c);
  std::ostringstream xml;
  shell.save(xml);
  auto mem = std::make_shared<SResProviderMemory>();
  mem->Add(L"LAYOUT", L"demo_file_list", xml.str());
  app.AddResProvider(mem);
  SMessageLoop::Instance();

  DemoWnd wnd;
  wnd.report = report;
  if (!wnd.Create(nullptr, WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, 0)) {
    fprintf(stderr, "filelistdemo: cannot open the window\n");
    return 1;
  }
  auto* lv = wnd.GetRoot()->FindChildByName2<SMCListViewEx>(L"lv_image");
  auto rows = MakeRef<Rows>();
  if (lv) {
    lv->SetAdapter(rows.get());
    rows->SelectSingle(2);
    lv->SetSel(2, false);
    for (int r : {5, 6, 7}) rows->ToggleSelect(r);
    rows->notifyDataSetInvalidated();
  }
  CModalDlgStack::AddTopWindow(wnd.m_hWnd);
  wnd.CenterWindow();
  wnd.ShowWindow(SW_SHOWNORMAL);
  ::SetTimer(wnd.m_hWnd, kTimerOpen, 300, nullptr);
  if (quitAfter > 0) ::SetTimer(wnd.m_hWnd, kTimerQuit, quitAfter, nullptr);
  return app.Run(wnd.m_hWnd);
}
