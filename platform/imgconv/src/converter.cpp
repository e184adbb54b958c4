/*
 * Reads a source picture whole into memory, rejects a PNG whose chunk lengths run past the end,
 * and decodes it with ImageMagick into a single frame held in image_. A caller then calls Open,
 * may call AfterOpen (orientation and sRGB) and Resize, and sets the output with SetOutputFormat
 * or SetQuality; Write encodes through one of three paths chosen by kind_ (palette PNG, the
 * module's JPEG writer, or ImageMagick), searching quality and scale when a target size is set.
 * ImageMagick progress comes in through MonitorThunk and OnMagickProgress and goes to the
 * per-stage sinks in sinks_. Every report is also a cancellation poll that latches aborted_.
 * Failures leave their reason in lastError_.
 */
#include "converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <lcms2.h>

#include "jpeg_writer.h"
#include "module.h"
#include "palette_png.h"
#include "win32/error.h"

namespace imgconv {
namespace {

// The reason given whenever a step finds the operation cancelled, whatever stage it was in.
const char* const kCancelledText = "已取消";
// Below this JPEG quality blocks show while a smaller picture at this quality scores better
// (SSIM against the source, measured over target sizes of 1/10 to 1/45 of a photo): a target
// size is reached by shrinking once the quality is down to here.
constexpr int kJpegTargetQualityFloor = 30;
const char* const kCorruptText = "文件已损坏";
const char* const kTooLargeText = picture_limits::kTooLargeText;

// The progress monitor that NewInfo and SetImageProgressMonitor install with the converter as
// client data; returning MagickFalse asks ImageMagick to stop the running operation.
mc::MagickBooleanType MonitorThunk(const char* tag, const mc::MagickOffsetType done,
                                   const mc::MagickSizeType total, void* client) {
  auto* self = static_cast<Converter*>(client);
  return self->OnMagickProgress(tag, done, total) ? mc::MagickTrue : mc::MagickFalse;
}

// The page shows the Chinese reason; the system's own words go to the log.
std::string ErrnoReason(const char* what, int err) {
  std::fprintf(stderr, "imgconv: %s: %s\n", what, std::strerror(err));
  return std::string(what) + "：" + win32::ErrnoText(err);
}

// Fills out with the whole file and fails on a non-regular file, on a read error and on an empty
// file, so later checks can assume at least one byte; EINTR is retried.
bool ReadWholeFile(const std::string& path, std::string& out, std::string& error) {
  // Non-blocking, so that a FIFO is refused below instead of waited on; a regular file reads
  // the same either way.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) { error = ErrnoReason("无法打开文件", errno); return false; }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "不是普通文件";
    return false;
  }
  out.clear();
  // st_size is only a hint: the loop reads to end of file whatever the size was at fstat.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { error = ErrnoReason("读取文件失败", errno); close(fd); return false; }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // An empty file is refused here, so the decoders never see zero bytes.
  if (out.empty()) { error = "文件为空"; return false; }
  return true;
}

// Creates or truncates the output with mode 0644 and loops over partial writes, retrying EINTR.
bool WriteWholeFile(const std::string& path, const std::string& data, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) { error = ErrnoReason("无法创建输出文件", errno); return false; }
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 would otherwise repeat forever.
    if (n <= 0) { error = ErrnoReason("写入输出文件失败", errno); close(fd); return false; }
    off += static_cast<size_t>(n);
  }
  // The close result is checked too, since a write error can surface only at close.
  if (close(fd) != 0) { error = ErrnoReason("写入输出文件失败", errno); return false; }
  return true;
}

// The extension after the last dot of the last path part, in lower case, or empty: "/a/B.JPG"
// gives "jpg", "/a.b/c" gives nothing (the dot is in a folder name), "x.tar-gz" gives nothing (a
// non-alphanumeric character), and more than 8 characters gives nothing.
std::string LowerExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext;
  for (char c : path.substr(dot + 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext.size() <= 8 ? ext : std::string();
}

// Truncates to N - 1 bytes and terminates: a 30-byte coder name in format[20] keeps its first 19
// bytes.
template <size_t N>
void CopyText(char (&dst)[N], const std::string& src) {
  size_t n = std::min(src.size(), N - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// Only picks the message shown when ImageMagick lacks a decoder for the file.
bool IsCameraRaw(const std::string& ext) {
  static const char* kRaw[] = {"arw", "crw", "cr2", "dng", "mrw", "orf", "pef", "nef"};
  return std::any_of(std::begin(kRaw), std::end(kRaw), [&](const char* r) { return ext == r; });
}

// ICO and CUR files hold several sizes; the module takes the largest.
// A PNG chunk other than image data that declares more bytes than the file still holds: the
// PNG reader would first allocate the declared length (up to 2 GiB for a few hundred bytes of
// file) before finding the file cut short.
bool PngChunkRunsPastEnd(const std::string& bytes) {
  // Anything without the PNG signature is left to the decoders.
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kPng, 8) != 0) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so the
  // next one starts 12 + length bytes on: an IHDR of 13 bytes at offset 8 puts the next chunk at
  // 33.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const unsigned long long length = (static_cast<unsigned long long>(u[at]) << 24) | (u[at + 1] << 16) |
                                      (u[at + 2] << 8) | u[at + 3];
    // Bytes after IEND are not walked.
    if (std::memcmp(u + at + 4, "IEND", 4) == 0) return false;  // what follows is not read
    const bool imageData = std::memcmp(u + at + 4, "IDAT", 4) == 0;
    // The length is compared with what follows the 8-byte chunk head. A 300-byte file with a chunk
    // at 100 declaring 0x7fffffff counts as cut unless that chunk is IDAT. A cut IDAT is left to
    // the decoder and its truncation warning. A chunk short of its CRC alone passes and moves at
    // past the end, which ends the walk.
    if (length > bytes.size() - at - 8) return !imageData;
    at += 12 + static_cast<size_t>(length);
  }
  return false;
}

