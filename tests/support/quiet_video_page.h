#pragma once
// The video or GIF page's view half doing nothing, for tests and benchmarks that drive the page
// core's loading without a window.
#include "modules/videogif/page_core.h"

namespace testsupport {

template <class Core>
class QuietPage : public Core {
 public:
  using Core::Core;
  ~QuietPage() override { this->StopAndWait(); }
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

using QuietVideoPage = QuietPage<CVVideoPageCore>;
using QuietGifPage = QuietPage<CGGifPageCore>;

}  // namespace testsupport
