#pragma once
// The module dialogs (boxes, reports, pickers) answered at once without a window: a box
// gets its first button, a report and the success tip are closed, pickers choose nothing.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modules/image/bll_main.h"

namespace testsupport {

class QuietDialogs : public IImgDialogs {
 public:
  int TipBox(const std::wstring&, const std::vector<std::wstring>& lines, const std::wstring&, const std::wstring&) override {
    last = lines.empty() ? L"" : lines[0];
    return 1;
  }
  int ErrorResult(int, const std::wstring&, const std::map<std::wstring, std::vector<std::wstring>>&, const std::wstring&,
                  const std::wstring&) override {
    ++reports;
    if (inSummary) inSummary();
    return 2;
  }
  int ExportSuccess() override {
    ++successes;
    if (inSummary) inSummary();
    return 2;
  }
  std::vector<std::wstring> PickFiles(HWND, const std::vector<std::pair<std::wstring, std::wstring>>&) override { return {}; }
  std::vector<std::wstring> PickFolders(HWND, bool, const std::wstring&) override { return {}; }
  void ShowFileInFolder(HWND, const std::wstring&) override {}
  void OpenFolder(HWND, const std::wstring&) override {}
  std::wstring last;
  // Runs inside a report or the success tip, while the box would be open.
  std::function<void()> inSummary;
  int successes = 0;
  int reports = 0;
};

}  // namespace testsupport
