#pragma once
// The image-conversion module: three entry points and the converter object they hand out.
// Strings cross as NUL-terminated UTF-8. One converter per analysis or conversion; a
// converter is used by one thread at a time, several converters may run in parallel.
#include <cstddef>
#include <cstdint>

// Progress sink the converter reports into while it loads, resizes, quantises and saves.
// Reports arrive on the module's worker threads, so an implementation must not lock.
class IMonitorProgress {
 public:
  virtual ~IMonitorProgress() = default;
  // tag starts with "Load/", "Resiz", "Dithe" or "Save/"; the result carries no meaning.
  virtual bool OnProgress(const char* tag, int done, int total) = 0;
  virtual int GetId() { return -1; }
  // Polled during a stage; true ends the running operation early.
  virtual bool IsCancelled() = 0;
};

// Information record of one picture; its layout is fixed (2080 bytes, little-endian).
struct ImageInfo {
  char format[20];          // coder name the picture was read with, e.g. "JPEG"
  char path[2032];          // the path the record describes
  std::uint32_t fileSize;   // bytes
  std::uint32_t width;      // pixels, as displayed (EXIF orientation applied)
  std::uint32_t height;
  std::uint32_t frames;     // frames in the file
  std::uint32_t orientation;  // EXIF orientation 0-8 (0 unknown)
  std::uint32_t depth;      // bits per channel
  std::uint8_t error;       // non-zero when reading the picture failed
  std::uint8_t reserved[3];
};
static_assert(sizeof(ImageInfo) == 2080);
static_assert(offsetof(ImageInfo, fileSize) == 2052);
static_assert(offsetof(ImageInfo, width) == 2056);
static_assert(offsetof(ImageInfo, height) == 2060);
static_assert(offsetof(ImageInfo, error) == 2076);

// Monitor stages handed to IImgConvert::SetMonitor.
enum ImgMonitorStage { kImgStageLoad = 0, kImgStageSave = 1, kImgStageResize = 2, kImgStageDither1 = 3, kImgStageDither2 = 4 };

class IImgConvert {
 public:
  virtual void SetMonitor(int stage, IMonitorProgress* sink) = 0;
  // Auto-orients from EXIF and converts an ICC-tagged or CMYK picture to sRGB.
  virtual void AfterOpen() = 0;
  virtual bool SetOutputFormat(const char* formatName) = 0;
  virtual bool Open(const char* path) = 0;
  // Pings the file (no full decode) and fills info; sets info->error on failure.
  virtual void Analyze(ImageInfo* info, const char* path, int reserved1, int reserved2) = 0;
  virtual bool Write(const char* path) = 0;
  // quality 1-100; targetFileSize in bytes, 0 for none.
  virtual bool SetQuality(int quality, const char* formatName, int targetFileSize) = 0;
  virtual bool Resize(std::uint32_t width, std::uint32_t height) = 0;
  virtual ImageInfo GetInfo() = 0;
  virtual const char* GetLastError() = 0;

 protected:
  ~IImgConvert() = default;  // released through ReleaseImgConvert only
};

// Once per process: the program file and the cache folder for the module's work files
// ("magick-*"). The result is 0 on success. Converters made before it work with defaults.
int OnInitMagick(const char* programPath, const char* cacheFolder, int reserved);
IImgConvert* CrceateImgConvert();
void ReleaseImgConvert(IImgConvert* converter);

// Threads the palette step (libimagequant) may use for conversions on the calling thread.
// A pool whose workers already keep the processors busy gives 1; 0 (the default) lets the
// module choose a few, for a caller that converts one picture at a time.
void SetImgConvertThreads(int threads);