// The ICO and CUR header: a zero word, a type word of 1 or 2, little-endian. For such a file Open
// decodes every frame and keeps the largest; for others, only the first.
bool IsIconFile(const std::string& bytes) {
  return bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) && bytes[3] == 0;
}

// ImageMagick copies the EXIF orientation into its enum without a check, so a damaged tag
// can hold any number: it is read as an integer (loading it as the enum would be undefined)
// and a value outside 1-8 counts as not turned.
mc::OrientationType ReadOrientation(const mc::Image* image) {
  // The field is copied as raw bytes into an int; the static_assert holds the copy to the field's
  // size. A tag of 0 gives Undefined, 9 gives TopLeft, 6 stays 6.
  int value = 0;
  static_assert(sizeof value == sizeof image->orientation);
  std::memcpy(&value, &image->orientation, sizeof value);
  if (value == 0) return mc::UndefinedOrientation;
  if (value < 1 || value > 8) return mc::TopLeftOrientation;
  return static_cast<mc::OrientationType>(value);
}

// Orientations 5 to 8 turn the picture a quarter, so its width and height trade places.
bool SwapsSides(mc::OrientationType o) {
  return o == mc::LeftTopOrientation || o == mc::RightTopOrientation ||
         o == mc::RightBottomOrientation || o == mc::LeftBottomOrientation;
}

// The largest frame of a list, detached; the rest of the list is freed.
ImagePtr TakeLargestFrame(ImagePtr list, bool largest) {
  // A null list or a single picture is returned unchanged.
  if (!list || !mc::GetNextImageInList(list.get())) return list;
  mc::Image* best = list.get();
  // With largest false the first frame is kept; otherwise the frame with the most columns times
  // rows wins, the first of equal ones.
  if (largest) {
    for (mc::Image* p = list.get(); p; p = mc::GetNextImageInList(p))
      if (p->columns * p->rows > best->columns * best->rows) best = p;
  }
  Exception ex;
  // The chosen frame is cloned so it can outlive the list it came from.
  ImagePtr one(mc::CloneImage(best, 0, 0, mc::MagickTrue, ex.get()));
  return one;
}

// The first of the system sRGB profiles found that is larger than 128 bytes, the size of an ICC
// header alone; empty when none is found, and then AfterOpen leaves the colours as they are.
std::string ReadSrgbProfile() {
  static const char* kPaths[] = {"/usr/share/color/icc/ghostscript/srgb.icc",
                                 "/usr/share/color/icc/sRGB.icc",
                                 "/usr/share/color/icc/colord/sRGB.icc"};
  for (const char* p : kPaths) {
    std::ifstream in(p, std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().size() > 128) return ss.str();
  }
  return {};
}

// An RGB picture tagged with another RGB profile (Adobe RGB from a camera) goes to sRGB
// through one optimised lcms2 transform (tables per channel and a fixed-point matrix for
// 8-bit pictures) instead of the profile's curves evaluated in floating point per pixel.
// False when the picture or its profile is of another kind; the caller then takes
// ImageMagick's general way.
template <typename Sample>
bool TransformRgbRows(mc::Image* image, cmsHTRANSFORM transform, mc::StorageType storage) {
  // Works in bands of 64 rows with one buffer of width x rows x 3 samples, transformed in place: a
  // 1000 x 150 picture goes as bands of 64, 64 and 22 rows.
  const size_t w = image->columns, h = image->rows;
  constexpr size_t kBand = 64;
  std::vector<Sample> band(w * std::min(kBand, h) * 3);
  Exception ex;
  for (size_t y = 0; y < h; y += kBand) {
    const size_t rows = std::min(kBand, h - y);
    if (!mc::ExportImagePixels(image, 0, static_cast<ssize_t>(y), w, rows, "RGB", storage, band.data(), ex.get()))
      return false;
    cmsDoTransform(transform, band.data(), band.data(), static_cast<cmsUInt32Number>(w * rows));
    if (!mc::ImportImagePixels(image, 0, static_cast<ssize_t>(y), w, rows, "RGB", storage, band.data())) return false;
  }
  return true;
}

