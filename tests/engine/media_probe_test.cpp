#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/mc_media_probe.h"
#include "engine/mc_metadata.h"
#include "engine/mc_text.h"
#include "engine_fixtures.h"

using namespace enginetest;

namespace {

using InfoPtr = std::unique_ptr<MCMediaInfo>;

InfoPtr ProbeFile(const std::string& path) {
    MCMediaProbe probe;
    return InfoPtr(probe.Open(path.c_str()));
}

double Number(const std::string& text) { return std::atof(text.c_str()); }

}  // namespace

// Each file is compared with what ffprobe reads from it.
TEST(MCMediaProbe, AgreesWithFfprobe) {
    struct Case {
        const char* fixture;
        bool video;
        bool audio;
        const char* formatPiece;  // one of the container's names
    } cases[] = {
        {"av.mp4", true, true, "mp4"},     {"av.mkv", true, true, "matroska"}, {"a.mp3", false, true, "mp3"},
        {"a.wav", false, true, "wav"},     {"a.aac", false, true, "aac"},      {"a.flac", false, true, "flac"},
        {"a.ogg", false, true, "ogg"},     {"av.ts", true, true, "mpegts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string path = Fixture(c.fixture);
        InfoPtr info = ProbeFile(path);
        ASSERT_NE(info, nullptr);
        auto format = Probe(path, "format=format_name,duration,size");
        EXPECT_EQ(info->formatName, mc::Utf8ToWide(format["format_name"]));
        EXPECT_TRUE(info->metadata.containerNames.count(mc::Utf8ToWide(c.formatPiece)));
        EXPECT_EQ(info->fileSize, std::atoll(format["size"].c_str()));
        EXPECT_EQ(info->path, mc::Utf8ToWide(path));
        EXPECT_EQ(info->hasVideo, c.video);
        EXPECT_EQ(info->hasAudio, c.audio);
        if (format["duration"] != "N/A") {
            EXPECT_NEAR(info->durationSec, Number(format["duration"]), 0.1);
        }
        if (c.audio) {
            auto a = Probe(path, "stream=codec_name,sample_rate,channels,index", "a:0");
            EXPECT_EQ(info->audio.codecName, a["codec_name"]);
            EXPECT_EQ(info->audio.sampleRate, std::atoi(a["sample_rate"].c_str()));
            EXPECT_EQ(info->audio.channels, std::atoi(a["channels"].c_str()));
            EXPECT_EQ(info->audio.streamIndex, std::atoi(a["index"].c_str()));
            EXPECT_EQ(info->audioStreams.size(), 1u);
            EXPECT_GE(info->audio.bitRateKbps, 0);
        }
        if (c.video) {
            auto v = Probe(path, "stream=codec_name,width,height,index", "v:0");
            EXPECT_EQ(info->video.codecName, mc::Utf8ToWide(v["codec_name"]));
            EXPECT_EQ(info->video.width, std::atoi(v["width"].c_str()));
            EXPECT_EQ(info->video.height, std::atoi(v["height"].c_str()));
            EXPECT_EQ(info->video.sizeText, L"64x48");
            EXPECT_EQ(info->video.frameRateNum * 1.0 / info->video.frameRateDen, 10.0);
            EXPECT_EQ(info->video.streamIndex, std::atoi(v["index"].c_str()));
            EXPECT_EQ(info->video.tags.count("rotate"), 0u);
        }
    }
}

TEST(MCMediaProbe, AdtsDurationComesFromTheFrameWalk) {
    // ffprobe estimates raw AAC from its bit rate; the engine counts frames.
    InfoPtr info = ProbeFile(Fixture("a.aac"));
    ASSERT_NE(info, nullptr);
    auto frames = Probe(Fixture("a.aac"), "stream=nb_read_frames -count_frames", "a:0");
    double expected = std::atoi(frames["nb_read_frames"].c_str()) * 23220 / 1e6;
    EXPECT_NEAR(info->durationSec, expected, 1e-6);

    // A header with frame length 0 after the frames ends the walk instead of hanging.
    InfoPtr damaged = ProbeFile(Fixture("zero-header.aac"));
    ASSERT_NE(damaged, nullptr);
    EXPECT_NEAR(damaged->durationSec, expected, 1e-6);
}

TEST(MCMediaProbe, RotatedVideo) {
    std::string path = Fixture("rot.mp4");
    InfoPtr info = ProbeFile(path);
    ASSERT_NE(info, nullptr);
    auto side = Probe(path, "stream_side_data=rotation", "v:0");
    ASSERT_FALSE(side["rotation"].empty());
    double expected = std::fmod(360.0 - Number(side["rotation"]), 360.0);
    ASSERT_EQ(info->video.tags.count("rotate"), 1u);
    EXPECT_NEAR(Number(info->video.tags["rotate"]), expected, 1e-6);
    // The size stays as stored; the rotation is applied later.
    EXPECT_EQ(info->video.width, 64);
}

TEST(MCMediaProbe, CoverArtAndSubtitles) {
    InfoPtr cover = ProbeFile(Fixture("cover.mp3"));
    ASSERT_NE(cover, nullptr);
    EXPECT_TRUE(cover->hasAudio);
    EXPECT_TRUE(cover->hasVideo);
    EXPECT_EQ(cover->video.codecName, L"png");
    EXPECT_EQ(cover->video.width, 32);

    InfoPtr sub = ProbeFile(Fixture("sub.mkv"));
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->hasSubtitle);
    ASSERT_EQ(sub->subtitleStreams.size(), 1u);
    EXPECT_EQ(sub->subtitleStreams[0].codecName, "ass");
    EXPECT_EQ(sub->subtitleStreams[0].streamIndex, 1);
}

