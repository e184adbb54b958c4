#pragma once
// One owner per MagickCore object; nothing else in the module frees them by hand.
#include <Magick++.h>

#include <memory>
#include <string>

namespace imgconv {

namespace mc = MagickCore;

struct ImageListDeleter { void operator()(mc::Image* p) const { if (p) mc::DestroyImageList(p); } };
struct ImageInfoDeleter { void operator()(mc::ImageInfo* p) const { if (p) mc::DestroyImageInfo(p); } };
struct ExceptionDeleter { void operator()(mc::ExceptionInfo* p) const { if (p) mc::DestroyExceptionInfo(p); } };
struct MagickMemoryDeleter { void operator()(void* p) const { if (p) mc::RelinquishMagickMemory(p); } };

using ImagePtr = std::unique_ptr<mc::Image, ImageListDeleter>;
using ImageInfoPtr = std::unique_ptr<mc::ImageInfo, ImageInfoDeleter>;
using MagickMemory = std::unique_ptr<void, MagickMemoryDeleter>;

// An exception record that remembers the worst reason it collected.
class Exception {
 public:
  Exception() : p_(mc::AcquireExceptionInfo()) {}
  mc::ExceptionInfo* get() const { return p_.get(); }
  bool IsError() const { return p_->severity >= mc::ErrorException; }
  std::string Text() const {
    std::string s;
    if (p_->reason) s = p_->reason;
    if (p_->description) { s += " ("; s += p_->description; s += ")"; }
    return s;
  }
  void Clear() { mc::ClearMagickException(p_.get()); }

 private:
  std::unique_ptr<mc::ExceptionInfo, ExceptionDeleter> p_;
};

}  // namespace imgconv
