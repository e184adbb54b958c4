#pragma once
// The update check: compares the announced version with the program's own, asks the user and
// starts the updater ZiRo from the program's folder. The updater gets one argument per key,
// "/key=value", so no value can add a switch of its own.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/win32_types.h"

// The program's version text, as the bottom bar and the crash reports show it.
const std::wstring& GetProgramVersionText();

// Dotted versions compared part by part as numbers ("3.5.10" is above "3.5.9"); a part's
// text after its digits is compared as text; missing parts count as 0.
// Negative, 0 or positive like a comparison function.
int CompareVersionTexts(const std::wstring& a, const std::wstring& b);
bool IsNewerVersion(const std::wstring& latest, const std::wstring& current);

struct UpdateInfo {
  std::wstring latestVersion;
  int forceUpdate = 0;      // "ForceUpdate": above 0 asks for a mandatory update
  std::wstring versionInfo; // handed to the updater unchanged
};

// {"version": "...", "ForceUpdate": n, "verinfo": "..."}; false for anything else.
bool ParseUpdateInfo(const std::string& json, UpdateInfo& info);

// "%d" of the value; empty when formatting fails.
std::wstring FormatDecimal(std::uint32_t value);

struct UpdaterCommand {
  std::wstring urlBaseMain;
  std::wstring versionInfo;
  std::wstring appFile;
  std::uint32_t parentPid = 0;
};

// argv[0] is the updater; then "/appfile=", "/oversea=0", "/ppid=", "/urlbasemain=",
// "/verinfo=" in key order, each value whole inside its own argument.
std::vector<std::wstring> BuildUpdaterArgv(const std::wstring& updater, const UpdaterCommand& command);

// The updater that would run: a regular file (not a link) that we may execute, owned by us
// or by root, and writable by nobody else; its folder writable by nobody else either.
// 0 when it may run, else SE_ERR_FNF (missing) or SE_ERR_ACCESSDENIED.
int VerifyUpdaterProgram(const std::wstring& path);

// What the check needs from the outside world; the defaults use the program's services,
// message boxes and process start, tests replace them.
struct UpdateCheckHooks {
  // Whether an address to ask for updates is configured; without one nothing is checked.
  bool configured = true;
  // The announced update; false when none could be read.
  std::function<bool(UpdateInfo&)> fetchInfo;
  // The program's version text.
  std::wstring programVersion;
  // The message box: returns 1 when the first button was pressed. An empty second button
  // means a box with one button.
  std::function<int(HWND owner, const std::wstring& title, const std::wstring& text, const std::wstring& first,
                    const std::wstring& second)>
      ask;
  // The running program's file; false when it cannot be read.
  std::function<bool(std::wstring&)> programPath;
  // The updater's file.
  std::wstring updaterPath;
  std::uint32_t processId = 0;
  // Whether "ForceUpdate" may make an update mandatory.
  bool allowForcedUpdate = false;
  // Starts argv detached; returns a value above 32 on success, else an error number.
  std::function<int(const std::vector<std::wstring>& argv)> start;
};

// Hooks on the program's services: services.ini, the message box, ZiRo beside the program.
UpdateCheckHooks DefaultUpdateCheckHooks();

// The latest version the service announced during this run; empty until a check read one.
std::wstring GetLatestVersionText();

// What a manual check says when it could not learn the newest version.
inline constexpr const wchar_t* kUpdateNotConfigured = L"未配置检查更新的地址，无法检查更新。";
inline constexpr const wchar_t* kUpdateCheckFailed = L"检查更新失败，请检查网络连接后再试。";

// True exactly when the updater was started; the caller then closes the main window.
bool CheckForUpdate(HWND owner, const std::wstring& baseAddress, bool manual, const UpdateCheckHooks& hooks);
bool CheckForUpdate(HWND owner, const std::wstring& baseAddress, bool manual);
