// A GIF states its canvas in a few bytes and gifsicle allocates all of it: the GIF page
// refuses a canvas over the picture limits when the file is added (its blocks walked, no
// image decoded), and gifsicle runs within an address-space and CPU cap, so a file changed
// after adding fails its row with a reason and leaves nothing. Also the other known causes
// of a failed run: an output gifsicle may not open is named with the system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "gifsicle/gifsicle.h"
#include "imgconv/picture_limits.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/info_item.h"
#include "modules/videogif/page_core.h"
#include "support/hostile_sources.h"
#include "support/mediainfo_helpers.h"
#include "support/page_host_window.h"
#include "support/quiet_video_page.h"
#include "support/temp_env.h"
#include "gif_bytes.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

using vgtest::Frame;
using vgtest::GifBytes;
using vgtest::ZeroRunGif;

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

using testsupport::QuietGifPage;

class GifLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vgtest::PrepareMissionRun();
    src = env.root() / "src";
    out = env.root() / "out";
    fs::create_directories(src);
    fs::create_directories(out);
  }
  void TearDown() override { SetGifsicleProgram(""); }

  testsupport::ScopedXdgEnv env{"lp-vg-limits-"};
  fs::path src, out;
};

}  // namespace

TEST(GifGeometry, CanvasOfScreenAndFramesAgainstThePictureLimits) {
  struct Case {
    const char* name;
    unsigned screenWidth, screenHeight;
    std::vector<Frame> frames;
    unsigned canvasWidth, canvasHeight;
    bool over;
  };
  const std::vector<Case> cases = {
      {"small", 64, 48, {{0, 0, 64, 48}, {10, 10, 20, 20}}, 64, 48, false},
      {"at the limits", 16000, 8000, {{0, 0, 16000, 8000}}, 16000, 8000, false},
      {"screen side", 16001, 16, {{0, 0, 16, 16}}, 16001, 16, true},
      {"screen area", 16000, 8001, {{0, 0, 16, 16}}, 16000, 8001, true},
      {"frame side", 100, 100, {{0, 0, 16, 16}, {0, 0, 1, 16001}}, 100, 16001, true},
      {"frame area", 100, 100, {{0, 0, 12000, 12000}}, 12000, 12000, true},
      {"frame position", 100, 100, {{15995, 0, 10, 10}}, 16005, 100, true},
      {"screen 0x0", 0, 0, {{0, 0, 30, 20}}, 30, 20, false},
  };
  testsupport::ScratchDir dir{"lp-vg-geometry-"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/g.gif";
    ASSERT_TRUE(WriteFile(path, GifBytes(c.screenWidth, c.screenHeight, c.frames)));
    GifGeometry g;
    ASSERT_TRUE(ReadGifGeometry(path, g));
    EXPECT_TRUE(g.whole);
    EXPECT_EQ(g.screenWidth, c.screenWidth);
    EXPECT_EQ(g.screenHeight, c.screenHeight);
    EXPECT_EQ(g.canvasWidth, c.canvasWidth);
    EXPECT_EQ(g.canvasHeight, c.canvasHeight);
    EXPECT_EQ(g.frames, static_cast<std::int64_t>(c.frames.size()));
    EXPECT_EQ(GifOverPictureLimits(win32::Utf8ToWideStr(path)), c.over);
  }
}

