// A 250-byte file name fits the file system's limit of 255 bytes: the GIF and video missions
// give the result the same name in the output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/video_mission.h"
#include "support/temp_env.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace {

namespace fs = std::filesystem;

TEST(LongNames, GifAndVideoResultsKeepANameOfTwoHundredFiftyBytes) {
  testsupport::ScopedXdgEnv env("lp-vg-long-");
  CreateDataFolders();
  GlobalSetting::Instance().doneCreatDir = false;
  GlobalSetting::Instance().videoHw = false;
  const fs::path out = env.root() / "out";
  fs::create_directories(out);
  // Results are compared as outDir plus the file name, so the folder string has to end with a
  // separator.
  const std::wstring outDir = win32::Utf8ToWideStr(out.string()) + L"/";

  // 246 ASCII letters plus the four-byte extension make exactly 250 bytes, just under the 255-byte
  // limit; the two stems differ, so neither result takes the other's name.
  const std::string gifName = std::string(246, 'g') + ".gif", clipName = std::string(246, 'v') + ".mp4";
  const fs::path gif = env.root() / gifName, clip = env.root() / clipName;
  ASSERT_TRUE(vgtest::MakeGif(gif.string(), 60, 40, 3));
  ASSERT_TRUE(vgtest::MakeClip(clip.string(), 160, 120, 0.5, 15));

  auto gifRow = std::make_shared<CPInfoItem>(win32::Utf8ToWideStr(gif.string()));
  // The row must be probed first; a nonzero return stops the test before a mission runs on it.
  ASSERT_EQ(gifRow->LoadInfo(), 0);
  CGGifCompressMission gifMission(gifRow.get(), 50, 0, outDir, 1);
  EXPECT_EQ(gifMission.Run(), 0) << win32::WideToUtf8Str(gifRow->ResultText());
  EXPECT_EQ(gifRow->OutputPath(), outDir + win32::Utf8ToWideStr(gifName));

  auto clipRow = std::make_shared<CPInfoItem>(win32::Utf8ToWideStr(clip.string()));
  ASSERT_EQ(clipRow->LoadInfo(), 0);
  clipRow->compressMode = 1;
  clipRow->compressPercent = 60;
  // Sixty percent of the source's video rate in bits a second, multiplied before dividing so
  // integer division loses little: 500 kbps gives 300000.
  clipRow->targetVideoBitrate = clipRow->videoKbps * 1000 * 6 / 10;
  CVVideoOutParam settings;
  settings.outdir = outDir;
  // Type 1 writes into outdir and format 0 gives MP4, so the .mp4 source keeps its name and
  // extension.
  settings.outputType = 1;
  settings.OutputFormat = 0;
  CVVideoCompressMission videoMission(clipRow.get(), settings);
  EXPECT_EQ(videoMission.Run(), 0) << win32::WideToUtf8Str(clipRow->ResultText());
  EXPECT_EQ(clipRow->OutputPath(), outDir + win32::Utf8ToWideStr(clipName));

  // The two results and nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

}  // namespace
