#pragma once
// Unique output names, reserved by creating the file exclusively so that two workers (or
// two processes) never receive the same name.
#include <string_view>

#include "soui/sstring.h"

// folder/title.extension, else folder/title_N.extension with the smallest free N from 1 to
// 65534. Empty when the name or the path exceeds the file system's limits (255 bytes a
// name, PATH_MAX a path), the folder cannot be written, or every number is taken.
SOUI::SStringW MakeUniqueOutputName(SOUI::SStringW folder, SOUI::SStringW title, SOUI::SStringW extension);
// path itself when free, else folder/title_N.extension with the smallest free N from 0.
// The returned name exists as an empty file when the folder can be written. Empty when
// the name exceeds the file system's limit.
SOUI::SStringW MakeUniqueFilePath(SOUI::SStringW path);

// The file system's limits on a path it is asked to create: at most 255 bytes a name and
// less than PATH_MAX bytes the whole path, counted in UTF-8.
bool FitsFileSystemLimits(std::wstring_view path);
