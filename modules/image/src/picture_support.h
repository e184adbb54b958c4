#pragma once
// File, folder and setting helpers the picture engine uses, on the platform layer.
#include <cstdint>

#include "soui/sstring.h"

namespace cipic {

using SOUI::SStringW;

// The program's data folder, ending in '/'.
SStringW GetAppDataDir();
// The user's desktop folder (no trailing separator).
SStringW GetDesktopDir();
// Name after the last separator, cut at its last '.'.
SStringW GetFileTitlePart(const SStringW& path);
// Text after the last '.' of the name; empty when there is none.
SStringW GetExtPart(const SStringW& path);
// Text before the last separator; the whole text when there is none.
SStringW GetFolderPart(const SStringW& path);
// Creates the folder and every missing parent; true when it exists afterwards.
bool CreateFolderPathStd(const SStringW& folder);
// The path itself, else title_0.ext, title_1.ext ...: the first name that could be created
// exclusively, so two workers never get one name.
SStringW MakeUniqueFilePath(const SStringW& path);
// "%lld.%d %s" with B, KB, MB or GB.
SStringW FormatFileSize(std::int64_t bytes);
// Deletes the files named "magick-*" directly inside the folder.
void CleanMagickTempFiles(const SStringW& folder);
// The [PUBLIC] "doneCreatDir" switch of the program's settings.
bool DoneCreatDir();

}  // namespace cipic
