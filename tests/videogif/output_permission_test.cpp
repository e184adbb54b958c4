// A GIF or video result that cannot be written into its output folder: a folder the user may
// not write is named as such, a folder that cannot exist keeps the path text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/video_mission.h"
#include "support/temp_env.h"
#include "support/unwritable_folder.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace {

namespace fs = std::filesystem;

class OutputPermission : public ::testing::Test {
 protected:
  void SetUp() override {
    vgtest::PrepareMissionRun();
  }
  // Makes the locked folder writable again, so the scoped temp root can be removed after each
  // test.
  void TearDown() override { testsupport::RestoreWritable(env.root()); }
  testsupport::ScopedXdgEnv env{"lp-vg-perm-"};
  // Members initialise in declaration order, so env is built before its root is read here.
  std::string dir = env.root().string();
};

// rfind from position 0 can only match at the start, so this is true exactly when text begins with
// head; an empty head always matches.
bool StartsWith(const std::wstring& text, const std::wstring& head) { return text.rfind(head, 0) == 0; }

}  // namespace

TEST_F(OutputPermission, GifAndVideoNameAFolderTheUserMayNotWrite) {
  const std::string locked = testsupport::UnwritableFolder(env.root());
  // An empty result means no folder here refuses this process, so the test is skipped rather than
  // failed.
  if (locked.empty()) GTEST_SKIP() << "no folder here refuses this process";
  // The trailing slash matches how the pages pass an output folder.
  const std::wstring lockedFolder = win32::Utf8ToWideStr(locked) + L"/";
  // Below a regular file no folder can exist: that stays the path text.
  std::ofstream(dir + "/plain") << "x";
  const std::wstring impossible = win32::Utf8ToWideStr(dir + "/plain/sub/");

  const std::string gifSource = dir + "/a.gif";
  ASSERT_TRUE(vgtest::MakeGif(gifSource, 64, 48, 3));
  const std::string clipSource = dir + "/c.mp4";
  ASSERT_TRUE(vgtest::MakeClip(clipSource, 160, 120, 1.0, 10, false));

  struct Case {
    std::wstring folder;
    bool permission;
  };
  // permission marks the locked folder, whose text must begin with the write-failure prefix; the
  // other case expects the fixed path-error text.
  for (const Case& c : {Case{lockedFolder, true}, Case{impossible, false}}) {
    SCOPED_TRACE(win32::WideToUtf8Str(c.folder));
    auto gif = vgtest::LoadedRow(gifSource);
    CGGifCompressMission gifMission(gif.get(), 50, 0, c.folder, 1);
    // The GIF and video missions both return -22 for either folder, and the rows are then checked
    // alike.
    EXPECT_EQ(gifMission.Run(), -22);
    auto clip = vgtest::LoadedRow(clipSource);
    CVVideoOutParam settings;
    settings.outdir = c.folder;
    settings.outputType = 1;
    settings.OutputFormat = 0;
    CVVideoCompressMission videoMission(clip.get(), settings);
    EXPECT_EQ(videoMission.Run(), -22);
    for (CPInfoItem* row : {gif.get(), clip.get()}) {
      EXPECT_EQ(row->resultState, 2);
      EXPECT_EQ(row->resultCode, -3);
      EXPECT_TRUE(row->OutputPath().empty());
      if (c.permission) {
        EXPECT_TRUE(StartsWith(row->ResultText(), L"写入输出文件失败：")) << win32::WideToUtf8Str(row->ResultText());
        // The prefix alone is refused: some detail must follow it.
        EXPECT_NE(row->ResultText(), L"写入输出文件失败：");
      } else {
        EXPECT_EQ(row->ResultText(), L"输出路径错误");
      }
    }
  }
}
