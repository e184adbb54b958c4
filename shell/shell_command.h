#pragma once
// Shell commands: the verb that names a module and the list file that the shell extensions
// leave in the data folder's temp folder (one Base64 line per path: the path's UTF-16LE
// code units and a NUL, lines ended by CR LF). The main window dispatches a command with
// PrepareShellCommand, shows ShellImportReport when it applies, asks the current page and
// posts 1334.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "win32/window.h"

inline constexpr const wchar_t* kReasonTooLong = L"不支持该文件格式";
inline constexpr const wchar_t* kReasonDuplicate = L"已存在重复文件";
inline constexpr const wchar_t* kImportFailedFormat = L"%d 个文件导入失败，请检查失败原因";
inline constexpr unsigned kMaxLongPathUnits = 200;

// Module id of a verb ("compressimage" 1 ... "compressexcel" 8); 0 for "compresshere" and
// every other text.
int GetShellVerbModuleId(const std::wstring& verb);

// A list file's name is exactly 16 characters of A-Z, a-z and 0-9; nothing else is opened
// or deleted, whichever channel brought it.
bool IsValidListFileName(const std::wstring& name);
// The data folder's temp folder, ending in '/'; empty when the data folder is unknown.
std::wstring GetListFileFolder();
// Deletes the named list file (never what a link points to). False for an invalid name.
bool DeleteListFile(const std::wstring& name);

struct ListFileImport {
  enum class Status {
    kIgnored,   // invalid name, or the name is a link: nothing read, nothing deleted
    kMissing,   // no temp folder or no such file: nothing deleted
    kImported,  // read (or unreadable) and deleted
  };
  Status status = Status::kIgnored;
  std::vector<std::wstring> files;       // in list order, each once
  std::vector<std::wstring> tooLong;     // long form over 200 UTF-16 units
  std::vector<std::wstring> duplicates;  // exact repeats of an imported path
  int unreadableLines = 0;               // not Base64, or no path inside
};

// Splits the list text at LF and sorts every line into files, tooLong or duplicates.
void ParseListFileText(std::string_view text, ListFileImport& result);
// Reads the named list file from GetListFileFolder and deletes it.
ListFileImport ImportFileListFile(std::wstring name);

// The failure report a list import asks for: when a path was too long, or three or more
// duplicates were met. False when no report is due.
struct ShellImportReport {
  std::wstring message;  // "%d 个文件导入失败，请检查失败原因" with the count filled in
  std::map<std::wstring, std::vector<std::wstring>> reasons;
};
bool BuildShellImportReport(const ListFileImport& import, ShellImportReport& report);

// Steps of a dispatch that need no window: the pending command needs two elements, a known
// verb and a valid list name; then the list is imported (and deleted). False: the command
// is ignored (the window is not raised). True: raise the window; files may be empty.
struct ShellCommandPlan {
  int moduleId = 0;
  ListFileImport import;
};
bool PrepareShellCommand(const std::vector<std::wstring>& pending, ShellCommandPlan& plan);

// What a dispatch needs of the main window and its module switch.
struct ShellCommandHooks {
  HWND mainWnd = nullptr;                                   // receives 1334
  std::function<void()> raiseWindow;                        // show normal, bring to front, top
  std::function<void(const ShellImportReport&)> showReport; // failure report, modal
  std::function<int()> currentModuleId;                     // 0 when no page is current
  std::function<bool(int targetModuleId)> confirmSwitch;    // asks the current page, with the target's title
  std::function<void()> detachCurrentPart;                  // the old page stops receiving routed messages
};
// The main window's dispatch of its pending command: import, report, raise, ask the current
// page when the target differs, then post 1334 with a heap vector of the paths (the window
// frees it). True when 1334 was posted.
bool RunShellCommand(const std::vector<std::wstring>& pending, const ShellCommandHooks& hooks);