// Only pictures in sRGB or RGB colour space qualify, and both profiles must describe RGB data; any
// other case returns false with the pixels untouched.
bool ConvertRgbToSrgb(mc::Image* image, const mc::StringInfo* icc, const std::string& srgb) {
  if (image->colorspace != mc::sRGBColorspace && image->colorspace != mc::RGBColorspace) return false;
  cmsHPROFILE from = cmsOpenProfileFromMem(mc::GetStringInfoDatum(icc), static_cast<cmsUInt32Number>(mc::GetStringInfoLength(icc)));
  if (!from) return false;
  cmsHPROFILE to = cmsOpenProfileFromMem(srgb.data(), static_cast<cmsUInt32Number>(srgb.size()));
  // Pictures of 8 bits a sample (JPEG) lose nothing in an 8-bit transform.
  const bool eightBit = image->depth <= 8;
  // 16-bit pictures ask for high-resolution precalculated tables, so deep samples keep their finer
  // steps.
  const cmsUInt32Number format = eightBit ? TYPE_RGB_8 : TYPE_RGB_16;
  cmsHTRANSFORM transform = nullptr;
  if (to && cmsGetColorSpace(from) == cmsSigRgbData && cmsGetColorSpace(to) == cmsSigRgbData)
    transform = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL, eightBit ? 0 : cmsFLAGS_HIGHRESPRECALC);
  // The profiles are closed once the transform is built; the transform stays usable on its own.
  cmsCloseProfile(from);
  if (to) cmsCloseProfile(to);
  if (!transform) return false;
  const bool ok = eightBit ? TransformRgbRows<std::uint8_t>(image, transform, mc::CharPixel)
                           : TransformRgbRows<std::uint16_t>(image, transform, mc::ShortPixel);
  cmsDeleteTransform(transform);
  if (!ok) return false;
  // The picture then carries the sRGB profile, so the profile matches the converted pixels.
  mc::StringInfo* profile = mc::AcquireStringInfo(srgb.size());
  mc::SetStringInfoDatum(profile, reinterpret_cast<const unsigned char*>(srgb.data()));
  mc::SetImageProfile(image, "icc", profile);
  mc::DestroyStringInfo(profile);
  return true;
}

// A decoder that ran out of data fills the rest with grey and only warns; such a picture
// is damaged, not converted. Harmless warnings (extraneous bytes, unknown tags) pass.
// The JPEG reader files its warnings on the picture, not on the call's record.
bool ReportsTruncation(const mc::ExceptionInfo* ex) {
  // Only CorruptImageWarning records with a reason count, matched in lower case: "Premature end of
  // JPEG file" matches "premature end". Open passes both the call's record and the picture's.
  const auto* list = static_cast<mc::LinkedListInfo*>(ex->exceptions);
  if (!list) return false;
  mc::ResetLinkedListIterator(const_cast<mc::LinkedListInfo*>(list));
  bool cut = false;
  while (const auto* e = static_cast<const mc::ExceptionInfo*>(
             mc::GetNextValueInLinkedList(const_cast<mc::LinkedListInfo*>(list)))) {
    if (e->severity != mc::CorruptImageWarning || !e->reason) continue;
    std::string r = e->reason;
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (r.find("premature end") != std::string::npos || r.find("truncat") != std::string::npos ||
        r.find("unexpected end") != std::string::npos)
      cut = true;
  }
  return cut;
}

// The smallest EXIF block that says how to turn the picture: one IFD with the orientation tag.
std::string OrientationExif(mc::OrientationType o) {
  // 24 fixed bytes, then the orientation value in the low byte of the SHORT and 7 zero bytes, 32
  // bytes in all. The value fits one byte because the caller passes only orientations 2 to 8.
  std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
  exif.push_back(static_cast<char>(o));
  exif.append(std::string(7, '\0'));  // rest of the value, then no next IFD
  return exif;
}

// Some coders give up on an oversized picture without saying why; the header tells.
bool ExceedsLimits(const mc::ImageInfo* info, const std::string& bytes) {
  // ImageMagick's PNG reader fails silently on an oversized header.
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The IHDR width and height sit at offsets 16 and 20, after the 8-byte signature and the chunk's
  // length and type. 20000 x 100 is over (a side), and so is 12000 x 12000 (144 million pixels).
  if (bytes.size() >= 24 && std::memcmp(bytes.data(), kPng, 8) == 0) {
    auto be32 = [&](size_t at) {
      const auto* u = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
      return (static_cast<unsigned long long>(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
    };
    unsigned long long w = be32(16), h = be32(20);
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxArea) return true;
  }
  // The ping runs without the converter's monitor, so it neither reports progress nor stops on
  // cancellation, and it reads only the first scene.
  ImageInfoPtr ping(mc::CloneImageInfo(info));
  mc::SetImageInfoProgressMonitor(ping.get(), nullptr, nullptr);
  ping->number_scenes = 1;
  Exception ex;
  ImagePtr img(mc::PingBlob(ping.get(), bytes.data(), bytes.size(), ex.get()));
  // When even the ping fails, only a reason that mentions a limit counts as too large.
  if (!img) return ex.Text().find("limit") != std::string::npos;
  return img->columns > kMaxSide || img->rows > kMaxSide ||
         static_cast<unsigned long long>(img->columns) * img->rows > kMaxArea;
}

}  // namespace

// Maps ImageMagick's tag to a monitor stage by its first five characters. A dither tag goes to
// whichever dither stage EncodePalette last set in ditherStage_. An unknown tag or a total of 0
// reports nothing and only polls cancellation. True lets ImageMagick go on.
bool Converter::OnMagickProgress(const char* tag, long long done, unsigned long long total) {
  int stage = -1;
  if (tag) {
    if (!std::strncmp(tag, "Load/", 5)) stage = kImgStageLoad;
    else if (!std::strncmp(tag, "Resiz", 5)) stage = kImgStageResize;
    else if (!std::strncmp(tag, "Dithe", 5)) stage = ditherStage_.load();
    else if (!std::strncmp(tag, "Save/", 5)) stage = kImgStageSave;
  }
  if (stage >= 0 && total > 0) {
    // The counts are clamped to int: a total of 5,000,000,000 becomes 2147483647, and done is held
    // within 0 to that total.
    int t = total > 0x7fffffffULL ? 0x7fffffff : static_cast<int>(total);
    int d = done < 0 ? 0 : static_cast<int>(std::min<long long>(done, t));
    return Report(stage, tag, d, t);
  }
  return !Cancelled();
}

