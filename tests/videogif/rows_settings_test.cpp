// File rows, the video format table and the two settings files.
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/data_folder.h"
#include "foundation/file_ini.h"
#include "modules/videogif/info_item.h"
#include "modules/videogif/video_formats.h"
#include "modules/videogif/vg_settings.h"
#include "support/temp_env.h"
#include "vg_fixtures.h"
#include "win32/text.h"

namespace {

std::wstring W(const std::string& s) { return win32::Utf8ToWideStr(s); }

}  // namespace

// The table shows that matching ignores letter case and looks only at the final extension of the
// last path part, so clip.mp4.bak and /v.mp4/clip fail. A bare trailing dot matches nothing, and
// webm and mpeg pass the first predicate but not the second.
TEST(VideoFormats, ExtensionTests) {
  struct Case {
    const wchar_t* path;
    bool input, keep;
  };
  const Case cases[] = {
      {L"/v/clip.MP4", true, true},   {L"/v/clip.Mp4", true, true},  {L"/v/clip.mp4", true, true},
      {L"/v/clip.mp4.bak", false, false}, {L"/v/clip", false, false}, {L"/v.mp4/clip", false, false},
      {L"/v/movie.ts", true, true},   {L"/v/movie.webm", true, false}, {L"/v/a.m4b", true, true},
      {L"/v/a.mpeg", true, false},    {L"/v/a.3GPP", true, true},    {L"/v/a.", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSupportedVideoFile(c.path), c.input) << win32::WideToUtf8Str(c.path);
    EXPECT_EQ(CanKeepSourceVideoFormat(c.path), c.keep) << win32::WideToUtf8Str(c.path);
  }
  // Argument 1 gives 30 entries and 0 gives 16; only the counts are pinned here.
  EXPECT_EQ(BuildVideoExtensionList(1).size(), 30u);
  EXPECT_EQ(BuildVideoExtensionList(0).size(), 16u);
  const auto& filters = BuildVideoOpenFilterList();
  ASSERT_EQ(filters.size(), 24u);
  // rfind with position 0 matches only at index 0, so comparing the result to 0 is a starts-with
  // test on the combined entry's label.
  EXPECT_EQ(filters[0].first.rfind(L"All Supported Formats File (*.mp4;*.avi;", 0), 0u);
  // The last 11 characters are exactly *.m4v;*.m4b, so the combined pattern must end with those
  // two extensions in that order.
  EXPECT_EQ(filters[0].second.substr(filters[0].second.size() - 11), L"*.m4v;*.m4b");
  EXPECT_EQ(filters[15].second, L"*.mpg;*.mpeg;*.ps");
}

TEST(InfoRows, EstimatedBitRates) {
  CPProbeNumbers n;
  n.duration = 10;
  n.fileSize = 1250000;
  n.hasAudio = true;
  // 936 matches 1250000 bytes × 8 / 10 s = 1000 kbps, less the 64 kbps that the call also stores
  // in audioKbps with hasAudio set.
  EXPECT_EQ(EstimateVideoKbps(n), 936);
  EXPECT_EQ(n.audioKbps, 64);
  CPProbeNumbers zero;
  zero.fileSize = 1000;
  EXPECT_EQ(EstimateVideoKbps(zero), 0);  // no duration: nothing is divided
}

TEST(InfoRows, NewRowDefaultsAndProbedFiles) {
  testsupport::ScopedXdgEnv env("lp-vg-rows-");
  const std::string dir = env.root().string();
  CPInfoItem fresh(W(dir + "/none.mp4"));
  EXPECT_EQ(fresh.durationText, L"Loading...");
  EXPECT_EQ(fresh.resolutionText, L"Loading...");
  EXPECT_EQ(fresh.ResultSizeText(), L"--");
  EXPECT_EQ(fresh.compressMode, 1);
  EXPECT_EQ(fresh.compressPercent, 70);
  EXPECT_EQ(fresh.finalState, 3);
  EXPECT_EQ(fresh.title, L"none");
  EXPECT_EQ(fresh.fileName, L"none.mp4");
  // A missing file and, below, a text file named .mp4 both give -22, so callers see one code for
  // both.
  EXPECT_EQ(fresh.LoadInfo(), -22);

  {
    std::ofstream(dir + "/text.mp4") << "not a video at all\n";
    CPInfoItem text(W(dir + "/text.mp4"));
    EXPECT_EQ(text.LoadInfo(), -22);
  }
  ASSERT_TRUE(vgtest::MakeClip(dir + "/clip ?.mp4", 320, 240, 1.0, 25));
  CPInfoItem clip(W(dir + "/clip ?.mp4"));
  ASSERT_EQ(clip.LoadInfo(), 0);
  EXPECT_EQ(clip.width, 320);
  // The separator is the multiplication sign ×, not the letter x.
  EXPECT_EQ(clip.resolutionText, L"320×240");
  EXPECT_EQ(clip.durationText, L"00:00:01");
  EXPECT_GT(clip.videoKbps, 0);
  EXPECT_TRUE(clip.infoLoaded);
  EXPECT_TRUE(clip.canKeepFormat);
  // A GIF renamed .mp4 is taken as a GIF container without a video bit rate.
  ASSERT_TRUE(vgtest::MakeGif(dir + "/anim.gif", 64, 48, 5));
  // cp copies the bytes unchanged, so only the file name claims a video container.
  ASSERT_EQ(vgtest::Run("cp " + vgtest::Quote(dir + "/anim.gif") + " " + vgtest::Quote(dir + "/anim.mp4")), 0);
  CPInfoItem gif(W(dir + "/anim.mp4"));
  ASSERT_EQ(gif.LoadInfo(), 0);
  EXPECT_EQ(gif.width, 64);
  EXPECT_EQ(gif.audioKbps, 128);
  CPInfoItem realGif(W(dir + "/anim.gif"));
  ASSERT_EQ(realGif.LoadInfo(), 0);
  // MakeGif at rate 10 for 5 / 10.0 = 0.5 s writes 5 frames, and LoadInfo must count all of them.
  EXPECT_EQ(realGif.frameCount, 5);
}

