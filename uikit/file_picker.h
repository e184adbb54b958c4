#pragma once
// CDlgFileSel: the picker for input files, input folders and output folders, on the system
// file chooser. It sits on the modal owner stack while it is open.
#include <string>
#include <utility>
#include <vector>

#include "uikit/modal_stack.h"
#include "win32/ole.h"

// The option bits the callers combine.
constexpr unsigned FOS_NOCHANGEDIR = 0x8;
constexpr unsigned FOS_PICKFOLDERS = 0x20;
constexpr unsigned FOS_FORCEFILESYSTEM = 0x40;
constexpr unsigned FOS_ALLOWMULTISELECT = 0x200;
constexpr unsigned FOS_FILEMUSTEXIST = 0x1000;
constexpr int SIGDN_FILESYSPATH = static_cast<int>(0x80058000);

class CDlgFileSel : public IDlgRecall {
 public:
  // 100: cancelled or closed; 101: `results` holds the choice; 102: confirmed with no result.
  enum { kClosed = 100, kChosen = 101, kEmpty = 102 };

  CDlgFileSel& AddFilter(const std::wstring& name, const std::wstring& pattern);
  int DoModal(HWND owner);

  int Recall() override;
  HWND GetHwnd() override { return nullptr; }

  std::vector<std::wstring> results;
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  std::wstring startFolder;
  unsigned options = 0;
  int nameForm = SIGDN_FILESYSPATH;
  bool closedByStack = false;

 private:
  bool open_ = false;
};

// What the pickers below return when the chooser was closed without a choice
// (HRESULT_FROM_WIN32(ERROR_CANCELLED)).
constexpr HRESULT kPickerCancelled = static_cast<HRESULT>(0x800704C7u);

// One file type of a picker: its display name and its patterns ("*.jpg;*.png").
struct COMDLG_FILTERSPEC {
  const wchar_t* pszName;
  const wchar_t* pszSpec;
};

// The folder picker of the GIF, video, PDF and Office pages: several folders, appended to out
// (never cleared). S_OK when something was chosen, else kPickerCancelled.
HRESULT ShowSelectFoldersDialog(std::vector<std::wstring>& out, HWND owner);
// The same for files. Without a filter array the one type "All File Suport(*.*)" is offered.
HRESULT ShowSelectFilesDialog(std::vector<std::wstring>& out, HWND owner, const COMDLG_FILTERSPEC* filters = nullptr,
                              unsigned filterCount = 0);

// The pickers as a module page's dialogs offer them; empty when nothing was chosen. Files of the
// given (name, patterns) types, or of every type when none is given.
std::vector<std::wstring> PickFilesOfTypes(HWND owner, const std::vector<std::pair<std::wstring, std::wstring>>& types);
// Several input folders when multiple; else the one output folder, the chooser opening in start.
std::vector<std::wstring> PickInputOrOutputFolders(HWND owner, bool multiple, const std::wstring& start);
