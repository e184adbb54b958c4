#pragma once
// Files and folders with the Win32 shapes the program calls. Paths are wide text and
// go to the OS as UTF-8; the separator is '/' (kPathSep). A '\' in a path is an
// ordinary character of a name.
#include <cstdint>
#include <string>
#include <string_view>

#include "win32_types.h"

namespace win32 {
inline constexpr wchar_t kPathSep = L'/';
inline constexpr const wchar_t* kPathSepStr = L"/";
}  // namespace win32

#define FILE_ATTRIBUTE_READONLY 0x1
#define FILE_ATTRIBUTE_HIDDEN 0x2
#define FILE_ATTRIBUTE_SYSTEM 0x4
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_DEVICE 0x40
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_OFFLINE 0x1000
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define MOVEFILE_REPLACE_EXISTING 0x1
#define MOVEFILE_COPY_ALLOWED 0x2

// Existence and kind. Symbolic links are followed, as the Windows calls follow them.
BOOL PathFileExistsW(LPCWSTR path);
BOOL PathIsDirectoryW(LPCWSTR path);
// FILE_ATTRIBUTE_* of the entry; a special file (device, fifo, socket) carries SYSTEM,
// a name starting with '.' carries HIDDEN, no write permission carries READONLY.
DWORD GetFileAttributesW(LPCWSTR path);

// One level, mode 0777 minus the umask. Fails with ERROR_ALREADY_EXISTS when present.
BOOL CreateDirectoryW(LPCWSTR path, void* security_attributes = nullptr);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);

// Enumeration: FindFirstFileW takes a folder followed by a pattern ("dir/*", "dir/*.png",
// or a plain path for that entry alone). '*' and '?' match as in fnmatch.
struct FILETIME { DWORD dwLowDateTime = 0; DWORD dwHighDateTime = 0; };
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  wchar_t cFileName[MAX_PATH] = {};
  // The full name: cFileName holds at most 259 characters, as on Windows.
  std::wstring fullName;
};
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

namespace win32 {

std::string PathToUtf8(std::wstring_view path);

// The program's private folder in the data home, by name ("Lumapack"): what the layer and its
// users create below it is the user's alone. Empty: no such folder.
void SetPrivateDataFolderName(std::wstring_view name);
// True when the path (UTF-8, absolute) is the private data folder or lies below it.
bool IsInPrivateDataFolder(std::string_view path);
// Modes to create with: 0700 / 0600 inside the private data folder, else 0777 / 0666 (the
// umask applies to both).
unsigned FolderCreationMode(std::string_view path);
unsigned FileCreationMode(std::string_view path);

// Creates path only when no entry of that name exists (O_CREAT|O_EXCL), closes it at once.
// False when the name is taken or cannot be created; errno-based last error is set.
bool CreateNewFileExclusive(std::wstring_view path);

// Deletes a folder and everything below it. Symbolic links are removed, never followed.
// A plain file or link given as path is removed itself. True when nothing is left.
bool DeleteTree(std::wstring_view path);

// Size of the entry (links followed); false when it cannot be read.
bool GetFileSizeOf(std::wstring_view path, std::uint64_t& size);

// Appends what fd gives up to its end; false on a read error (interruptions are retried).
bool ReadToEnd(int fd, std::string& out);

// Path text helpers on '/'.
std::wstring PathJoin(std::wstring_view folder, std::wstring_view name);
std::wstring PathFileName(std::wstring_view path);      // after the last '/'
std::wstring PathParent(std::wstring_view path);        // before the last '/', "/" for a root child
bool PathHasTrailingSep(std::wstring_view path);

}  // namespace win32