// The sink's own result is ignored; the return value is the cancellation poll, so each report can
// stop the caller.
bool Converter::Report(int stage, const char* tag, int done, int total) {
  if (stage >= 0 && stage < 5 && sinks_[stage]) sinks_[stage]->OnProgress(tag, done, total);
  return !Cancelled();
}

// Cancellation latches: once a sink says so, aborted_ stays set and later calls return true
// without asking the sinks again.
bool Converter::Cancelled() {
  if (aborted_.load()) return true;
  for (IMonitorProgress* s : sinks_) {
    if (s && s->IsCancelled()) {
      aborted_.store(true);
      return true;
    }
  }
  return false;
}

// Stores the reason and returns false, so a caller can return its result directly.
bool Converter::Fail(const std::string& text) {
  lastError_ = text;
  return false;
}

// Cancellation is checked first, so a stop is reported as such rather than as a decode failure;
// then resource limits, policy refusals and missing decoders, each by its wording; anything else
// by the severity of the record.
bool Converter::FailMagick(const Exception& ex, const char* what) {
  if (aborted_.load()) return Fail(kCancelledText);
  std::string text = ex.Text();
  if (text.find("exceeds limit") != std::string::npos || text.find("ExceedsLimit") != std::string::npos ||
      text.find("resources exhausted") != std::string::npos)
    return Fail(kTooLargeText);
  if (text.find("not authorized") != std::string::npos || text.find("NotAuthorized") != std::string::npos)
    return Fail("出于安全原因不支持此图片格式");
  if (text.find("delegate") != std::string::npos) {
    if (IsCameraRaw(LowerExtension(sourcePath_))) return Fail("无法读取相机原始格式（缺少解码器）");
    return Fail("不支持的图片格式");
  }
  // ImageMagick's reasons are English and name its own work file ("input.jpg"): the row
  // gets the kind of failure, the log gets the words.
  std::fprintf(stderr, "imgconv: %s: %s: %s\n", sourcePath_.c_str(), what, text.c_str());
  // The severity of the call's record decides the suffix added to what.
  switch (ex.get()->severity) {
    case mc::CorruptImageWarning: case mc::CorruptImageError: case mc::CorruptImageFatalError:
      return Fail(std::string(what) + "：" + kCorruptText);
    case mc::ResourceLimitError: case mc::ResourceLimitFatalError:
      return Fail(std::string(what) + "：内存不足");
    default:
      return Fail(what);
  }
}

// The file name hint lets ImageMagick pick a coder by extension ("input.jpg"), or by a prefix
// ("WEBP:output") when writing. The monitor gets this as client data, which is why const is cast
// away.
ImageInfoPtr Converter::NewInfo(const std::string& hintName) const {
  ImageInfoPtr info(mc::AcquireImageInfo());
  mc::CopyMagickString(info->filename, hintName.c_str(), MaxTextExtent);
  mc::SetImageInfoProgressMonitor(info.get(), MonitorThunk, const_cast<Converter*>(this));
  // libjpeg's accurate integer DCT, as the JPEG tools users compare with decode and encode.
  mc::SetImageOption(info.get(), "jpeg:dct-method", "islow");
  return info;
}

// Stages outside 0 to 4 are ignored; a null sink removes the one set before.
void Converter::SetMonitor(int stage, IMonitorProgress* sink) {
  if (stage >= 0 && stage < 5) sinks_[stage] = sink;
}

// All state of an earlier picture is cleared first, so a failed Open leaves no picture behind.
bool Converter::Open(const char* path) {
  image_.reset();
  resized_ = false;
  afterOpenApplied_ = false;
  sourcePath_ = path ? path : "";
  sourceBytes_.clear();
  sourceCoder_.clear();
  if (sourcePath_.empty()) return Fail("源文件路径为空");
  if (Cancelled()) return Fail(kCancelledText);
  std::string error;
  if (!ReadWholeFile(sourcePath_, sourceBytes_, error)) return Fail(error);
  // This check comes before any decoding, as the PNG reader would allocate a chunk's declared
  // length first.
  if (PngChunkRunsPastEnd(sourceBytes_)) return Fail(std::string("无法读取图片：") + kCorruptText);
  std::string ext = LowerExtension(sourcePath_);
  bool icon = IsIconFile(sourceBytes_);
  ImageInfoPtr info = NewInfo(ext.empty() ? "input" : "input." + ext);
  // Outside icons only the first scene is decoded, so a many-page file costs one page.
  if (!icon) {
    info->scene = 0;
    info->number_scenes = 1;
  }
  Exception ex;
  ImagePtr list(mc::BlobToImage(info.get(), sourceBytes_.data(), sourceBytes_.size(), ex.get()));
  // A cancellation during decoding wins even when a list came back.
  if (aborted_.load() || Cancelled()) return Fail(kCancelledText);
  if (!list || ex.IsError()) {
    // An oversized header gets the too-large reason even when the coder failed without naming one.
    if (ExceedsLimits(info.get(), sourceBytes_)) return Fail(kTooLargeText);
    return FailMagick(ex, "无法读取图片");
  }
  // Checked on both records, since the JPEG reader files its warnings on the picture.
  if (ReportsTruncation(ex.get()) || ReportsTruncation(&list->exception)) {
    const char* reason = list->exception.reason ? list->exception.reason : ex.get()->reason;
    std::fprintf(stderr, "imgconv: %s: %s\n", sourcePath_.c_str(), reason ? reason : "truncated");
    return Fail(kCorruptText);
  }
  // Icons keep their largest frame; other files their first.
  image_ = TakeLargestFrame(std::move(list), icon);
  if (!image_) return Fail("无法读取图片");
  // A header that declares no rows or columns decodes to nothing a writer could use.
  if (image_->columns == 0 || image_->rows == 0) {
    image_.reset();
    return Fail("无法读取图片：图片尺寸为零，文件已损坏");
  }
  // The limits are checked again on the decoded size: 16001 x 10 is refused.
  if (image_->columns > kMaxSide || image_->rows > kMaxSide ||
      static_cast<unsigned long long>(image_->columns) * image_->rows > kMaxArea) {
    image_.reset();
    return Fail(kTooLargeText);
  }
  // The coder read with decides in Write whether the source bytes may be kept, and is reported by
  // GetInfo.
  sourceCoder_ = image_->magick;
  // The stored orientation is normalised to 0 to 8, so later reads of the field see a valid value.
  image_->orientation = ReadOrientation(image_.get());
  // The picture reports its own later operations through this converter.
  mc::SetImageProgressMonitor(image_.get(), MonitorThunk, this);
  return true;
}

