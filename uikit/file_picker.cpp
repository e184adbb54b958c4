/*
 * Runs the system file chooser as a modal picker. CDlgFileSel turns its option bits, start folder
 * and filters into chooser options and stays on the modal owner stack while the chooser is shown,
 * keeping the chosen paths in results. RunPicker and the free functions build a fresh picker for
 * each call. They reduce its code to S_OK or kPickerCancelled, or to a list that is empty when
 * nothing was chosen.
 */
#include "uikit/file_picker.h"

#include "win32/window.h"

CDlgFileSel& CDlgFileSel::AddFilter(const std::wstring& name, const std::wstring& pattern) {
  // An empty pattern is dropped, so no type without patterns reaches the chooser; an empty name is
  // kept.
  if (!pattern.empty()) filters.emplace_back(name, pattern);
  return *this;
}

int CDlgFileSel::Recall() {
  // The chooser cannot be closed from outside here; its answer is dropped when it returns.
  if (open_) closedByStack = true;
  return kClosed;
}

int CDlgFileSel::DoModal(HWND owner) {
  win32::FileDialogOptions o;
  o.owner = owner;
  o.selectFolder = (options & FOS_PICKFOLDERS) != 0;
  o.multiSelect = (options & FOS_ALLOWMULTISELECT) != 0;
  o.initialFolder = startFolder;
  for (const auto& [name, pattern] : filters) {
    win32::FileFilter f;
    f.name = name;
    // "*.jpg;*.png" lists several patterns.
    size_t start = 0;
    // "*.jpg;*.png" yields "*.jpg" then "*.png". A trailing ";" leaves start equal to the size, so
    // one more pass finds an empty piece, skips it and stops.
    while (start <= pattern.size()) {
      const size_t semi = pattern.find(L';', start);
      std::wstring p = pattern.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
      if (!p.empty()) f.patterns.push_back(p);
      if (semi == std::wstring::npos) break;
      start = semi + 1;
    }
    o.filters.push_back(std::move(f));
  }
  // All three are set before Push, so a Recall from the stack while the chooser is up marks this
  // run, and no earlier answer survives.
  closedByStack = false;
  results.clear();
  open_ = true;
  CModalDlgStack::Push(this);
  std::vector<std::wstring> chosen = win32::ShowFileDialog(o);
  // Pop runs before the answer is read; in the stack's mode 0 it also recalls entries pushed above
  // this one.
  CModalDlgStack::Pop(this);
  open_ = false;
  // A recalled picker and an empty answer both end as kClosed with results left empty.
  if (closedByStack || chosen.empty()) return kClosed;
  for (auto& p : chosen) {
    // A folder loses its trailing separator; the root itself stays "/" so it still names a folder.
    if ((options & FOS_PICKFOLDERS) && p.size() > 1 && p.back() == L'/') p.pop_back();
    results.push_back(std::move(p));
  }
  return results.empty() ? kEmpty : kChosen;
}

namespace {

HRESULT RunPicker(CDlgFileSel& picker, std::vector<std::wstring>& out, HWND owner) {
  // Only kChosen counts, and out is appended to, so its earlier entries stay.
  if (picker.DoModal(owner) != CDlgFileSel::kChosen) return kPickerCancelled;
  out.insert(out.end(), picker.results.begin(), picker.results.end());
  return S_OK;
}

}  // namespace

HRESULT ShowSelectFoldersDialog(std::vector<std::wstring>& out, HWND owner) {
  CDlgFileSel picker;
  picker.options = FOS_NOCHANGEDIR | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST;
  return RunPicker(picker, out, owner);
}

HRESULT ShowSelectFilesDialog(std::vector<std::wstring>& out, HWND owner, const COMDLG_FILTERSPEC* filters,
                              unsigned filterCount) {
  CDlgFileSel picker;
  picker.options = FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM | FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST;
  if (filters) {
    for (unsigned i = 0; i < filterCount; ++i)
      picker.AddFilter(filters[i].pszName ? filters[i].pszName : L"", filters[i].pszSpec ? filters[i].pszSpec : L"");
  } else {
    picker.AddFilter(L"All File Suport(*.*)", L"*.*");
  }
  return RunPicker(picker, out, owner);
}

std::vector<std::wstring> PickFilesOfTypes(HWND owner, const std::vector<std::pair<std::wstring, std::wstring>>& types) {
  std::vector<COMDLG_FILTERSPEC> specs;
  // The specs point into the strings of types, which outlive the call; no types gives a null array
  // and so the single all-files type.
  for (const auto& [name, pattern] : types) specs.push_back({name.c_str(), pattern.c_str()});
  std::vector<std::wstring> out;
  ShowSelectFilesDialog(out, owner, specs.empty() ? nullptr : specs.data(), static_cast<unsigned>(specs.size()));
  return out;
}

std::vector<std::wstring> PickInputOrOutputFolders(HWND owner, bool multiple, const std::wstring& start) {
  std::vector<std::wstring> out;
  if (multiple) {
    ShowSelectFoldersDialog(out, owner);
    return out;
  }
  CDlgFileSel picker;
  picker.options = FOS_NOCHANGEDIR | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST;
  picker.startFolder = start;
  // Unlike the multiple path, out is replaced here, and the chooser runs without
  // FOS_ALLOWMULTISELECT.
  if (picker.DoModal(owner) == CDlgFileSel::kChosen) out = picker.results;
  return out;
}
