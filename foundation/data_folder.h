#pragma once
// The data folder and the special folders. The all-users application-data folder is the
// user's XDG data home; the data folder is its "Lumapack" folder, mode 0700.
#include <string>

#include "soui/sstring.h"

// Separators are '/' already; a '\' is part of a name and stays. Kept so callers that
// normalise before a shell call still compile and behave.
void NormalizePathSeparators(std::wstring& path);

std::wstring GetCommonDataDir();         // data home, ending in one '/'; empty on failure
SOUI::SStringW GetAllUsersDataDir();     // data home, no trailing separator
SOUI::SStringW GetDesktopDir();          // desktop folder, no trailing separator
SOUI::SStringW GetAppDataDir();          // data home + "/Lumapack/"
SOUI::SStringW GetConfigIniPathS();      // data home + "/Lumapack/config.ini"
bool GetModulePath(std::wstring& out);   // the running program's file; out unchanged on failure
// Creates the data folder (mode 0700) when missing, and a missing data home with it.
void CreateDataFolders();
// The data folder and an empty UTF-16LE config.ini in it, made when missing (a first start of
// a new user: no installer makes a folder for every user). True when both exist afterwards.
bool EnsureUserDataFolder();