// Works apart from Open: image_ and sourceBytes_ stay as they are, only sourcePath_ changes, for
// messages. The record stays marked as an error until every field is filled.
void Converter::Analyze(ImageInfo* info, const char* path, int, int) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  std::string p = path ? path : "";
  sourcePath_ = p;
  CopyText(info->path, p);
  info->error = 1;
  std::string bytes, error;
  if (p.empty()) { lastError_ = "源文件路径为空"; return; }
  if (!ReadWholeFile(p, bytes, error)) { lastError_ = error; return; }
  if (PngChunkRunsPastEnd(bytes)) { lastError_ = std::string("无法读取图片：") + kCorruptText; return; }
  // The size is clamped to 32 bits: a 5 GiB file reads as 0xffffffff.
  info->fileSize = bytes.size() > 0xffffffffULL ? 0xffffffffU : static_cast<std::uint32_t>(bytes.size());
  std::string ext = LowerExtension(p);
  bool icon = IsIconFile(bytes);
  ImageInfoPtr ii = NewInfo(ext.empty() ? "input" : "input." + ext);
  Exception ex;
  ImagePtr list(mc::PingBlob(ii.get(), bytes.data(), bytes.size(), ex.get()));
  if (!list || ex.IsError()) {
    if (ExceedsLimits(ii.get(), bytes)) lastError_ = kTooLargeText;
    else FailMagick(ex, "无法读取图片");
    return;
  }
  // The ping keeps every frame, so frames counts them all.
  info->frames = static_cast<std::uint32_t>(mc::GetImageListLength(list.get()));
  mc::Image* best = list.get();
  if (icon)
    for (mc::Image* q = list.get(); q; q = mc::GetNextImageInList(q))
      if (q->columns * q->rows > best->columns * best->rows) best = q;
  std::uint32_t w = static_cast<std::uint32_t>(best->columns), h = static_cast<std::uint32_t>(best->rows);
  if (w == 0 || h == 0) { lastError_ = "无法读取图片尺寸"; return; }
  const mc::OrientationType orientation = ReadOrientation(best);
  // The size is given as displayed: 4000 x 3000 with orientation 6 reads as 3000 x 4000.
  if (SwapsSides(orientation)) std::swap(w, h);
  info->width = w;
  info->height = h;
  info->orientation = static_cast<std::uint32_t>(orientation);
  info->depth = static_cast<std::uint32_t>(best->depth);
  CopyText(info->format, std::string(best->magick));
  info->error = 0;
}

// The flag is set even when nothing changes, so the encoders stop carrying the source profile and
// orientation tag.
void Converter::AfterOpen() {
  if (!image_) return;
  afterOpenApplied_ = true;
  Exception ex;
  mc::OrientationType o = ReadOrientation(image_.get());
  if (o != mc::UndefinedOrientation && o != mc::TopLeftOrientation) {
    // When auto-orientation fails the picture stays as it was and the error is dropped.
    ImagePtr oriented(mc::AutoOrientImage(image_.get(), o, ex.get()));
    if (oriented) {
      image_ = std::move(oriented);
      image_->orientation = mc::TopLeftOrientation;
      mc::SetImageProgressMonitor(image_.get(), MonitorThunk, this);
    }
  }
  // Colour-managed or CMYK pictures end up in sRGB, which every output here expects.
  const mc::StringInfo* icc = mc::GetImageProfile(image_.get(), "icc");
  if (icc) {
    const char* desc = mc::GetImageProperty(image_.get(), "icc:description");
    // A profile described as sRGB is left alone unless the pixels are CMYK.
    bool isSrgb = desc && std::strstr(desc, "sRGB") && image_->colorspace != mc::CMYKColorspace;
    if (!isSrgb) {
      // The profile is read once per process; the initialisation of a local static is thread-safe.
      static const std::string srgb = ReadSrgbProfile();
      // The fast lcms2 path comes first; ImageMagick's profile conversion is the fallback.
      if (!srgb.empty() && !ConvertRgbToSrgb(image_.get(), icc, srgb))
        mc::ProfileImage(image_.get(), "icc", srgb.data(), srgb.size(), mc::MagickTrue);
    }
  }
  // A CMYK picture left unconverted above (no profile, or no sRGB file) is turned to sRGB here.
  if (image_->colorspace == mc::CMYKColorspace) mc::TransformImageColorspace(image_.get(), mc::sRGBColorspace);
}

