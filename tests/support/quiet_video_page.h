#pragma once
// The video page's view half doing nothing, for tests and benchmarks that drive the page core's
// loading without a window.
#include "modules/videogif/page_core.h"

namespace testsupport {

class QuietVideoPage : public CVVideoPageCore {
 public:
  using CVVideoPageCore::CVVideoPageCore;
  ~QuietVideoPage() override { StopAndWait(); }
  void SetConvertButtonText(const std::wstring&) override {}
  void ShowOutputDir() override {}
  void NotifyListChanged() override {}
  void UpdateHeaderCount() override {}
  void ShowBatchProgress(const CPBatchProgress&) override {}
  void SelectOutputChoice(int) override {}
  void UpdateOutputDir(bool) override {}
  void UpdateListViews() override {}
  void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
  void OnDragLeave() override {}
};

}  // namespace testsupport
