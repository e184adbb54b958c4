/*
 * Declares the converter that keeps one open picture along with its source bytes and coder name,
 * and the output format, quality and target file size used when writing. The methods that encode
 * pick one of three paths by Kind: ImageMagick itself, a palette PNG, or the libjpeg writer.
 * ImageMagick progress reaches OnMagickProgress and is passed to per-stage sinks through Report,
 * where Cancelled and aborted_ can stop the work.
 */
#pragma once
// The converter object: one picture open at a time, read and written through memory so
// ImageMagick never interprets a path ("%d" and "[n]" would be rewritten).
#include <atomic>
#include <cstdint>
#include <string>

#include "imgconv/imgconv.h"
#include "magick_handles.h"

namespace imgconv {

class Converter final : public IImgConvert {
 public:
  Converter() = default;
  ~Converter() = default;
  // Copying is deleted; ImagePtr and the atomic members could not be copied in any case.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  void SetMonitor(int stage, IMonitorProgress* sink) override;
  void AfterOpen() override;
  bool SetOutputFormat(const char* formatName) override;
  bool Open(const char* path) override;
  void Analyze(ImageInfo* info, const char* path, int, int) override;
  bool Write(const char* path) override;
  bool SetQuality(int quality, const char* formatName, int targetFileSize) override;
  bool Resize(std::uint32_t width, std::uint32_t height) override;
  ImageInfo GetInfo() override;
  const char* GetLastError() override;

  // ImageMagick's monitor: one callback for every stage, dispatched by tag.
  bool OnMagickProgress(const char* tag, long long done, unsigned long long total);

 private:
  // Chooses which of EncodeMagick, EncodePalette and EncodeJpegImage the output goes through.
  enum class Kind { Magick, PalettePng, Jpeg };
  // ok stays false until an encoder fills data with the finished file bytes.
  struct Encoded { bool ok = false; std::string data; };

  bool Cancelled();
  bool Fail(const std::string& text);
  bool FailMagick(const Exception& ex, const char* what);
  ImageInfoPtr NewInfo(const std::string& hintName) const;
  Encoded Encode(mc::Image* image, int quality);
  Encoded EncodeMagick(mc::Image* image, int quality);
  Encoded EncodeJpegImage(mc::Image* image, int quality);
  Encoded EncodePalette(mc::Image* image, int quality);
  ImagePtr Scaled(double scale);
  void KeepUnappliedColour(const mc::Image* source, mc::Image* work, bool keepProfile);
  std::string UnappliedProfile(const mc::Image* source) const;
  bool Report(int stage, const char* tag, int done, int total);

  IMonitorProgress* sinks_[5] = {};
  std::atomic<int> ditherStage_{kImgStageDither1};
  std::atomic<bool> aborted_{false};
  std::string lastError_;
  std::string sourcePath_;
  std::string sourceBytes_;
  std::string sourceCoder_;
  ImagePtr image_;
  bool resized_ = false;
  bool afterOpenApplied_ = false;
  // The defaults give a JPEG at quality 75 through the libjpeg writer, and "JPG" maps to the
  // "JPEG" coder.
  std::string outputName_ = "JPG";
  std::string outputCoder_ = "JPEG";
  Kind kind_ = Kind::Jpeg;
  int quality_ = 75;
  long long target_ = 0;
};

}  // namespace imgconv
