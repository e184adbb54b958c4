#pragma once
// Starting programs, opening URLs and folders, elevation and the OS name.
// Programs are started with posix_spawn and an argument vector, never through a shell.
#include <string>
#include <sys/types.h>
#include <vector>

#include "win32_types.h"

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SE_ERR_FNF 2
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_NOASSOC 31

// What ShellExecuteW does here:
// - a URL: http and https only, handed to xdg-open;
// - file "explorer.exe": parameters "/select,\"path\"" shows the file in its folder (the file
//   manager's ShowItems over D-Bus, else xdg-open of the folder); any other parameters name
//   a folder that xdg-open opens;
// - an existing folder or document: xdg-open;
// - an executable file: started with the parameters split as a Windows command line.
// Returns a value above 32 on success, SE_ERR_* otherwise. Detached: nothing waits.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int show);

namespace win32 {

struct SpawnOptions {
  bool wait = false;           // wait for the child and report its exit code
  bool search_path = true;     // a program name without '/' is looked up in PATH
  bool null_stdio = false;     // stdin, stdout and stderr on /dev/null
  std::wstring directory;      // working folder of the child; empty: ours
};

// Starts argv[0] with argv. A detached child is reaped by a background thread.
// exit_code gets the child's exit status (128 + signal when killed) when waited.
bool SpawnProcess(const std::vector<std::wstring>& argv, const SpawnOptions& options, int* exit_code = nullptr,
                  pid_t* pid = nullptr);

// Splits a Windows-style command line (blanks separate, double quotes group, \" is a quote).
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);

// xdg-open of an http/https URL; false for any other scheme.
bool OpenUrl(const std::wstring& url);
// xdg-open of a folder or file.
bool OpenWithDesktop(const std::wstring& path);
// Shows a file selected in its folder.
bool ShowInFolder(const std::wstring& path);

// 1 when the process runs with effective uid 0; 1 when it exists but cannot be inspected;
// 0 when it does not exist.
int IsProcessRoot(DWORD pid);
// PRETTY_NAME of /etc/os-release, else "sysname release" of uname, else "unknown".
std::wstring GetOsName();

}  // namespace win32
