#pragma once
// Folder and file operations: folder creation, tree deletion, clean-up of the picture
// converter's temporary files, file size, path splitting and opening folders.
// Separator: '/'.
#include <cstdint>
#include <functional>
#include <string>

#include "soui/sstring.h"
#include "win32/win32_types.h"

// Creates every missing folder of path under one process-wide mutex. True only when the
// folder exists afterwards (a file of that name is a failure). The name is created as
// given: a trailing blank or dot stays part of it.
bool CreateFolderPath(SOUI::SStringW path);
bool CreateFolderPathStd(const std::wstring& path);
// base itself when missing or a folder, else the first base(0), base(1)... that is; that
// folder is created (one level). The result ends in '/'.
SOUI::SStringW EnsureFolderPath(SOUI::SStringW base);
// Creates one level when path is missing or not a folder.
void EnsureFolderExists(SOUI::SStringW path);
// 0 when the folder exists afterwards, -1 on failure, 22 (EINVAL) for a null path.
int CreateDirectoryRecursive(const wchar_t* path);

// Delete the folder and everything below it; links are removed, never followed.
bool DeleteFolderTree(std::wstring path);
bool DeleteFolderTreeS(SOUI::SStringW path);
// Deletes the files (not folders) directly in folder whose names begin with "magick-".
void CleanMagickTempFiles(const std::wstring& folder);

std::uint64_t GetFileSize64(SOUI::SStringW path);  // 0 when missing

SOUI::SStringW GetFolderPart(const SOUI::SStringW& path);     // up to and including the last '/'
SOUI::SStringW GetFileTitlePart(const SOUI::SStringW& path);  // name without extension; empty without '/'
SOUI::SStringW GetExtPart(const SOUI::SStringW& path);        // after the last '.' of the whole text
std::wstring GetExtensionNoDot(const std::wstring& path);
std::wstring GetPathExtension(const std::wstring& path);      // with the dot
std::wstring GetFileTitleFromPath(const std::wstring& path, bool withoutExtension);
std::wstring GetFileTitleNoExt(const std::wstring& path);
std::wstring GetFolderOfFile(const std::wstring& path);       // keeps the trailing '/'
std::wstring GetFolderOfPath(const std::wstring& path);

// Shows the file selected in its folder (file manager).
void ShowFileInExplorer(HWND owner, SOUI::SStringW path);
// Opens an existing folder; creates a missing one (and opens nothing). When it cannot be
// created the failure handler runs (the UI kit installs its message box there).
void OpenOutputFolder(HWND owner, SOUI::SStringW folder);
using OpenFolderFailureHandler = std::function<void(HWND owner, const SOUI::SStringW& folder)>;
void SetOpenOutputFolderFailureHandler(OpenFolderFailureHandler handler);
