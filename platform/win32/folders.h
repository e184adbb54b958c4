#pragma once
// Special folders on the XDG layout, the program's own file, and the runtime folder for
// named objects. Environment variables are read only here.
#include <string>

#include "win32_types.h"

#define CSIDL_DESKTOP 0x0000
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_FLAG_CREATE 0x8000

// CSIDL_COMMON_APPDATA, CSIDL_APPDATA and CSIDL_LOCAL_APPDATA all name the user's data home
// ($XDG_DATA_HOME, else ~/.local/share); CSIDL_DESKTOP the desktop. The text has no
// trailing separator. With create set, a missing data home is made (mode 0700).
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);
// The running program's file (/proc/self/exe); only the process module (null) is known.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
DWORD GetCurrentProcessId();

namespace win32 {

std::wstring GetHomeFolder();      // $HOME, else the password entry, else "/"
std::wstring GetDataHomeFolder();  // $XDG_DATA_HOME when absolute, else ~/.local/share
// XDG_DESKTOP_DIR of user-dirs.dirs when it exists, else ~/Desktop when it exists, else ~.
std::wstring GetDesktopFolder();
std::wstring GetProgramFile();     // empty when /proc/self/exe cannot be read
std::wstring GetProgramFolder();   // folder of GetProgramFile

// Where a part of the installation lies, seen from the folder of another part: beside it (the
// build puts programs, modules and data in one folder), else in the installed layout:
// <prefix>/bin for programs, <prefix>/lib/lumapack for modules and helper programs,
// <prefix>/share/lumapack for data, the prefix read from the given folder's place in that
// layout. The path beside when neither exists.
enum class InstallKind { kProgram, kModule, kData };
std::wstring FindInstalledPart(const std::wstring& fromFolder, const std::wstring& name, InstallKind kind);
// $XDG_RUNTIME_DIR/Lumapack; without XDG_RUNTIME_DIR the private $XDG_CACHE_HOME/Lumapack-run
// (~/.cache by default), or /tmp/Lumapack-<uid> when that path is too long for a socket.
// Created 0700. Empty when it cannot be created, is not a folder, is a link, or belongs to
// another user.
std::wstring GetRuntimeFolder();
// The path GetRuntimeFolder uses, checked or not (for messages).
std::wstring RuntimeFolderPath();

}  // namespace win32
