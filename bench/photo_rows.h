#pragma once
// The 10,000 picture rows the list benchmarks bind: a name, a size and a progress bar in the
// children the template names.
#include <vector>

#include "bench/bench_timing.h"
#include "soui/soui.h"

namespace bench {

// What a batch of 10,000 files gives a list: a data-set notification per file added, then a row
// notification per file finished, each stream followed by one frame of host; the two times go
// to added and finished.
template <class Host, class Rows>
void TimeNotificationStreams(Host& host, Rows& rows, std::vector<double>& added, std::vector<double>& finished) {
  auto a0 = Clock::now();
  for (int i = 0; i < 10000; ++i) rows.notifyDataSetChanged();
  host.Render();
  added.push_back(Ms(a0, Clock::now()));
  auto f0 = Clock::now();
  for (int r = 0; r < 10000; ++r) rows.notifyItemDataChanged(r);
  host.Render();
  finished.push_back(Ms(f0, Clock::now()));
}

template <class AdapterBase>
class PhotoRows : public AdapterBase {
 public:
  PhotoRows(const wchar_t* nameChild, const wchar_t* sizeChild, const wchar_t* barChild)
      : nameChild_(nameChild), sizeChild_(sizeChild), barChild_(barChild) {}

  int getCount() override { return 10000; }
  void getView(int row, SOUI::SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->CreateChildren(tpl);
    SOUI::SStringW a, b;
    a.Format(L"照片_%05d.jpg", row);
    b.Format(L"%d KB", 100 + row % 900);
    item->FindChildByName(nameChild_)->SetWindowText(a);
    item->FindChildByName(sizeChild_)->SetWindowText(b);
    static_cast<SOUI::SProgress*>(item->FindChildByName(barChild_))->SetValue(row % 101);
  }
  SOUI::SStringW GetColumnName(int col) const override {
    SOUI::SStringW s;
    s.Format(L"col%d", col);
    return s;
  }

 private:
  const wchar_t* nameChild_;
  const wchar_t* sizeChild_;
  const wchar_t* barChild_;
};

}  // namespace bench
