// How the video and GIF missions name, keep and give up their results: kept sources, failed
// copies, cut GIFs, removed output folders, killed runs, and the containers of every format
// the video page may write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "foundation/result_file.h"
#include "gifsicle/gifsicle.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/page_core.h"
#include "modules/videogif/video_mission.h"
#include "support/temp_env.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// Short converters between wide strings and UTF-8, used to pass paths to the shell and libav and
// to print wide results in failure messages.
std::string U(const std::wstring& w) { return win32::WideToUtf8Str(w); }
std::wstring W(const std::string& s) { return win32::Utf8ToWideStr(s); }

// The names in a folder other than work files.
std::vector<std::string> FinalNames(const std::string& folder) {
  // Collects every entry of the folder except those IsResultWorkName accepts, so an empty result
  // means no file sits under a final result name.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (!IsResultWorkName(e.path().filename().wstring())) names.push_back(e.path().filename().string());
  return names;
}

// True once pid is gone or a zombie (it no longer runs).
bool Ended(pid_t pid) {
  // When the stat file cannot be read, the process has been reaped and counts as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter sits two characters after the last ')'. The search is from the end because
  // the command name inside the parentheses may itself hold one. For "1234 (sleep) Z 1", ')' is at
  // index 11 and index 13 holds 'Z', which marks a zombie.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The demuxer is left empty when the file cannot be opened or probed.
struct Opened {
  std::string demuxer;
  bool hasAudio = false;
  bool aac = false;
};
// The file as libavformat opens it.
Opened OpenWithLibav(const std::string& path) {
  Opened o;
  AVFormatContext* ctx = nullptr;
  // A failed open returns the default Opened: no demuxer, no audio.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) != 0) return o;
  if (avformat_find_stream_info(ctx, nullptr) >= 0) {
    o.demuxer = ctx->iformat->name;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      if (ctx->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      o.hasAudio = true;
      // Each audio stream overwrites the flag, so with several audio streams the last one decides.
      o.aac = ctx->streams[i]->codecpar->codec_id == AV_CODEC_ID_AAC;
    }
  }
  avformat_close_input(&ctx);
  return o;
}

class Results : public ::testing::Test {
 protected:
  void SetUp() override {
    // Data folders are made for every test, the videoHw setting is cleared, and the shared output
    // folder is created empty.
    CreateDataFolders();
    GlobalSetting::Instance().doneCreatDir = false;
    GlobalSetting::Instance().videoHw = false;
    fs::create_directories(outDir);
  }
  // The fake gifsicle program is reset after each test so a script set by one test never runs in
  // the next.
  void TearDown() override { SetGifsicleProgram(""); }
  std::shared_ptr<CPInfoItem> Loaded(const std::string& path) {
    auto row = std::make_shared<CPInfoItem>(W(path));
    // This uses EXPECT, not ASSERT, so a row that failed to load is still returned and the test
    // goes on to report its own checks.
    EXPECT_EQ(row->LoadInfo(), 0) << path;
    return row;
  }
  CVVideoOutParam VideoSettings(int format, const std::wstring& folder) {
    // outputType 1 writes into the given folder; the tests below expect format 0 to write .mp4 and
    // format 2 to keep the source's extension.
    CVVideoOutParam s;
    s.outdir = folder;
    s.outputType = 1;
    s.OutputFormat = format;
    return s;
  }
  // Member order matters: dir is built from env, and outDir from dir, so they must stay declared
  // in this order.
  testsupport::ScopedXdgEnv env{"lp-vg-res-"};
  std::string dir = env.root().string();
  std::string outDir = dir + "/out";
  std::wstring out = env.W("out") + L"/";
};

}  // namespace

