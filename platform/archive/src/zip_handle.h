#pragma once
// RAII owners for the C handles of the archive module.
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>

#include "win32/regular_file.h"

namespace archive_detail {

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
// Discards unless released: a successful zip_close() must release() first.
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileClose>;

struct ZipSourceFree {
  void operator()(zip_source_t* zs) const { zip_source_free(zs); }
};
using ZipSourceHandle = std::unique_ptr<zip_source_t, ZipSourceFree>;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Opens an archive for reading through a descriptor of its regular file: a FIFO or a device
// under the name is refused (ZIP_ER_OPEN) instead of waited on. nullptr with code on failure.
inline zip_t* OpenZipForReading(const std::string& utf8Path, int& code) {
  const int fd = win32::OpenRegularFileForReading(utf8Path);
  if (fd < 0) {
    code = errno == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN;
    return nullptr;
  }
  zip_t* za = zip_fdopen(fd, 0, &code);
  if (za == nullptr) ::close(fd);  // zip_fdopen owns the descriptor only when it succeeds
  return za;
}

}  // namespace archive_detail