TEST(GifGeometry, CutAndDamagedFilesEndTheWalkWithWhatCameBefore) {
  testsupport::ScratchDir dir{"lp-vg-geometry-"};
  const std::string path = dir.path() + "/g.gif";
  ASSERT_TRUE(vgtest::MakeGif(path, 64, 48, 4));
  std::ifstream in(path, std::ios::binary);
  const std::string real((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string ours = GifBytes(100, 100, {{0, 0, 10, 10}, {0, 0, 20000, 5}});
  // Every cut of both files, and a few damaged ones: the walk ends at the end of the file and
  // never counts a frame whose introducer it has not seen.
  for (const std::string* whole : {&real, &ours}) {
    GifGeometry full;
    ASSERT_TRUE(WriteFile(path, *whole));
    ASSERT_TRUE(ReadGifGeometry(path, full));
    ASSERT_TRUE(full.whole);
    for (std::size_t n = 0; n < whole->size(); ++n) {
      ASSERT_TRUE(WriteFile(path, whole->substr(0, n)));
      GifGeometry g;
      EXPECT_EQ(ReadGifGeometry(path, g), n >= 13) << n;
      EXPECT_FALSE(g.whole) << n;
      EXPECT_LE(g.frames, full.frames) << n;
    }
  }
  // The second frame's descriptor is read even when its data is cut: its canvas counts.
  ASSERT_TRUE(WriteFile(path, ours.substr(0, ours.size() - 4)));
  GifGeometry cut;
  ASSERT_TRUE(ReadGifGeometry(path, cut));
  EXPECT_EQ(cut.canvasWidth, 20000u);
  const std::vector<std::string> damaged = {
      "", "GIF89a", "PNG\r\n\x1a\n0000000", std::string("GIF87a\x10\0\x10\0\0\0\0\x99", 14),
      std::string("GIF89a\x10\0\x10\0\x87\0\0", 13),                   // a colour table that is not there
      std::string("GIF89a\x10\0\x10\0\0\0\0\x21\xF9\xFF", 16),          // a sub-block past the end
      std::string("GIF89a\x10\0\x10\0\0\0\0\x2C\0\0\0\0\x10\0\x10\0\x87", 22),
  };
  for (const std::string& bytes : damaged) {
    ASSERT_TRUE(WriteFile(path, bytes));
    GifGeometry g;
    ReadGifGeometry(path, g);
    EXPECT_FALSE(g.whole);
  }
  // A FIFO at the name is refused without waiting for a writer.
  const std::string fifo = dir.path() + "/f.gif";
  ASSERT_TRUE(testsupport::MakeFifo(fifo));
  GifGeometry g;
  EXPECT_TRUE(testsupport::EndsWithoutAWriter([&] { EXPECT_FALSE(ReadGifGeometry(fifo, g)); }, {fifo}));
}

namespace {

// What gifsicle itself reads from a file ("gifsicle --info"): its images and the canvas the
// screen and their places cover. No images when it finds none.
struct GifsicleReading {
  std::int64_t frames = 0;
  std::uint32_t canvasWidth = 0, canvasHeight = 0;
};
GifsicleReading ReadWithGifsicle(const std::string& path) {
  GifsicleReading r;
  std::istringstream in(vgtest::Capture("gifsicle --info " + vgtest::Quote(path) + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    unsigned w = 0, h = 0, x = 0, y = 0;
    if (std::sscanf(line.c_str(), " logical screen %ux%u", &w, &h) == 2) {
      r.canvasWidth = std::max(r.canvasWidth, w);
      r.canvasHeight = std::max(r.canvasHeight, h);
    } else if (line.find("+ image #") != std::string::npos &&
               std::sscanf(line.substr(line.find('#')).c_str(), "#%*u %ux%u at %u,%u", &w, &h, &x, &y) >= 2) {
      ++r.frames;
      r.canvasWidth = std::max(r.canvasWidth, x + w);
      r.canvasHeight = std::max(r.canvasHeight, y + h);
    }
  }
  return r;
}

std::string Screen(unsigned width, unsigned height) { return vgtest::GifHeader(width, height); }
std::string Descriptor(unsigned left, unsigned top, unsigned width, unsigned height) {
  return vgtest::FrameDescriptor(left, top, width, height);
}
// A frame's data: LZW code size 2, one sub-block (a clear code and one pixel), the end.
const std::string kFewBytes("\x02\x02\x04\x00\x00", 5);

}  // namespace

// gifsicle reads on where a stricter walk would stop (gifread.c): a byte that introduces no
// block is skipped, up to 20 in a stream, and the 21st ends it; a byte past the end reads as
// 0; a side of 0 is the screen's; a frame reaching past 65535, or still empty, becomes one
// pixel and its data is skipped from the code size byte on, read as a block size; the first
// sub-block of a graphic control or an application extension is read whatever its size, 0
// included, and the chain after it, while any other extension ends at its first 0. The walk
// reads the same frames and canvas as gifsicle does, so what the page checks is what gifsicle
// will allocate.
TEST(GifGeometry, ReadsOnAsGifsicleDoes) {
  const std::string big = Descriptor(0, 0, 16000, 16000) + kFewBytes;
  const std::string small = Descriptor(0, 0, 10, 10) + kFewBytes;
  // A frame, an extension whose first sub-block is empty and whose next size byte is 0x3B,
  // then an oversized frame: behind 0xF9 and 0xFF the 0x3B is a size, elsewhere the trailer.
  const auto emptyFirst = [&](unsigned char label) {
    return Screen(10, 10) + small + vgtest::EmptyFirstSubBlock(label) + big + ';';
  };
  // Inside the 16 bytes of a sub-block that a stricter walk skips whole: for gifsicle, the end
  // of the ignored frame's data, then a 16000x16000 frame and two junk bytes.
  const std::string hidden = std::string(2, '\0') + Descriptor(0, 0, 16000, 16000) + std::string("\x02\x00\x00\x00", 4);
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t frames;
    std::uint32_t canvasWidth, canvasHeight, junk;
    bool whole, over;
  };
  const std::vector<Case> cases = {
      {"one junk byte, then an oversized frame", Screen(10, 10) + '\0' + big + ';', 1, 16000, 16000, 1, true, true},
      {"twenty junk bytes", Screen(10, 10) + std::string(20, '\0') + big + ';', 1, 16000, 16000, 20, true, true},
      {"the twenty-first ends the stream", Screen(10, 10) + std::string(21, '\0') + big + ';', 0, 10, 10, 21, false, false},
      {"junk is counted over the stream", Screen(10, 10) + std::string(10, '\0') + small + std::string(11, '\xFF') + big + ';',
       1, 10, 10, 21, false, false},
      {"any byte that is no introducer", Screen(10, 10) + "\x3A\xFF\x01" + big + ';', 1, 16000, 16000, 3, true, true},
      {"nothing is read after the trailer", Screen(10, 10) + small + ';' + big, 1, 10, 10, 0, true, false},
      {"a width of 0 is the screen's", Screen(9000, 10) + Descriptor(9000, 0, 0, 10) + kFewBytes + ';', 1, 18000, 10, 0, true,
       true},
      {"a cut descriptor reads as zeros", Screen(9000, 10) + std::string("\x2C\x28\x23", 3), 1, 18000, 10, 0, false, true},
      {"a frame past 65535 is one pixel", Screen(10, 10) + Descriptor(1, 0, 65535, 10) + kFewBytes + ';', 1, 10, 10, 1, true,
       false},
      {"an ignored frame's data hides a frame", Screen(0, 10) + Descriptor(0, 0, 0, 10) + "\x02\x10" + hidden + '\0' + ';', 2,
       16000, 16000, 3, true, true},
      {"a graphic control's empty first sub-block hides no frame", emptyFirst(0xF9), 2, 16000, 16000, 0, true, true},
      {"an application extension's empty first sub-block hides no frame", emptyFirst(0xFF), 2, 16000, 16000, 0, true, true},
      {"a comment ends at its first 0", emptyFirst(0xFE), 1, 10, 10, 0, true, false},
      {"a plain text extension ends at its first 0", emptyFirst(0x01), 1, 10, 10, 0, true, false},
      {"a name extension ends at its first 0", emptyFirst(0xCE), 1, 10, 10, 0, true, false},
      {"an unknown extension ends at its first 0", emptyFirst(0x42), 1, 10, 10, 0, true, false},
  };
  testsupport::ScratchDir dir{"lp-vg-geometry-"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/g.gif";
    ASSERT_TRUE(WriteFile(path, c.bytes));
    GifGeometry g;
    ASSERT_TRUE(ReadGifGeometry(path, g));
    EXPECT_EQ(g.frames, c.frames);
    EXPECT_EQ(g.canvasWidth, c.canvasWidth);
    EXPECT_EQ(g.canvasHeight, c.canvasHeight);
    EXPECT_EQ(g.junkBytes, c.junk);
    EXPECT_EQ(g.whole, c.whole);
    EXPECT_EQ(GifOverPictureLimits(win32::Utf8ToWideStr(path)), c.over);
    // gifsicle reads the same: it names no images where it finds none.
    const GifsicleReading r = ReadWithGifsicle(path);
    EXPECT_EQ(r.frames, g.frames);
    if (r.frames > 0) {
      EXPECT_EQ(r.canvasWidth, g.canvasWidth);
      EXPECT_EQ(r.canvasHeight, g.canvasHeight);
    }
  }
}

TEST_F(GifLimitsTest, ThePageRefusesACanvasOverThePictureLimitsWithItsReason) {
  struct Case {
    const char* name;
    unsigned screenWidth, screenHeight;
    std::vector<Frame> frames;
  };
  const std::vector<Case> refused = {
      {"side", 16001, 16, {{0, 0, 16, 16}}},
      {"area", 12000, 12000, {{0, 0, 16, 16}}},
      {"frame", 100, 100, {{0, 0, 16001, 1}}},
      {"frame placed out", 100, 100, {{15995, 0, 10, 10}}},
      {"frame after a junk byte", 10, 10, {{0, 0, 16000, 16000, 1}}},
  };
  std::vector<std::wstring> paths, refusedPaths;
  ASSERT_TRUE(vgtest::MakeGif((src / "normal.gif").string(), 64, 48, 3));
  paths.push_back(W(src / "normal.gif"));
  for (const Case& c : refused) {
    const fs::path p = src / (std::string(c.name) + ".gif");
    ASSERT_TRUE(WriteFile(p, GifBytes(c.screenWidth, c.screenHeight, c.frames)));
    paths.push_back(W(p));
    refusedPaths.push_back(W(p));
  }
  ASSERT_TRUE(WriteFile(src / "run.gif", ZeroRunGif(16000, 16000)));
  paths.push_back(W(src / "run.gif"));
  refusedPaths.push_back(W(src / "run.gif"));
  // The same whole frame after one junk byte, and after a whole 20x20 GIF behind an extension
  // whose first sub-block is empty.
  const std::vector<std::pair<const char*, std::string>> hidden = {
      {"junk.gif", ZeroRunGif(16000, 16000, 1)},
      {"graphic-control.gif", vgtest::BehindEmptyFirstSubBlockGif(0xF9, 16000, 16000)},
      {"application.gif", vgtest::BehindEmptyFirstSubBlockGif(0xFF, 16000, 16000)},
  };
  for (const auto& [name, bytes] : hidden) {
    ASSERT_TRUE(WriteFile(src / name, bytes));
    paths.push_back(W(src / name));
    refusedPaths.push_back(W(src / name));
  }
  testsupport::PageHostWindow<CPPageCore> host;
  auto page = std::make_unique<QuietGifPage>(host.hwnd);
  page->initialised = true;
  host.page = page.get();
  const testsupport::ChildCost before = testsupport::EndedChildrenCost();
  ASSERT_TRUE(host.LoadOnThread(paths, 300000));
  const testsupport::ChildCost after = testsupport::EndedChildrenCost();
  host.page = nullptr;
  ASSERT_EQ(page->rows.Count(), 1u);
  EXPECT_EQ(page->rows.At(0)->path, W(src / "normal.gif"));
  LoadFailureMap f = host.lastFailures;
  EXPECT_EQ(f[win32::Utf8ToWideStr(picture_limits::kTooLargeText)], refusedPaths);
  EXPECT_EQ(f.size(), 1u);
  EXPECT_LT(after.cpuSeconds - before.cpuSeconds, 10.0) << "refused without decoding";
  page.reset();
}

// The hostile GIF put where an added row's file was: gifsicle runs into its caps, the row
// fails with the reason and nothing is left in the output folder.
TEST_F(GifLimitsTest, AFileChangedAfterAddingEndsAtGifsiclesCaps) {
  const fs::path source = src / "anim.gif";
  ASSERT_TRUE(vgtest::MakeGif(source.string(), 64, 48, 3));
  auto row = vgtest::LoadedRow(source.string());
  ASSERT_TRUE(WriteFile(source, ZeroRunGif(16000, 16000)));
  // The row as the probe would have filled it from the changed file: one 16000×16000 frame,
  // so no "-U" and half that size asked. Without caps this run took gifsicle to over 5 GB and
  // a minute of CPU time.
  row->width = row->height = 16000;
  row->frameCount = 1;
  CGGifCompressMission mission(row.get(), 50, 1, W(out) + L"/", 1);
  ASSERT_EQ(mission.targetWidth, 8000);
  const testsupport::ChildCost before = testsupport::EndedChildrenCost();
  int r = 0;
  {
    // The caps end the run; a stop ends it should they not.
    vgtest::Watchdog watchdog(std::chrono::seconds(300), [&] { mission.Stop(); });
    r = mission.Run();
    ASSERT_TRUE(watchdog.Disarm()) << "the run did not end within its caps";
  }
  const testsupport::ChildCost after = testsupport::EndedChildrenCost();
  EXPECT_NE(r, 0);
  EXPECT_EQ(row->missionState, 2);
  EXPECT_EQ(row->resultState, 2);
  EXPECT_EQ(row->ResultText(), kGifOverLimitText);
  EXPECT_TRUE(row->OutputPath().empty());
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_LT(after.cpuSeconds - before.cpuSeconds, 20.0);
  EXPECT_LT(after.peakMiB, 2048.0);
  std::printf("gifsicle on the hostile GIF: %.1f s of CPU time, peak %.0f MiB\n", after.cpuSeconds - before.cpuSeconds,
              after.peakMiB);
  EXPECT_LT(static_cast<double>(GifsicleAddressSpaceBytes(fs::file_size(source))), 2048.0 * (1 << 20));
}

TEST(GifsicleCaps, GrowWithTheInputFromABaseThatBoundsAFewBytes) {
  EXPECT_EQ(GifsicleAddressSpaceBytes(0), kGifsicleAddressSpaceBaseBytes);
  EXPECT_EQ(GifsicleCpuSeconds(0, 0), kGifsicleCpuSecondsBase);
  // A file of a few hundred KB that states no work stays under 20 s of CPU time and 1 GiB.
  EXPECT_LT(GifsicleCpuSeconds(192 << 10, 0), 20u);
  EXPECT_LT(GifsicleCpuSeconds(1 << 20, 0), 22u);
  EXPECT_LT(GifsicleAddressSpaceBytes(192 << 10), 1ull << 30);
  // An honest 530 MB GIF of 300 frames at 1920x1080 took 86 s and 563 MB here.
  EXPECT_GT(GifsicleCpuSeconds(530'000'000, 0), 1000u);
  EXPECT_GT(GifsicleAddressSpaceBytes(530'000'000), 1300ull << 20);
  EXPECT_EQ(GifsicleAddressSpaceBytes(~0ull), kGifsicleMaxAddressSpaceBytes);
  EXPECT_GE(GifsicleCpuSeconds(~0ull, ~0ull), GifsicleCpuSeconds(1ull << 40, 1ull << 40));
}

// The CPU cap follows the work a file states, each frame's pixels bounded by what its LZW data
// can decode (a code of b bits gives at most 2^b pixels: 4096 a 12-bit code), so a frame of
// a few bytes claims no more than a few thousand pixels, whatever size it states.
TEST(GifsicleCaps, FollowTheWorkAFileStatesUpToWhatItsBytesDecode) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t workPixels;
  };
  const std::string big = vgtest::FrameDescriptor(0, 0, 16000, 8000) + '\x02';
  const std::vector<Case> cases = {
      {"three bytes of data state 16000x8000", vgtest::GifHeader(16000, 8000) + big + vgtest::SubBlocks("abc") + ';', 8192},
      {"a frame with more data than pixels", vgtest::GifHeader(4, 4) + vgtest::FrameDescriptor(0, 0, 4, 4) + '\x02' +
                                                  vgtest::SubBlocks(std::string(40, 'x')) + ';',
       16},
      {"a frame past 65535 is not decoded", vgtest::GifHeader(4, 4) + vgtest::FrameDescriptor(1, 0, 65535, 4) + '\0' + ';', 1},
      {"the whole run of zeros of the bomb", ZeroRunGif(16000, 16000), 256'000'000},
  };
  testsupport::ScratchDir dir{"lp-vg-caps-"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/g.gif";
    ASSERT_TRUE(WriteFile(path, c.bytes));
    GifGeometry g;
    ASSERT_TRUE(ReadGifGeometry(path, g));
    EXPECT_EQ(g.workPixels, c.workPixels);
  }
  // 200 frames of 8000x8000 in 3 KB (the rest of every frame missing, which gifsicle fills
  // with zeros and then works on for minutes): the base and no more.
  const std::string path = dir.path() + "/few.gif";
  ASSERT_TRUE(WriteFile(path, GifBytes(8000, 8000, std::vector<Frame>(200, Frame{0, 0, 8000, 8000}))));
  GifGeometry g;
  ASSERT_TRUE(ReadGifGeometry(path, g));
  EXPECT_FALSE(picture_limits::OverLimits(g.canvasWidth, g.canvasHeight));
  EXPECT_LE(g.workPixels, 200u * 5462);
  EXPECT_EQ(GifsicleCpuSeconds(fs::file_size(path), g.workPixels), kGifsicleCpuSecondsBase);
  // Bytes that are all stated work: 1 MiB of LZW gives at most 2.9 billion pixels.
  EXPECT_LE(GifsicleCpuSeconds(1 << 20, (1ull << 20) * 8 * 4096 / 12), 400u);
  // The pixels add to what the bytes give: no file gets less than before.
  EXPECT_EQ(GifsicleCpuSeconds(100u << 20, 0), kGifsicleCpuSecondsBase + 100 * kGifsicleCpuSecondsPerMiB);
  EXPECT_EQ(GifsicleCpuSeconds(100u << 20, 80'000'000), kGifsicleCpuSecondsBase + 100 * kGifsicleCpuSecondsPerMiB + 10);
}

