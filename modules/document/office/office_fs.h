#pragma once
// The file and folder operations the Office engine needs: the foundation's where it has
// them, small path helpers beside them.
#include <cstdint>
#include <string>
#include <vector>

namespace officefs {

bool Exists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
bool IsFile(const std::wstring& path);
std::uint64_t FileSize(const std::wstring& path);
// 0 when the folder exists afterwards, -1 on failure.
int CreateFolders(const std::wstring& path);
void DeleteTree(const std::wstring& path);
bool DeleteFile(const std::wstring& path);
bool MoveFile(const std::wstring& from, const std::wstring& to);
// Puts from in place of to (renamed, or copied across file systems and then removed);
// 0 or an errno value. A result's work file as to gets the bytes and stays the same file.
int MoveOver(const std::wstring& from, const std::wstring& to);
std::uint64_t FreeBytes(const std::wstring& path);
// The folder part of a path, ending in '/'; empty when it has none.
std::wstring FolderOf(const std::wstring& path);
std::wstring FileTitle(const std::wstring& path);      // name without extension
std::wstring ExtensionWithDot(const std::wstring& path);  // ".png", or empty
std::wstring Lower(std::wstring text);
std::wstring Nonce(unsigned count);
// Every regular file below the folder, sub-folders included, in a stable order.
void CollectFiles(const std::wstring& folder, std::vector<std::wstring>& out);
// $XDG_DATA_HOME/Lumapack/ (default ~/.local/share/Lumapack/).
std::wstring DataFolder();
void DebugLine(const std::wstring& text);

}  // namespace officefs
