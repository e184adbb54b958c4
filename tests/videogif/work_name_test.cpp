// Someone else who may write in the output folder swaps a work file's name, as soon as it is
// made or just before it is named, for a link to another file, a hard link, a FIFO or a
// folder: the video and GIF missions still write only into the file they made (the engine's
// output, gifsicle's, a kept source's copy), name nothing, and fail the row with a reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "gifsicle/gifsicle.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/video_mission.h"
#include "support/temp_env.h"
#include "support/work_name_swaps.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

struct VgCase {
  const char* name;
  const char* source;
  std::function<bool(const std::string& path)> make;
  // Runs the row's mission into out.
  std::function<void(CPInfoItem* row, const std::wstring& out)> run;
};

void RunVideo(CPInfoItem* row, const std::wstring& out) {
  row->compressMode = 0;
  row->targetVideoBitrate = 100000;
  CVVideoOutParam settings;
  settings.outdir = out;
  settings.outputType = 1;
  settings.OutputFormat = 0;
  CVVideoCompressMission m(row, settings);
  m.Run();
}

}  // namespace

TEST(VideoGifWorkName, EachMissionWritesOnlyIntoTheWorkFileItMade) {
  vgtest::PrepareMissionRun();
  testsupport::ScopedXdgEnv env{"lp-vg-swap-"};
  const std::string dir = env.root().string();
  // A fake gifsicle whose output is larger than its source: the source's copy is kept.
  const std::string larger = dir + "/larger-gifsicle";
  ASSERT_TRUE(vgtest::WriteScript(larger, "for a; do last=$a; done\ncat \"$4\" \"$4\" > \"$last\""));
  const std::string tiny = "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 -an -c:v libx264 -crf 51 -preset ultrafast";
  const VgCase cases[] = {
      {"Gif", "anim.gif", [](const std::string& p) { return vgtest::MakeGif(p, 64, 48, 3); },
       [](CPInfoItem* row, const std::wstring& out) { CGGifCompressMission(row, 50, 1, out, 1).Run(); }},
      {"GifKept", "anim.gif", [](const std::string& p) { return vgtest::MakeGif(p, 40, 30, 2); },
       [&](CPInfoItem* row, const std::wstring& out) {
         SetGifsicleProgram(larger);
         CGGifCompressMission(row, 100, 3, out, 1).Run();
         SetGifsicleProgram("");
       }},
      {"Video", "clip.mp4", [](const std::string& p) { return vgtest::MakeClip(p, 320, 240, 2.0, 25, true); }, RunVideo},
      {"VideoKept", "flv.flv",
       [&](const std::string& p) { return vgtest::Run("ffmpeg -v error -y " + tiny + " " + vgtest::Quote(p) + " </dev/null") == 0; },
       [](CPInfoItem* row, const std::wstring& out) {
         row->compressMode = 0;
         row->targetVideoBitrate = 5000000;
         CVVideoOutParam settings;
         settings.outdir = out;
         settings.outputType = 1;
         settings.OutputFormat = 0;
         CVVideoCompressMission(row, settings).Run();
       }},
  };
  for (const VgCase& v : cases) {
    const std::string folder = dir + "/" + v.name;
    fs::create_directories(folder);
    const std::string source = folder + "/" + v.source;
    ASSERT_TRUE(v.make(source)) << v.name;
    const std::uint64_t sourceSize = vgtest::FileSize(source);
    for (const testsupport::WorkNameSwapCase& c : testsupport::kWorkNameSwaps) {
      SCOPED_TRACE(std::string(v.name) + " " + c.name);
      const std::string out = folder + "/out-" + c.name;
      fs::create_directories(out);
      auto row = vgtest::LoadedRow(source);
      testsupport::ScopedWorkNameSwap swap(c, folder + "/" + c.name + ".victim");
      v.run(row.get(), win32::Utf8ToWideStr(out) + L"/");
      EXPECT_EQ(row->resultState.load(), 2);
      EXPECT_EQ(win32::WideToUtf8Str(row->ResultText()), "输出路径错误");
      EXPECT_TRUE(row->OutputPath().empty());
      swap.ExpectNothingElseChanged(out);
      EXPECT_EQ(vgtest::FileSize(source), sourceSize);
    }
  }
}
