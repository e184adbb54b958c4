// Office packages: listing, the entry-name check and extraction of any file end in a listing
// or a refusal, never outside the work folder, and within the file-size limit set here.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "fuzz_util.h"
#include "win32/text.h"

namespace {

// What a safe name must satisfy: it stays below the folder it is unpacked to. A folder entry
// ends in one '/'.
bool StaysInside(std::string name) {
  if (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part == ".." || part.empty()) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A package that inflates beyond its declared sizes must not fill the disk while fuzzing:
  // writes past 16 MiB per file fail instead.
  rlimit limit{16u << 20, 16u << 20};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string asName(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 512));
  if (IsSafeEntryName(asName) && !StaysInside(asName)) fuzzutil::Fail();

  const std::string path = fuzzutil::WriteFile("in.docx", data, size);
  const std::wstring wpath = win32::Utf8ToWideStr(path);
  CFileManger files(L"fuzz");
  const bit7z::BitInFormat* format = files.getFileType(wpath, FileTypeMode::BySignature, false);
  if (!format) return 0;
  const bool zip = *format == bit7z::BitFormat::Zip;
  try {
    files.Cread(wpath, format, nullptr, 0, L"");
    // Only ZIP entry names become paths; a compound file's names (which may be empty) are
    // only listed, never unpacked.
    if (zip) {
      for (const FileInfo& entry : files.entries())
        if (!StaysInside(win32::WideToUtf8Str(entry.path))) fuzzutil::Fail();
    }
  } catch (const bit7z::BitException&) {
  }
  if (!zip) return 0;
  const std::string out = fuzzutil::Scratch() + "/out";
  Bit7zDelegate unpacker(L"fuzz", Bit7ZHandleType::Default);
  try {
    (void)unpacker.GetArchiveSize(wpath, BitOutFormat::Zip);
    unpacker.ExtractLift(wpath, win32::Utf8ToWideStr(out), BitOutFormat::Zip);
  } catch (const bit7z::BitException&) {
  }
  // Nothing may land beside the work folder.
  for (const auto& e : std::filesystem::directory_iterator(fuzzutil::Scratch()))
    if (e.path().filename() != "in.docx" && e.path().filename() != "out") fuzzutil::Fail();
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  return 0;
}
