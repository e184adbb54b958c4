// The GIF and video missions on real files, outputs checked with gifsicle and ffprobe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "gifsicle/gifsicle.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/video_mission.h"
#include "support/alac_frames.h"
#include "support/flac_frames.h"
#include "support/temp_env.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace {

namespace fs = std::filesystem;
std::string U(const std::wstring& w) { return win32::WideToUtf8Str(w); }

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Stops a run once the process has spent limit seconds of CPU time on it, so that a run that
// would go on for minutes fails its test instead of holding it. fired() tells whether it did.
class CpuBackstop {
 public:
  CpuBackstop(double limit, std::function<void()> stop)
      : start_(ProcessCpuSeconds()), thread_([this, limit, stop = std::move(stop)] {
          while (!done_.load()) {
            if (ProcessCpuSeconds() - start_ > limit) {
              fired_ = true;
              stop();
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~CpuBackstop() { Finish(); }
  // Ends the watch; the CPU seconds spent since the start.
  double Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return ProcessCpuSeconds() - start_;
  }
  bool fired() const { return fired_.load(); }

 private:
  const double start_;
  std::atomic<bool> done_{false}, fired_{false};
  std::thread thread_;
};

class Missions : public ::testing::Test {
 protected:
  void SetUp() override {
    vgtest::PrepareMissionRun();
    fs::create_directories(dir + "/out");
  }
  void TearDown() override { SetGifsicleProgram(""); }
  // A video of testsrc at size and length with flac as its sound track, copied as it is, at src.
  static bool MuxWithTrack(const std::string& flac, const std::string& video, const std::string& extra,
                           const std::string& src) {
    return vgtest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=" + video + " -i " + vgtest::Quote(flac) +
                       " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a copy " + extra + vgtest::Quote(src)) == 0;
  }
  // The video page's settings for MP4 results in out.
  CVVideoOutParam Mp4IntoOut() const {
    CVVideoOutParam settings;
    settings.outdir = out;
    settings.outputType = 1;
    settings.OutputFormat = 0;
    return settings;
  }
  testsupport::ScopedXdgEnv env{"lp-vg-mis-"};
  std::string dir = env.root().string();
  std::wstring out = env.W("out") + L"/";
};

}  // namespace

TEST_F(Missions, GifIsResizedAndReducedBesideTheSourceWithANumberedName) {
  const std::string src = dir + "/an im.gif";
  ASSERT_TRUE(vgtest::MakeGif(src, 200, 100, 6));
  ASSERT_EQ(vgtest::Run("cp " + vgtest::Quote(src) + " " + vgtest::Quote(dir + "/out/an im.gif")), 0);
  auto row = vgtest::LoadedRow(src);
  CGGifCompressMission m(row.get(), 50, 0, out, 1);
  EXPECT_EQ(m.targetWidth, 100);
  EXPECT_EQ(m.targetHeight, 50);
  EXPECT_EQ(m.Run(), 0);
  EXPECT_EQ(row->resultState, 1);
  EXPECT_EQ(row->missionState, 2);
  EXPECT_EQ(row->OutputPath(), out + L"an im_1.gif");
  const std::string info = vgtest::Capture("gifsicle --sinfo " + vgtest::Quote(U(row->OutputPath())));
  EXPECT_NE(info.find("logical screen 100x50"), std::string::npos) << info;
  EXPECT_NE(info.find("6 images"), std::string::npos) << info;
  EXPECT_NE(info.find("color table [32]"), std::string::npos) << info;
  EXPECT_NE(row->ResultSizeText(), L"--");
  EXPECT_TRUE(row->ResultText().empty());
  EXPECT_EQ(row->percent, 100);
}

// At 15 frames a second the delays are 6 and 7 hundredths: the frame count estimated from the
// duration and the rate (89) is below the real one (90). The result keeps every frame and is
// taken, not failed as a file with more frames than its source.
TEST_F(Missions, GifWithUnevenDelaysKeepsEveryFrame) {
  const std::string src = dir + "/uneven.gif";
  ASSERT_EQ(vgtest::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=15:duration=6 " + vgtest::Quote(src) +
                        " </dev/null"),
            0);
  auto row = vgtest::LoadedRow(src);
  CGGifCompressMission m(row.get(), 50, 1, out, 1);
  EXPECT_EQ(m.Run(), 0);
  EXPECT_EQ(row->resultState, 1);
  EXPECT_TRUE(row->ResultText().empty()) << U(row->ResultText());
  const std::string info = vgtest::Capture("gifsicle --sinfo " + vgtest::Quote(U(row->OutputPath())));
  EXPECT_NE(info.find("90 images"), std::string::npos) << info;
}