TEST(MCMediaProbe, GbkTagsInWav) {
    InfoPtr info = ProbeFile(Fixture("gbk.wav"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->metadata.tags[L"TITLE"], L"中文标题");
    EXPECT_EQ(info->metadata.tags[L"ARTIST"], L"Plain");
}

TEST(MCMediaProbe, StreamTagsReplaceContainerTags) {
    InfoPtr info = ProbeFile(Fixture("tags.mka"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->metadata.tags[L"TITLE"], L"Stream");
    EXPECT_EQ(info->metadata.tags[L"ALBUM"], L"Album");
    EXPECT_EQ(info->audio.tags["title"], "Stream") << "the stream's own tags as stored";
}

TEST(MCMediaProbe, MissingDurationComesFromMediaInfo) {
    std::string path = Fixture("raw.m2v");
    EXPECT_EQ(Probe(path, "format=duration")["duration"], "N/A");
    InfoPtr info = ProbeFile(path);
    ASSERT_NE(info, nullptr);
    EXPECT_NEAR(info->durationSec, 1.0, 0.05);
    EXPECT_NEAR(info->video.durationSec, 1.0, 0.05);
}

TEST(MCMediaProbe, RefusalsLeaveTheReasonInTheDemuxer) {
    MCMediaProbe probe;
    EXPECT_EQ(probe.Open(nullptr), nullptr);
    ASSERT_NE(probe.Demuxer(), nullptr) << "a fresh demuxer stays in place";
    EXPECT_EQ(probe.Demuxer()->inputContext, nullptr);

    for (const char* name : {"empty.mp4", "random.mp4", "text.mp4", "truncated.mp4"}) {
        EXPECT_EQ(probe.Open(Fixture(name).c_str()), nullptr) << name;
        ASSERT_NE(probe.Error(), nullptr);
        EXPECT_EQ(probe.Error()->code, AVERROR_INVALIDDATA) << name;
        EXPECT_EQ(probe.Error()->place, "MCDeMuxerBase::InitDeMuxer") << name;
    }
    probe.Close();
    EXPECT_EQ(probe.Error(), nullptr);
}

TEST(MCMediaProbe, NonAsciiPath) {
    std::string path = TempPath("音乐 it's.mp3");
    ASSERT_EQ(enginetest::Run("cp " + Quote(Fixture("a.mp3")) + " " + Quote(path)), 0);
    InfoPtr info = ProbeFile(path);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->path, mc::Utf8ToWide(path));
    EXPECT_TRUE(info->hasAudio);
}

TEST(MCMetadata, TagValuesAndEncodings) {
    AVDictionary* dict = nullptr;
    av_dict_set(&dict, "title", "\xE4\xB8\xAD\xE6\x96\x87", 0);  // UTF-8
    av_dict_set(&dict, "artist", "\xD6\xD0\xCE\xC4", 0);         // GBK
    av_dict_set(&dict, "album", "Plain", 0);
    MCMetadata meta;
    meta.AddDictionary(dict, true);
    EXPECT_EQ(meta.tags[L"TITLE"], L"中文");
    EXPECT_EQ(meta.tags[L"ARTIST"], L"中文");
    EXPECT_EQ(meta.tags[L"ALBUM"], L"Plain");

    AVDictionary* second = nullptr;
    av_dict_set(&second, "ALBUM", "Other", 0);
    av_dict_set(&second, "genre", "Rock", 0);
    meta.AddDictionary(second, false);
    EXPECT_EQ(meta.tags[L"ALBUM"], L"Plain") << "kept without overwrite";
    EXPECT_EQ(meta.tags[L"GENRE"], L"Rock");
    meta.AddDictionary(second, true);
    EXPECT_EQ(meta.tags[L"ALBUM"], L"Other");

    AVDictionary* utf8 = meta.ToDictionary(true);
    EXPECT_STREQ(av_dict_get(utf8, "TITLE", nullptr, 0)->value, "\xE4\xB8\xAD\xE6\x96\x87");
    AVDictionary* oem = meta.ToDictionary(false);
    EXPECT_STREQ(av_dict_get(oem, "TITLE", nullptr, 0)->value, "\xD6\xD0\xCE\xC4");
    av_dict_free(&dict);
    av_dict_free(&second);
    av_dict_free(&utf8);
    av_dict_free(&oem);

    EXPECT_FALSE(UsesUtf8Tags(L"WAV"));
    EXPECT_FALSE(UsesUtf8Tags(L"aac"));
    EXPECT_TRUE(UsesUtf8Tags(L"mp3"));
}

TEST(MCMetadata, ByteScan) {
    struct Case {
        const char* text;
        bool utf8;
    } cases[] = {
        {"plain", false},
        {"\xE4\xB8\xAD", true},
        {"\xE4\xB8", false},        // cut off
        {"\x80" "abc", false},         // continuation outside a sequence
        {"\xD6\xD0\xCE\xC4", false},  // GBK
        {"\xC3\xA9" "t" "\xC3\xA9", true},
    };
    for (const Case& c : cases) EXPECT_EQ(mc::IsNonAsciiUtf8(c.text), c.utf8) << c.text;
    EXPECT_EQ(mc::SplitWide(L"mov,mp4,m4a", L","), (std::vector<std::wstring>{L"mov", L"mp4", L"m4a"}));
    EXPECT_EQ(mc::GetFileByteSize(L"/nonexistent/file"), 0);
}
