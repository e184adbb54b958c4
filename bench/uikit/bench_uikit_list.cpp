// The file list view, headless on one thread: 10,000 rows with 200 of them selected, one frame
// painted and one page scrolled (target < 16 ms each), and a frame with a rubber band open.
// Then a batch with every row selected: 10,000 data set notifications (files added) and
// 10,000 row notifications (files finished), each stream followed by one frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/photo_rows.h"
#include "soui/soui.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/controls/register.h"

using namespace SOUI;
using bench::Clock;
using bench::Median;
using bench::Ms;

namespace {

const char* kList = R"(<SOUI width="800" height="600"><root>
  <mclistviewex name="lv" pos="0,0,-0,-0" headerHeight="32" canSwapItem="0" colorDropBk="#2B7CFF80">
    <ctrlheader name="h" pos="0,0,-0,32" matchParent="1"><items><item width="300" weight="1">文件名</item>
      <item width="160">大小</item><item width="240">进度</item></items></ctrlheader>
    <template itemHeight="40"><window pos="0,0,-0,-0" colorBkgnd="#FFFFFF">
      <window name="col0"><text name="name" pos="8,0,-0,-0"/></window>
      <window name="col1"><text name="size" pos="0,0,-0,-0" colorText="#888888"/></window>
      <window name="col2"><progress name="bar" pos="0,16,-16,-16"/></window></window></template>
  </mclistviewex></root></SOUI>)";

}  // namespace

int main() {
  SApplication app(nullptr, nullptr, L"BenchUikit");
  app.SetDefaultUnit(SLayoutUnit::dp);
  RegisterProgramControlsFirst(app);

  std::vector<double> frame, scroll, band;
  int visible = 0;
  for (int run = 0; run < 7; ++run) {
    pugi::xml_document doc;
    doc.load_string(kList);
    SOffscreenHost host;
    host.LoadLayoutFromXml(doc.document_element());
    auto* lv = host.GetRoot()->FindChildByName2<SMCListViewEx>(L"lv");
    auto rows = MakeRef<bench::PhotoRows<SMcAdapterBaseEx>>(L"name", L"size", L"bar");
    for (int r = 0; r < 10000; r += 50) rows->ToggleSelect(r);
    auto t0 = Clock::now();
    lv->SetAdapter(rows.get());
    host.Render();
    frame.push_back(Ms(t0, Clock::now()));
    visible = lv->VisibleRowCount();
    for (int page = 0; page < 5; ++page) {
      auto s0 = Clock::now();
      lv->OnScroll(true, 3, 0);  // page down
      host.Render();
      scroll.push_back(Ms(s0, Clock::now()));
    }
    // A rubber band over the page: selection rebuilt and the band drawn.
    lv->SSendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(400, 60));
    auto b0 = Clock::now();
    lv->SSendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(500, 560));
    host.Render();
    band.push_back(Ms(b0, Clock::now()));
    lv->SSendMessage(WM_LBUTTONUP, 0, MAKELPARAM(500, 560));
  }
  printf("uikit_list10k_visible_rows: %d rows\n", visible);
  printf("uikit_list10k_first_frame: %.2f ms\n", Median(frame));
  printf("uikit_list10k_scroll_page: %.2f ms\n", Median(scroll));
  printf("uikit_list10k_rubber_band_frame: %.2f ms\n", Median(band));

  std::vector<double> added, finished;
  for (int run = 0; run < 3; ++run) {
    pugi::xml_document doc;
    doc.load_string(kList);
    SOffscreenHost host;
    host.LoadLayoutFromXml(doc.document_element());
    auto* lv = host.GetRoot()->FindChildByName2<SMCListViewEx>(L"lv");
    auto rows = MakeRef<bench::PhotoRows<SMcAdapterBaseEx>>(L"name", L"size", L"bar");
    rows->SetSelectAnchor(0);
    rows->SelectRangeFromAnchor(9999);
    lv->SetAdapter(rows.get());
    host.Render();
    bench::TimeNotificationStreams(host, *rows, added, finished);
  }
  printf("uikit_list10k_all_selected_10k_set_notifications_and_frame: %.2f ms\n", Median(added));
  printf("uikit_list10k_all_selected_10k_row_notifications_and_frame: %.2f ms\n", Median(finished));
  return 0;
}
