// filelistdemo: the picture page's file list with 50 rows in a host window; with --report the
// failure report opens over it shortly after it shows.
//   filelistdemo [--res DIR] [--report] [--quit-after MS]
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/demo_startup.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/controls/register.h"
#include "uikit/dialogs/error_result.h"

using namespace SOUI;

namespace {

// Fixed 50-row data for the list, with every cell text derived from the row index; selection calls
// come from SMcAdapterBaseEx.
class Rows : public SMcAdapterBaseEx {
 public:
  int getCount() override { return 50; }
  void getView(int row, SWindow* item, pugi::xml_node tpl) override {
    // Children are built from the template only on first use, so a recycled item is just refilled;
    // a name the template lacks is skipped by set.
    if (item->GetChildrenCount() == 0) item->CreateChildren(tpl);
    auto set = [item](const wchar_t* name, const SStringW& text) {
      if (SWindow* w = item->FindChildByName(name)) w->SetWindowText(text);
    };
    SStringW name, size, zip, res;
    // Example, row 16: name _017, size 3.6 MB (1+16%7, 16%10), zip 300+592%600 = 892 KB,
    // resolution 2560x1440 (16%3 = 1). Rows with row%4 == 3 (3, 7, 11, ...) show "--" and the
    // pending status instead.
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

// Loads LAYOUT:demo_file_list, the layout main builds and registers before creating this window;
// report must be set before Start.
class DemoWnd : public demo::DemoWindow<SHostWnd> {
 public:
  DemoWnd() : DemoWindow(L"LAYOUT:demo_file_list") {}
  bool report = false;

 protected:
  // Runs once, from DemoWindow's open timer; without report it does nothing. The dialog is owned
  // by the window CModalDlgStack names, and its return code goes to stderr.
  void OpenDemo() override {
    if (report) {
      SDlgErrorResult dlg(2, L"导出完成！成功46个，失败4个，失败原因如下",
                          {{L"不支持该文件格式", {L"/home/user/图片/扫描件_2024_会议纪要_第一部分_最终版本_修订稿_带批注_扫描质量较高.tif",
                                                  L"/home/user/图片/archive.rar"}},
                           {L"输出目录空间不足", {L"/home/user/图片/风景照片_017.jpg", L"/home/user/图片/风景照片_033.jpg"}}},
                          L"", L"提示");
      const INT_PTR code = dlg.DoModal(CModalDlgStack::GetOwnerWnd());
      fprintf(stderr, "filelistdemo: the report ended with %d\n", static_cast<int>(code));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string res = demo::ProgramFolder() + "/resources";
  int quitAfter = 0;
  bool report = false;
  // Unknown arguments are ignored, as are --res and --quit-after when last; atoi turns a
  // non-number into 0, so the window then stays.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--res" && i + 1 < argc) res = argv[++i];
    else if (a == "--quit-after" && i + 1 < argc) quitAfter = std::atoi(argv[++i]);
    else if (a == "--report") report = true;
  }
  if (!demo::OpenDemoDisplay("filelistdemo")) return 1;
  SApplication app(nullptr, nullptr, L"MainClsLumapack");
  app.SetDefaultUnit(SLayoutUnit::dp);
  RegisterProgramControlsFirst(app);
  RegisterProgramControlsSecond(app);
  if (!demo::LoadDemoResources(app, res, "filelistdemo")) return 1;
  // A window around the picture page's list part.
  pugi::xml_document part, shell;
  if (!app.LoadXmlDocment(part, L"LAYOUT:part_image_list")) {
    fprintf(stderr, "filelistdemo: no list layout\n");
    return 1;
  }
  // Wraps the list part's children in a 960x600 window with a white, padded root, then serialises
  // it to text for the memory provider.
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
  // The name registered here must match the one DemoWnd's constructor loads.
  mem->Add(L"LAYOUT", L"demo_file_list", xml.str());
  app.AddResProvider(mem);
  SMessageLoop::Instance();

  DemoWnd wnd;
  wnd.report = report;
  if (!wnd.Create(nullptr, WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, 0)) {
    fprintf(stderr, "filelistdemo: cannot open the window\n");
    return 1;
  }
  // Without lv_image in the layout, the window opens with an empty list.
  auto* lv = wnd.GetRoot()->FindChildByName2<SMCListViewEx>(L"lv_image");
  auto rows = MakeRef<Rows>();
  if (lv) {
    // Row 2 is made the single selection, then rows 5 to 7 are toggled; the invalidation redraws
    // the list with that selection.
    lv->SetAdapter(rows.get());
    rows->SelectSingle(2);
    lv->SetSel(2, false);
    for (int r : {5, 6, 7}) rows->ToggleSelect(r);
    rows->notifyDataSetInvalidated();
  }
  wnd.Start(quitAfter);
  // Runs until DemoWindow posts the quit message on WM_DESTROY; rows, a local, outlives the loop.
  return app.Run(wnd.m_hWnd);
}