// What Debian's gifsicle needed, with the GIF page's options (full and half size, each
// strength), for honest GIFs: flat frames, which 18 s and 3 s per MiB cut, and noisy ones, which
// it did not; measured with bench/videogif/gif_caps.sh, the most of the six runs. The cap
// gives each three times that and more.
TEST(GifsicleCaps, GiveHonestFilesThreeTimesWhatTheyNeed) {
  struct Honest {
    const char* name;
    std::uint64_t bytes, workPixels;
    double neededSeconds;
  };
  const std::vector<Honest> honest = {
      {"600 flat 1080p frames, a colour cycle", 1'642'382, 600ull * 1920 * 1080, 33.3},
      {"3000 flat 1080p frames of one colour", 8'208'782, 3000ull * 1920 * 1080, 108.6},
      {"300 noisy 1080p frames", 651'133'609, 300ull * 1920 * 1080, 127.2},
      {"100 noisy 4000x3000 frames", 1'252'282'608, 100ull * 4000 * 3000, 246.6},
  };
  for (const Honest& h : honest) {
    SCOPED_TRACE(h.name);
    EXPECT_GE(GifsicleCpuSeconds(h.bytes, h.workPixels), 3 * h.neededSeconds);
  }
  // The colour cycle as written here: its walk states every pixel of its frames.
  testsupport::ScratchDir dir{"lp-vg-caps-"};
  const std::string path = dir.path() + "/cycle.gif";
  ASSERT_TRUE(WriteFile(path, vgtest::FlatFramesGif(1920, 1080, 600, [](unsigned i) { return i * 97 + 11; })));
  GifGeometry g;
  ASSERT_TRUE(ReadGifGeometry(path, g));
  EXPECT_EQ(fs::file_size(path), honest[0].bytes);
  EXPECT_EQ(g.workPixels, honest[0].workPixels);
  EXPECT_GE(GifsicleCpuSeconds(fs::file_size(path), g.workPixels), 3 * honest[0].neededSeconds);
}

// The work file becomes one gifsicle may not open while it runs (a folder made read-only:
// for this process, whose permission checks a folder's mode does not stop, an immutable
// file). The row names the system's reason, as the other pages do.
TEST_F(GifLimitsTest, AnOutputThatCannotBeWrittenDuringTheRunSaysWhy) {
  const bool root = ::geteuid() == 0;
  if (root) {
    const std::string probe = (env.root() / "probe").string();
    WriteFile(probe, "x");
    const bool immutable = vgtest::Run("chattr +i " + vgtest::Quote(probe) + " 2>/dev/null") == 0;
    vgtest::Run("chattr -i " + vgtest::Quote(probe) + " 2>/dev/null");
    if (!immutable) GTEST_SKIP() << "no way here to keep this process from writing a file";
  }
  const fs::path source = src / "anim.gif";
  ASSERT_TRUE(vgtest::MakeGif(source.string(), 64, 48, 3));
  auto row = vgtest::LoadedRow(source.string());
  // gifsicle itself, with its output made unwritable first (the output is the last argument,
  // a descriptor of the work file: the file it leads to is locked).
  const std::string script = (env.root() / "gifsicle").string();
  const std::string lock = root ? "chattr +i \"$out\"" : "chmod a-w \"$out\" \"$(dirname \"$out\")\"";
  const std::string unlock = root ? "chattr -i \"$out\"" : "true";
  ASSERT_TRUE(vgtest::WriteScript(script, "for a in \"$@\"; do out=$a; done\nout=$(readlink -f \"$out\")\n" + lock +
                                              "\ngifsicle \"$@\"\nrc=$?\n" + unlock + "\nexit $rc"));
  SetGifsicleProgram(script);
  CGGifCompressMission mission(row.get(), 50, 1, W(out) + L"/", 1);
  const int r = mission.Run();
  if (!root) fs::permissions(out, fs::perms::owner_all);
  EXPECT_LT(r, 0);
  EXPECT_EQ(row->resultState, 2);
  const std::wstring text = row->ResultText();
  EXPECT_EQ(text.rfind(L"写入输出文件失败：", 0), 0u) << win32::WideToUtf8Str(text);
  EXPECT_GT(text.size(), std::wstring(L"写入输出文件失败：").size());
  EXPECT_TRUE(row->OutputPath().empty());
  EXPECT_TRUE(fs::is_empty(out));
}