// The name is matched in upper case; OutputCoder gives an empty coder for an unsupported name,
// which fails and leaves the earlier format in place. PNG and PNG8 take the palette path, a JPEG
// coder the module's own writer, anything else ImageMagick.
bool Converter::SetOutputFormat(const char* formatName) {
  std::string name = formatName ? formatName : "";
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string coder = OutputCoder(name);
  if (coder.empty()) return Fail("不支持输出为此格式：" + name);
  outputName_ = name;
  outputCoder_ = coder;
  if (name == "PNG" || name == "PNG8") kind_ = Kind::PalettePng;
  else if (coder == "JPEG") kind_ = Kind::Jpeg;
  else kind_ = Kind::Magick;
  return true;
}

bool Converter::Resize(std::uint32_t width, std::uint32_t height) {
  if (!image_) return Fail("没有打开的图片");
  if (width == 0 || height == 0) return Fail("目标尺寸无效");
  if (width > kMaxSide || height > kMaxSide || static_cast<unsigned long long>(width) * height > kMaxArea)
    return Fail(kTooLargeText);
  // A resize to the current size does nothing and leaves resized_ false, so Write may still keep
  // the source bytes.
  if (width == image_->columns && height == image_->rows) return true;
  Exception ex;
  ImagePtr out(mc::ResizeImage(image_.get(), width, height, mc::LanczosFilter, 1.0, ex.get()));
  if (aborted_.load() || Cancelled()) return Fail(kCancelledText);
  if (!out) return FailMagick(ex, "缩放失败");
  image_ = std::move(out);
  mc::SetImageProgressMonitor(image_.get(), MonitorThunk, this);
  resized_ = true;
  return true;
}

// A format name that differs from the current one switches the output first; a null or empty name
// keeps it.
bool Converter::SetQuality(int quality, const char* formatName, int targetFileSize) {
  if (formatName && *formatName) {
    std::string name = formatName;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name != outputName_ && !SetOutputFormat(name.c_str())) return false;
  }
  // ImageMagick reads 0 as "its default"; the weakest setting the user can ask for is 1.
  quality_ = std::clamp(quality, 1, 100);
  // A quality of 0 becomes 1 and 150 becomes 100; a negative target counts as none.
  target_ = targetFileSize > 0 ? targetFileSize : 0;
  return true;
}

// The path follows kind_ as set by SetOutputFormat.
Converter::Encoded Converter::Encode(mc::Image* image, int quality) {
  if (kind_ == Kind::PalettePng) return EncodePalette(image, quality);
  if (kind_ == Kind::Jpeg) return EncodeJpegImage(image, quality);
  return EncodeMagick(image, quality);
}

// Encodes a stripped clone, so the picture in image_ keeps its metadata; the colour profile is put
// back when the pixels still depend on it.
Converter::Encoded Converter::EncodeMagick(mc::Image* image, int quality) {
  Encoded e;
  Exception ex;
  ImagePtr work(mc::CloneImage(image, 0, 0, mc::MagickTrue, ex.get()));
  if (!work) { FailMagick(ex, "写入失败"); return e; }
  mc::StripImage(work.get());
  KeepUnappliedColour(image, work.get(), true);
  mc::SetImageProgressMonitor(work.get(), MonitorThunk, this);
  ImageInfoPtr info = NewInfo(outputCoder_ + ":output");
  // Only these coders get the quality; the others encode with ImageMagick's own settings.
  bool qualityKnob = outputCoder_ == "WEBP" || outputCoder_ == "JP2" || outputCoder_ == "J2C" ||
                     outputCoder_ == "J2K" || outputCoder_ == "JNG";
  if (qualityKnob) {
    info->quality = static_cast<size_t>(quality);
    work->quality = static_cast<size_t>(quality);
  }
  size_t length = 0;
  MagickMemory blob(mc::ImageToBlob(info.get(), work.get(), &length, ex.get()));
  if (aborted_.load() || Cancelled()) { Fail(kCancelledText); return e; }
  if (!blob || length == 0) { FailMagick(ex, "编码失败"); return e; }
  e.data.assign(static_cast<const char*>(blob.get()), length);
  e.ok = true;
  return e;
}

// Without the after-open step the pixels are not converted: the colour profile still
// describes them, so it goes with the output (a picture inside a document would otherwise
// show other colours). The JPEG writer carries the orientation tag itself.
void Converter::KeepUnappliedColour(const mc::Image* source, mc::Image* work, bool keepProfile) {
  // Nothing is kept once AfterOpen has run, as the pixels are then sRGB.
  if (afterOpenApplied_) return;
  const mc::StringInfo* icc = mc::GetImageProfile(source, "icc");
  if (icc && keepProfile) mc::SetImageProfile(work, "icc", icc);
}

// The raw bytes of the source's ICC profile, or empty once AfterOpen has run or when there is
// none.
std::string Converter::UnappliedProfile(const mc::Image* source) const {
  if (afterOpenApplied_) return {};
  const mc::StringInfo* icc = mc::GetImageProfile(source, "icc");
  if (!icc) return {};
  return std::string(reinterpret_cast<const char*>(mc::GetStringInfoDatum(icc)), mc::GetStringInfoLength(icc));
}