TEST_F(Results, AKeptSourceKeepsTheExtensionOfItsOwnContainer) {
  struct Case {
    std::string source, make;
    int format;
    std::wstring name;
  };
  // Sources far smaller than any result at 5 Mbit/s, so their bytes are kept.
  const std::string tiny = "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 -an ";
  // Even with format 0, which otherwise writes .mp4, a kept source keeps its own name and
  // extension. The case of an upper-case extension such as ".MKV" is kept too.
  const Case cases[] = {
      {"flv.flv", tiny + "-c:v libx264 -crf 51 -preset ultrafast", 0, L"flv.flv"},
      {"asf.wmv", tiny + "-c:v wmv2 -b:v 8k", 0, L"asf.wmv"},
      {"mp4.mp4", tiny + "-c:v libx264 -crf 51 -preset ultrafast", 0, L"mp4.mp4"},
      {"keep.MKV", tiny + "-c:v libx264 -crf 51 -preset ultrafast", 2, L"keep.MKV"},
      {"web.webm", tiny + "-c:v libvpx -crf 63 -b:v 8k", 2, L"web.webm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string src = dir + "/" + c.source;
    ASSERT_EQ(vgtest::Run("ffmpeg -v error -y " + c.make + " " + vgtest::Quote(src) + " </dev/null"), 0);
    auto row = Loaded(src);
    row->compressMode = 0;
    row->targetVideoBitrate = 5000000;
    // The rows go into a separate folder, so each kept copy takes the plain source name.
    CVVideoCompressMission m(row.get(), VideoSettings(c.format, out));
    EXPECT_EQ(m.Run(), 0) << U(row->ResultText());
    EXPECT_EQ(row->resultState, 1);
    EXPECT_TRUE(row->keptSource);
    EXPECT_EQ(row->OutputPath(), out + c.name);
    // A kept source means the output is a byte-for-byte copy of the source.
    EXPECT_TRUE(vgtest::SameBytes(src, U(row->OutputPath())));
    const CPRowLook look = MakeVgRowLook(*row);
    EXPECT_EQ(look.statusText, L"已保留原文件");
    EXPECT_FALSE(look.statusTip.empty());
  }
  // Beside the source the kept copy takes the next free name of the source's extension.
  auto row = Loaded(dir + "/flv.flv");
  row->targetVideoBitrate = 5000000;
  CVVideoOutParam beside = VideoSettings(0, L"");
  beside.outputType = 0;
  CVVideoCompressMission m(row.get(), beside);
  EXPECT_EQ(m.Run(), 0);
  // The output is written beside the source with outputType 0. Because flv.flv already exists
  // there, the copy takes the next free name, flv_1.flv.
  EXPECT_EQ(row->OutputPath(), W(dir) + L"/flv_1.flv");
}

TEST_F(Results, AFailedCopyOfTheSourceFailsTheRowWithItsReason) {
  const std::string src = dir + "/s.gif", fake = dir + "/fake";
  ASSERT_TRUE(vgtest::MakeGif(src, 40, 30, 2));
  // A result larger than the source, and the source gone before it can be copied.
  // gifsicle reads the source through a descriptor ("$4"), so the name itself is removed.
  ASSERT_TRUE(vgtest::WriteScript(fake, "for a; do last=$a; done\ncat \"$4\" \"$4\" > \"$last\"\nrm -f " + vgtest::Quote(src)));
  SetGifsicleProgram(fake);
  auto row = Loaded(src);
  // The numeric arguments are passed as given; only the output folder out is relied on here.
  CGGifCompressMission m(row.get(), 100, 3, out, 1);
  EXPECT_NE(m.Run(), 0);
  EXPECT_EQ(row->resultState, 2);
  EXPECT_FALSE(row->keptSource);
  EXPECT_NE(row->ResultText().find(L"复制原文件失败"), std::wstring::npos) << U(row->ResultText());
  // The mission's errorText and the row's result text must agree.
  EXPECT_EQ(m.errorText, row->ResultText());
  EXPECT_TRUE(row->OutputPath().empty());
  // A failed copy leaves nothing behind, not even a work file.
  EXPECT_TRUE(fs::is_empty(outDir));
}

TEST(WholeGif, FramesOfWholeAndCutFiles) {
  testsupport::ScopedXdgEnv env{"lp-vg-whole-"};
  const std::string dir = env.root().string(), whole = dir + "/w.gif";
  ASSERT_TRUE(vgtest::MakeGif(whole, 32, 24, 4));
  // An intact GIF returns its frame count: 4 frames made, 4 counted.
  EXPECT_EQ(CountWholeGifFrames(whole), 4);
  const std::uint64_t size = vgtest::FileSize(whole);
  struct Case {
    const char* what;
    std::string cmd;
  };
  // Each case is a shell prefix applied to the whole file. The cases drop its last byte, keep half
  // of it, keep only its first 13 bytes, or append one byte after its end. Every one of these must
  // give -1.
  const Case cases[] = {
      {"without its trailer", "head -c -1"},
      {"cut in half", "head -c " + std::to_string(size / 2)},
      {"header only", "head -c 13"},
      {"bytes after the trailer", "{ cat; printf x; } <"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cut = dir + "/cut.gif";
    ASSERT_EQ(vgtest::Run(c.cmd + " " + vgtest::Quote(whole) + " > " + vgtest::Quote(cut)), 0);
    EXPECT_EQ(CountWholeGifFrames(cut), -1);
  }
  // A file that does not exist also gives -1.
  EXPECT_EQ(CountWholeGifFrames(dir + "/missing.gif"), -1);
}

TEST_F(Results, AGifsicleThatExitsCleanWithACutFileGivesAFailureAndNoOutput) {
  const std::string src = dir + "/g.gif", fake = dir + "/fake";
  ASSERT_TRUE(vgtest::MakeGif(src, 64, 48, 5));
  // As gifsicle does on a full disk: the write fails, the exit status is 0.
  ASSERT_TRUE(vgtest::WriteScript(fake, "for a; do last=$a; done\nhead -c -1 \"$4\" > \"$last\"\nexit 0"));
  SetGifsicleProgram(fake);
  auto row = Loaded(src);
  CGGifCompressMission m(row.get(), 100, 1, out, 1);
  // Exit status 0 with a cut output is not taken as success. Run returns 1, the row fails with the
  // internal-error text, and no output is kept.
  EXPECT_EQ(m.Run(), 1);
  EXPECT_EQ(row->resultState, 2);
  EXPECT_EQ(row->ResultText(), L"GIF压缩内部错误");
  EXPECT_TRUE(row->OutputPath().empty());
  EXPECT_TRUE(fs::is_empty(outDir));
}

TEST_F(Results, AGifForAFolderWithoutRoomIsRefusedBeforeTheRun) {
  // A 40 KiB volume (where mounting is allowed): gifsicle would write a cut file there and exit 0.
  const std::string small = dir + "/small";
  fs::create_directories(small);
  // Mounting needs privileges the test may lack, so the test is skipped rather than failed when
  // the mount fails.
  if (vgtest::Run("mount -t tmpfs -o size=40k tmpfs " + vgtest::Quote(small) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  // The lazy unmount runs when the scope ends, including when an ASSERT returns early.
  struct Unmount {
    std::string at;
    ~Unmount() { vgtest::Run("umount -l " + vgtest::Quote(at)); }
  } unmount{small};
  const std::string src = dir + "/big.gif";
  ASSERT_TRUE(vgtest::MakeGif(src, 640, 480, 8));
  // The source is over 60000 bytes against a 40 KiB volume, so a result of that size has no room.
  ASSERT_GT(vgtest::FileSize(src), 60000u);
  auto row = Loaded(src);
  CGGifCompressMission m(row.get(), 90, 3, W(small), 1);
  EXPECT_NE(m.Run(), 0);
  EXPECT_EQ(row->resultState, 2);
  EXPECT_EQ(row->ResultText(), L"磁盘空间不足");
  EXPECT_TRUE(row->OutputPath().empty());
  // Refused before the run, the volume is left empty, with no cut file and no work file.
  EXPECT_TRUE(fs::is_empty(small));
}

TEST_F(Results, AnOutputFolderRemovedWhileTheVideoRunsFailsTheRow) {
  const std::string src = dir + "/long.mp4", sub = outDir + "/sub";
  // A 10-second clip gives the mission time to be mid-encode when the folder disappears.
  ASSERT_TRUE(vgtest::MakeClip(src, 320, 240, 10.0, 30, false));
  fs::create_directories(sub);
  auto row = Loaded(src);
  row->compressMode = 1;
  row->targetVideoBitrate = 300000;
  CVVideoCompressMission m(row.get(), VideoSettings(0, W(sub)));
  // Run is on its own thread so the folder can be removed while it is running.
  std::thread run([&] { m.Run(); });
  while (row->percent.load() < 1 && row->missionState.load() == 1) std::this_thread::sleep_for(5ms);
  // The wait above also ends when missionState leaves 1, so a mission that ends early cannot hang
  // the test.
  fs::remove_all(sub);
  run.join();
  EXPECT_EQ(row->resultState, 2);
  EXPECT_NE(row->ResultText().find(L"输出文件夹已不存在"), std::wstring::npos) << U(row->ResultText());
  EXPECT_TRUE(row->OutputPath().empty());
  EXPECT_FALSE(fs::exists(sub));
}

TEST_F(Results, AKilledRunLeavesNothingUnderTheFinalNameAndTheNextRunTakesThePlainName) {
  // Each pass runs the mission in a forked child and kills it with SIGKILL once it has begun
  // writing. No cleanup code in the child gets to run.
  const std::string clip = dir + "/long.mp4", gif = dir + "/g.gif", fake = dir + "/fake", pidFile = dir + "/pid";
  ASSERT_TRUE(vgtest::MakeClip(clip, 320, 240, 10.0, 30, false));
  ASSERT_TRUE(vgtest::MakeGif(gif, 64, 48, 5));
  // A gifsicle that has begun its output and goes on working.
  ASSERT_TRUE(vgtest::WriteScript(fake, "for a; do last=$a; done\necho $$ > " + vgtest::Quote(pidFile) +
                                            "\nprintf GIF89a > \"$last\"\nexec sleep 3600"));
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video ? "video" : "gif");
    fs::remove(pidFile);
    auto row = Loaded(video ? clip : gif);
    row->compressMode = 2;
    row->targetVideoBitrate = 500000;
    // Running in a child means the kill hits the mission's own process, not the test runner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (video) {
        CVVideoCompressMission m(row.get(), VideoSettings(0, out));
        m.Run();
      } else {
        SetGifsicleProgram(fake);
        CGGifCompressMission m(row.get(), 50, 1, out, 1);
        m.Run();
      }
      ::_exit(0);
    }
    // Killed once it writes: the video's muxer has begun the file, gifsicle has started.
    // The limit is room for a very slow machine: a pass never waits for it.
    auto begun = [&] {
      std::error_code ec;
      // For the GIF pass, a non-empty pid file shows the script has run. It used exec, so the
      // recorded pid is the sleeping process itself.
      if (!video) return fs::exists(pidFile) && fs::file_size(pidFile, ec) > 0;
      // For the video pass, a work file must exist and some entry must exceed 1000 bytes, which
      // shows the muxer has written data.
      if (!vgtest::HasWorkFile(outDir)) return false;
      for (const auto& e : fs::directory_iterator(outDir, ec))
        if (fs::file_size(e.path(), ec) > 1000) return true;
      return false;
    };
    const auto until = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < until && !begun()) std::this_thread::sleep_for(5ms);
    // The state is sampled before the kill so the assertion below reports a run that never began,
    // rather than a timeout.
    const bool wasWriting = begun();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(wasWriting) << "the run never began its output";
    // A killed run may leave work files, but never a file under a final name.
    EXPECT_TRUE(FinalNames(outDir).empty());
    if (!video) {
      // gifsicle ends with the process that started it.
      pid_t gifsicle = 0;
      std::ifstream(pidFile) >> gifsicle;
      ASSERT_GT(gifsicle, 0);
      // The kernel ends it with its parent; reaping the orphan is up to its new parent.
      const auto end = std::chrono::steady_clock::now() + 300s;
      while (!Ended(gifsicle) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(Ended(gifsicle));
      // If the script's sleep outlived the child, it is killed here so it does not run on for an
      // hour.
      if (!Ended(gifsicle)) ::kill(gifsicle, SIGKILL);
    }
    // The next start clears the work file; the next run takes the plain name.
    RemoveLeftoverResults();
    EXPECT_TRUE(fs::is_empty(outDir));
    // The real gifsicle is restored and compressMode set to 0 for the clean run.
    SetGifsicleProgram("");
    row->compressMode = 0;
    if (video) {
      CVVideoCompressMission m(row.get(), VideoSettings(0, out));
      EXPECT_EQ(m.Run(), 0) << U(row->ResultText());
      EXPECT_EQ(row->OutputPath(), out + L"long.mp4");
    } else {
      CGGifCompressMission m(row.get(), 50, 1, out, 1);
      EXPECT_EQ(m.Run(), 0) << U(row->ResultText());
      EXPECT_EQ(row->OutputPath(), out + L"g.gif");
    }
    // The folder is emptied between the video and GIF passes so each pass checks only its own
    // files.
    fs::remove_all(outDir);
    fs::create_directories(outDir);
  }
}

