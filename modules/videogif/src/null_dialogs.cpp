// Until a view installs the UI kit's dialogs, a page asks nobody: every box answers "closed"
// and the pickers choose nothing.
#include "modules/videogif/page_core.h"

namespace {

class NoDialogs : public IVgDialogs {
 public:
  int TipBox(HWND, const std::wstring&, const std::vector<std::wstring>&, const std::wstring&, const std::wstring&) override {
    return 8;
  }
  int ErrorResult(int, const std::wstring&, const LoadFailureMap&) override { return 8; }
  int ExportSuccess() override { return 8; }
  std::vector<std::wstring> PickFiles(HWND, const std::vector<std::pair<std::wstring, std::wstring>>&) override { return {}; }
  std::vector<std::wstring> PickFolders(HWND, bool, const std::wstring&) override { return {}; }
  void ShowFileInFolder(HWND, const std::wstring&) override {}
  void OpenFolder(HWND, const std::wstring&) override {}
  int EditVideoRow(CPInfoItem*) override { return 8; }
};

}  // namespace

std::unique_ptr<IVgDialogs> MakeDefaultVgDialogs() { return std::make_unique<NoDialogs>(); }