Converter::Encoded Converter::EncodeJpegImage(mc::Image* image, int quality) {
  Encoded e;
  Exception ex;
  // The picture is copied only when it has to change first: transparency flattened onto
  // white (JPEG has no alpha), other colour spaces (CMYK) turned into sRGB.
  ImagePtr work;
  bool converted = false;
  if (image->matte) {
    work.reset(mc::CloneImage(image, 0, 0, mc::MagickTrue, ex.get()));
    if (!work) { FailMagick(ex, "写入失败"); return e; }
    // The flatten merges onto white; if it fails the clone with alpha is kept, and the RGB export
    // below drops alpha.
    mc::QueryColorDatabase("white", &work->background_color, ex.get());
    ImagePtr flat(mc::MergeImageLayers(work.get(), mc::FlattenLayer, ex.get()));
    if (flat) work = std::move(flat);
  }
  mc::Image* src = work ? work.get() : image;
  // A picture converted here no longer matches its profile, so converted stops the profile from
  // being written.
  if (src->colorspace != mc::sRGBColorspace && src->colorspace != mc::GRAYColorspace &&
      src->colorspace != mc::RGBColorspace) {
    if (!work) {
      work.reset(mc::CloneImage(image, 0, 0, mc::MagickTrue, ex.get()));
      if (!work) { FailMagick(ex, "写入失败"); return e; }
    }
    mc::TransformImageColorspace(work.get(), mc::sRGBColorspace);
    src = work.get();
    converted = true;
  }
  JpegInput in;
  in.width = static_cast<unsigned>(src->columns);
  in.height = static_cast<unsigned>(src->rows);
  in.quality = std::clamp(quality, 1, 100);
  // Three bytes a pixel; the size follows from the limits Open and Resize enforce.
  std::vector<std::uint8_t> samples(static_cast<size_t>(in.width) * in.height * 3);
  if (!mc::ExportImagePixels(src, 0, 0, in.width, in.height, "RGB", mc::CharPixel, samples.data(), ex.get())) {
    FailMagick(ex, "编码失败");
    return e;
  }
  // A grey picture is written with one component, as ImageMagick's writer does.
  bool grey = true;
  // Stops at the first pixel whose three samples differ.
  for (size_t i = 0; i < samples.size() && grey; i += 3) grey = samples[i] == samples[i + 1] && samples[i] == samples[i + 2];
  if (grey) {
    // Compacts in place: sample i is read from i * 3, which is never behind i.
    for (size_t i = 0, n = samples.size() / 3; i < n; ++i) samples[i] = samples[i * 3];
    samples.resize(samples.size() / 3);
    in.components = 1;
  }
  in.samples = samples.data();
  // Density is written only within 1 to 65535; the unit becomes 1 for dots per inch, 2 for per
  // centimetre, and 0 for an aspect ratio alone.
  if (src->x_resolution > 0 && src->y_resolution > 0 && src->x_resolution < 65536 && src->y_resolution < 65536) {
    in.xDensity = static_cast<unsigned>(src->x_resolution);
    in.yDensity = static_cast<unsigned>(src->y_resolution);
    in.densityUnit = src->units == mc::PixelsPerInchResolution ? 1 : src->units == mc::PixelsPerCentimeterResolution ? 2 : 0;
  }
  // Without the after-open step the orientation tag and the profile still describe the pixels.
  if (!afterOpenApplied_) {
    if (!converted) in.iccProfile = UnappliedProfile(image);
    const mc::OrientationType o = ReadOrientation(image);
    // Only orientations 2 to 8 get a tag; 1 and undefined need none.
    if (o > mc::TopLeftOrientation && o <= mc::LeftBottomOrientation) in.exif = OrientationExif(o);
  }
  // The flattened or converted copy is released before encoding; samples already holds the pixels.
  work.reset();
  // The writer's progress goes to the save sink; the callback's result is Report's, false once
  // cancelled.
  JpegResult r = EncodeJpeg(in, [this](int p) { return Report(kImgStageSave, "Save/Image", p, 100); });
  if (r.aborted || Cancelled()) { Fail(kCancelledText); return e; }
  if (!r.ok) { Fail(r.error); return e; }
  e.data = std::move(r.data);
  e.ok = true;
  return e;
}

Converter::Encoded Converter::EncodePalette(mc::Image* image, int quality) {
  Encoded e;
  Exception ex;
  ImagePtr work(mc::CloneImage(image, 0, 0, mc::MagickTrue, ex.get()));
  if (!work) { FailMagick(ex, "写入失败"); return e; }
  bool converted = false;
  // Unlike the JPEG path, a linear RGB picture is converted here too.
  if (work->colorspace != mc::sRGBColorspace && work->colorspace != mc::GRAYColorspace) {
    mc::TransformImageColorspace(work.get(), mc::sRGBColorspace);
    converted = true;
  }
  // The profile is kept only for pixels left as they were and not grey.
  const std::string profile = converted || work->colorspace == mc::GRAYColorspace ? std::string() : UnappliedProfile(image);
  const unsigned w = static_cast<unsigned>(work->columns), h = static_cast<unsigned>(work->rows);
  std::vector<std::uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  if (!mc::ExportImagePixels(work.get(), 0, 0, w, h, "RGBA", mc::CharPixel, rgba.data(), ex.get())) {
    FailMagick(ex, "编码失败");
    return e;
  }
  // Without an alpha channel the exported alpha is whatever the pixel cache held.
  if (!work->matte)
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  work.reset();
  // Each callback records its dither stage, so an ImageMagick dither tag in OnMagickProgress goes
  // to the same sink.
  auto quantise = [this](int p) { ditherStage_ = kImgStageDither1; return Report(kImgStageDither1, "Dither/Image", p, 100); };
  auto remap = [this](int p) { ditherStage_ = kImgStageDither2; return Report(kImgStageDither2, "Dither/Image", p, 100); };
  auto save = [this](int p) { return Report(kImgStageSave, "Save/Image", p, 100); };
  PaletteResult r =
      EncodePalettePng(rgba.data(), w, h, PaletteQualityFor(quality), quantise, remap, save, profile, PaletteThreads());
  if (r.aborted || Cancelled()) { Fail(kCancelledText); return e; }
  if (!r.ok) { Fail(r.error); return e; }
  e.data = std::move(r.data);
  e.ok = true;
  return e;
}

