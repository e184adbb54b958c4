// Toolkit timings, headless on one thread:
//   a 10,000-row multi-column list paints one frame and scrolls one page (target < 16 ms each);
//   the same list takes 10,000 data set notifications, then 10,000 row notifications (one per
//   finished file), each stream followed by one frame;
//   a 10,000-row list of measured heights scrolls one page and takes both streams;
//   the demo layout loads and lays out (target < 5 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/photo_rows.h"
#include "soui/soui.h"
#include "win32/text.h"

using namespace SOUI;
using bench::Clock;
using bench::Median;
using bench::Ms;

namespace {

// Rows measured one by one, a taller title row before every nine file rows (the failure
// report's kind of list).
class ReportRows : public bench::PhotoRows<SMcAdapterBase> {
 public:
  ReportRows() : PhotoRows(L"col0", L"col1", L"col2") {}
  void getViewDesiredSize(SIZE* ret, int row, SWindow*, int wid, int) override {
    ret->cx = wid;
    ret->cy = row % 10 == 0 ? 34 : 26;
  }
};

const char* kFlexList = R"(<SOUI width="800" height="600"><root>
  <listview name="lv" pos="0,0,-0,-0">
    <template defHeight="40"><window pos="0,0,-0,-0" colorBkgnd="#FFFFFF">
      <text name="col0" pos="8,0,@360,-0"/><text name="col1" pos="370,0,@160,-0" colorText="#888888"/>
      <progress name="col2" pos="540,12,-16,-12"/></window></template>
  </listview></root></SOUI>)";

const char* kList = R"(<SOUI width="800" height="600"><root>
  <mclistview name="mc" pos="0,0,-0,-0" headerHeight="32">
    <header name="h"><items><item width="360">文件名</item><item width="160">大小</item><item width="240">进度</item></items></header>
    <template itemHeight="40"><window pos="0,0,-0,-0" colorBkgnd="#FFFFFF">
      <text name="col0" padding="8,0,0,0"/><text name="col1" colorText="#888888"/>
      <progress name="col2" padding="0,16,16,16"/></window></template>
  </mclistview></root></SOUI>)";

}  // namespace

int main() {
  SApplication app(nullptr, nullptr, L"BenchToolkit");
  app.SetDefaultUnit(SLayoutUnit::dp);

  // List: first frame (bind + paint) and one page of scrolling (rebind + paint).
  std::vector<double> frame, scroll;
  for (int run = 0; run < 7; ++run) {
    pugi::xml_document doc;
    doc.load_string(kList);
    SOffscreenHost host;
    host.LoadLayoutFromXml(doc.document_element());
    auto* mc = host.GetRoot()->FindChildByName2<SMCListView>(L"mc");
    auto rows = MakeRef<bench::PhotoRows<SMcAdapterBase>>(L"col0", L"col1", L"col2");
    auto t0 = Clock::now();
    mc->SetAdapter(rows.get());
    host.Render();
    auto t1 = Clock::now();
    frame.push_back(Ms(t0, t1));
    for (int page = 0; page < 5; ++page) {
      auto s0 = Clock::now();
      mc->OnScroll(true, 3, 0);  // page down
      host.Render();
      scroll.push_back(Ms(s0, Clock::now()));
    }
  }
  printf("toolkit_list10k_first_frame: %.2f ms\n", Median(frame));
  printf("toolkit_list10k_scroll_page: %.2f ms\n", Median(scroll));

  // A batch on the list: every file added notifies the data set, every file finished notifies
  // its row; the window paints once after each stream.
  std::vector<double> added, finished;
  for (int run = 0; run < 3; ++run) {
    pugi::xml_document doc;
    doc.load_string(kList);
    SOffscreenHost host;
    host.LoadLayoutFromXml(doc.document_element());
    auto* mc = host.GetRoot()->FindChildByName2<SMCListView>(L"mc");
    auto rows = MakeRef<bench::PhotoRows<SMcAdapterBase>>(L"col0", L"col1", L"col2");
    mc->SetAdapter(rows.get());
    host.Render();
    bench::TimeNotificationStreams(host, *rows, added, finished);
  }
  printf("toolkit_list10k_10k_set_notifications_and_frame: %.2f ms\n", Median(added));
  printf("toolkit_list10k_10k_row_notifications_and_frame: %.2f ms\n", Median(finished));

  std::vector<double> flexScroll, flexAdded, flexFinished;
  for (int run = 0; run < 3; ++run) {
    pugi::xml_document doc;
    doc.load_string(kFlexList);
    SOffscreenHost host;
    host.LoadLayoutFromXml(doc.document_element());
    auto* lv = host.GetRoot()->FindChildByName2<SListView>(L"lv");
    auto rows = MakeRef<ReportRows>();
    lv->SetAdapter(rows.get());
    host.Render();
    for (int page = 0; page < 5; ++page) {
      auto s0 = Clock::now();
      lv->OnScroll(true, 3, 0);
      host.Render();
      flexScroll.push_back(Ms(s0, Clock::now()));
    }
    bench::TimeNotificationStreams(host, *rows, flexAdded, flexFinished);
  }
  printf("toolkit_flexlist10k_scroll_page: %.2f ms\n", Median(flexScroll));
  printf("toolkit_flexlist10k_10k_set_notifications_and_frame: %.2f ms\n", Median(flexAdded));
  printf("toolkit_flexlist10k_10k_row_notifications_and_frame: %.2f ms\n", Median(flexFinished));

  // Demo layout: read, build the tree and lay it out.
  auto files = std::make_shared<SResProviderFiles>();
  files->Init(SStringW(win32::Utf8ToWideStr(std::string(LP_SOURCE_DIR) + "/resources/demo")));
  app.AddResProvider(files);
  {
    SOffscreenHost warm;  // pictures and fonts are cached once per process
    warm.LoadLayout(L"LAYOUT:toolkit_demo");
    warm.Render();
  }
  std::vector<double> load;
  for (int run = 0; run < 15; ++run) {
    auto t0 = Clock::now();
    SOffscreenHost host;
    host.LoadLayout(L"LAYOUT:toolkit_demo");
    host.UpdateLayoutIfNeeded();
    load.push_back(Ms(t0, Clock::now()));
  }
  printf("toolkit_demo_load_layout: %.2f ms\n", Median(load));
  return 0;
}
