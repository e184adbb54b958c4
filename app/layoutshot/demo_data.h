#pragma once
// Sample rows for list views of a layout shown by the tools (layoutshot, toolkitdemo).
#include "soui/soui.h"

namespace SOUI {

// Sample rows: every text of the template shows its name and the row, pictures cycle.
class DemoAdapter : public SMcAdapterBase {
 public:
  explicit DemoAdapter(int rows) : rows_(rows) {}
  int getCount() override { return rows_; }
  void getView(int row, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->CreateChildren(tpl);
    Fill(item, row);
  }
  SStringW GetColumnName(int col) const override {
    SStringW s;
    s.Format(L"col%d", col);
    return s;
  }

 private:
  void Fill(SWindow* w, int row) {
    for (SWindow* c : w->Children()) {
      SStringW t;
      if (c->GetName() == L"col0" || c->GetName() == L"txt") t.Format(L"示例文件_%03d.jpg", row + 1);
      else if (c->GetName() == L"col1") t.Format(L"%d KB", 120 + row * 37 % 900);
      else if (c->GetName() == L"col2") t = row % 3 == 0 ? L"已完成" : (row % 3 == 1 ? L"压缩中" : L"等待");
      if (!t.IsEmpty()) c->SetWindowText(t);
      if (c->IsClass(L"img")) static_cast<SImageWnd*>(c)->SetIcon(row % 4);
      Fill(c, row);
    }
  }
  int rows_;
};

inline void AttachDemoData(SWindow* w) {
  for (SWindow* c : w->Children()) {
    if (c->IsClass(L"mclistview")) {
      auto a = MakeRef<DemoAdapter>(40);
      static_cast<SMCListView*>(c)->SetAdapter(a.get());
    } else if (c->IsClass(L"listview")) {
      auto a = MakeRef<DemoAdapter>(40);
      static_cast<SListView*>(c)->SetAdapter(a.get());
    }
    AttachDemoData(c);
  }
}

}  // namespace SOUI
