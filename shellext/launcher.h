#pragma once
// The hand-over from the shell extensions to the main program: the list file in the
// data folder's temp folder and the start of the program with the category's verb.
// The main program reads the list file and deletes it; nothing else crosses over.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shellext/file_category.h"
#include "win32/ole.h"

namespace shellext {

// Name of the main program's file beside the extension module.
inline constexpr const wchar_t* kMainProgramName = L"lumapack";
inline constexpr std::size_t kListNameLength = 16;

inline constexpr const wchar_t* kMsgNoModuleDir = L"获取目录异常";
inline constexpr const wchar_t* kMsgIncomplete = L"检测到程序不完整，请重新下载安装！";
// Followed by the data folder's path: the list file could not be written there.
inline constexpr const wchar_t* kMsgDataFolderUnwritablePrefix = L"无法写入数据文件夹，请检查该文件夹的权限后再试：\n";
inline constexpr const wchar_t* kMsgBadPathPrefix = L"文件路径含有无法识别的字符，无法压缩：\n";

// "compressword" ... "compressaudio"; empty outside 1..8.
std::wstring GetCategoryVerb(FileCategory category);

// Writes the list file and starts the main program with [verb, list name]. S_OK once
// the start has been issued, E_INVALIDARG on every failure. viaCommandInterpreter is
// kept for the callers' sake: the program is always started directly, never through a
// shell.
HRESULT LaunchMainProgram(FileCategory category, const std::vector<std::wstring>& paths,
                          bool viaCommandInterpreter);
// The same for paths as the file manager hands them over (bytes, expected UTF-8). A path
// that is not valid UTF-8 is refused with a message instead of being altered.
HRESULT LaunchMainProgram(FileCategory category, const std::vector<std::string>& utf8Paths,
                          bool viaCommandInterpreter);

// Folder part of a path with a trailing '/'; an existing folder comes back unchanged;
// empty when the path has no folder part.
std::wstring GetModuleDirectory(const std::wstring& path);
// The user's data folder root ($XDG_DATA_HOME, else ~/.local/share) with a trailing
// '/'; empty when neither is known as an absolute path.
std::wstring GetCommonAppDataFolder();
// The folder that holds list files: GetCommonAppDataFolder + "Lumapack/temp/"; empty
// when the data folder root is unknown.
std::wstring GetListFolder();
// Makes every missing folder of the path (mode 0700); 0 when the folder exists afterwards.
int CreateDirectoryTree(const std::wstring& path);
// n characters drawn from A-Z, a-z and 0-9 with the kernel's random source.
std::wstring MakeRandomName(std::size_t length);
// Base64 (standard alphabet, '=' fill, no line breaks) of the bytes.
std::wstring EncodeBase64(const void* bytes, std::size_t count);
bool PathExists(const std::wstring& path);
// Appends '/' unless the text is empty or already ends in '/'.
void AppendSlash(std::wstring& path);

// True when the path can be written as UTF-16 and read back unchanged: no NUL, no
// surrogate code point, nothing above U+10FFFF, not empty.
bool IsEncodablePath(const std::wstring& path);
// One line of the list file: Base64 of the path's UTF-16LE code units and a NUL code
// unit, then CR LF.
std::string EncodeListLine(const std::wstring& path);

// A path as the file manager hands it over, for a message: valid UTF-8 as it is, every other
// byte as \xNN.
std::wstring DescribeBytes(const std::string& bytes);

// Where the launcher's messages go (caption, text). Without a sink they are shown with
// MessageBoxW (no owner, the product title, the information icon).
using MessageSink = std::function<void(const std::wstring& caption, const std::wstring& text)>;
void SetMessageSink(MessageSink sink);

}  // namespace shellext
