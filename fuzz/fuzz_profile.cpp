// The settings reader and writer: any file is read without harm, and a value the writer
// accepts is the value read back, whatever the file held before.
#include <string>

#include "fuzz_util.h"
#include "win32/profile.h"
#include "win32/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The file's bytes, then after a NUL: section, key and value separated by 0x01.
  const std::size_t nul = bytes.find('\0');
  const std::string file = bytes.substr(0, nul);
  const std::string path = fuzzutil::WriteFile("config.ini", reinterpret_cast<const std::uint8_t*>(file.data()),
                                               file.size());
  const std::wstring wpath = win32::Utf8ToWideStr(path);
  for (const std::wstring& section : win32::ProfileSectionNames(wpath)) {
    for (const std::wstring& key : win32::ProfileKeyNames(section, wpath)) (void)win32::ProfileGetString(section, key, wpath);
    wchar_t buffer[64];
    GetPrivateProfileSectionW(section.c_str(), buffer, 64, wpath.c_str());
    GetPrivateProfileStringW(section.c_str(), nullptr, L"", buffer, 64, wpath.c_str());
  }
  if (nul == std::string::npos) return 0;
  std::string rest = bytes.substr(nul + 1);
  std::wstring parts[3];
  for (std::wstring& part : parts) {
    const std::size_t cut = rest.find('\x01');
    part = win32::Utf8ToWideStr(rest.substr(0, cut));
    part = part.substr(0, part.find(L'\0'));
    rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  }
  if (WritePrivateProfileStringW(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), wpath.c_str())) {
    bool found = false;
    const std::wstring back = win32::ProfileGetString(parts[0], parts[1], wpath, &found);
    if (!found || back != parts[2]) fuzzutil::Fail();
  }
  return 0;
}
