// The image-conversion module on pictures made by the tests.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "imgconv/imgconv.h"
#include "imgconv/src/openmp.h"
#include "imgconv/src/palette_png.h"

namespace fs = std::filesystem;
using lptest::PictureFixtures;

namespace {

// Hands each converter back through ReleaseImgConvert when its owner leaves scope, so the early
// returns in Convert below still release it.
struct ConverterDeleter { void operator()(IImgConvert* c) const { ReleaseImgConvert(c); } };
using ConverterPtr = std::unique_ptr<IImgConvert, ConverterDeleter>;
ConverterPtr NewConverter() { return ConverterPtr(CrceateImgConvert()); }

// Each test gets a fresh output folder from SetUp. The whole suite shares one cache folder, made
// before the first test and removed after the last.
class ImgConvTest : public ::testing::Test {
 protected:
  // Runs once per suite, before any converter is made. The module is started with the running
  // executable's path and the shared cache folder, and the last test checks that this folder
  // became MAGICK_TEMPORARY_PATH.
  static void SetUpTestSuite() {
    cache = lptest::MakeTempDir("lp-imgcache-");
    OnInitMagick("/proc/self/exe", cache.c_str(), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(cache); }
  void SetUp() override { out = lptest::MakeTempDir("lp-imgout-"); }
  void TearDown() override { fs::remove_all(out); }
  // Resolves a fixture picture by name to a path string. Files such as missing.jpg are expected to
  // fail in the module, not here.
  static std::string Src(const char* name) { return PictureFixtures::Get().Path(name).string(); }

  // open, after-open, format, quality, write; returns the module's error text or "".
  std::string Convert(const std::string& src, const char* format, int quality, int target,
                      const std::string& dst, unsigned w = 0, unsigned h = 0) {
    // The steps run in this order and stop at the first one that fails. A resize happens only when
    // a width is given, and the height is passed as it stands.
    auto c = NewConverter();
    if (!c->Open(src.c_str())) return c->GetLastError();
    c->AfterOpen();
    if (!c->SetOutputFormat(format)) return c->GetLastError();
    if (w && !c->Resize(w, h)) return c->GetLastError();
    // A target of 0 is what the plain conversions use. The target-size tests pass a byte count
    // here, and the output must then fit within it.
    if (!c->SetQuality(quality, format, target)) return c->GetLastError();
    if (!c->Write(dst.c_str())) return c->GetLastError();
    return "";
  }

  static inline fs::path cache;
  fs::path out;
};

TEST_F(ImgConvTest, AnalyzeReportsSizesAndFailures) {
  struct Case { const char* file; bool ok; unsigned w, h; };
  // Rows with ok false expect a non-empty error text. The others must report their pixel size and
  // a file size equal to the size on disk.
  const Case cases[] = {
      {"photo.jpg", true, 640, 480},  {"alpha.png", true, 200, 150}, {"photo.bmp", true, 640, 480},
      {"photo.gif", true, 640, 480},  {"two.tif", true, 100, 50},    {"orient6.jpg", true, 200, 300},
      {"cmyk.jpg", true, 160, 120},   {"two.ico", true, 48, 48},     {"text.jpg", false, 0, 0},
      {"draw.mvg", false, 0, 0},      {"missing.jpg", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImageInfo info;
    auto conv = NewConverter();
    conv->Analyze(&info, Src(c.file).c_str(), 0, 0);
    EXPECT_EQ(info.error == 0, c.ok) << conv->GetLastError();
    if (!c.ok) {
      EXPECT_STRNE(conv->GetLastError(), "");
      continue;
    }
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(info.fileSize, fs::file_size(Src(c.file)));
  }
}

// Eight inputs, four outputs and three qualities make 96 conversions. One destination per input
// and output pair is overwritten at each quality, and "JPG" and "JPEG" are both identified as
// JPEG.
TEST_F(ImgConvTest, ConvertsEveryInputToEachMainOutput) {
  struct Case { const char* file; unsigned w, h; };
  const Case inputs[] = {{"photo.jpg", 640, 480}, {"alpha.png", 200, 150}, {"photo.bmp", 640, 480},
                         {"photo.gif", 640, 480}, {"two.tif", 100, 50},    {"orient6.jpg", 200, 300},
                         {"cmyk.jpg", 160, 120},  {"two.ico", 48, 48}};
  struct Out { const char* name; const char* ext; const char* magick; };
  const Out outputs[] = {{"JPG", "jpg", "JPEG"}, {"PNG", "png", "PNG"}, {"BMP", "bmp", "BMP"}, {"JPEG", "jpeg", "JPEG"}};
  for (const Case& in : inputs) {
    for (const Out& o : outputs) {
      SCOPED_TRACE(std::string(in.file) + " -> " + o.name);
      fs::path dst = out / (std::string(in.file) + "." + o.ext);
      for (int quality : {21, 35, 49}) {
        ASSERT_EQ(Convert(Src(in.file), o.name, quality, 0, dst.string()), "");
        EXPECT_EQ(lptest::Identify(dst), std::string(o.magick) + " " + std::to_string(in.w) + " " + std::to_string(in.h));
      }
    }
  }
}

TEST_F(ImgConvTest, JpegOutputIsSrgbStrippedAndTheSmallerOfBaselineAndProgressive) {
  fs::path dst = out / "cmyk.jpg";
  // A CMYK source must come out as sRGB with 2x2 chroma subsampling.
  ASSERT_EQ(Convert(Src("cmyk.jpg"), "JPG", 35, 0, dst.string()), "");
  EXPECT_EQ(lptest::Capture("identify -format '%[colorspace] %[jpeg:sampling-factor]' '" + dst.string() + "'"),
            "sRGB 2x2,1x1,1x1");
  // Progressive scans only where they pay: never larger than either way of writing the same
  // picture at the same quality.
  for (const char* file : {"photo.jpg", "photo.bmp", "cmyk.jpg"}) {
    SCOPED_TRACE(file);
    fs::path ours = out / (std::string(file) + ".ours.jpg");
    ASSERT_EQ(Convert(Src(file), "JPG", 35, 0, ours.string()), "");
    // The reference files are made with the same quality, colourspace, stripping and sampling,
    // once without interlacing and once progressive. The module's file may be no larger than
    // either.
    for (const char* interlace : {"None", "Plane"}) {
      fs::path other = out / (std::string(file) + "." + interlace + ".jpg");
      ASSERT_EQ(lptest::Run("convert '" + Src(file) + "' -colorspace sRGB -strip -quality 35 -sampling-factor 2x2 -define jpeg:optimize-coding=true -define jpeg:dct-method=islow -interlace " +
                            interlace + " '" + other.string() + "'"), 0);
      EXPECT_LE(fs::file_size(ours), fs::file_size(other)) << interlace;
    }
  }
  fs::path o6 = out / "o6.jpg";
  ASSERT_EQ(Convert(Src("orient6.jpg"), "JPG", 35, 0, o6.string()), "");
  // An empty EXIF listing means the orientation tag and the other metadata were stripped.
  EXPECT_EQ(lptest::Capture("identify -format '%[EXIF:*]' '" + o6.string() + "'"), "");
  // Transparent areas turn white, not black.
  fs::path a = out / "alpha.jpg";
  ASSERT_EQ(Convert(Src("alpha.png"), "JPG", 90, 0, a.string()), "");
  // The red value of pixel (2,2) after flattening must be 255, which is white rather than black.
  EXPECT_EQ(lptest::Capture("convert '" + a.string() + "' -format '%[fx:int(255*p{2,2}.r)]' info:"), "255");
}

TEST_F(ImgConvTest, StrongerPresetsMakeSmallerFiles) {
  for (const char* format : {"JPG", "PNG"}) {
    SCOPED_TRACE(format);
    // Sizes are compared from the second quality on: with last still 0, the first file sets the
    // baseline. For example, 49 then 35 then 21 must give non-increasing sizes.
    std::uintmax_t last = 0;
    for (int quality : {49, 35, 21}) {
      fs::path dst = out / (std::string("q").append(std::to_string(quality)).append(".").append(format));
      ASSERT_EQ(Convert(Src("photo.bmp"), format, quality, 0, dst.string()), "");
      std::uintmax_t size = fs::file_size(dst);
      if (last) {
        EXPECT_LE(size, last);
      }
      last = size;
    }
  }
}

TEST_F(ImgConvTest, ResizeGivesTheExactSize) {
  fs::path dst = out / "r.png";
  ASSERT_EQ(Convert(Src("photo.jpg"), "PNG", 35, 0, dst.string(), 320, 100), "");
  EXPECT_EQ(lptest::Identify(dst), "PNG 320 100");
  auto c = NewConverter();
  ASSERT_TRUE(c->Open(Src("photo.jpg").c_str()));
  // A zero width and a width of 20000 are both refused, and the refusal leaves an error text.
  EXPECT_FALSE(c->Resize(0, 10));
  EXPECT_FALSE(c->Resize(20000, 10));
  EXPECT_STRNE(c->GetLastError(), "");
}

TEST_F(ImgConvTest, TargetSizeIsMetOrFailsClearly) {
  for (const char* format : {"JPG", "PNG", "BMP"}) {
    // Each format must fit both a 40000-byte and a 4000-byte target and still be a readable
    // picture. A 20-byte target must fail with a message naming the target size.
    for (int target : {40000, 4000}) {
      SCOPED_TRACE(std::string(format) + " " + std::to_string(target));
      fs::path dst = out / ("t." + std::string(format));
      ASSERT_EQ(Convert(Src("photo.jpg"), format, 35, target, dst.string()), "");
      EXPECT_LE(fs::file_size(dst), static_cast<std::uintmax_t>(target));
      EXPECT_NE(lptest::Identify(dst), "");
    }
  }
  fs::path dst = out / "tiny.jpg";
  std::string error = Convert(Src("photo.jpg"), "JPG", 35, 20, dst.string());
  EXPECT_NE(error.find("目标大小"), std::string::npos) << error;
}

TEST_F(ImgConvTest, TargetSizeShrinksRatherThanGoingBelowTheQualityFloor) {
  // At 8 KB the 640x480 photo fits only at a blocky quality; a smaller picture at quality
  // 30 or more is what the target gets.
  fs::path dst = out / "floor.jpg";
  ASSERT_EQ(Convert(Src("photo.bmp"), "JPG", 49, 8000, dst.string()), "");
  EXPECT_LE(fs::file_size(dst), 8000u);
  int quality = std::atoi(lptest::Capture("identify -format '%Q' '" + dst.string() + "'").c_str());
  // The check reads the quality that identify reports for the output. A size other than 640x480
  // shows that the picture was scaled down.
  EXPECT_GE(quality, 29);
  EXPECT_NE(lptest::Identify(dst), "JPEG 640 480");
}

TEST_F(ImgConvTest, RefusesBadInputsWithReasons) {
  struct Case { const char* file; const char* reasonPart; };
  // For the entries with an empty reasonPart, find("") always returns 0, so those cases check only
  // that some error came back.
  const Case cases[] = {{"huge.png", "16000"}, {"text.jpg", ""}, {"draw.mvg", ""}, {"truncated.jpg", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path dst = out / "x.jpg";
    std::string error = Convert(Src(c.file), "JPG", 35, 0, dst.string());
    if (std::string(c.file) == "truncated.jpg") {
      // A cut JPEG would come out with a grey lower part: it is refused as damaged.
      EXPECT_NE(error.find("文件已损坏"), std::string::npos) << error;
      EXPECT_FALSE(fs::exists(dst));
      continue;
    }
    EXPECT_NE(error, "");
    EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
  }
}

// Bytes of a file with the value at offset `at` replaced by `with`.
static void PatchFile(const fs::path& src, const fs::path& dst, size_t cutAt, size_t at = 0, const std::string& with = {}) {
  std::ifstream in(src, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A cutAt of 0 keeps the whole file. The replacement overwrites with.size() bytes at `at`, so
  // the length stays the same.
  if (cutAt) data.resize(cutAt);
  if (!with.empty()) data.replace(at, with.size(), with);
  std::ofstream(dst, std::ios::binary) << data;
}

TEST_F(ImgConvTest, DamagedPicturesFailOnOpenWithAReadingReason) {
  // A JPEG cut at 40 %, and JPEGs whose frame header declares no rows or no columns.
  const fs::path jpg = Src("photo.jpg");
  std::ifstream in(jpg, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This is the first baseline start-of-frame marker. After the marker come two length bytes and a
  // precision byte, so the height sits at offset 5 and the width at offset 7, each two bytes wide.
  size_t sof = data.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  // Keeps the first two fifths of the file: a 100000-byte JPEG becomes 40000 bytes.
  PatchFile(jpg, out / "cut40.jpg", data.size() * 2 / 5);
  PatchFile(jpg, out / "first400.jpg", 400);
  PatchFile(jpg, out / "rows0.jpg", 0, sof + 5, std::string(2, '\0'));
  PatchFile(jpg, out / "cols0.jpg", 0, sof + 7, std::string(2, '\0'));
  for (const char* name : {"cut40.jpg", "first400.jpg", "rows0.jpg", "cols0.jpg"}) {
    SCOPED_TRACE(name);
    auto c = NewConverter();
    EXPECT_FALSE(c->Open((out / name).c_str()));
    std::string error = c->GetLastError();
    // The text must either start with 无法读取图片 (rfind at 0 tests the prefix) or be exactly 文件已损坏. In
    // both cases it must mention 损坏 and must not leak the English word "input".
    EXPECT_EQ(error.rfind("无法读取图片", 0) == 0 || error == "文件已损坏", true) << error;
    EXPECT_NE(error.find("损坏"), std::string::npos) << error;
    EXPECT_EQ(error.find("input"), std::string::npos) << error;
  }
}

// Peak resident memory of this process, in MiB.
static long PeakRssMib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is given in kilobytes, so dividing by 1024 gives MiB. The value is a peak
  // and never falls, so a difference between two readings counts only new growth.
  return usage.ru_maxrss / 1024;
}

TEST_F(ImgConvTest, PngChunkLongerThanTheFileIsRefusedWithoutAllocatingIt) {
  // A text chunk declaring 1.7 GiB in a file that ends a few bytes later, before and after
  // the image data.
  const fs::path png = Src("alpha.png");
  std::ifstream in(png, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string chunk("\x6d\x69\x74\x25tEXtdate:modify\0" "2026", 24);
  // The 4-byte length field comes before each chunk's type, so 4 is subtracted to land on the
  // start of the IDAT and IEND chunks.
  const size_t idat = data.find("IDAT") - 4, iend = data.find("IEND") - 4;
  ASSERT_LT(idat, iend);
  const struct { const char* name; size_t at; } cases[] = {{"before.png", idat}, {"after.png", iend}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is the original up to the chosen chunk, followed by the 24-byte chunk and nothing
    // else. The file therefore ends soon after the declared length begins.
    std::ofstream(out / c.name, std::ios::binary) << data.substr(0, c.at) << chunk;
    const long before = PeakRssMib();
    auto conv = NewConverter();
    ImageInfo info{};
    conv->Analyze(&info, (out / c.name).c_str(), 0, 0);
    EXPECT_NE(info.error, 0);
    EXPECT_FALSE(conv->Open((out / c.name).c_str()));
    EXPECT_NE(std::string(conv->GetLastError()).find("损坏"), std::string::npos) << conv->GetLastError();
    // A rise in peak memory under 512 MiB shows that the declared length was never allocated.
    EXPECT_LT(PeakRssMib() - before, 512);
  }
}

TEST_F(ImgConvTest, FailureTextsAreChinese) {
  auto c = NewConverter();
  EXPECT_FALSE(c->Open((out / "gone.jpg").c_str()));
  EXPECT_STREQ(c->GetLastError(), "无法打开文件：文件不存在");
  ASSERT_TRUE(c->Open(Src("photo.jpg").c_str()));
  ASSERT_TRUE(c->SetQuality(35, "JPG", 0));
  EXPECT_FALSE(c->Write((out / "no-such-folder" / "x.jpg").c_str()));
  // A missing output folder is reported with the same "file does not exist" reason as a missing
  // input file.
  EXPECT_STREQ(c->GetLastError(), "无法创建输出文件：文件不存在");
  // ImageMagick's English reason stays in the log.
  EXPECT_FALSE(c->Open(Src("text.jpg").c_str()));
  std::string error = c->GetLastError();
  // Each byte is cast to unsigned char before isalpha, because UTF-8 bytes above 127 are negative
  // as plain char and isalpha is undefined for negative values.
  for (char ch : error) EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(ch))) << error;
}

TEST_F(ImgConvTest, PicturesWithoutAlphaStayOpaqueAsPng) {
  // Small 24-bit inputs without an alpha channel; repeated so stray memory would show.
  struct Case { const char* name; const char* make; };
  const Case cases[] = {
      {"a.tga", "-size 32x32 plasma:fractal -alpha off -type TrueColor"},
      {"b.tga", "-size 40x27 gradient:red-blue -alpha off -type TrueColor"},
      {"c.bmp", "-size 33x21 plasma:fractal -alpha off -type TrueColor"},
      {"d.pcx", "-size 32x32 gradient:green-yellow -alpha off -type TrueColor"},
      {"e.jpg", "-size 40x27 plasma:fractal -alpha off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path src = out / c.name;
    // With -seed 3 the plasma fill is the same on every run, so failures can be repeated.
    ASSERT_EQ(lptest::Run(std::string("convert -seed 3 ") + c.make + " '" + src.string() + "'"), 0);
    for (int round = 0; round < 6; ++round) {
      fs::path dst = out / (std::string(c.name) + std::to_string(round) + ".png");
      // Six rounds use qualities 35 to 40. An alpha minimum of 255 means that every pixel of the
      // PNG is fully opaque.
      ASSERT_EQ(Convert(src.string(), "PNG", 35 + round, 0, dst.string()), "");
      EXPECT_EQ(lptest::Capture("convert '" + dst.string() + "' -alpha extract -format '%[fx:int(255*minima)]' info:"), "255");
    }
  }
}

TEST_F(ImgConvTest, OutputFormatsTheBuildCannotWriteAreRefused) {
  auto c = NewConverter();
  // The empty name and an unknown name are refused just as the unsupported formats are.
  for (const char* name : {"MAT", "FLIF", "GIF", "MVG", "TEXT", "", "NOPE"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(c->SetOutputFormat(name));
  }
  for (const char* name : {"JPG", "jpeg", "PNG", "PNG24", "PNG32", "BMP", "TIFF", "WEBP"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(c->SetOutputFormat(name)) << c->GetLastError();
  }
}

TEST_F(ImgConvTest, PathsWithPatternCharactersAreTakenLiterally) {
  fs::path src = out / "a%d[0].jpg";
  fs::copy_file(Src("photo.jpg"), src);
  fs::path dst = out / "b%03d[1].png";
  ASSERT_EQ(Convert(src.string(), "PNG", 35, 0, dst.string()), "");
  EXPECT_TRUE(fs::exists(dst));
  // Exactly two entries, the source and the destination, show that neither % nor [] was expanded
  // into numbered or extra files.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

TEST_F(ImgConvTest, NeverGrowsASourceOfTheSameFormat) {
  // A small, already tight JPEG re-encoded at high quality would grow: the source is kept.
  fs::path small = out / "small.jpg";
  ASSERT_EQ(lptest::Run("convert '" + Src("photo.jpg") + "' -resize 64x48 -quality 20 '" + small.string() + "'"), 0);
  fs::path dst = out / "same.jpg";
  // Quality 49 over a quality-20 source would normally enlarge it, so the output must come out no
  // larger than the source.
  ASSERT_EQ(Convert(small.string(), "JPG", 49, 0, dst.string()), "");
  EXPECT_LE(fs::file_size(dst), fs::file_size(small));
}

// Counts the progress reports of one stage and keeps the last tag. When constructed with
// cancelOnFirst, the first report sets cancelled, and the converter sees this through IsCancelled.
class CountingSink : public IMonitorProgress {
 public:
  explicit CountingSink(bool cancelOnFirst) : cancelOnFirst_(cancelOnFirst) {}
  bool OnProgress(const char* tag, int, int) override {
    ++reports;
    lastTag = tag;
    if (cancelOnFirst_) cancelled = true;
    // It always returns true, so a cancellation here can come only through IsCancelled.
    return true;
  }
  bool IsCancelled() override { return cancelled; }
  std::atomic<int> reports{0};
  std::atomic<bool> cancelled{false};
  std::string lastTag;

 private:
  bool cancelOnFirst_;
};

TEST_F(ImgConvTest, ReportsEveryStageByTag) {
  CountingSink load(false), save(false), resize(false), d1(false), d2(false);
  auto c = NewConverter();
  // Slots 0 to 4 take one sink each. Only the load and resize sinks have their tag prefixes
  // checked; the other three need only to have been called.
  c->SetMonitor(0, &load);
  c->SetMonitor(1, &save);
  c->SetMonitor(2, &resize);
  c->SetMonitor(3, &d1);
  c->SetMonitor(4, &d2);
  ASSERT_TRUE(c->Open(Src("photo.jpg").c_str()));
  ASSERT_TRUE(c->SetOutputFormat("PNG"));
  ASSERT_TRUE(c->Resize(300, 200));
  ASSERT_TRUE(c->SetQuality(35, "PNG", 0));
  ASSERT_TRUE(c->Write((out / "p.png").c_str()));
  EXPECT_GT(load.reports, 0);
  EXPECT_EQ(load.lastTag.substr(0, 5), "Load/");
  EXPECT_GT(resize.reports, 0);
  EXPECT_EQ(resize.lastTag.substr(0, 5), "Resiz");
  EXPECT_GT(d1.reports, 0);
  EXPECT_GT(d2.reports, 0);
  EXPECT_GT(save.reports, 0);
}

TEST_F(ImgConvTest, CancelFromTheFirstLoadReportAbortsTheRead) {
  CountingSink load(true);
  auto c = NewConverter();
  c->SetMonitor(0, &load);
  EXPECT_FALSE(c->Open(Src("photo.jpg").c_str()));
  // Exactly one report shows that the read stopped at the first check after cancelling, and the
  // error is 已取消.
  EXPECT_EQ(load.reports, 1);
  EXPECT_STREQ(c->GetLastError(), "已取消");
}

TEST_F(ImgConvTest, TemporaryFilesGoToTheCacheFolder) {
  EXPECT_STREQ(getenv("MAGICK_TEMPORARY_PATH"), cache.c_str());
}

}  // namespace

namespace {

int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// A smooth picture with some noise, so the palette passes have real work.
std::vector<std::uint8_t> PalettePicture(unsigned w, unsigned h) {
  std::vector<std::uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  unsigned seed = 7;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      // A linear congruential step that always starts from 7, so every call gives the same
      // picture.
      seed = seed * 1103515245u + 12345u;
      std::uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      // Red rises across the width and green down the height. For w = 320, x = 319 gives 254. Blue
      // takes 6 bits of the seed (0 to 63) as noise, and alpha is always opaque.
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>((seed >> 16) & 0x3f);
      p[3] = 255;
    }
  return rgba;
}

}  // namespace

// The palette step runs the team it is given: one thread adds no thread to the process (a
// pool worker's conversion must not start a team per processor), the caller's own setting
// is given back, and the bytes are the same whatever the team.
TEST(PalettePng, RunsTheGivenTeamAndWritesTheSameBytesWithAny) {
  const unsigned w = 320, h = 240;
  const std::vector<std::uint8_t> rgba = PalettePicture(w, h);
  const imgconv::PassProgress none;
  std::string oneThread;
  // The single-thread run is made on a new thread so that the thread count and the OpenMP setting
  // are measured in one thread before and after. Its bytes become the reference for the later
  // runs.
  std::thread worker([&] {
    const int before = ThreadsOfThisProcess();
    const int ownSetting = omp_get_max_threads();
    imgconv::PaletteResult r = imgconv::EncodePalettePng(rgba.data(), w, h, 75, none, none, none, {}, 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    EXPECT_EQ(omp_get_max_threads(), ownSetting);
    oneThread = r.data;
  });
  worker.join();
  for (int threads : {2, 4}) {
    SCOPED_TRACE(threads);
    std::thread other([&] {
      // Teams of 2 and 4 must produce output byte-identical to the single-thread run.
      imgconv::PaletteResult r = imgconv::EncodePalettePng(rgba.data(), w, h, 75, none, none, none, {}, threads);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.data, oneThread);
    });
    other.join();
  }
}

// A damaged EXIF orientation (any number fits the tag) is read as a number: a value outside
// 1-8 counts as upright, in the analysis and in the conversion.
TEST_F(ImgConvTest, OrientationOutsideTheTagsRangeIsUpright) {
  std::ifstream in(Src("photo.jpg"), std::ios::binary);
  const std::string jpg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (unsigned value : {0u, 9u, 1542u, 65535u}) {
    SCOPED_TRACE(value);
    std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    // The value goes into the two bytes after the 24-byte prefix, low byte first. For example,
    // 1542 gives 0x06 then 0x06, and 65535 gives 0xff twice.
    exif += static_cast<char>(value & 0xff);
    exif += static_cast<char>(value >> 8);
    exif.append(6, '\0');
    // A JPEG segment length counts its own two bytes: 24 + 2 + 6 = 32 bytes of payload give 34.
    const size_t length = exif.size() + 2;
    // After the marker the length is written high byte first, so 34 becomes 0x00 then 0x22.
    const std::string segment = std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + exif;
    const fs::path src = out / ("o" + std::to_string(value) + ".jpg");
    // The new segment is placed right after the first two bytes of the file, ahead of all the
    // photo's own segments.
    std::ofstream(src, std::ios::binary) << jpg.substr(0, 2) + segment + jpg.substr(2);
    ImageInfo info;
    auto c = NewConverter();
    c->Analyze(&info, src.c_str(), 0, 0);
    ASSERT_EQ(info.error, 0) << c->GetLastError();
    // Only 0 is reported as 0. Values of 9, 1542 and 65535 are all reported as 1, and the size
    // stays 640x480 with no rotation.
    EXPECT_EQ(info.orientation, value == 0 ? 0u : 1u);
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.height, 480u);
    const fs::path dst = out / ("o" + std::to_string(value) + ".out.jpg");
    ASSERT_EQ(Convert(src.string(), "JPG", 35, 0, dst.string()), "");
    EXPECT_EQ(lptest::Identify(dst), "JPEG 640 480");
  }
}
