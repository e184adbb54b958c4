// Whole conversions through the engine's facade, checked with ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/mc_media_converter.h"
#include "engine_fixtures.h"

using enginetest::Capture;
using enginetest::Fixture;
using enginetest::Probe;
using enginetest::Quote;
using enginetest::Run;
using enginetest::TempPath;

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Records every report; can ask the converter to stop after the first one.
class RecordingSink : public IProgressHandler {
public:
    bool OnMergeProgress(const std::wstring&, int64_t, int64_t) override { return true; }
    bool OnProgress(const std::wstring&, int64_t done, int64_t total) override {
        fractions.push_back(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0);
        last = {done, total};
        if (stopAfterFirst && converter) converter->enabled = false;
        return true;
    }
    void OnMergeStep(int, int) override {}

    std::vector<double> fractions;
    std::pair<int64_t, int64_t> last{0, 0};
    bool stopAfterFirst = false;
    MCMediaConverter* converter = nullptr;
};

// The record the video module fills for a balanced compression.
MCConvertParams VideoModuleParams() {
    MCConvertParams p;
    p.useHardwareEncoder = true;
    p.videoBitRate = 300000;
    p.audioBitRateKbps = 64;
    p.sampleRate = 44100;
    p.progressInterval = 10;
    p.copyWhenCodecMatches = false;
    p.videoQualityLevel = 0;
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    p.codecIds[AVMEDIA_TYPE_VIDEO] = x264 ? x264->id : 0;
    p.videoEncoderOptions["preset"] = "medium";
    return p;
}

// The record the audio module fills: no copy, a sample rate and a bit rate.
MCConvertParams AudioModuleParams() {
    MCConvertParams p;
    p.copyWhenCodecMatches = false;
    p.keepVideo = false;
    return p;
}

// Runs one conversion; the error record's place is handed back.
int ConvertFile(const std::string& in, const std::string& out, const MCConvertParams& p, std::string* place = nullptr) {
    MCMediaConverter converter;
    int rc = converter.Convert(in.c_str(), out.c_str(), p);
    if (place && converter.LastError()) *place = converter.LastError()->place;
    converter.Reset();
    return rc;
}

double ToDouble(const std::string& text) { return text.empty() ? 0 : std::atof(text.c_str()); }

}  // namespace

TEST(MediaConverter, Mp4ToMp4WithTheVideoModuleRecord) {
    const std::string out = TempPath("video-module.mp4");
    MCMediaConverter converter;
    RecordingSink sink;
    converter.progressHandler = &sink;
    ASSERT_EQ(converter.Convert(Fixture("av.mp4").c_str(), out.c_str(), VideoModuleParams()), 0);
    auto v = Probe(out, "stream=codec_name,width,height,pix_fmt", "v:0");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], "64");
    EXPECT_EQ(v["height"], "48");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    auto a = Probe(out, "stream=codec_name,sample_rate", "a:0");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "44100");
    auto f = Probe(out, "format=duration");
    EXPECT_NEAR(ToDouble(f["duration"]), 1.0, 0.15);
    ASSERT_FALSE(sink.fractions.empty());
    for (size_t i = 1; i < sink.fractions.size(); ++i) EXPECT_GE(sink.fractions[i], sink.fractions[i - 1]);
    EXPECT_EQ(sink.last, (std::pair<int64_t, int64_t>{100, 100}));
}

struct AudioCase {
    const char* extension;
    const char* codec;
    int sampleRate;  // expected, 0 = not checked
    int channels;    // expected, 0 = not checked
};

class AudioTargets : public testing::TestWithParam<AudioCase> {};

TEST_P(AudioTargets, WavConvertsToTheContainersCodec) {
    const AudioCase& c = GetParam();
    const std::string out = TempPath(std::string("wav-to.") + c.extension);
    MCConvertParams p = AudioModuleParams();
    const std::string ext = c.extension;
    if (ext == "m4r") p.muxerName = "ipod";
    if (ext == "amr") p.sampleRate = 8000;
    MCMediaConverter converter;
    RecordingSink sink;
    converter.progressHandler = &sink;
    ASSERT_EQ(converter.Convert(Fixture("a.wav").c_str(), out.c_str(), p), 0) << c.extension;
    auto a = Probe(out, "stream=codec_name,sample_rate,channels", "a:0");
    EXPECT_EQ(a["codec_name"], c.codec) << c.extension;
    if (c.sampleRate) {
        EXPECT_EQ(a["sample_rate"], std::to_string(c.sampleRate)) << c.extension;
    }
    if (c.channels) {
        EXPECT_EQ(a["channels"], std::to_string(c.channels)) << c.extension;
    }
    auto f = Probe(out, "format=duration");
    EXPECT_NEAR(ToDouble(f["duration"]), 0.5, 0.15) << c.extension;
    EXPECT_EQ(sink.last, (std::pair<int64_t, int64_t>{100, 100}));
}

INSTANTIATE_TEST_SUITE_P(Engine, AudioTargets,
                         testing::Values(AudioCase{"mp3", "mp3", 44100, 1}, AudioCase{"ogg", "vorbis", 8000, 1},
                                         AudioCase{"flac", "flac", 8000, 1}, AudioCase{"mp2", "mp2", 44100, 1},
                                         AudioCase{"m4a", "aac", 16000, 1}, AudioCase{"m4r", "aac", 16000, 1},
                                         AudioCase{"ac3", "ac3", 48000, 1}, AudioCase{"wma", "wmav2", 8000, 1},
                                         AudioCase{"amr", "amr_nb", 8000, 1}, AudioCase{"wav", "pcm_s16le", 8000, 1}),
                         [](const testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.extension); });
