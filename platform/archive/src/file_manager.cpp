/*
 * Recognises an archive by its leading bytes and loads a flat listing of its entries for
 * searching. getFileType returns the format pointer that Cread then takes. Cread clears entries_
 * and refills it from either a zip archive or a compound file's directory, and find scans that
 * list by leaf name or by folder prefix. Pointers that find hands out point into entries_ and last
 * only until the next Cread or clearAll.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/archive.h"
#include "compound_file.h"
#include "win32/text.h"
#include "zip_handle.h"

using archive_detail::OpenZipForReading;
using archive_detail::UniqueFd;
using archive_detail::ZipHandle;

namespace {

// Text after the last '/', or the whole path when there is none.
std::wstring LeafOf(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

CFileManger::CFileManger(std::wstring product) : product_(std::move(product)) {}
CFileManger::~CFileManger() = default;

const bit7z::BitInFormat* CFileManger::getFileType(const std::wstring& path, FileTypeMode, bool) {
  // Non-blocking, so that a FIFO or a device under the name never holds the caller.
  UniqueFd fd(::open(win32::WideToUtf8Str(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  // Anything that cannot be opened or is not a regular file is reported as no format rather than
  // as an error.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  unsigned char head[8] = {};
  ssize_t n = ::read(fd.get(), head, sizeof(head));
  if (n >= 4 && head[0] == 'P' && head[1] == 'K' &&
      ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
    return &bit7z::BitFormat::Zip;
  // The compound signature needs all eight bytes; a shorter file can still match zip on four.
  if (n == 8 && archive_detail::HasCompoundSignature(head, 8)) return &bit7z::BitFormat::Compound;
  return nullptr;
}

void CFileManger::setRunState(bool running) { running_ = running; }

void CFileManger::Cread(std::wstring path, const bit7z::BitInFormat* format, bit7z::Bit7zLibrary*, int, std::wstring) {
  entries_.clear();
  if (!format) throw bit7z::BitException(EINVAL, "unknown archive format");
  const std::string utf8 = win32::WideToUtf8Str(path);
  if (*format == bit7z::BitFormat::Compound) {
    for (auto& e : archive_detail::ListCompoundFile(utf8)) {
      FileInfo info;
      // ListCompoundFile gives each slot only its own name, so path and name are the same and
      // packedSize keeps its default.
      info.path = win32::Utf16ToWide(e.name);
      info.name = info.path;
      info.size = e.size;
      info.isFolder = e.isStorage;
      entries_.push_back(std::move(info));
    }
    return;
  }
  if (!(*format == bit7z::BitFormat::Zip)) throw bit7z::BitException(EINVAL, "unsupported archive format");
  int code = 0;
  ZipHandle za(OpenZipForReading(utf8, code));
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = std::string("cannot open archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    // Only a missing file keeps ENOENT; every other open failure, including a refused FIFO or
    // device, is reported as EILSEQ.
    throw bit7z::BitException(code == ZIP_ER_NOENT ? ENOENT : EILSEQ, text);
  }
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw bit7z::BitException(EILSEQ, "damaged archive entry");
    std::string name = st.name;
    // A package that would write outside its folder is refused before anything is unpacked.
    if (!IsSafeEntryName(name)) throw bit7z::BitException(EINVAL, "unsafe entry name in archive: " + name);
    FileInfo info;
    // A trailing '/' marks a folder; it is dropped so that find's prefix test sees 'a/b' for
    // 'a/b/'.
    info.isFolder = name.back() == '/';
    if (info.isFolder) name.pop_back();
    info.path = win32::Utf8ToWideStr(name);
    info.name = LeafOf(info.path);
    info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    info.packedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    entries_.push_back(std::move(info));
  }
}

int CFileManger::find(std::wstring text, TypeFind mode, bool withSubEntries, std::vector<FileInfo*>* out) {
  // Callers may write folders the Windows way; inside archives the separator is '/'.
  for (auto& c : text)
    if (c == L'\\') c = L'/';
  int matches = 0;
  for (auto& entry : entries_) {
    bool hit = false;
    if (mode == TypeFind::ByName) {
      hit = entry.name == text;
    } else {
      std::wstring folder = text;
      // An empty text stays empty, so every entry lies under it: all entries with withSubEntries,
      // otherwise only those without a '/'.
      if (!folder.empty() && folder.back() != L'/') folder.push_back(L'/');
      // The entry must be longer than the prefix, so the folder's own entry never matches: with
      // text 'docs', 'docs/a.xml' matches, 'docs' does not, and 'docs/sub/b.xml' only when
      // withSubEntries is set.
      if (entry.path.size() > folder.size() && entry.path.compare(0, folder.size(), folder) == 0)
        hit = withSubEntries || entry.path.find(L'/', folder.size()) == std::wstring::npos;
    }
    if (hit) {
      ++matches;
      if (out) out->push_back(&entry);
    }
  }
  return matches;
}

void CFileManger::clearAll() { entries_.clear(); }
