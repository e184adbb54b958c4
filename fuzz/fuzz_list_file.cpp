// The list file: any text is sorted into paths without harm, and a line the writer makes
// for a path reads back as that path.
#include <string>

#include "fuzz_util.h"
#include "shell/shell_command.h"
#include "shellext/launcher.h"
#include "win32/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ListFileImport any;
  ParseListFileText(text, any);

  std::wstring path = win32::Utf8ToWideStr(text);
  path = path.substr(0, path.find_first_of(L"\r\n"));
  if (!shellext::IsEncodablePath(path)) return 0;
  ListFileImport one;
  ParseListFileText(shellext::EncodeListLine(path), one);
  if (one.unreadableLines != 0) fuzzutil::Fail();
  const bool inFiles = one.files.size() == 1 && one.files[0] == path;
  const bool inTooLong = one.tooLong.size() == 1 && one.tooLong[0] == path;
  if (!inFiles && !inTooLong) fuzzutil::Fail();
  return 0;
}
