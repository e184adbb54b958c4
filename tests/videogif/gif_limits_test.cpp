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
#include <string>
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
#include "vg_fixtures.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

struct Frame {
  unsigned left, top, width, height;
};

void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

// A GIF of our own: a two-colour global table and, per frame, a descriptor and an LZW stream
// of a clear code and one pixel. Decoders treat the rest of the frame as missing data, so a
// few bytes state a canvas of any size.
std::string GifBytes(unsigned screenWidth, unsigned screenHeight, const std::vector<Frame>& frames) {
  std::string s = "GIF89a";
  Put16(s, screenWidth);
  Put16(s, screenHeight);
  s += '\x80';  // global colour table of 2 entries
  s += '\0';
  s += '\0';
  s += std::string("\0\0\0\xff\xff\xff", 6);
  for (const Frame& f : frames) {
    s += '\x2C';
    Put16(s, f.left);
    Put16(s, f.top);
    Put16(s, f.width);
    Put16(s, f.height);
    s += '\0';
    s += '\x02';                          // LZW minimum code size
    s += std::string("\x02\x04\x00", 3);  // one sub-block: clear code, pixel 0
    s += '\0';
  }
  s += '\x3B';
  return s;
}

// One width x height frame of colour 0 as a whole LZW stream (minimum code size 2): a run of
// zeros takes codes of length 1, 2, 3 ... until the table is full, then the longest one again
// and again. 16000×16000 comes to under 100 KB, a stream gifsicle decodes without an error.
std::string ZeroRunGif(unsigned width, unsigned height) {
  const unsigned clear = 4, eoi = 5;
  unsigned next = clear + 2, bitsWide = 3;
  std::string data;
  std::uint32_t acc = 0;
  unsigned bits = 0;
  auto emit = [&](unsigned code) {
    acc |= code << bits;
    bits += bitsWide;
    while (bits >= 8) {
      data += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  emit(clear);
  std::uint64_t remaining = std::uint64_t{width} * height;
  std::uint64_t longest = 1;
  while (remaining > 0) {
    const std::uint64_t length = std::min(longest, remaining);
    emit(length == 1 ? 0 : clear + static_cast<unsigned>(length));
    remaining -= length;
    if (next < 4096 && remaining > 0) {
      ++next;
      ++longest;
      if (next > (1u << bitsWide) && bitsWide < 12) ++bitsWide;
    }
  }
  emit(eoi);
  if (bits > 0) data += static_cast<char>(acc & 0xFF);
  std::string s = GifBytes(width, height, {});
  s.pop_back();  // the trailer
  s += '\x2C';
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, width);
  Put16(s, height);
  s += '\0';
  s += '\x02';
  for (std::size_t i = 0; i < data.size(); i += 255) {
    const std::string chunk = data.substr(i, 255);
    s += static_cast<char>(chunk.size());
    s += chunk;
  }
  s += '\0';
  s += '\x3B';
  return s;
}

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
  // Every cut of both files, and a few damaged ones: the walk never reads past the end and
  // never counts a frame it has not seen.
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
  EXPECT_EQ(GifsicleCpuSeconds(0), kGifsicleCpuSecondsBase);
  // A hostile file of a few hundred KB stays under 20 s of CPU time and 1 GiB.
  EXPECT_LT(GifsicleCpuSeconds(192 << 10), 20u);
  EXPECT_LT(GifsicleCpuSeconds(1 << 20), 22u);
  EXPECT_LT(GifsicleAddressSpaceBytes(192 << 10), 1ull << 30);
  // An honest 530 MB GIF of 300 frames at 1920x1080 took 86 s and 563 MB here.
  EXPECT_GT(GifsicleCpuSeconds(530'000'000), 1000u);
  EXPECT_GT(GifsicleAddressSpaceBytes(530'000'000), 1300ull << 20);
  EXPECT_EQ(GifsicleAddressSpaceBytes(~0ull), kGifsicleMaxAddressSpaceBytes);
  EXPECT_GT(GifsicleCpuSeconds(~0ull), GifsicleCpuSeconds(1ull << 40) - 1);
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
  // gifsicle itself, with its output made unwritable first (the output is the last argument).
  const std::string script = (env.root() / "gifsicle").string();
  const std::string lock = root ? "chattr +i \"$out\"" : "chmod a-w \"$out\" \"$(dirname \"$out\")\"";
  const std::string unlock = root ? "chattr -i \"$out\"" : "true";
  ASSERT_TRUE(vgtest::WriteScript(script, "for a in \"$@\"; do out=$a; done\n" + lock + "\ngifsicle \"$@\"\nrc=$?\n" +
                                              unlock + "\nexit $rc"));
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
