/*
 * Checks the MediaInfo queries and the format fixers against fixture files and generated bytes. It
 * covers durations parsed from text, including under a decimal-comma locale, and values read
 * through the library. It checks for zero answers when the library name does not load, and for
 * files whose paths are not ASCII. It also covers exact-name lookup in the fixer registry and the
 * ADTS frame walk. AdtsFrame and WriteFile build the walk's inputs on disk. The AAC case opens a
 * real file with FFmpeg and checks that the fixer writes the walk's duration into both the context
 * and its first stream.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "engine/mc_fmt_bugfixer.h"
#include "engine/mc_media_probe.h"
#include "engine/mc_mediainfo.h"
#include "engine/mc_text.h"
#include "engine_fixtures.h"

using namespace enginetest;

namespace {

// One ADTS frame header of the given total length at the rate index (0x4 = 44100, 0x3 = 48000).
std::string AdtsFrame(int rateIndex, int length) {
    // The string is the whole frame: the seven header bytes below overwrite its start and the rest
    // stays zero, so every length passed here must be at least 7.
    std::string f(static_cast<size_t>(length), '\0');
    f[0] = '\xFF';
    f[1] = '\xF1';
    // The rate index sits in bits 2 to 5 of the third byte, above the fixed 0x40 bit: index 4
    // gives 0x40 | 0x10 = 0x50.
    f[2] = static_cast<char>(0x40 | (rateIndex << 2));
    // The 13-bit frame length is split over three bytes: its top two bits go here, bits 3 to 10 go
    // into the next byte, and its low three bits go into the top of the sixth byte. For length 20
    // that gives 0x80, 0x02, then (4 << 5) | 0x1F = 0x9F.
    f[3] = static_cast<char>(0x80 | ((length >> 11) & 0x03));
    f[4] = static_cast<char>((length >> 3) & 0xFF);
    f[5] = static_cast<char>(((length & 0x07) << 5) | 0x1F);
    f[6] = '\xFC';
    return f;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
    // The file is written in binary mode so no byte is translated. The temporary stream is flushed
    // and closed at the end of the statement, so the file is complete before the path is returned.
    std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace

TEST(MediaInfoQueries, DurationText) {
    // 1 × 3600 + 2 × 60 + 3 + 0.5 = 3723.5 seconds. An empty string yields 0 rather than an error.
    EXPECT_DOUBLE_EQ(mc::ParseDurationString3(L"01:02:03.500"), 3723.5);
    EXPECT_DOUBLE_EQ(mc::ParseDurationString3(L"00:00:01.000"), 1.0);
    EXPECT_DOUBLE_EQ(mc::ParseDurationString3(L""), 0.0);
}

TEST(MediaInfoQueries, DurationKeepsItsFractionUnderADecimalCommaLocale) {
    // A German locale built into a private folder: the machine need not have it installed.
    const std::string dir = TempPath("locales");
    // localedef compiles the locale into the folder with its output discarded. The trailing test
    // -d makes the command's status depend only on whether the compiled locale folder exists.
    ASSERT_EQ(enginetest::Run("mkdir -p " + enginetest::Quote(dir) + " && localedef -i de_DE -f UTF-8 " +
                              enginetest::Quote(dir + "/de_DE.UTF-8") + " >/dev/null 2>&1; test -d " +
                              enginetest::Quote(dir + "/de_DE.UTF-8")),
              0);
    // LOCPATH directs the C library's locale lookup to that folder, so the setlocale call below
    // can find the locale.
    setenv("LOCPATH", dir.c_str(), 1);
    // The name is copied into a std::string because the pointer setlocale returns may be
    // overwritten by the next setlocale call.
    const std::string before = setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    // Confirms the locale really uses a comma; under a dot locale the parse below would prove
    // nothing.
    ASSERT_EQ(std::string(localeconv()->decimal_point), ",");
    // Both values are taken while the comma locale is active, and they are checked only after the
    // locale and LOCPATH are restored.
    const double parsed = mc::ParseDurationString3(L"01:02:03.500");
    std::wstring raw = mc::Utf8ToWide(Fixture("raw.m2v"));
    const double probed = mc::GetMediaInfoDuration(raw);
    setlocale(LC_NUMERIC, before.c_str());
    unsetenv("LOCPATH");
    EXPECT_DOUBLE_EQ(parsed, 3723.5);
    EXPECT_NEAR(probed, 1.0, 0.05);
}

TEST(MediaInfoQueries, ValuesFromTheLibrary) {
    // FFmpeg has no duration for a raw MPEG-2 video stream; MediaInfo has.
    std::wstring raw = mc::Utf8ToWide(Fixture("raw.m2v"));
    // Fixture raw.m2v lasts about 1 s. a.mp3 is about 32 kbit/s and has no video, so its video
    // rate is 0.
    EXPECT_NEAR(mc::GetMediaInfoDuration(raw), 1.0, 0.05);
    std::wstring mp3 = mc::Utf8ToWide(Fixture("a.mp3"));
    EXPECT_NEAR(mc::GetMediaInfoAudioBitRate(mp3), 32.0, 0.5);
    EXPECT_EQ(mc::GetMediaInfoVideoBitRate(mp3), 0) << "no video stream";
    std::wstring missing = mc::Utf8ToWide(TempPath("missing.mp4"));
    // A missing file gives zero from every query instead of an error.
    EXPECT_EQ(mc::GetMediaInfoDuration(missing), 0.0);
    EXPECT_EQ(mc::GetMediaInfoAudioBitRate(missing), 0.0);
    EXPECT_EQ(mc::GetMediaInfoVideoBitRate(missing), 0);
}

TEST(MediaInfoQueries, MissingLibraryGivesZero) {
    std::wstring raw = mc::Utf8ToWide(Fixture("raw.m2v"));
    // A library name that cannot be loaded makes every query return zero.
    mc::SetMediaInfoLibraryName("libmediainfo-not-installed.so.0");
    EXPECT_EQ(mc::GetMediaInfoDuration(raw), 0.0);
    EXPECT_EQ(mc::GetMediaInfoAudioBitRate(mc::Utf8ToWide(Fixture("a.mp3"))), 0.0);
    EXPECT_EQ(mc::GetMediaInfoVideoBitRate(raw), 0);
    // The probe keeps FFmpeg's values: a raw stream then has no duration.
    MCMediaProbe probe;
    std::unique_ptr<MCMediaInfo> info(probe.Open(Fixture("raw.m2v").c_str()));
    ASSERT_NE(info, nullptr);
    // A zero duration shows the probe fell back to FFmpeg's values, which have no duration for a
    // raw stream.
    EXPECT_EQ(info->durationSec, 0.0);
    // With the usual name restored, the next query loads the library again and gets the 1 s back,
    // so the failed load is not kept.
    mc::SetMediaInfoLibraryName("libmediainfo.so.0");
    EXPECT_NEAR(mc::GetMediaInfoDuration(raw), 1.0, 0.05);
}

TEST(MediaInfoQueries, NonAsciiPathWithoutAUtf8Locale) {
    // The process runs in the "C" locale here; the query still reads the file.
    std::string path = TempPath("视频 '测试'.m2v");
    // The name contains spaces and single quotes, so both paths go through Quote before reaching
    // the shell.
    ASSERT_EQ(enginetest::Run("cp " + Quote(Fixture("raw.m2v")) + " " + Quote(path)), 0);
    EXPECT_NEAR(mc::GetMediaInfoDuration(mc::Utf8ToWide(path)), 1.0, 0.05);
}

TEST(FmtBugfixer, RegistryMatchesExactNames) {
    FmtBugfixerRegistry registry = MakeFmtBugfixerRegistry();
    // A known key returns a fixer whose Name equals that key.
    EXPECT_EQ(CreateFmtBugfixer(registry, "aac")->Name(), "aac");
    EXPECT_EQ(CreateFmtBugfixer(registry, "swf")->Name(), "swf");
    // The comma-joined name matches no entry, and neither does AAC in capitals: the lookup is
    // exact and case-sensitive.
    EXPECT_EQ(CreateFmtBugfixer(registry, "mov,mp4,m4a,3gp,3g2,mj2"), nullptr);
    EXPECT_EQ(CreateFmtBugfixer(registry, "AAC"), nullptr);
}

TEST(FmtBugfixer, AdtsWalk) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t start;
        int64_t frames;
        int64_t durationUs;
    };
    std::string frames1000;
    // 1000 frames of 20 bytes at rate index 4 (44100 Hz); the ten 9-byte frames below use index 3
    // (48000 Hz).
    for (int i = 0; i < 1000; ++i) frames1000 += AdtsFrame(4, 20);
    std::string frames48;
    for (int i = 0; i < 10; ++i) frames48 += AdtsFrame(3, 9);
    // A sync word split across the first two 1024-byte blocks.
    std::string split = std::string(1023, 'x') + AdtsFrame(4, 10) + AdtsFrame(4, 10);
    // The last frame's header is complete but its body is cut.
    std::string cut = AdtsFrame(4, 10) + AdtsFrame(4, 100).substr(0, 30);
    // A header claiming length 0 stops the walk instead of looping on the same spot.
    std::string zero = AdtsFrame(4, 10) + AdtsFrame(4, 10);
    zero += std::string("\xFF\xF1\x50\x80\x00\x1F\xFC", 7) + std::string(40, '\0');
    // Each expected duration is the frame count times a per-frame figure. 1024 samples at 44100 Hz
    // is 23219.95 µs, written as 23220; at 48000 Hz it is 21333.33 µs, written as 21334. A file
    // with no sync word expects a start and duration of -1 and zero frames.
    Case cases[] = {
        {"1000.aac", frames1000, 0, 1000, 1000 * 23220},
        {"48k.aac", frames48, 0, 10, 10 * 21334},
        {"tagged.aac", std::string(37, 'T') + AdtsFrame(4, 10), 37, 1, 23220},
        {"split.aac", split, 1023, 2, 2 * 23220},
        {"cut.aac", cut, 0, 2, 2 * 23220},
        {"zero.aac", zero, 0, 2, 2 * 23220},
        {"none.aac", std::string(3000, 'z'), -1, 0, -1},
    };
    for (const Case& c : cases) {
        // Each case is written to its own file, named after the case, before the walk reads it.
        mc::AdtsWalk walk = mc::WalkAdtsFile(WriteFile(c.name, c.bytes));
        EXPECT_EQ(walk.start, c.start) << c.name;
        EXPECT_EQ(walk.frames, c.frames) << c.name;
        EXPECT_EQ(walk.durationUs, c.durationUs) << c.name;
    }
}

TEST(FmtBugfixer, AacFixerSetsTheDuration) {
    std::string path = Fixture("a.aac");
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    MCaacFmtBugfixer fixer;
    // Fix returns true once it has set the durations.
    EXPECT_TRUE(fixer.Fix(ctx));
    mc::AdtsWalk walk = mc::WalkAdtsFile(path);
    // The context's duration is in AV_TIME_BASE units (microseconds), the same unit as the walk's
    // durationUs.
    EXPECT_EQ(ctx->duration, walk.durationUs);
    // 1 s of sine at 44100 Hz is 44 or 45 frames of 1024 samples (plus priming).
    EXPECT_NEAR(ctx->duration / 1e6, 1.0, 0.1);
    // The stream's duration is the same span, rescaled from microseconds into the stream's own
    // time base.
    EXPECT_EQ(ctx->streams[0]->duration, av_rescale_q(walk.durationUs, AV_TIME_BASE_Q, ctx->streams[0]->time_base));
    avformat_close_input(&ctx);
    // A null context is refused with false.
    EXPECT_FALSE(fixer.Fix(nullptr));
}