TEST_F(Results, EveryExportFormatWritesTheContainerItsExtensionNamesAndKeepsAac) {
  struct Case {
    std::string ext, muxer;  // muxer: "" for ffmpeg's choice by extension
    bool aac;                // the source's sound is AAC (else the container's usual codec)
    std::string demuxer;     // what libavformat opens a file of this extension as
  };
  const std::string kMov = "mov,mp4,m4a,3gp,3g2,mj2";
  // The 3gpp source is made with the 3gp muxer named explicitly; the others let ffmpeg pick by
  // extension. The AAC sources are forced to AAC, and the rest get the container's default codec.
  const Case cases[] = {
      {"mp4", "", true, kMov},        {"mov", "", true, kMov},          {"m4v", "", true, kMov},
      {"m4b", "", true, kMov},        {"f4v", "", true, kMov},          {"3gp", "", true, kMov},
      {"3gpp", "3gp", true, kMov},    {"mkv", "", true, "matroska,webm"}, {"flv", "", false, "flv"},
      {"avi", "", false, "avi"},      {"ts", "", false, "mpegts"},      {"m2ts", "", false, "mpegts"},
      {"m2t", "", false, "mpegts"},   {"mts", "", false, "mpegts"},     {"wtv", "", false, "wtv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string src = dir + "/" + c.ext + "." + c.ext;
    std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=15:duration=1 -f lavfi -i "
                       "sine=frequency=440:sample_rate=44100:duration=1 -c:v libx264 -preset ultrafast -b:v 1M "
                       "-pix_fmt yuv420p";
    if (c.aac) make += " -c:a aac";
    if (!c.muxer.empty()) make += " -f " + c.muxer;
    ASSERT_EQ(vgtest::Run(make + " " + vgtest::Quote(src) + " </dev/null"), 0);
    // This confirms the source really has, or lacks, AAC before the result is judged.
    ASSERT_EQ(OpenWithLibav(src).aac, c.aac);
    // "源格式输出" keeps the extension; MP4 writes .mp4.
    for (const int format : {2, 0}) {
      SCOPED_TRACE(format);
      auto row = Loaded(src);
      row->compressMode = 0;
      row->targetVideoBitrate = 200000;
      CVVideoCompressMission m(row.get(), VideoSettings(format, out));
      EXPECT_EQ(m.Run(), 0) << U(row->ResultText());
      EXPECT_EQ(row->resultState, 1);
      EXPECT_FALSE(row->keptSource);
      // Format 2 keeps the source's extension, and format 0 always writes .mp4. For "ts", format 2
      // gives out + "ts.ts", opened as mpegts, while format 0 gives out + "ts.mp4", opened as
      // kMov.
      const std::wstring expected = out + W(c.ext) + (format == 2 ? L"." + W(c.ext) : std::wstring(L".mp4"));
      EXPECT_EQ(row->OutputPath(), expected);
      const Opened o = OpenWithLibav(U(row->OutputPath()));
      EXPECT_EQ(o.demuxer, format == 2 ? c.demuxer : kMov);
      EXPECT_TRUE(o.hasAudio);
      // AAC must survive only when the source had it; other sources just need some audio stream in
      // the result.
      if (c.aac) {
        EXPECT_TRUE(o.aac);
      }
      // The output is removed so the next format's pass for the same source starts from an empty
      // folder and gets the plain name.
      fs::remove(U(row->OutputPath()));
    }
  }
}
