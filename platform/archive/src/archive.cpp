#include "archive/archive.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "compound_file.h"
#include "win32/text.h"
#include "zip_handle.h"

namespace fs = std::filesystem;
using archive_detail::OpenZipForReading;
using archive_detail::UniqueFd;
using archive_detail::ZipFileHandle;
using archive_detail::ZipHandle;
using archive_detail::ZipSourceHandle;

namespace {

constexpr const char* kContentTypes = "[Content_Types].xml";

// Limits of a careful unpacker. A hostile package can declare tiny sizes and inflate without
// end, or declare honestly a size a thousand times its packed bytes: either would fill the
// disk. No entry may give more than it declares, the whole package no more than 4 GiB, and
// an entry above 16 MiB no more than 100 times its packed size.
constexpr std::uint64_t kMaxUnpackedBytes = 4ULL << 30;
constexpr std::uint64_t kRatioFreeBytes = 16ULL << 20;
constexpr std::uint64_t kMaxRatio = 100;
// The same ratio for the package as a whole once it declares more than this: many entries
// each just under the entry rule add up to gigabytes from a few megabytes.
constexpr std::uint64_t kPackageRatioFreeBytes = 256ULL << 20;

bool InflatesTooFar(std::uint64_t size, std::uint64_t packed) {
  return size > kRatioFreeBytes && size / kMaxRatio > packed;
}

std::string ZipErrorText(int zipCode) {
  zip_error_t error;
  zip_error_init_with_code(&error, zipCode);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

int PosixCodeOf(zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_CANCELLED) return ECANCELED;
  int sys = zip_error_code_system(error);
  if (zip_error_system_type(error) == ZIP_ET_SYS && sys != 0) return sys;
  return EIO;
}

ZipHandle OpenForReading(const std::wstring& archive) {
  int code = 0;
  zip_t* za = OpenZipForReading(win32::WideToUtf8Str(archive), code);
  if (!za) {
    int posix = code == ZIP_ER_NOENT ? ENOENT : (code == ZIP_ER_OPEN || code == ZIP_ER_READ ? EIO : EILSEQ);
    throw bit7z::BitException(posix, "cannot open archive: " + ZipErrorText(code));
  }
  return ZipHandle(za);
}

std::uint64_t FileBytes(const std::wstring& path) {
  struct stat st {};
  return ::stat(win32::WideToUtf8Str(path).c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Free bytes for us on the folder's file system; the largest value when it cannot be told.
std::uint64_t FreeBytes(const fs::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

// Everything that can be judged before a byte is written: the names, each entry's declared
// size, the package's declared total against its packed size and against the free space.
void CheckWholePackage(zip_t* za, const std::wstring& archive, const fs::path& root) {
  zip_int64_t count = zip_get_num_entries(za, 0);
  std::set<std::string> files, folders;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    if (!name || !IsSafeEntryName(name))
      throw bit7z::BitException(EINVAL, std::string("unsafe entry name in archive: ") + (name ? name : "?"));
    // A link is never made: an entry marked as one is refused, not written as a file that
    // later entries would need as a folder.
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
        ((attributes >> 16) & S_IFMT) == S_IFLNK)
      throw bit7z::BitException(ELOOP, std::string("link entry in archive: ") + name);
    // Two entries for one path, or a file where another entry needs a folder.
    std::string path = name;
    const bool folder = path.back() == '/';
    if (folder) path.pop_back();
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      folders.insert(path.substr(0, slash));
    if (folder) folders.insert(path);
    else if (!files.insert(path).second) throw bit7z::BitException(EEXIST, std::string("duplicate entry: ") + name);
  }
  for (const std::string& file : files)
    if (folders.count(file)) throw bit7z::BitException(EEXIST, "entry is both a file and a folder: " + file);
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      throw bit7z::BitException(EILSEQ, "damaged archive entry");
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    declared += size;
    if (declared > kMaxUnpackedBytes || InflatesTooFar(size, packed))
      throw bit7z::BitException(EFBIG, std::string("archive inflates too far: ") + (st.name ? st.name : "?"));
  }
  const std::uint64_t packedTotal = FileBytes(archive);
  if (declared > kPackageRatioFreeBytes && declared / kMaxRatio > packedTotal)
    throw bit7z::BitException(EFBIG, "archive inflates too far: " + std::to_string(declared) + " bytes from " +
                                         std::to_string(packedTotal));
  if (FreeBytes(root) < declared)
    throw bit7z::BitException(ENOSPC, "not enough free space to unpack " + std::to_string(declared) + " bytes");
}

void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw bit7z::BitException(errno, std::string("cannot write file: ") + std::strerror(errno));
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
  std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  if (body.empty()) return false;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('/', start);
    if (end == std::string::npos) end = body.size();
    std::string part = body.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

Bit7zDelegate::Bit7zDelegate(std::wstring product, Bit7ZHandleType) : product_(std::move(product)) {}
Bit7zDelegate::~Bit7zDelegate() = default;

bit7z::Bit7zLibrary* Bit7zDelegate::get7zLib() { return &library_; }

void Bit7zDelegate::setCompressionLevel(bit7z::BitCompressionLevel level) { level_ = level; }
void Bit7zDelegate::SetExceptionCallback(ExceptionCallback callback) { exceptionCallback_ = std::move(callback); }
void Bit7zDelegate::SetCancelFlag(const std::atomic<bool>* flag) { cancelFlag_ = flag; }
bool Bit7zDelegate::Cancelled() const { return cancelFlag_ && cancelFlag_->load(); }

void Bit7zDelegate::Report(int code, const std::string& text, const std::wstring& archive) {
  if (exceptionCallback_) exceptionCallback_(code, win32::Utf8ToWideStr(text), archive);
}

std::uint64_t Bit7zDelegate::GetArchiveSize(std::wstring archive, const BitOutFormat&) {
  ZipHandle za = OpenForReading(archive);
  std::uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      total += st.size;
  }
  return total;
}

