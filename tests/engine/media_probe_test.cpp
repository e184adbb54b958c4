/*
 * Compares MCMediaProbe's records of the fixture files with ffprobe's answers and with fixed
 * expectations, and tests MCMetadata's tag decoding, re-encoding and length limits. The inputs
 * come from Fixture and TempPath; TaggedFile builds files with long tags through ffmpeg's metadata
 * file, ConvertedToMp3 runs MCMediaConverter on them, and FileTags reads the result's container
 * tags back with libavformat. The tests share nothing except the fixture files, which are made on
 * first use inside the process's scratch folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/ff_ptr.h"
#include "engine/mc_media_converter.h"
#include "engine/mc_media_probe.h"
#include "engine/mc_metadata.h"
#include "engine/mc_text.h"
#include "engine_fixtures.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

using namespace enginetest;

namespace {

using InfoPtr = std::unique_ptr<MCMediaInfo>;

// The caller owns Open's result through the unique_ptr; a null pointer means the probe refused the
// file.
InfoPtr ProbeFile(const std::string& path) {
    MCMediaProbe probe;
    return InfoPtr(probe.Open(path.c_str()));
}

// atof returns 0 for text that is not a number, such as "N/A" or the empty string a missing Probe
// key gives.
double Number(const std::string& text) { return std::atof(text.c_str()); }

// prefix, then piece times times.
std::string Repeat(const std::string& piece, size_t times, const char* prefix = "") {
    // Repeat("ab", 3, "x") gives "xababab".
    std::string text = prefix;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// A 0.2 s file whose tags are given as "key=value" lines (no '=', ';', '#', '\\' or line
// break in a value), through ffmpeg's metadata file: no command line holds a long tag.
std::string TaggedFile(const std::string& name, const std::string& codec, const std::string& lines) {
    const std::string meta = TempPath(name + ".txt");
    // ffmpeg's metadata format requires the ";FFMETADATA1" header; the temporary stream is flushed
    // and closed at the end of this statement, before ffmpeg reads the file.
    std::ofstream(meta, std::ios::binary) << ";FFMETADATA1\n" << lines;
    const std::string path = TempPath(name);
    // -map_metadata 1 copies the global tags of input 1, the metadata file. EXPECT is used instead
    // of ASSERT so that the path is still returned and later checks report the failure.
    EXPECT_EQ(Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=8000:d=0.2 -i " + Quote(meta) +
                  " -map_metadata 1 -c:a " + codec + " " + Quote(path)),
              0);
    return path;
}

// The source converted to MP3 by the engine as the audio page runs it.
std::string ConvertedToMp3(const std::string& source) {
    const std::string out = source + ".out.mp3";
    MCConvertParams params;
    // Forces re-encoding even when the codec already matches, and drops any video.
    params.copyWhenCodecMatches = false;
    params.keepVideo = false;
    MCMediaConverter converter;
    EXPECT_EQ(converter.Convert(source.c_str(), out.c_str(), params), 0);
    return out;
}

// A file's container tags as FFmpeg reads them, whole.
std::vector<std::pair<std::string, std::string>> FileTags(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> tags;
    AVFormatContext* raw = nullptr;
    // If the file cannot be opened the list stays empty, and FileTag then reports "(none)".
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) != 0) return tags;
    ff::InputContextPtr ctx(raw);
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(ctx->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) tags.emplace_back(entry->key, entry->value);
    return tags;
}

// The value of key (in any case) among a file's container tags.
std::string FileTag(const std::string& path, const std::string& key) {
    // Returns the first entry that matches without regard to case; "(none)" tells a missing tag
    // apart from an empty value.
    for (const auto& [k, v] : FileTags(path))
        if (av_strcasecmp(k.c_str(), key.c_str()) == 0) return v;
    return "(none)";
}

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
        // FFmpeg's format names are comma lists such as "mov,mp4,m4a,...", so only membership of
        // one piece is checked.
        EXPECT_TRUE(info->metadata.containerNames.count(mc::Utf8ToWide(c.formatPiece)));
        EXPECT_EQ(info->fileSize, std::atoll(format["size"].c_str()));
        EXPECT_EQ(info->path, mc::Utf8ToWide(path));
        EXPECT_EQ(info->hasVideo, c.video);
        EXPECT_EQ(info->hasAudio, c.audio);
        // ffprobe may have no duration to give; where it has one, a 0.1 s difference is allowed.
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
            // Every video fixture here comes from the 64x48, 10 fps source, so the size text and
            // the rate are fixed; the exact comparison holds only for a ratio that comes to
            // exactly 10, such as 10/1.
            EXPECT_EQ(info->video.sizeText, L"64x48");
            EXPECT_EQ(info->video.frameRateNum * 1.0 / info->video.frameRateDen, 10.0);
            EXPECT_EQ(info->video.streamIndex, std::atoi(v["index"].c_str()));
            // An unrotated file must carry no rotate tag.
            EXPECT_EQ(info->video.tags.count("rotate"), 0u);
        }
    }
}

TEST(MCMediaProbe, AdtsDurationComesFromTheFrameWalk) {
    // ffprobe estimates raw AAC from its bit rate; the engine counts frames.
    InfoPtr info = ProbeFile(Fixture("a.aac"));
    ASSERT_NE(info, nullptr);
    auto frames = Probe(Fixture("a.aac"), "stream=nb_read_frames -count_frames", "a:0");
    // The count uses a fixed 23220 per frame, scaled by 1e6 to seconds: 43 frames give 43 × 23220
    // / 1e6 = 0.99846 s.
    double expected = std::atoi(frames["nb_read_frames"].c_str()) * 23220 / 1e6;
    EXPECT_NEAR(info->durationSec, expected, 1e-6);

    // A header with frame length 0 after the frames ends the walk instead of hanging.
    InfoPtr damaged = ProbeFile(Fixture("zero-header.aac"));
    ASSERT_NE(damaged, nullptr);
    // The broken header after the valid frames adds nothing, so the damaged file's duration
    // matches the intact one.
    EXPECT_NEAR(damaged->durationSec, expected, 1e-6);
}

TEST(MCMediaProbe, RotatedVideo) {
    std::string path = Fixture("rot.mp4");
    InfoPtr info = ProbeFile(path);
    ASSERT_NE(info, nullptr);
    auto side = Probe(path, "stream_side_data=rotation", "v:0");
    ASSERT_FALSE(side["rotation"].empty());
    // The side-data angle is turned into the opposite direction within 0–360: 90 gives 270 and -90
    // gives 90.
    double expected = std::fmod(360.0 - Number(side["rotation"]), 360.0);
    ASSERT_EQ(info->video.tags.count("rotate"), 1u);
    EXPECT_NEAR(Number(info->video.tags["rotate"]), expected, 1e-6);
    // The size stays as stored; the rotation is applied later.
    EXPECT_EQ(info->video.width, 64);
}

TEST(MCMediaProbe, CoverArtAndSubtitles) {
    // The attached PNG counts as a video stream, so an audio file with a cover reports both audio
    // and video.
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
    // The stream's title replaces the container's, while the container-only album remains.
    EXPECT_EQ(info->metadata.tags[L"TITLE"], L"Stream");
    EXPECT_EQ(info->metadata.tags[L"ALBUM"], L"Album");
    EXPECT_EQ(info->audio.tags["title"], "Stream") << "the stream's own tags as stored";
}

TEST(MCMediaProbe, MissingDurationComesFromMediaInfo) {
    std::string path = Fixture("raw.m2v");
    // This is a precondition: with no duration from ffprobe, the engine's 1 s must come from
    // another source; it matches the d=1 of the fixture's source.
    EXPECT_EQ(Probe(path, "format=duration")["duration"], "N/A");
    InfoPtr info = ProbeFile(path);
    ASSERT_NE(info, nullptr);
    EXPECT_NEAR(info->durationSec, 1.0, 0.05);
    EXPECT_NEAR(info->video.durationSec, 1.0, 0.05);
}

TEST(MCMediaProbe, RefusalsLeaveTheReasonInTheDemuxer) {
    MCMediaProbe probe;
    // A null path is refused without opening anything, yet the probe keeps a demuxer with no input
    // context.
    EXPECT_EQ(probe.Open(nullptr), nullptr);
    ASSERT_NE(probe.Demuxer(), nullptr) << "a fresh demuxer stays in place";
    EXPECT_EQ(probe.Demuxer()->inputContext, nullptr);

    // One probe is reused for all four files; each refusal leaves its own error, and Close clears
    // it, after which Error returns null.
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
    // The name has non-ASCII characters and a single quote, which goes through Quote's '\'' form
    // in the cp command.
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
    // Keys come out in upper case, and the UTF-8 and the GBK values decode to the same wide text.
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

    // true writes values back as UTF-8 and false as GBK bytes; the returned dictionaries belong to
    // the caller and are freed below.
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
    // Plain ASCII counts as false here even though it is valid UTF-8; only well-formed multibyte
    // sequences give true.
    for (const Case& c : cases) EXPECT_EQ(mc::IsNonAsciiUtf8(c.text), c.utf8) << c.text;
    EXPECT_EQ(mc::SplitWide(L"mov,mp4,m4a", L","), (std::vector<std::wstring>{L"mov", L"mp4", L"m4a"}));
    // A file that cannot be found gives a size of 0.
    EXPECT_EQ(mc::GetFileByteSize(L"/nonexistent/file"), 0);
}

// A tag keeps its first 64 KiB, cut back to a whole character; shorter ones stay byte for byte,
// in the probe's records and in a conversion's result.
TEST(MCMediaProbe, LongTagsKeepTheirFirst64KiB) {
    const std::string chinese = "\xE4\xB8\xAD";                            // 中 in UTF-8
    const std::string gbk = "\xD6\xD0\xCE\xC4";                           // 中文 in GBK
    const std::string lyrics = Repeat("\xE6\xAD\x8C\xE8\xAF\x8D lyrics ", 300);  // 歌词, 4.5 KiB
    struct Case {
        const char* name;
        const char* codec;  // MP3: the container's tags; Ogg: the stream's; WAV: GBK ones
        std::string comment;
        size_t kept;  // bytes of the comment the program keeps
        bool inGbk;
    } cases[] = {
        {"ordinary.mp3", "libmp3lame", lyrics, lyrics.size(), false},
        {"at-bound.mp3", "libmp3lame", std::string(65536, 'a'), 65536, false},
        {"over-bound.mp3", "libmp3lame", std::string(100000, 'a'), 65536, false},
        // 2 + 3 * 21844 = 65534: the bound falls after two bytes of a character.
        {"cut-in-char.ogg", "libvorbis", Repeat(chinese, 30000, "ab"), 65534, false},
        // 1 + 2 * 32767 = 65535: the bound falls after the first byte of a GBK character.
        {"cut-in-gbk.wav", "pcm_s16le", Repeat(gbk, 20000, "x"), 65535, true},
    };
    const std::wstring title = L"中文标题";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lines = "title=";
        lines += mc::WideToUtf8(title);
        lines += "\ncomment=";
        lines += c.comment;
        lines += '\n';
        const std::string path = TaggedFile(c.name, c.codec, lines);
        const std::string kept = c.comment.substr(0, c.kept);
        // The kept bytes are decoded in the file's own encoding so they can be compared with the
        // probe's wide text.
        const std::wstring keptWide = c.inGbk ? mc::OemToWide(kept) : mc::Utf8ToWide(kept);

        InfoPtr info = ProbeFile(path);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->metadata.tags[L"TITLE"], title);
        // EXPECT_TRUE on == is used instead of EXPECT_EQ so that a failure prints sizes, not 64
        // KiB of text.
        EXPECT_TRUE(info->metadata.tags[L"COMMENT"] == keptWide)
            << info->metadata.tags[L"COMMENT"].size() << " characters kept, " << keptWide.size() << " wanted";
        // Only the Ogg case stores the comment in the stream's tags, so only there does the stream
        // record hold it.
        if (std::string(c.codec) == "libvorbis") {
            EXPECT_TRUE(info->audio.tags["comment"] == kept)
                << info->audio.tags["comment"].size() << " bytes kept in the stream's record, " << kept.size() << " wanted";
        }

        // The MP3 result must carry the same title and the same cut comment, written back as
        // UTF-8.
        const std::string result = ConvertedToMp3(path);
        EXPECT_EQ(FileTag(result, "title"), mc::WideToUtf8(title));
        const std::string resultComment = FileTag(result, "comment");
        EXPECT_TRUE(resultComment == mc::WideToUtf8(keptWide))
            << resultComment.size() << " bytes in the result, " << mc::WideToUtf8(keptWide).size() << " wanted";
    }
}

// All tags of one file keep at most 1 MiB: the first ones their 64 KiB, the last none.
TEST(MCMediaProbe, AFilesTagsTogetherStayUnderTheirCeiling) {
    // Tags t10 to t29, of 100,000 bytes each.
    auto key = [](int i, char first) {
        // key(0, 't') gives "t10" and key(19, 't') gives "t29".
        std::string k(1, first);
        k += std::to_string(10 + i);
        return k;
    };
    std::string lines;
    for (int i = 0; i < 20; ++i) {
        lines += key(i, 't');
        lines += '=';
        // Each value is 100000 copies of one letter, from 'a' for t10 to 't' for t29.
        lines.append(100000, char('a' + i));
        lines += '\n';
    }
    const std::string path = TaggedFile("many-tags.mp3", "libmp3lame", lines);
    InfoPtr info = ProbeFile(path);
    ASSERT_NE(info, nullptr);
    const std::string result = ConvertedToMp3(path);
    const std::vector<std::pair<std::string, std::string>> resultTags = FileTags(result);

    size_t probeBytes = 0, resultBytes = 0;
    // The probe's size counts wide characters of key and value, and the result's size counts
    // bytes.
    for (const auto& [key, value] : info->metadata.tags) probeBytes += key.size() + value.size();
    for (const auto& [key, value] : resultTags) resultBytes += key.size() + value.size();
    EXPECT_LE(probeBytes, mc::kFileTagBytes);
    EXPECT_LE(resultBytes, mc::kFileTagBytes);
    // Fifteen whole tags of 65536 bytes hold 983040 bytes; a sixteenth one plus the key bytes
    // would pass 1 MiB (1048576), so only the first 15 are checked in full.
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(info->metadata.tags[mc::Utf8ToWide(key(i, 'T'))] == std::wstring(65536, wchar_t(L'a' + i)));
        EXPECT_TRUE(FileTag(result, key(i, 't')) == std::string(65536, char('a' + i)));
    }
    // The last tag, t29, must be absent both from the probe's record and from the converted file.
    EXPECT_EQ(info->metadata.tags.count(L"T29"), 0u) << "past the ceiling";
    EXPECT_EQ(FileTag(result, "t29"), "(none)");
}
