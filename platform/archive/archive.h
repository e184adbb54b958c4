#pragma once
// The archive module: the classes the Office engine drives to list, unpack and pack
// packages. ZIP is read and written with libzip; compound files are only listed,
// which is enough to recognise an encrypted Office document.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bit7z {

// No library needs loading here; the handle only keeps the call sites' shape.
class Bit7zLibrary {};

class BitInFormat {
 public:
  constexpr explicit BitInFormat(unsigned char id) : id_(id) {}
  constexpr unsigned char id() const { return id_; }
  constexpr bool operator==(const BitInFormat& other) const { return id_ == other.id_; }

 private:
  unsigned char id_;
};

namespace BitFormat {
inline constexpr BitInFormat Zip{0x01};
inline constexpr BitInFormat Compound{0xE5};
}  // namespace BitFormat

enum class BitCompressionLevel { None = 0, Fastest = 1, Fast = 3, Normal = 5, Max = 7, Ultra = 9 };

// Failure of an archive operation; posixCode() is an errno value.
class BitException : public std::runtime_error {
 public:
  BitException(int posixCode, const std::string& message)
      : std::runtime_error(message), posixCode_(posixCode) {}
  int posixCode() const { return posixCode_; }

 private:
  int posixCode_;
};

}  // namespace bit7z

enum class BitOutFormat { Unknown = 0, Zip = 1 };
enum class Bit7ZHandleType { Default = 0 };
// 0: recognise the file by its leading bytes.
enum class FileTypeMode { BySignature = 0 };

struct FileInfo {
  std::wstring path;  // relative path inside the archive, '/' separated, no trailing '/'
  std::wstring name;  // last component
  std::uint64_t size = 0;
  std::uint64_t packedSize = 0;
  bool isFolder = false;
};

// True when an entry name can be unpacked below a folder without leaving it:
// relative, no "..", no backslash, no NUL, no empty component.
bool IsSafeEntryName(const std::string& name);

class Bit7zDelegate {
 public:
  using ExceptionCallback = std::function<void(int, const std::wstring&, std::wstring)>;

  Bit7zDelegate(std::wstring product, Bit7ZHandleType type);
  virtual ~Bit7zDelegate();
  Bit7zDelegate(const Bit7zDelegate&) = delete;
  Bit7zDelegate& operator=(const Bit7zDelegate&) = delete;

  bit7z::Bit7zLibrary* get7zLib();

  // Unpacked size of every entry together; throws bit7z::BitException when unreadable.
  std::uint64_t GetArchiveSize(std::wstring archive, const BitOutFormat& format);

  // Throws bit7z::BitException, before anything is written, when the package is refused as
  // a whole: an unsafe name (EINVAL), an entry or total that declares too much (EFBIG), a
  // total above 256 MiB and 100 times the packed size (EFBIG), or a total above the free
  // space of folder's file system (ENOSPC). ExtractLift checks this first.
  void CheckBeforeExtract(std::wstring archive, std::wstring folder);

  // Writes every entry below folder under its relative path. Unsafe names, read or
  // write failures and a raised cancel flag throw bit7z::BitException.
  void ExtractLift(std::wstring archive, std::wstring folder, const BitOutFormat& format);

  void setCompressionLevel(bit7z::BitCompressionLevel level);
  void SetExceptionCallback(ExceptionCallback callback);
  // Extraction and packing give up soon after this flag turns true (may be null).
  void SetCancelFlag(const std::atomic<bool>* flag);

  // Packs every file below folder (matching filter, recursive or not) into archive,
  // "[Content_Types].xml" first. Failures go to the exception callback, leave no
  // archive behind and return false.
  bool compressFiles(const std::wstring& folder, const std::wstring& archive, const BitOutFormat& format,
                     bool recursive, const std::wstring& filter);

 private:
  void Report(int code, const std::string& text, const std::wstring& archive);
  bool Cancelled() const;

  std::wstring product_;
  bit7z::Bit7zLibrary library_;
  bit7z::BitCompressionLevel level_ = bit7z::BitCompressionLevel::Normal;
  ExceptionCallback exceptionCallback_;
  const std::atomic<bool>* cancelFlag_ = nullptr;
};

class CFileManger {
 public:
  // 0: entries whose last component equals the text; 3: entries below the folder given as "name/".
  enum class TypeFind { ByName = 0, ByFolder = 3 };

  explicit CFileManger(std::wstring product);
  ~CFileManger();
  CFileManger(const CFileManger&) = delete;
  CFileManger& operator=(const CFileManger&) = delete;

  // Null when the file is no archive this module knows.
  const bit7z::BitInFormat* getFileType(const std::wstring& path, FileTypeMode mode, bool strict);
  void setRunState(bool running);
  // Lists the archive's entries (password unused for ZIP listings). Throws
  // bit7z::BitException when the file cannot be read or holds an unsafe entry name.
  void Cread(std::wstring path, const bit7z::BitInFormat* format, bit7z::Bit7zLibrary* library, int depth,
             std::wstring password);
  // Number of matches; the matches are appended to out when it is given.
  int find(std::wstring text, TypeFind mode, bool withSubEntries, std::vector<FileInfo*>* out);
  void clearAll();

  const std::vector<FileInfo>& entries() const { return entries_; }

 private:
  std::wstring product_;
  bool running_ = false;
  std::vector<FileInfo> entries_;
};