ImagePtr Converter::Scaled(double scale) {
  Exception ex;
  size_t w = std::max<size_t>(1, static_cast<size_t>(std::lround(image_->columns * scale)));
  size_t h = std::max<size_t>(1, static_cast<size_t>(std::lround(image_->rows * scale)));
  return ImagePtr(mc::ResizeImage(image_.get(), w, h, mc::LanczosFilter, 1.0, ex.get()));
}

bool Converter::Write(const char* path) {
  std::string out = path ? path : "";
  if (out.empty()) return Fail("输出路径为空");
  if (!image_) return Fail("没有打开的图片");
  if (Cancelled()) return Fail(kCancelledText);

  // Whether the source is of the output's own format; only then may its bytes stand in for the
  // encode.
  bool sameFamily = (kind_ == Kind::Jpeg && sourceCoder_ == "JPEG") ||
                    (kind_ == Kind::PalettePng && sourceCoder_ == "PNG") ||
                    (kind_ == Kind::Magick && sourceCoder_ == outputCoder_);
  bool scaledForTarget = false;
  Encoded best;
  if (target_ == 0) {
    best = Encode(image_.get(), quality_);
    if (!best.ok) return false;
  } else {
    // Formats with a quality setting search it; the others encode once a round at the chosen
    // quality and can only shrink.
    bool knob = kind_ != Kind::Magick || outputCoder_ == "WEBP" || outputCoder_ == "JP2" ||
                outputCoder_ == "J2C" || outputCoder_ == "J2K";
    const size_t target = static_cast<size_t>(target_);
    double scale = 1.0;
    // At most 12 rounds, each at a smaller scale when the last did not fit.
    for (int step = 0; step < 12 && !best.ok; ++step) {
      ImagePtr scaled;
      mc::Image* img = image_.get();
      if (scale < 1.0) {
        scaled = Scaled(scale);
        if (!scaled) return Fail("缩放失败");
        img = scaled.get();
        scaledForTarget = true;
      }
      size_t smallest = 0;
      if (knob) {
        // Highest quality that fits, in at most eight encodes.
        int lo = kind_ == Kind::Jpeg ? kJpegTargetQualityFloor : 5, hi = 95;
        Encoded top = Encode(img, hi);
        if (!top.ok) return false;
        if (top.data.size() <= target) {
          best = std::move(top);
        } else {
          Encoded low = Encode(img, lo);
          if (!low.ok) return false;
          // The smallest encode of the round sets how much the next round shrinks.
          smallest = low.data.size();
          if (low.data.size() <= target) {
            best = std::move(low);
            while (hi - lo > 3) {
              int mid = (lo + hi) / 2;
              Encoded m = Encode(img, mid);
              if (!m.ok) return false;
              if (m.data.size() <= target) { lo = mid; best = std::move(m); }
              else hi = mid;
            }
          }
        }
      } else {
        Encoded e = Encode(img, quality_);
        if (!e.ok) return false;
        smallest = e.data.size();
        if (e.data.size() <= target) best = std::move(e);
      }
      if (best.ok) break;
      if (Cancelled()) return Fail(kCancelledText);
      // The side shrinks by the square root of the size ratio, as the area goes with the square of
      // the side, with 5% to spare, between 0.25 and 0.9: a target of 100000 bytes against 400000
      // gives sqrt(0.25) x 0.95 = 0.475.
      double factor = std::clamp(std::sqrt(static_cast<double>(target) / std::max<size_t>(1, smallest)) * 0.95, 0.25, 0.9);
      scale *= factor;
      // The search ends before a side would drop below one pixel.
      if (image_->columns * scale < 1.0 || image_->rows * scale < 1.0) break;
    }
    if (!best.ok) return Fail("无法压缩到目标大小（" + std::to_string(target_) + " 字节）");
  }
  // A re-encode that gains nothing over a source of the same format keeps the source.
  if (sameFamily && !resized_ && !scaledForTarget && sourceBytes_.size() <= best.data.size())
    best.data = sourceBytes_;
  // A last cancellation check before the output file is created or truncated.
  if (Cancelled()) return Fail(kCancelledText);
  std::string error;
  // The file is written only after a full encode, so a failed encode leaves an existing file as it
  // was.
  if (!WriteWholeFile(out, best.data, error)) return Fail(error);
  Report(kImgStageSave, "Save/Image", 100, 100);
  return true;
}

// Describes the current picture, after any AfterOpen or Resize: one frame, since Open keeps one.
// Without a picture the record is marked as an error; the orientation is left at 0.
ImageInfo Converter::GetInfo() {
  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  CopyText(info.path, sourcePath_);
  CopyText(info.format, sourceCoder_);
  info.fileSize = sourceBytes_.size() > 0xffffffffULL ? 0xffffffffU : static_cast<std::uint32_t>(sourceBytes_.size());
  if (image_) {
    info.width = static_cast<std::uint32_t>(image_->columns);
    info.height = static_cast<std::uint32_t>(image_->rows);
    info.frames = 1;
    info.depth = static_cast<std::uint32_t>(image_->depth);
  } else {
    info.error = 1;
  }
  return info;
}

// The pointer stays valid until the next failure replaces lastError_.
const char* Converter::GetLastError() { return lastError_.c_str(); }

}  // namespace imgconv