void Bit7zDelegate::ExtractLift(std::wstring archive, std::wstring folder, const BitOutFormat&) {
  ZipHandle za = OpenForReading(archive);
  const fs::path root(win32::WideToUtf8Str(folder));
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  CheckWholePackage(za.get(), archive, root);
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    if (Cancelled()) throw bit7z::BitException(ECANCELED, "extraction cancelled");
    const auto index = static_cast<zip_uint64_t>(i);
    std::string name = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
    std::error_code ec;
    if (name.back() == '/') {
      fs::create_directories(root / name.substr(0, name.size() - 1), ec);
      if (ec) throw bit7z::BitException(ec.value(), "cannot create folder: " + ec.message());
      continue;
    }
    fs::path target = root / name;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw bit7z::BitException(ec.value(), "cannot create folder: " + ec.message());
    zip_stat_t st;
    if (zip_stat_index(za.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      throw bit7z::BitException(EILSEQ, "damaged archive entry " + name);
    const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    ZipFileHandle in(zip_fopen_index(za.get(), index, 0));
    if (!in) throw bit7z::BitException(EILSEQ, "cannot read entry " + name + ": " + zip_strerror(za.get()));
    // O_EXCL and O_NOFOLLOW: a second entry of the same name or a planted link is refused.
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) throw bit7z::BitException(errno, "cannot create " + name + ": " + std::strerror(errno));
    std::uint64_t written = 0;
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) throw bit7z::BitException(EILSEQ, "cannot read entry " + name + ": " + zip_file_strerror(in.get()));
      if (n == 0) break;
      // Checked before the bytes are written: nothing beyond the declared size reaches the disk.
      written += static_cast<std::uint64_t>(n);
      total += static_cast<std::uint64_t>(n);
      if (written > st.size || total > kMaxUnpackedBytes || InflatesTooFar(written, packed))
        throw bit7z::BitException(EFBIG, "entry inflates beyond its declared size: " + name);
      WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(n));
      if (Cancelled()) throw bit7z::BitException(ECANCELED, "extraction cancelled");
    }
  }
}

void Bit7zDelegate::CheckBeforeExtract(std::wstring archive, std::wstring folder) {
  ZipHandle za = OpenForReading(archive);
  CheckWholePackage(za.get(), archive, fs::path(win32::WideToUtf8Str(folder)));
}

