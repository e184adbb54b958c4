// The video page's loading: the added files are probed on a few threads ahead of the loop,
// rows and reasons keep the order of the paths, a cancel stops the batch, and a file on
// which MediaInfo would run for minutes ends within the helper's CPU-time and memory bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/mc_mediainfo.h"
#include "engine/mc_mediainfo_protocol.h"
#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "modules/videogif/page_core.h"
#include "support/mediainfo_helpers.h"
#include "support/page_host_window.h"
#include "support/quiet_video_page.h"
#include "support/temp_env.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return win32::Utf8ToWideStr(p.string()); }

using testsupport::QuietVideoPage;

class VideoLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDataFolders();
    src = env.root() / "src";
    fs::create_directories(src);
    GlobalSetting::Instance().doneCreatDir = false;
    page = std::make_unique<QuietVideoPage>(host.hwnd);
    page->initialised = true;
    host.page = page.get();
  }
  void TearDown() override {
    host.page = nullptr;
    page.reset();
  }

  testsupport::ScopedXdgEnv env{"lp-vg-loading-"};
  fs::path src;
  testsupport::PageHostWindow<CPPageCore> host;
  std::unique_ptr<QuietVideoPage> page;
};

}  // namespace

TEST_F(VideoLoadingTest, RowsAndReasonsKeepTheirOrderAndAHostileFileEndsWithinItsBound) {
  ASSERT_TRUE(vgtest::MakeClip((src / "seed.mp4").string(), 96, 64, 1, 10));
  // FFmpeg has no duration for a raw MPEG-2 stream: MediaInfo gives it.
  ASSERT_EQ(vgtest::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v mpeg2video " +
                        vgtest::Quote((src / "raw.m2v").string()) + " </dev/null"), 0);
  const char* source = std::getenv("LP_SOURCE_DIR");
  fs::copy_file(fs::path(source ? source : ".") / "fuzz/known/libmediainfo-4gib.avi", src / "hostile.avi");
  std::ofstream(src / "notes.mp4") << "not a clip";

  std::vector<std::wstring> paths, expected;
  for (int i = 0; i < 40; ++i) {
    const fs::path p = src / (std::string("c").append(std::to_string(i)).append(".mp4"));
    fs::copy_file(src / "seed.mp4", p);
    paths.push_back(W(p));
    expected.push_back(W(p));
    if (i == 3) paths.push_back(W(src / "hostile.avi"));
    if (i == 7) paths.push_back(W(src / "notes.mp4"));
    if (i == 11) paths.push_back(paths.front());
    if (i == 20) {
      paths.push_back(W(src / "raw.m2v"));
      expected.push_back(W(src / "raw.m2v"));
    }
  }

  testsupport::EndIdleMediaInfoHelpers();
  const testsupport::ChildCost before = testsupport::EndedChildrenCost();
  // The hostile file takes seconds of CPU time; a machine whose cores are all busy gives
  // the helper a small share of one, so the load may take many times that in wall time.
  ASSERT_TRUE(host.LoadOnThread(paths, 600000));
  testsupport::EndIdleMediaInfoHelpers();
  const testsupport::ChildCost after = testsupport::EndedChildrenCost();
  // One file's CPU time, a second for the limit's granularity, one for the helpers' starts.
  EXPECT_LT(after.cpuSeconds - before.cpuSeconds, mediainfo_protocol::kCpuSecondsPerFile + 2.0);
  EXPECT_LT(after.peakMiB, 300.0) << "the helpers' peak";
  EXPECT_TRUE(testsupport::LiveChildren().empty()) << "a helper was left behind";

  // The hostile file is either refused as over the limit (MediaInfo reached its CPU time) or,
  // when the library gave up at its memory cap with nothing to say, listed with what FFmpeg
  // finds in it: one 16×16 frame.
  LoadFailureMap f = host.lastFailures;
  const std::wstring hostile = W(src / "hostile.avi");
  const bool refused = f.count(mc::kMediaInfoOverLimitText) != 0;
  if (refused) {
    EXPECT_EQ(f[mc::kMediaInfoOverLimitText], std::vector<std::wstring>{hostile});
    f.erase(mc::kMediaInfoOverLimitText);
  } else {
    expected.insert(expected.begin() + 4, hostile);
  }
  ASSERT_EQ(page->rows.Count(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(page->rows.At(i)->path, expected[i]) << i;
  EXPECT_EQ(page->loadedFiles.load(), static_cast<int>(paths.size()));
  EXPECT_EQ(f[L"不支持该文件格式"], std::vector<std::wstring>{W(src / "notes.mp4")});
  EXPECT_EQ(f[L"已存在重复文件"], std::vector<std::wstring>{paths.front()});
  EXPECT_EQ(f.size(), 2u);
  if (!refused) {
    EXPECT_EQ(page->rows.At(4)->resolutionText, L"16×16");
    EXPECT_NEAR(page->rows.At(4)->duration, 0.04, 0.005) << "FFmpeg's duration";
  }

  const auto raw = page->rows.At(refused ? 21 : 22);
  EXPECT_TRUE(raw->infoLoaded);
  EXPECT_NEAR(raw->duration, 1.0, 0.05) << "MediaInfo's duration";
  EXPECT_EQ(raw->durationText, L"00:00:01");
  EXPECT_EQ(page->rows.At(0)->resolutionText, L"96×64");
}

TEST_F(VideoLoadingTest, ACancelledBatchEndsAfterThePathUnderWay) {
  ASSERT_TRUE(vgtest::MakeClip((src / "seed.mp4").string(), 96, 64, 1, 10));
  std::vector<std::wstring> paths;
  for (int i = 0; i < 30; ++i) {
    const fs::path p = src / (std::string("c").append(std::to_string(i)).append(".mp4"));
    fs::copy_file(src / "seed.mp4", p);
    paths.push_back(W(p));
  }
  page->stopLoading = 1;
  ASSERT_TRUE(host.LoadOnThread(paths));
  EXPECT_EQ(page->rows.Count(), 1u);
  EXPECT_EQ(page->loadedFiles.load(), 1);
  EXPECT_EQ(page->rows.At(0)->path, paths[0]);
}