TEST(VgSettings, GifLoadsWithinItsRanges) {
  testsupport::ScopedXdgEnv env("lp-vg-set-");
  CreateDataFolders();  // made by the program at start-up
  struct Case {
    const wchar_t* key;
    const wchar_t* value;
    int compresslevel, pixratio, outputType;
  };
  // Each case writes one key, so the other fields show their fallbacks of compresslevel 1,
  // pixratio 50 and outputType 0. pixratio 0, 101 and abc all give 50 while 100 is kept, and
  // outputType 2 gives 0 while 1 is kept.
  const Case cases[] = {
      {L"pixratio", L"0", 1, 50, 0},       {L"pixratio", L"100", 1, 100, 0}, {L"pixratio", L"101", 1, 50, 0},
      {L"pixratio", L"abc", 1, 50, 0},     {L"compresslevel", L"3", 3, 50, 0}, {L"outputType", L"2", 1, 50, 0},
      {L"outputType", L"1", 1, 50, 1},
  };
  for (const Case& c : cases) {
    {
      CFileIni ini;
      // The file is removed first so it holds only this case's keys; remove's result is ignored,
      // so a file not yet there is fine.
      std::remove(win32::WideToUtf8Str(GetGifModuleFolder() + L"config.ini").c_str());
      CreateGifModuleFolder();
      ini.Open((GetGifModuleFolder() + L"config.ini").c_str());
      ini.m_section = L"PUBLIC";
      ini.WriteString(c.key, c.value);
      ini.WriteString(L"outdir", L"");
    }
    CGGifOutParam p;
    EXPECT_EQ(p.compresslevel, c.compresslevel) << win32::WideToUtf8Str(c.key);
    EXPECT_EQ(p.pixratio, c.pixratio) << win32::WideToUtf8Str(c.key);
    EXPECT_EQ(p.outputType, c.outputType) << win32::WideToUtf8Str(c.key);
    EXPECT_FALSE(p.outdir.empty());  // an empty value keeps the desktop
    EXPECT_EQ(p.outdir.back(), L'/');
  }
}

TEST(VgSettings, VideoLoadsAndSavesItsFiveKeys) {
  testsupport::ScopedXdgEnv env("lp-vg-set-");
  CreateDataFolders();  // made by the program at start-up
  { CVVideoOutParam fresh; }  // saved on destruction, into an empty file
  const std::string file = win32::WideToUtf8Str(GetVideoModuleFolder() + L"config.ini");
  // The test reads the file as UTF-16LE with CRLF line ends; iconv and tr turn it into plain UTF-8
  // lines so std::string::find can locate the key names.
  const std::string text = vgtest::Capture("iconv -f UTF-16LE -t UTF-8 " + vgtest::Quote(file) + " | tr -d '\\r'");
  const auto a = text.find("outdir="), b = text.find("outputType="), c = text.find("compresslevel="),
             d = text.find("compresspercent="), e = text.find("OutputFormat=");
  ASSERT_NE(e, std::string::npos) << text;
  // The five keys must appear in this fixed order; a missing earlier key is npos, the largest
  // value, which breaks the chain of comparisons.
  EXPECT_TRUE(a < b && b < c && c < d && d < e) << text;
  CVVideoOutParam p;
  p.m_section = L"PUBLIC";
  p.WriteString(L"compresslevel", L"3");
  p.WriteString(L"outputType", L"2");
  p.WriteString(L"compresspercent", L"500");
  p.WriteString(L"OutputFormat", L"1");
  p.Load();
  // Unlike the GIF settings, compresslevel 3 is refused here and falls back to 1, and outputType 2
  // falls back to 0. compresspercent 500 and OutputFormat 1 are kept as written.
  EXPECT_EQ(p.compresslevel, 1);
  EXPECT_EQ(p.outputType, 0);
  EXPECT_EQ(p.compresspercent, 500);
  EXPECT_EQ(p.OutputFormat, 1);
}
