/*
 * Thin wrappers in cipic over the platform's folder, file-name, size-format and settings helpers;
 * path parts are split on '/' only.
 */
#include "picture_support.h"

#include "foundation/data_folder.h"
#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/text_conv.h"
#include "foundation/unique_names.h"
#include "win32/files.h"

namespace cipic {

SStringW GetAppDataDir() {
  SStringW d = ::GetAppDataDir();
  // Adds '/' only when it is missing, so callers can append names directly.
  return d.EndsWith(L"/") ? d : d + L"/";
}

SStringW GetDesktopDir() { return ::GetDesktopDir(); }

SStringW GetFileTitlePart(const SStringW& path) {
  // ReverseFind gives -1 when there is no '/', so Mid(0) keeps the whole path.
  SStringW name = path.Mid(path.ReverseFind(L'/') + 1);
  int dot = name.ReverseFind(L'.');
  return dot < 0 ? name : name.Left(dot);
}

SStringW GetExtPart(const SStringW& path) {
  SStringW name = path.Mid(path.ReverseFind(L'/') + 1);
  int dot = name.ReverseFind(L'.');
  return dot < 0 ? SStringW() : name.Mid(dot + 1);
}

SStringW GetFolderPart(const SStringW& path) {
  int slash = path.ReverseFind(L'/');
  return slash < 0 ? path : path.Left(slash);
}

bool CreateFolderPathStd(const SStringW& folder) {
  // Also true when creation fails but the folder already exists.
  return ::CreateFolderPathStd(folder.c_str()) || PathIsDirectoryW(folder.c_str());
}

SStringW MakeUniqueFilePath(const SStringW& path) {
  return ::MakeUniqueFilePath(path);
}

SStringW FormatFileSize(std::int64_t bytes) {
  // Negative sizes are formatted as 0.
  return ::FormatFileSize(bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes));
}

void CleanMagickTempFiles(const SStringW& folder) {
  ::CleanMagickTempFiles(folder.c_str());
}

bool DoneCreatDir() {
  return GlobalSetting::Instance().doneCreatDir.load();
}

}  // namespace cipic
