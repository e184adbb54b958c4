#pragma once
// The program's entry: prepares the process, builds the toolkit application, and either runs
// the main window (first instance) or hands its arguments to the running one.
#include <cstddef>
#include <string>
#include <vector>

// The data folder "Lumapack" exists in the data home.
bool DataFolderExists();
// What an installer places is beside the program: the resource package and the helper
// programs. The per-user data folder is not part of it (the first start makes it).
bool IsInstallComplete(const std::wstring& programFolder);

// The first line of the notice for a data folder the user cannot write; the folder's path is
// its second line.
inline constexpr const wchar_t* kDataFolderUnwritable = L"无法写入数据文件夹，请检查该文件夹的权限后再试：";
// Makes the data folder and config.ini when missing; the data folder's path when it cannot be
// made or written (settings and hand-over lists would be lost), else empty.
std::wstring PrepareDataFolderOrName();

enum class StartRoad {
  kIncompleteInstall,  // first instance without data folder or config.ini: the notice, then end
  kFirstInstance,      // the main window and its loop
  kRaiseRunning,       // second instance without arguments
  kHandOver,           // second instance with arguments
};
StartRoad ChooseStartRoad(bool firstInstance, bool installComplete, std::size_t argCount);

// The process-wide product name, also the running window's title the guard looks for.
inline constexpr const wchar_t* kLumapackProductName = L"Corvina图片压缩软件";
inline constexpr const wchar_t* kLumapackWindowClass = L"MainClsLumapack";

// main() of the program. args are the arguments after the program path.
int LumapackMain(const std::vector<std::wstring>& args);