bool Bit7zDelegate::compressFiles(const std::wstring& folder, const std::wstring& archive, const BitOutFormat&,
                                  bool recursive, const std::wstring& filter) {
  const fs::path root(win32::WideToUtf8Str(folder));
  const std::string pattern = win32::WideToUtf8Str(filter.empty() ? L"*" : filter);
  std::vector<std::string> names;
  std::error_code ec;
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code statError;
    if (!entry.is_regular_file(statError) || entry.is_symlink(statError)) return;
    std::string leaf = entry.path().filename().string();
    if (::fnmatch(pattern.c_str(), leaf.c_str(), 0) != 0) return;
    names.push_back(entry.path().lexically_relative(root).generic_string());
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) consider(*it);
  } else {
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) consider(*it);
  }
  if (ec) {
    Report(ec.value(), "cannot read folder: " + ec.message(), archive);
    return false;
  }
  if (names.empty()) {
    Report(ENOENT, "nothing to pack", archive);
    return false;
  }
  // Office readers expect the content-type part first; the rest in a stable order.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    bool aFirst = a == kContentTypes, bFirst = b == kContentTypes;
    if (aFirst != bFirst) return aFirst;
    return a < b;
  });

  const std::string archivePath = win32::WideToUtf8Str(archive);
  // libzip writes beside the archive under its name plus ".XXXXXX": a name the file system
  // takes may be too long for that, so such an archive is written under a short sibling
  // name first and renamed at the end.
  std::string writePath = archivePath;
  const std::size_t slash = archivePath.rfind('/');
  const std::size_t nameBytes = archivePath.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (nameBytes + 7 > 255) {
    std::string tmpl = archivePath.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".lp-zip-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      Report(err, "cannot create archive: " + std::string(std::strerror(err)), archive);
      return false;
    }
    ::close(fd);
    writePath = tmpl;
  }
  // The short sibling goes with any failure below; declared before the archive handle, so
  // it is removed after libzip let go of it.
  struct SiblingGuard {
    std::string path;
    ~SiblingGuard() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } sibling{writePath != archivePath ? writePath : std::string()};
  int code = 0;
  ZipHandle za(zip_open(writePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!za) {
    Report(EIO, "cannot create archive: " + ZipErrorText(code), archive);
    return false;
  }
  const int level = static_cast<int>(level_);
  for (const std::string& name : names) {
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceHandle source(zip_source_file_create((root / name).c_str(), 0, -1, &error));
    if (!source) {
      Report(PosixCodeOf(&error), "cannot read " + name + ": " + zip_error_strerror(&error), archive);
      zip_error_fini(&error);
      return false;
    }
    zip_error_fini(&error);
    zip_int64_t index = zip_file_add(za.get(), name.c_str(), source.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      Report(EIO, "cannot add " + name + ": " + zip_strerror(za.get()), archive);
      return false;
    }
    source.release();  // the archive owns it now
    zip_int32_t method = level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), method, level == 0 ? 0 : level) != 0) {
      Report(EIO, "cannot set compression: " + std::string(zip_strerror(za.get())), archive);
      return false;
    }
  }
  zip_register_cancel_callback_with_state(
      za.get(),
      [](zip_t*, void* state) -> int {
        auto* self = static_cast<Bit7zDelegate*>(state);
        return self->Cancelled() ? 1 : 0;
      },
      nullptr, this);
  // libzip writes a temporary file beside the archive and renames it only on success.
  if (zip_close(za.get()) != 0) {
    zip_error_t* error = zip_get_error(za.get());
    Report(PosixCodeOf(error), std::string("cannot write archive: ") + zip_error_strerror(error), archive);
    ::unlink(archivePath.c_str());
    return false;
  }
  za.release();
  if (writePath != archivePath) {
    if (::rename(writePath.c_str(), archivePath.c_str()) != 0) {
      const int err = errno;
      ::unlink(archivePath.c_str());
      Report(err, "cannot write archive: " + std::string(std::strerror(err)), archive);
      return false;
    }
    sibling.path.clear();
  }
  return true;
}