TEST_F(Missions, GifNotSmallerLeavesAByteCopy) {
  const std::string src = dir + "/s.gif", fake = dir + "/fake";
  ASSERT_TRUE(vgtest::MakeGif(src, 40, 30, 2));
  // A "result" twice the source's size.
  ASSERT_TRUE(vgtest::WriteScript(fake, "for a; do last=$a; done\ncat \"$4\" \"$4\" > \"$last\""));
  SetGifsicleProgram(fake);
  auto row = vgtest::LoadedRow(src);
  CGGifCompressMission m(row.get(), 100, 3, out, 1);
  EXPECT_EQ(m.Run(), 0);
  EXPECT_EQ(row->resultState, 1);
  EXPECT_EQ(row->percent, 100);
  EXPECT_TRUE(vgtest::SameBytes(src, U(row->OutputPath())));
}

TEST_F(Missions, GifCutAfterItsHeaderFails) {
  const std::string whole = dir + "/w.gif", src = dir + "/cut.gif";
  ASSERT_TRUE(vgtest::MakeGif(whole, 64, 64, 3));
  ASSERT_EQ(vgtest::Run("head -c 13 " + vgtest::Quote(whole) + " > " + vgtest::Quote(src)), 0);
  auto row = std::make_shared<CPInfoItem>(win32::Utf8ToWideStr(src));
  row->width = 64;
  row->height = 64;
  row->frameCount = 3;
  CGGifCompressMission m(row.get(), 50, 1, out, 1);
  EXPECT_EQ(m.Run(), 1);
  EXPECT_EQ(row->resultState, 2);
  EXPECT_EQ(row->resultCode, 1);
  EXPECT_EQ(row->ResultText(), L"GIF压缩内部错误");
  EXPECT_TRUE(row->OutputPath().empty());
  EXPECT_TRUE(fs::is_empty(dir + "/out"));  // nothing left behind
}

