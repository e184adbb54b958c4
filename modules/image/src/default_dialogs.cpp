// The module's dialogs as plain message boxes and the system's file chooser, used until the
// page installs the UI kit's boxes.
#include "foundation/file_ops.h"
#include "modules/image/bll_main.h"
#include "win32/window.h"

namespace {

// Empty lines are skipped, and '\n' goes only between kept lines. For example, {"a", "", "b"}
// gives "a\nb".
std::wstring Join(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const std::wstring& l : lines) {
    if (l.empty()) continue;
    if (!text.empty()) text += L"\n";
    text += l;
  }
  return text;
}

// Splits on ';' and drops empty pieces. For example, "*.jpg;;*.png;" gives {"*.jpg", "*.png"}.
std::vector<std::wstring> SplitPatterns(const std::wstring& pattern) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (start < pattern.size()) {
    std::size_t end = pattern.find(L';', start);
    if (end == std::wstring::npos) end = pattern.size();
    if (end > start) out.push_back(pattern.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Every box is created with no owner window.
class MessageBoxDialogs : public IImgDialogs {
 public:
  int TipBox(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring&,
             const std::wstring& secondButton) override {
    // The first label is ignored. A Cancel button appears only when the second label is non-empty.
    // OK maps to 1, Cancel to 2, and any other answer to 8.
    const int r = MessageBoxW(nullptr, Join(lines).c_str(), title.c_str(), secondButton.empty() ? MB_OK : MB_OKCANCEL);
    return r == IDOK ? 1 : r == IDCANCEL ? 2 : 8;
  }
  // The kind argument and the fourth string are ignored. Each file is listed on its own line
  // followed by its reason, grouped in the map's reason order.
  int ErrorResult(int, const std::wstring& message, const std::map<std::wstring, std::vector<std::wstring>>& reasons,
                  const std::wstring&, const std::wstring& caption) override {
    std::wstring text = message;
    for (const auto& [reason, files] : reasons)
      for (const std::wstring& f : files) text += L"\n" + f + L"  " + reason;
    return MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OKCANCEL) == IDOK ? 1 : 2;
  }
  int ExportSuccess() override {
    return MessageBoxW(nullptr, L"导出成功", L"提示", MB_OKCANCEL) == IDOK ? 1 : 2;
  }
  std::vector<std::wstring> PickFiles(HWND owner, const std::vector<std::pair<std::wstring, std::wstring>>& filters) override {
    win32::FileDialogOptions o;
    o.owner = owner;
    o.multiSelect = true;
    for (const auto& [name, pattern] : filters) o.filters.push_back({name, SplitPatterns(pattern)});
    return win32::ShowFileDialog(o);
  }
  std::vector<std::wstring> PickFolders(HWND owner, bool multiple, const std::wstring& startFolder) override {
    win32::FileDialogOptions o;
    o.owner = owner;
    o.selectFolder = true;
    o.multiSelect = multiple;
    o.initialFolder = startFolder;
    std::vector<std::wstring> out = win32::ShowFileDialog(o);
    for (std::wstring& f : out)
      if (f.size() > 1 && f.back() == L'/') f.pop_back();
    return out;
  }
  void ShowFileInFolder(HWND owner, const std::wstring& path) override { ShowFileInExplorer(owner, path.c_str()); }
  void OpenFolder(HWND owner, const std::wstring& folder) override { ::OpenOutputFolder(owner, folder.c_str()); }
};

}  // namespace

std::unique_ptr<IImgDialogs> MakeDefaultImgDialogs() { return std::make_unique<MessageBoxDialogs>(); }
