// The video and GIF engines never wait on a FIFO at a source's name, whenever it was put
// there: gifsicle's entry on a FIFO, and both missions on a row loaded from a real file that a
// FIFO then replaced, end by themselves with a failure and leave no output. Each row says why
// as adding would.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "foundation/source_check.h"
#include "gifsicle/gifsicle.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/video_mission.h"
#include "support/hostile_sources.h"
#include "support/temp_env.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

struct EngineCase {
  const char* name;
  const char* source;
  // Makes the real file the row is loaded from; null: the FIFO is there from the start.
  std::function<bool(const std::string& path)> make;
  // Runs the engine on the source (its row, when loaded) into out; true when it failed.
  std::function<bool(const std::string& source, CPInfoItem* row, const std::wstring& out)> failed;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

const EngineCase kEngines[] = {
    {"Gifsicle", "anim.gif", nullptr,
     [](const std::string& source, CPInfoItem*, const std::wstring& out) {
       return RunGifsicleArgs(nullptr, nullptr, {"gifsicle", source, "-O3", "-o", win32::WideToUtf8Str(out) + "anim.gif"}) == 1;
     }},
    {"GifMission", "anim.gif", [](const std::string& path) { return vgtest::MakeGif(path, 64, 48, 3); },
     [](const std::string&, CPInfoItem* row, const std::wstring& out) {
       CGGifCompressMission m(row, 50, 1, out, 1);
       const bool failed = m.Run() != 0 && row->resultState == 2;
       EXPECT_EQ(row->ResultText(), kSourceNotRegularFile);
       return failed;
     }},
    {"VideoMission", "clip.mp4", [](const std::string& path) { return vgtest::MakeClip(path, 160, 120, 1.0, 10, false); },
     [](const std::string&, CPInfoItem* row, const std::wstring& out) {
       CVVideoOutParam settings;
       settings.outdir = out;
       settings.outputType = 1;
       settings.OutputFormat = 0;
       CVVideoCompressMission m(row, settings);
       const bool failed = m.Run() != 0 && row->resultState == 2;
       // The reason adding gives, not the engine's place and code.
       EXPECT_EQ(win32::WideToUtf8Str(row->ResultText()), win32::WideToUtf8Str(kSourceNotRegularFile));
       return failed;
     }},
};

class VideoGifFifoSourceTest : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    vgtest::PrepareMissionRun();
    fs::create_directories(dir + "/out");
  }
  testsupport::ScopedXdgEnv env{"lp-vg-fifo-"};
  std::string dir = env.root().string();
  std::wstring out = env.W("out") + L"/";
};

TEST_P(VideoGifFifoSourceTest, FailsWithoutAWriterAndLeavesNothing) {
  const EngineCase& c = GetParam();
  const std::string source = dir + "/" + c.source;
  std::shared_ptr<CPInfoItem> row;
  if (c.make) {
    ASSERT_TRUE(c.make(source));
    row = std::make_shared<CPInfoItem>(win32::Utf8ToWideStr(source));
    ASSERT_EQ(row->LoadInfo(), 0);
    fs::remove(source);
  }
  ASSERT_TRUE(testsupport::MakeFifo(source));
  bool failed = false;
  EXPECT_TRUE(testsupport::EndsWithoutAWriter([&] { failed = c.failed(source, row.get(), out); }, {source}));
  EXPECT_TRUE(failed);
  EXPECT_TRUE(fs::is_empty(dir + "/out"));
}

INSTANTIATE_TEST_SUITE_P(Engines, VideoGifFifoSourceTest, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

}  // namespace