TEST_F(Missions, GifStopEndsTheRunWithoutOutput) {
  const std::string src = dir + "/g.gif", fake = dir + "/fake", ready = dir + "/ready";
  ASSERT_TRUE(vgtest::MakeGif(src, 40, 30, 2));
  // Output written before the stop, and written only when the stop's signal comes. The fake
  // never ends by itself; it names its pid in "ready" once its output and trap are in place,
  // and the stop comes after that.
  for (const char* when : {"printf GIF89a > \"$last\"", "trap 'printf GIF89a > \"$last\"' TERM"}) {
    SCOPED_TRACE(when);
    fs::remove(ready);
    ASSERT_TRUE(vgtest::WriteScript(fake, std::string("for a; do last=$a; done\n") + when + "\necho $$ > " +
                                              vgtest::Quote(ready + ".tmp") + "\nmv " + vgtest::Quote(ready + ".tmp") +
                                              " " + vgtest::Quote(ready) + "\nwhile :; do sleep 0.05; done"));
    SetGifsicleProgram(fake);
    auto row = vgtest::LoadedRow(src);
    CGGifCompressMission m(row.get(), 50, 1, out, 1);
    std::atomic<int> fakePid{0};
    // Should the stop never reach the fake, the run would not end.
    vgtest::Watchdog watchdog(std::chrono::seconds(300), [&] {
      if (fakePid.load() > 0) ::kill(fakePid.load(), SIGKILL);
    });
    std::thread run([&] { EXPECT_EQ(m.Run(), -1); });
    int pid = 0;
    for (int i = 0; i < 60000 && !(std::ifstream(ready) >> pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fakePid = pid;
    EXPECT_GT(pid, 0) << "the fake did not start";
    EXPECT_TRUE(vgtest::HasWorkFile(dir + "/out"));
    m.Stop();
    run.join();
    EXPECT_TRUE(watchdog.Disarm()) << "the stop did not end the fake";
    EXPECT_NE(::kill(pid, 0), 0) << "the fake is ended and reaped";
    EXPECT_EQ(row->missionState, 0);
    EXPECT_EQ(row->resultCode, -1);
    EXPECT_EQ(row->ResultText(), L"用户停止");
    EXPECT_TRUE(fs::is_empty(dir + "/out"));
    m.Stop();  // after the end: nothing changes
    EXPECT_EQ(row->missionState, 0);
  }
}

TEST_F(Missions, VideoAtEachModeAndFormat) {
  const std::string mkv = dir + "/clip.MKV", webm = dir + "/w.webm";
  ASSERT_TRUE(vgtest::MakeClip(mkv, 160, 120, 1.0, 30));
  ASSERT_EQ(vgtest::Run("ffmpeg -v error -y -i " + vgtest::Quote(mkv) + " -c:v libvpx -b:v 3M -c:a libvorbis " + vgtest::Quote(webm) + " </dev/null"), 0);
  struct Case {
    std::string src;
    int mode, format;
    std::wstring name;
  };
  const Case cases[] = {
      {mkv, 0, 2, L"clip.MKV"}, {mkv, 1, 0, L"clip.mp4"}, {mkv, 2, 2, L"clip_1.MKV"}, {webm, 1, 2, L"w.mp4"},
  };
  for (const Case& c : cases) {
    auto row = vgtest::LoadedRow(c.src);
    row->compressMode = c.mode;
    row->compressPercent = 60;
    row->targetVideoBitrate = row->videoKbps * 1000 * 6 / 10;
    CVVideoOutParam settings;
    settings.outdir = out;
    settings.outputType = 1;
    settings.OutputFormat = c.format;
    CVVideoCompressMission m(row.get(), settings);
    EXPECT_EQ(m.Run(), 0) << U(row->ResultText());
    EXPECT_EQ(row->resultState, 1);
    EXPECT_EQ(row->OutputPath(), out + c.name);
    const vgtest::ProbeResult p = vgtest::Probe(U(row->OutputPath()));
    EXPECT_EQ(p.codec, "h264") << U(c.name);
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 120);
    EXPECT_NEAR(p.duration, 1.0, 0.1) << U(c.name);
    EXPECT_NEAR(p.fps, 24.0, 0.5) << U(c.name);  // 15 + 60 % of the 15 above
    EXPECT_EQ(row->percent, 100);
  }
}

TEST_F(Missions, VideoParametersByRow) {
  CPInfoItem row(L"/v/a.avi");
  row.audioKbps = 192;
  row.frameRateNum = 60;
  row.frameRateDen = 1;
  row.compressPercent = 10;
  row.compressMode = 3;
  MCConvertParams p = BuildVideoConvertParams(row, true);
  EXPECT_EQ(p.audioBitRateKbps, 128.0);
  EXPECT_DOUBLE_EQ(p.frameRateFactor, 0.325);
  EXPECT_TRUE(p.videoEncoderOptions.empty());
  EXPECT_EQ(p.sampleRate, 44100);
  EXPECT_EQ(p.progressInterval, 10);
  EXPECT_FALSE(p.copyWhenCodecMatches);
  EXPECT_EQ(p.videoQualityLevel, 0);
  EXPECT_NE(p.codecIds[0], 0);
  row.audioKbps = 96;
  row.frameRateDen = 0;  // unknown rate: nothing is divided by it
  EXPECT_EQ(BuildVideoConvertParams(row, true).audioBitRateKbps, 96.0);
  EXPECT_EQ(BuildVideoConvertParams(row, true).frameRateFactor, 1.0);
  EXPECT_DOUBLE_EQ(VideoFrameRateFactor(30, 1, 60), 0.8);
  EXPECT_EQ(VideoFrameRateFactor(15, 1, 60), 1.0);
}

TEST_F(Missions, VideoStopAndFailureLeaveNoOutput) {
  const std::string src = dir + "/long.mp4";
  ASSERT_TRUE(vgtest::MakeClip(src, 320, 240, 10.0, 30, false));
  auto row = vgtest::LoadedRow(src);
  row->compressMode = 2;
  row->targetVideoBitrate = 500000;
  CVVideoOutParam settings;
  settings.outdir = out;
  settings.outputType = 1;
  settings.OutputFormat = 0;
  {
    CVVideoCompressMission m(row.get(), settings);
    std::atomic<bool> ended{false};
    std::thread run([&] {
      EXPECT_EQ(m.Run(), -1);
      ended = true;
    });
    // Stopped once the encoder has begun; the 10 s clip takes long enough for that.
    for (int i = 0; i < 60000 && row->percent.load() < 1 && !ended.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(row->percent.load(), 1);
    m.Stop();
    run.join();
  }
  EXPECT_EQ(row->missionState, 0);
  EXPECT_EQ(row->ResultText(), L"用户停止");
  EXPECT_TRUE(fs::is_empty(dir + "/out"));

  // A GIF renamed .mp4: probed without a bit rate, compressed or failed, never a crash.
  ASSERT_TRUE(vgtest::MakeGif(dir + "/g.gif", 64, 48, 5));
  fs::copy_file(dir + "/g.gif", dir + "/g.mp4");
  auto gif = vgtest::LoadedRow(dir + "/g.mp4");
  gif->videoKbps = 0;  // as a GIF without a duration is probed
  gif->targetVideoBitrate = 0;
  CVVideoCompressMission m2(gif.get(), settings);
  m2.Run();
  EXPECT_NE(gif->resultState, 0);
  if (gif->resultState == 2) {
    EXPECT_FALSE(gif->ResultText().empty());
  }
}

// A 5 s video whose FLAC track goes on for 3.6 hours at 1000 Hz in 3.8 KB (frames that each
// claim 65.5 s) is encoded only until its work file reaches the source's size: the row then
// keeps a copy of the source, as the whole run would after tens of minutes, and no work file is
// left. A run taken at its word is stopped after a minute of CPU time, failing the test.
TEST_F(Missions, VideoWhoseTrackDecodesToHoursStopsAtTheSourcesSize) {
  const std::string flac = dir + "/track.flac", src = dir + "/hours.mkv";
  std::vector<testsupport::FlacFrame> frames(10, testsupport::FlacFrame{});
  for (const testsupport::FlacFrame& f : testsupport::LongFramesAtOneKilohertz(200)) frames.push_back(f);
  ASSERT_TRUE(testsupport::WriteFlacBytes(flac, testsupport::FlacOfFrames(44100, frames)));
  ASSERT_TRUE(MuxWithTrack(flac, "size=320x240:rate=25:d=5", "", src));
  fs::remove(flac);
  auto row = vgtest::LoadedRow(src);
  CVVideoCompressMission m(row.get(), Mp4IntoOut());
  CpuBackstop backstop(60.0, [&] { m.Stop(); });
  const int r = m.Run();
  const double cpu = backstop.Finish();
  EXPECT_FALSE(backstop.fired());
  EXPECT_LT(cpu, 10.0);
  EXPECT_EQ(r, 0) << U(row->ResultText());
  EXPECT_EQ(row->resultState, 1);
  EXPECT_TRUE(row->keptSource.load());
  EXPECT_TRUE(row->ResultText().empty()) << U(row->ResultText());
  EXPECT_EQ(row->OutputPath(), out + L"hours.mkv");
  EXPECT_TRUE(vgtest::SameBytes(src, U(row->OutputPath())));
  EXPECT_FALSE(vgtest::HasWorkFile(dir + "/out"));
}

// A 100 KB video whose ALAC track's cookie states frames of 4096 x 4096 samples at 1000 Hz (each
// ~840-byte packet decodes to 4.7 hours of sound, resampled whole before anything reached the
// output's bound) fails its row at once with the reason of sound no real file has, and leaves
// nothing. The row's probe is counted too: it decoded the first packets whole.
TEST_F(Missions, VideoWhoseAlacTrackStatesHoursAFrameFailsAtOnce) {
  const std::string track = dir + "/track.m4a", src = dir + "/hours.mp4";
  ASSERT_TRUE(testsupport::WriteAlacBomb(track, 3));
  ASSERT_TRUE(MuxWithTrack(track, "size=320x240:rate=25:d=5", "", src));
  fs::remove(track);
  const double start = ProcessCpuSeconds();
  auto row = vgtest::LoadedRow(src);
  CVVideoCompressMission m(row.get(), Mp4IntoOut());
  CpuBackstop backstop(60.0, [&] { m.Stop(); });
  EXPECT_NE(m.Run(), 0);
  backstop.Finish();
  const double cpu = ProcessCpuSeconds() - start;
  EXPECT_FALSE(backstop.fired());
  EXPECT_LT(cpu, 3.0);
  EXPECT_EQ(row->resultState, 2);
  EXPECT_NE(row->ResultText().find(L"不支持该文件格式"), std::wstring::npos) << U(row->ResultText());
  EXPECT_TRUE(fs::is_empty(dir + "/out"));
}

// A video whose sound track switches to 1 Hz frames halfway (each then more than an hour of
// sound) fails its row at once with the reason of a rate no sound has, and leaves nothing. The
// container's clock says 93 ms a frame throughout, so the row is listed as an 18 s video. The
// frames are noise, so the result stays smaller than the source until the switch (a run ends
// once its output is larger than its source).
TEST_F(Missions, VideoWhoseTrackSwitchesToARateNoSoundHasFailsAtOnce) {
  const std::string flac = dir + "/switching.flac", src = dir + "/switching.mkv";
  ASSERT_TRUE(testsupport::WriteFlacStatingRates(flac, 44100, testsupport::RatesSwitchingToOneHertz(), true));
  ASSERT_TRUE(MuxWithTrack(flac, "size=64x48:rate=10:d=1", "-bsf:a setts=ts=N*93:duration=93 ", src));
  auto row = vgtest::LoadedRow(src);
  CVVideoCompressMission m(row.get(), Mp4IntoOut());
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);  // the engine's threads count too
  EXPECT_NE(m.Run(), 0);
  ::getrusage(RUSAGE_SELF, &after);
  const double cpu = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                     double(after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                     double(after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
                     double(after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
  EXPECT_LT(cpu, 3.0);  // taken at its word: seconds and gigabytes
  EXPECT_EQ(row->resultState, 2);
  EXPECT_NE(row->ResultText().find(L"不支持该文件格式"), std::wstring::npos) << U(row->ResultText());
  EXPECT_TRUE(fs::is_empty(dir + "/out"));
}
