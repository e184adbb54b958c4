// Whole conversions through the engine's facade, checked with ffprobe.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/mc_error_info.h"
#include "engine/mc_media_converter.h"
#include "engine_fixtures.h"
#include "support/failing_disk.h"
#include "support/flac_frames.h"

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

int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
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

namespace {

// A fixture made here with ffmpeg, once per process.
std::string Made(const std::string& name, const std::string& args) {
    const std::string path = TempPath(name);
    if (!Exists(path)) {
        const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " " + Quote(path);
        EXPECT_EQ(Run(cmd), 0) << cmd;
    }
    return path;
}

int FrameCount(const std::string& path) {
    return std::atoi(Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                             "-of default=nw=1:nk=1 " +
                             Quote(path))
                         .c_str());
}

}  // namespace

TEST(MediaConverter, TenChannelsAreMixedDownForTheEncoder) {
    std::string sources, labels;
    for (int i = 0; i < 10; ++i) {
        sources += "sine=r=8000:d=0.5[s" + std::to_string(i) + "];";
        labels += "[s" + std::to_string(i) + "]";
    }
    const std::string in = Made("ten.wav", "-filter_complex \"" + sources + labels + "amerge=inputs=10\" -c:a pcm_s16le");
    ASSERT_EQ(Probe(in, "stream=channels", "a:0")["channels"], "10");
    for (const char* ext : {"mp3", "m4a", "flac"}) {
        const std::string out = TempPath(std::string("ten-out.") + ext);
        ASSERT_EQ(ConvertFile(in, out, AudioModuleParams()), 0) << ext;
        const int channels = std::atoi(Probe(out, "stream=channels", "a:0")["channels"].c_str());
        EXPECT_GE(channels, 1) << ext;
        EXPECT_LE(channels, 8) << ext;
        EXPECT_NEAR(ToDouble(Probe(out, "format=duration")["duration"]), 0.5, 0.15) << ext;
    }
}

TEST(MediaConverter, RotationFromTheDisplayMatrixIsAppliedToThePicture) {
    const std::string out = TempPath("rot-out.mp4");
    ASSERT_EQ(ConvertFile(Fixture("rot.mp4"), out, VideoModuleParams()), 0);
    auto v = Probe(out, "stream=width,height", "v:0");
    EXPECT_EQ(v["width"], "48");
    EXPECT_EQ(v["height"], "64");
    // The picture is turned, so no rotation is left for players to apply.
    EXPECT_EQ(Capture("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 " +
                      Quote(out))
                  .find("90"),
              std::string::npos);
}

TEST(MediaConverter, NonSquarePixelsBecomeSquareAtTheDisplaySize) {
    const std::string in =
        Made("sar.mp4", "-f lavfi -i testsrc2=s=64x48:r=10:d=1 -vf setsar=2 -c:v libx264 -preset ultrafast");
    const std::string out = TempPath("sar-out.mp4");
    ASSERT_EQ(ConvertFile(in, out, VideoModuleParams()), 0);
    auto v = Probe(out, "stream=width,height,sample_aspect_ratio", "v:0");
    EXPECT_EQ(v["width"], "128");
    EXPECT_EQ(v["height"], "48");
    EXPECT_TRUE(v["sample_aspect_ratio"] == "1:1" || v["sample_aspect_ratio"] == "N/A") << v["sample_aspect_ratio"];
}

TEST(MediaConverter, InterlacedInputIsDeinterlaced) {
    const std::string in = Made("interlaced.mpg", "-f lavfi -i testsrc2=s=64x48:r=25:d=1 -vf setfield=tff "
                                                  "-c:v mpeg2video -flags +ilme+ildct -top 1");
    const std::string out = TempPath("interlaced-out.mp4");
    ASSERT_EQ(ConvertFile(in, out, VideoModuleParams()), 0);
    EXPECT_EQ(Probe(out, "stream=field_order", "v:0")["field_order"], "progressive");
    EXPECT_NEAR(FrameCount(out), 25, 2);
}

TEST(MediaConverter, EmbeddedSubtitlesBecomeAStreamOrArePaintedIn) {
    MCConvertParams p = VideoModuleParams();
    const std::string mp4 = TempPath("sub-out.mp4");
    ASSERT_EQ(ConvertFile(Fixture("sub.mkv"), mp4, p), 0);
    EXPECT_EQ(Probe(mp4, "stream=codec_name", "s:0")["codec_name"], "mov_text");
    // The file's only (so last) subtitle is in it, with its text and times.
    const std::string srt = Capture("ffmpeg -v error -i " + Quote(mp4) + " -map 0:s -f srt -");
    EXPECT_NE(srt.find("hello"), std::string::npos) << srt;
    EXPECT_NE(srt.find("00:00:00,000 --> 00:00:00,500"), std::string::npos) << srt;
    const std::string mkv = TempPath("sub-out.mkv");
    ASSERT_EQ(ConvertFile(Fixture("sub.mkv"), mkv, p), 0);
    EXPECT_NE(Capture("ffmpeg -v error -i " + Quote(mkv) + " -map 0:s -f srt -").find("hello"), std::string::npos);
    // AVI has no subtitle codec: the text is painted into the picture.
    const std::string avi = TempPath("sub-out.avi");
    ASSERT_EQ(ConvertFile(Fixture("sub.mkv"), avi, p), 0);
    EXPECT_EQ(Probe(avi, "stream=codec_name", "s:0")["codec_name"], "");
    EXPECT_EQ(Probe(avi, "stream=codec_name", "v:0")["codec_name"], "h264");
    const std::string plain = TempPath("sub-plain.avi");
    p.keepSubtitles = false;
    ASSERT_EQ(ConvertFile(Fixture("sub.mkv"), plain, p), 0);
    // The first picture differs where the text was painted.
    const std::string a = Capture("ffmpeg -v error -i " + Quote(avi) + " -frames:v 1 -f md5 -");
    const std::string b = Capture("ffmpeg -v error -i " + Quote(plain) + " -frames:v 1 -f md5 -");
    EXPECT_NE(a, b);
}

TEST(MediaConverter, CoverArtIsKeptOrDropped) {
    MCConvertParams keep;
    keep.copyWhenCodecMatches = false;
    const std::string kept = TempPath("cover-kept.mp3");
    ASSERT_EQ(ConvertFile(Fixture("cover.mp3"), kept, keep), 0);
    auto v = Probe(kept, "stream=codec_type,disposition", "v:0");
    EXPECT_EQ(v["codec_type"], "video");
    EXPECT_EQ(Capture("ffprobe -v error -select_streams v:0 -show_entries stream_disposition=attached_pic -of csv=p=0 " +
                      Quote(kept)),
              "1\n");
    const std::string dropped = TempPath("cover-dropped.mp3");
    ASSERT_EQ(ConvertFile(Fixture("cover.mp3"), dropped, AudioModuleParams()), 0);
    EXPECT_EQ(Probe(dropped, "stream=codec_type", "v:0")["codec_type"], "");
    EXPECT_EQ(Probe(dropped, "stream=codec_name", "a:0")["codec_name"], "mp3");
}

struct FailureCase {
    const char* name;
    std::string input;
    std::string output;
};

TEST(MediaConverter, FailuresReturnACodeAndLeaveNoOutput) {
    const std::string missingFolder = TempPath("no-such-folder") + "/out.mp3";
    const std::vector<FailureCase> cases = {
        {"missing input", TempPath("does-not-exist.wav"), TempPath("fail-missing.mp3")},
        {"random bytes", Fixture("random.mp4"), TempPath("fail-random.mp3")},
        {"text file", Fixture("text.mp4"), TempPath("fail-text.mp3")},
        {"empty file", Fixture("empty.mp4"), TempPath("fail-empty.mp3")},
        {"missing output folder", Fixture("a.wav"), missingFolder},
        {"full disk", Fixture("av.mp4"), "/dev/full"},
    };
    for (const FailureCase& c : cases) {
        std::string place;
        MCConvertParams p = AudioModuleParams();
        if (c.output == "/dev/full") p.muxerName = "mp3";
        const int rc = ConvertFile(c.input, c.output, p, &place);
        EXPECT_LT(rc, 0) << c.name;
        EXPECT_FALSE(place.empty()) << c.name;
        if (c.output != "/dev/full") {
            EXPECT_FALSE(Exists(c.output)) << c.name;
        }
    }
    EXPECT_TRUE(Exists("/dev/full"));
}

// A header that states a rate no sound has (1 Hz: 353 KB are a day of sound) is refused before
// anything is decoded, in a sound file and as a video's audio track alike; the lowest real rate
// still converts.
TEST(MediaConverter, AStatedSampleRateNoSoundHasIsRefusedBeforeDecoding) {
    auto wav = [](const std::string& path, uint32_t rate, uint32_t dataBytes) {
        std::ofstream f(path, std::ios::binary);
        auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        f << "RIFF";
        u32(36 + dataBytes);
        f << "WAVEfmt ";
        u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4), u16(16);
        f << "data";
        u32(dataBytes);
        const std::string silence(dataBytes, '\0');
        f.write(silence.data(), silence.size());
    };
    const std::string day = TempPath("one-hertz.wav"), film = TempPath("one-hertz-track.mkv");
    wav(day, 1, 353000);
    ASSERT_EQ(enginetest::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -i " + Quote(day) +
                  " -t 1 -c:v libx264 -c:a pcm_s16le " + Quote(film)),
              0);
    struct Case {
        const char* name;
        std::string input, output;
        MCConvertParams params;
    };
    const std::vector<Case> cases = {
        {"sound", day, TempPath("one-hertz.mp3"), AudioModuleParams()},
        {"video's track", film, TempPath("one-hertz-track.mp4"), VideoModuleParams()},
    };
    for (const Case& c : cases) {
        rusage before {}, after {};
        getrusage(RUSAGE_THREAD, &before);
        MCMediaConverter converter;
        EXPECT_EQ(converter.Convert(c.input.c_str(), c.output.c_str(), c.params), kMCErrorUnrealSampleRate) << c.name;
        getrusage(RUSAGE_THREAD, &after);
        ASSERT_NE(converter.LastError(), nullptr) << c.name;
        EXPECT_EQ(converter.LastError()->message, "不支持该文件格式") << c.name;
        EXPECT_FALSE(Exists(c.output)) << c.name;
        const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                           ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
        EXPECT_LT(cpu, 5.0) << c.name;  // taken at its word: minutes
    }
    const std::string lowest = TempPath("lowest-rate.wav");
    wav(lowest, kMCLowestSampleRate, kMCLowestSampleRate * 4);
    EXPECT_EQ(ConvertFile(lowest, TempPath("lowest-rate.mp3"), AudioModuleParams()), 0);
}

// Sound at a rate no sound has fails the run at once and leaves nothing, whether the header
// states it (up to the top of 32 bits) or frames switch to it halfway (1 Hz: each 4096-sample
// frame is then more than an hour); sound that would come out empty is no success. Real rates
// at both ends still convert. Each run is a child of its own, its CPU time and peak memory
// measured: taken at its word a hostile file costs tens of seconds and gigabytes.
TEST(MediaConverter, SoundAtARateNoSoundHasFailsAtOnceAndLeavesNothing) {
    auto wav = [](const std::string& name, int rate, uint32_t dataBytes) {
        const std::string path = TempPath(name);
        std::ofstream f(path, std::ios::binary);
        auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        f << "RIFF";
        u32(36 + dataBytes);
        f << "WAVEfmt ";
        u32(16), u16(1), u16(2), u32(uint32_t(rate)), u32(uint32_t(rate) * 4u), u16(4), u16(16);
        f << "data";
        u32(dataBytes);
        std::string noise(dataBytes, '\0');
        uint32_t seed = 1;
        for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        f.write(noise.data(), noise.size());
        return path;
    };
    const std::string switching = TempPath("switching.flac"), track = TempPath("switching-track.mkv");
    ASSERT_TRUE(testsupport::WriteFlacStatingRates(switching, 44100, testsupport::RatesSwitchingToOneHertz()));
    // In the video the container's clock says 93 ms a frame throughout: only the frames tell.
    ASSERT_EQ(enginetest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:d=1 -i " +
                              Quote(switching) + " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a copy " +
                              "-bsf:a setts=ts=N*93:duration=93 " + Quote(track)),
              0);
    const std::string honestFrames = TempPath("one-hertz-info.flac");
    ASSERT_TRUE(testsupport::WriteFlacStatingRates(honestFrames, 1, std::vector<int>(40, 44100)));
    constexpr uint32_t kNoise = 352000;
    struct Case {
        const char* name;
        std::string input, output;
        MCConvertParams params;
        int code;           // 0: converts
        const char* place;  // where a refusal is made
    };
    // The rate the engine tool and the video page resample to: a false high rate is costly
    // only where it is resampled.
    MCConvertParams to44k = AudioModuleParams();
    to44k.sampleRate = 44100;
    const char* kSetup = "SetupStreams::AudioSampleRate";
    const char* kFrame = "MCAudioConvertBase::SendFrameConvert";
    const std::vector<Case> cases = {
        {"frames switch to 1 Hz", switching, TempPath("switching.mp3"), AudioModuleParams(),
         kMCErrorUnrealSampleRate, kFrame},
        {"a video's track switches", track, TempPath("switching-track.mp4"), VideoModuleParams(),
         kMCErrorUnrealSampleRate, kFrame},
        {"2 GHz stated", wav("2ghz.wav", 2000000000, kNoise), TempPath("2ghz-out.wav"), to44k,
         kMCErrorUnrealSampleRate, kSetup},
        {"top of 32 bits", wav("top.wav", 2147483647, kNoise), TempPath("top-out.wav"), to44k,
         kMCErrorUnrealSampleRate, kSetup},
        {"above the ceiling", wav("above.wav", kMCHighestSampleRate + 1, kNoise), TempPath("above-out.wav"), to44k,
         kMCErrorUnrealSampleRate, kSetup},
        // 250 samples at the ceiling are 16 us: not one sample at the encoder's rate.
        {"sound that comes out empty", wav("blip.wav", kMCHighestSampleRate, 1000), TempPath("blip.mp3"),
         AudioModuleParams(), AVERROR_INVALIDDATA, "StateFlush::NoAudioSamples"},
        {"768 kHz", wav("768k.wav", 768000, kNoise), TempPath("768k-out.wav"), AudioModuleParams(), 0, ""},
        {"5 MHz", wav("5mhz.wav", 5000000, kNoise), TempPath("5mhz.mp3"), AudioModuleParams(), 0, ""},
        {"the ceiling", wav("ceiling.wav", kMCHighestSampleRate, kNoise), TempPath("ceiling.mp3"), AudioModuleParams(),
         0, ""},
        {"5512 Hz", wav("5512.wav", 5512, kNoise), TempPath("5512.mp3"), AudioModuleParams(), 0, ""},
        {"1 Hz stated, 44.1 kHz frames", honestFrames, TempPath("one-hertz-info.mp3"), AudioModuleParams(), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const enginetest::ChildRun run = enginetest::RunInChild(
            [&] {
                MCMediaConverter converter;
                const int rc = converter.Convert(c.input.c_str(), c.output.c_str(), c.params);
                const MCErrorInfo* e = converter.LastError();
                return std::to_string(rc) + "\n" + (e ? e->message + "\n" + e->place : std::string("\n"));
            },
            10);
        ASSERT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
        EXPECT_LT(run.cpuSeconds, 3.0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(run.peakMiB, 400.0);
#endif
        const std::string expected = std::to_string(c.code) + "\n";
        ASSERT_EQ(run.reply.substr(0, expected.size()), expected) << run.reply;
        if (c.code == 0) {
            EXPECT_GT(ToDouble(Probe(c.output, "format=duration")["duration"]), 0.0);
            continue;
        }
        EXPECT_FALSE(Exists(c.output));
        if (c.code == kMCErrorUnrealSampleRate)
            EXPECT_EQ(run.reply, expected + "不支持该文件格式\n" + c.place);
        else
            EXPECT_EQ(run.reply.substr(run.reply.rfind('\n') + 1), c.place);
    }
}

TEST(MediaConverter, AMissingEncoderIsReportedAsSuch) {
    MCConvertParams p = AudioModuleParams();
    p.codecIds[AVMEDIA_TYPE_AUDIO] = AV_CODEC_ID_ATRAC3;  // decodable, never encodable
    const std::string out = TempPath("no-encoder.mka");
    std::string place;
    EXPECT_EQ(ConvertFile(Fixture("a.wav"), out, p, &place), AVERROR_ENCODER_NOT_FOUND);
    EXPECT_FALSE(Exists(out));
}

TEST(MediaConverter, CancelAfterTheFirstProgressStopsAndRemovesTheOutput) {
    const std::string out = TempPath("cancelled.mp4");
    MCMediaConverter converter;
    RecordingSink sink;
    sink.stopAfterFirst = true;
    sink.converter = &converter;
    converter.progressHandler = &sink;
    MCConvertParams p = VideoModuleParams();
    p.progressInterval = 1;
    testing::internal::CaptureStdout();
    const int rc = converter.Convert(Fixture("av.mp4").c_str(), out.c_str(), p);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, MCMediaConverter::kCancelled);
    EXPECT_EQ(sink.fractions.size(), 1u);
    EXPECT_FALSE(Exists(out));
    // A stopped run is a failure with its own record, and the engine's failure text (message,
    // then place) is what it prints, on a line of its own.
    ASSERT_NE(converter.LastError(), nullptr);
    EXPECT_EQ(converter.LastError()->place, "MCMediaConverter::Convert");
    EXPECT_EQ(printed, "接收到退出请求MCMediaConverter::Convert\n");
    converter.Reset();
    EXPECT_TRUE(converter.enabled.load());
    // Cleared before the start: only the set-up runs.
    converter.enabled = false;
    EXPECT_EQ(converter.Convert(Fixture("av.mp4").c_str(), out.c_str(), p), MCMediaConverter::kCancelled);
    EXPECT_FALSE(Exists(out));
}

TEST(MediaConverter, AFrameRateFactorLowersTheOutputRate) {
    const std::string in = Made("thirty.mp4", "-f lavfi -i testsrc2=s=64x48:r=30:d=2 -c:v libx264 -preset ultrafast");
    MCConvertParams p = VideoModuleParams();
    p.frameRateFactor = 0.5;
    const std::string out = TempPath("half-rate.mp4");
    ASSERT_EQ(ConvertFile(in, out, p), 0);
    EXPECT_EQ(Probe(out, "stream=avg_frame_rate", "v:0")["avg_frame_rate"], "15/1");
    EXPECT_NEAR(FrameCount(out), 30, 1);
    EXPECT_NEAR(ToDouble(Probe(out, "format=duration")["duration"]), 2.0, 0.15);
}

TEST(MediaConverter, ReverseMatchesTheReverseFilterFrameByFrame) {
    const std::string in = Made("rev-in.mkv", "-f lavfi -i testsrc2=s=64x48:r=10:d=7 -c:v libx264 -preset ultrafast -g 20");
    const std::string ours = TempPath("rev-ours.mkv");
    MCConvertParams p;
    p.useHardwareEncoder = false;
    p.codecIds[AVMEDIA_TYPE_VIDEO] = AV_CODEC_ID_FFV1;
    p.process.reverse = true;
    ASSERT_EQ(ConvertFile(in, ours, p), 0);
    const std::string theirs = Made("rev-theirs.mkv", "-i " + Quote(in) + " -vf reverse -c:v ffv1 -pix_fmt yuv420p");
    auto hashes = [](const std::string& path) {
        std::string text = Capture("ffmpeg -v error -i " + Quote(path) + " -map 0:v -f framemd5 - | grep -v '^#' | "
                                   "awk -F, '{print $6}'");
        return text;
    };
    const std::string a = hashes(ours), b = hashes(theirs);
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 70);
    EXPECT_EQ(a, b);
}

TEST(MediaConverter, ReverseWithSoundKeepsBothStreams) {
    const std::string in = Made("rev-av.mp4", "-f lavfi -i testsrc2=s=64x48:r=10:d=3 -f lavfi -i sine=d=3 -c:v libx264 "
                                              "-preset ultrafast -c:a aac -shortest");
    MCConvertParams p = VideoModuleParams();
    p.process.reverse = true;
    const std::string out = TempPath("rev-av-out.mp4");
    ASSERT_EQ(ConvertFile(in, out, p), 0);
    EXPECT_NEAR(ToDouble(Probe(out, "stream=duration", "v:0")["duration"]), 3.0, 0.2);
    EXPECT_NEAR(ToDouble(Probe(out, "stream=duration", "a:0")["duration"]), 3.0, 0.2);
    EXPECT_EQ(FrameCount(out), 30);
}

TEST(MediaConverter, ATruncatedInputFailsInsteadOfGivingPartOfIt) {
    // Cut at 40 % or half, each header still announces the whole length: the run fails
    // (damaged input) and leaves no partial output; the whole file converts.
    struct Case { const char* name; const char* make; const char* outExt; bool video; int percent; };
    const Case cases[] = {
        {"faststart.mp4", "-f lavfi -i testsrc2=s=320x240:r=10:d=4 -c:v libx264 -preset ultrafast -movflags +faststart",
         "mp4", true, 50},
        {"cut.webm", "-f lavfi -i testsrc2=s=160x120:r=10:d=4 -c:v libvpx -b:v 200k -deadline realtime", "mp4", true, 40},
        {"cut.mp3", "-f lavfi -i sine=f=440:r=44100:d=4 -c:a libmp3lame -b:a 64k", "wav", false, 40},
        {"cut.flac", "-f lavfi -i sine=f=440:r=44100:d=4 -c:a flac", "wav", false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = Made(c.name, c.make);
        const std::string cut = TempPath(std::string("cut-") + c.name);
        ASSERT_EQ(enginetest::Run("head -c $(( $(stat -c %s " + Quote(whole) + ") * " + std::to_string(c.percent) +
                                  " / 100 )) " + Quote(whole) + " > " + Quote(cut)),
                  0);
        const MCConvertParams p = c.video ? VideoModuleParams() : AudioModuleParams();
        const std::string out = TempPath(std::string("cut-out-") + c.name + "." + c.outExt);
        std::string place;
        EXPECT_EQ(ConvertFile(cut, out, p, &place), AVERROR_INVALIDDATA);
        EXPECT_FALSE(Exists(out));
        const std::string wholeOut = TempPath(std::string("whole-out-") + c.name + "." + c.outExt);
        EXPECT_EQ(ConvertFile(whole, wholeOut, p), 0);
    }
    // Cut inside the first picture, nothing is left to convert: that is a failure, not an empty file.
    const std::string stub = TempPath("faststart-stub.mp4");
    ASSERT_EQ(enginetest::Run("head -c 1200 " + Quote(Fixture("av.mp4")) + " > " + Quote(stub)), 0);
    const std::string none = TempPath("stub-out.mp4");
    EXPECT_LT(ConvertFile(stub, none, VideoModuleParams()), 0);
    EXPECT_FALSE(Exists(none));
}

namespace {

// A run's outcome as a child reports it: "0", or its code, message and place, a line each.
std::string Reply(const MCMediaConverter& converter, int rc) {
    const MCErrorInfo* e = converter.LastError();
    return rc == 0 ? std::string("0") : std::to_string(rc) + "\n" + e->message + "\n" + e->place;
}

// A reader that fails as a disk does.
int FailingRead(void*, uint8_t*, int) { return AVERROR(EIO); }

// At the run's first progress report, makes every read of its source past what the reader
// holds fail.
class FailingReaderSink : public IProgressHandler {
public:
    explicit FailingReaderSink(MCMediaConverter& owner) : converter(owner) {}
    bool OnMergeProgress(const std::wstring&, int64_t, int64_t) override { return true; }
    bool OnProgress(const std::wstring&, int64_t, int64_t) override {
        const MCStateMachine* m = converter.stateMachine.get();
        if (m && m->demuxer && m->demuxer->inputContext && m->demuxer->inputContext->pb)
            m->demuxer->inputContext->pb->read_packet = &FailingRead;
        return true;
    }
    void OnMergeStep(int, int) override {}

private:
    MCMediaConverter& converter;
};

}  // namespace

TEST(MediaConverter, EveryCutFileFailsAsACutFile) {
    // Cut at 4 KiB or at a tenth, each file ends far short of the length its header announces.
    // Whatever its demuxer makes of the bytes at the cut (RealMedia's calls a packet the end of
    // the file cuts an I/O error), the run fails as every cut file does: invalid data, named by
    // the read step; the video row shows place and message. A reader that fails keeps its I/O
    // reason, and the whole file converts.
    const std::string av = "-f lavfi -i testsrc2=s=320x240:r=25:d=4 -f lavfi -i sine=r=44100:d=4 ";
    const std::pair<std::string, std::string> sources[] = {
        {"rm", Fixture("av.rm")},
        {"mkv", Made("cut-src.mkv", av + "-c:v libx264 -preset ultrafast -c:a aac")},
        {"mp4", Made("cut-src.mp4", av + "-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart")},
        {"flv", Made("cut-src.flv", av + "-c:v flv1 -c:a libmp3lame")},
    };
    struct Case {
        std::string name;
        std::string input;
        bool failingReader;
        std::string reply;  // code, message and place; "0" for a success
    };
    const std::string asCut =
        std::to_string(AVERROR_INVALIDDATA) + "\n检测到无效数据输入(检测输入文件)\nStateDeMux::StateHandle";
    std::vector<Case> cases;
    for (const auto& [ext, whole] : sources) {
        const std::string head4k = TempPath("cut-4k." + ext), tenth = TempPath("cut-tenth." + ext);
        ASSERT_EQ(enginetest::Run("head -c 4096 " + Quote(whole) + " > " + Quote(head4k)), 0);
        ASSERT_EQ(enginetest::Run("head -c $(( $(stat -c %s " + Quote(whole) + ") / 10 )) " + Quote(whole) + " > " +
                                  Quote(tenth)),
                  0);
        cases.push_back({ext + " cut at 4 KiB", head4k, false, asCut});
        cases.push_back({ext + " cut at a tenth", tenth, false, asCut});
    }
    // Video alone, its first packet tens of kilobytes: 4 KiB of it hold not one whole packet.
    const std::string video = Made("cut-src-video.rm", "-f lavfi -i testsrc2=s=640x480:r=25:d=4 -c:v rv20 -b:v 3M");
    const std::string noPacket = TempPath("cut-4k-video.rm");
    ASSERT_EQ(enginetest::Run("head -c 4096 " + Quote(video) + " > " + Quote(noPacket)), 0);
    cases.push_back({"rm cut before its first whole packet", noPacket, false, asCut});
    cases.push_back({"rm whole, its reader failing", Fixture("av.rm"), true,
                     std::to_string(AVERROR(EIO)) + "\nIO端口异常\nMCDeMuxerBase::GetStreamPacket"});
    cases.push_back({"rm whole", Fixture("av.rm"), false, "0"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = TempPath("cut-run-out.mp4");
        ::unlink(out.c_str());
        const enginetest::ChildRun run = enginetest::RunInChild(
            [&] {
                MCMediaConverter converter;
                FailingReaderSink failing(converter);
                if (c.failingReader) converter.progressHandler = &failing;
                return Reply(converter, converter.Convert(c.input.c_str(), out.c_str(), VideoModuleParams()));
            },
            60);
        ASSERT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
        EXPECT_LT(run.cpuSeconds, 10.0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(run.peakMiB, 400.0);
#endif
        if (c.reply == "0") {
            EXPECT_EQ(run.reply, "0");
            EXPECT_GT(ToDouble(Probe(out, "format=duration")["duration"]), 3.5);
            continue;
        }
        EXPECT_EQ(run.reply, c.reply);
        EXPECT_FALSE(Exists(out));
    }
}

TEST(MediaConverter, ASourceTheDiskCannotReadWholeFailsWithTheReadersError) {
    // The disk refuses a band of the source's bytes, up to its end or a band inside it. Whether
    // the demuxer takes the fault for the end of the file, stops at it or skips past it, or the
    // open meets it, the run fails with the reader's error and keeps nothing; whole, each source
    // converts.
    struct Case {
        std::string name;
        std::string source;
        bool video;
        int fromPercent;
        int64_t bandBytes;  // testsupport::kToTheEnd: to the end of the file
        std::string place = "MCDeMuxerBase::GetStreamPacket";
    };
    const std::string av = "-f lavfi -i testsrc2=s=320x240:r=25:d=4 -f lavfi -i sine=r=44100:d=4 ";
    const std::string wav = Made("disk.wav", "-f lavfi -i sine=f=440:r=44100:d=3 -c:a pcm_s16le");
    const Case cases[] = {
        {"wav from the middle", wav, false, 50, testsupport::kToTheEnd},
        {"wav from three quarters", wav, false, 75, testsupport::kToTheEnd},
        {"ogg from the middle", Made("disk.ogg", "-f lavfi -i sine=f=440:r=44100:d=4 -c:a libvorbis"), false, 50,
         testsupport::kToTheEnd},
        {"mpeg-ps from the middle", Made("disk.mpg", av + "-c:v mpeg2video -c:a mp2 -f vob"), true, 50,
         testsupport::kToTheEnd},
        {"mkv from 95 %", Made("disk.mkv", av + "-c:v libx264 -preset ultrafast -c:a aac"), true, 95,
         testsupport::kToTheEnd},
        {"mp4 with a band at 20 %", Made("disk.mp4", av + "-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart"),
         true, 20, 64 << 10},
        // Its index is read when the file is opened: the open fails with the reader's error.
        {"mp4 with its index at the end, from 95 %", Made("disk-index-last.mp4", av + "-c:v libx264 -preset ultrafast"),
         true, 95, testsupport::kToTheEnd, "MCDeMuxerBase::InitDeMuxer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t size = SizeOf(c.source);
        ASSERT_GT(size, 0);
        const int64_t from = size * c.fromPercent / 100;
        const int64_t to = c.bandBytes == testsupport::kToTheEnd ? c.bandBytes : from + c.bandBytes;
        const MCConvertParams p = c.video ? VideoModuleParams() : AudioModuleParams();
        const std::string out = TempPath(std::string("disk-out.") + (c.video ? "mp4" : "mp3"));
        for (const bool failing : {true, false}) {
            SCOPED_TRACE(failing ? "the disk failing" : "whole");
            ::unlink(out.c_str());
            const enginetest::ChildRun run = enginetest::RunInChild(
                [&] {
                    std::optional<testsupport::FailingDisk> disk;
                    if (failing) disk.emplace(c.source, from, to);
                    MCMediaConverter converter;
                    const int rc = converter.Convert(c.source.c_str(), out.c_str(), p);
                    // A fault the run never met would prove nothing.
                    if (failing && testsupport::FailingDisk::Failures() == 0) return std::string("not reached");
                    return Reply(converter, rc);
                },
                60);
            ASSERT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
            if (!failing) {
                EXPECT_EQ(run.reply, "0");
                EXPECT_TRUE(Exists(out));
                continue;
            }
            EXPECT_EQ(run.reply, std::to_string(AVERROR(EIO)) + "\nIO端口异常\n" + c.place);
            EXPECT_FALSE(Exists(out));
        }
    }
}

TEST(MediaConverter, FileNamesNeverReachTheFilterGraphAsSyntax) {
    // Quotes, colons, semicolons and brackets in names stay part of the name.
    const std::string dir = TempPath("odd names");
    ASSERT_EQ(enginetest::Run("mkdir -p " + Quote(dir)), 0);
    const std::string palette = dir + "/it's;[x]:p.png";
    ASSERT_EQ(enginetest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:d=1 -vf palettegen " +
                              Quote(palette)),
              0);
    MCConvertParams gif;
    gif.useHardwareEncoder = false;
    gif.keepAudio = false;
    gif.process.gifPaletteFile = palette;
    const std::string gifOut = dir + "/out.gif";
    ASSERT_EQ(ConvertFile(Fixture("av.mp4"), gifOut, gif), 0);
    EXPECT_EQ(Probe(gifOut, "stream=codec_name", "v:0")["codec_name"], "gif");

    const std::string subs = dir + "/don't: [stop];.mkv";
    ASSERT_EQ(enginetest::Run("cp " + Quote(Fixture("sub.mkv")) + " " + Quote(subs)), 0);
    const std::string avi = dir + "/burned.avi";
    ASSERT_EQ(ConvertFile(subs, avi, VideoModuleParams()), 0);
    EXPECT_EQ(Probe(avi, "stream=codec_name", "v:0")["codec_name"], "h264");
    // '=' would make the name an option of the subtitle filter (a blank before it hides that).
    const std::string plain = TempPath("plain-dir");
    ASSERT_EQ(enginetest::Run("mkdir -p " + Quote(plain)), 0);
    for (const char* name : {"/watch_v=abc.mkv", "/a\\b=c:d.mkv"}) {
        SCOPED_TRACE(name);
        const std::string withEquals = plain + name;
        ASSERT_EQ(enginetest::Run("cp " + Quote(Fixture("sub.mkv")) + " " + Quote(withEquals)), 0);
        const std::string burned = withEquals + ".avi";
        ASSERT_EQ(ConvertFile(withEquals, burned, VideoModuleParams()), 0);
        EXPECT_EQ(Probe(burned, "stream=codec_name", "v:0")["codec_name"], "h264");
    }
}

TEST(MediaConverter, AudioModuleQualityFields) {
    MCConvertParams ogg = AudioModuleParams();
    ogg.vorbisQuality = 3;
    const std::string oggOut = TempPath("quality.ogg");
    ASSERT_EQ(ConvertFile(Fixture("a.flac"), oggOut, ogg), 0);
    EXPECT_EQ(Probe(oggOut, "stream=codec_name", "a:0")["codec_name"], "vorbis");
    MCConvertParams flac = AudioModuleParams();
    flac.flacCompressionLevel = 8;
    const std::string flacOut = TempPath("quality.flac");
    ASSERT_EQ(ConvertFile(Fixture("a.wav"), flacOut, flac), 0);
    EXPECT_EQ(Probe(flacOut, "stream=codec_name", "a:0")["codec_name"], "flac");
    // Source tags reach the output.
    MCConvertParams tagged = AudioModuleParams();
    const std::string tagsOut = TempPath("tags.mp3");
    ASSERT_EQ(ConvertFile(Fixture("tags.mka"), tagsOut, tagged), 0);
    EXPECT_EQ(Probe(tagsOut, "format_tags=album")["TAG:album"], "Album");
}

TEST(MediaConverter, WithoutADurationProgressCountsBytes) {
    MCMediaConverter converter;
    RecordingSink sink;
    converter.progressHandler = &sink;
    MCConvertParams p = VideoModuleParams();
    p.progressInterval = 1;
    const std::string out = TempPath("raw-out.mp4");
    ASSERT_EQ(converter.Convert(Fixture("raw.m2v").c_str(), out.c_str(), p), 0);
    ASSERT_GT(sink.fractions.size(), 2u);
    for (size_t i = 1; i < sink.fractions.size(); ++i) EXPECT_GE(sink.fractions[i], sink.fractions[i - 1]);
    for (double f : sink.fractions) EXPECT_LE(f, 1.0);
    EXPECT_EQ(sink.last, (std::pair<int64_t, int64_t>{100, 100}));
    EXPECT_GT(FrameCount(out), 5);
}

TEST(MediaConverter, CancellingAReverseRunStopsIt) {
    const std::string in = Made("rev-cancel.mp4", "-f lavfi -i testsrc2=s=64x48:r=10:d=3 -c:v libx264 -preset ultrafast");
    MCMediaConverter converter;
    RecordingSink sink;
    sink.stopAfterFirst = true;
    sink.converter = &converter;
    converter.progressHandler = &sink;
    MCConvertParams p = VideoModuleParams();
    p.process.reverse = true;
    p.progressInterval = 1;
    const std::string out = TempPath("rev-cancel-out.mp4");
    EXPECT_EQ(converter.Convert(in.c_str(), out.c_str(), p), MCMediaConverter::kCancelled);
    EXPECT_EQ(sink.fractions.size(), 1u);
    EXPECT_FALSE(Exists(out));
}

namespace {
// Decoded samples of the first audio stream, counted on ffmpeg's own decode.
long SampleCount(const std::string& path) {
    return std::atol(Capture("ffmpeg -nostdin -v error -i " + Quote(path) + " -map 0:a:0 -ac 1 -f s16le - | wc -c").c_str()) / 2;
}
}  // namespace

// A bound on the output stops the run as soon as the output has grown past it, with the
// engine's own code, and leaves the output there, closed and larger than the bound, for the
// caller to end as it ends a whole result that is too large. An output that fits its bound is
// written whole, as without one.
TEST(MediaConverter, AnOutputPastItsBoundStopsTheRunAndStays) {
    struct Case {
        const char* name;
        std::string input;
        MCConvertParams params;
    };
    const Case cases[] = {
        {"mp3", Made("twenty.wav", "-f lavfi -i sine=f=440:r=44100:d=20 -c:a pcm_s16le"), AudioModuleParams()},
        {"mp4", Made("five.mp4", "-f lavfi -i testsrc2=s=160x120:r=25:d=5 -f lavfi -i sine=f=440:d=5 -c:v libx264 "
                                 "-preset ultrafast -c:a aac"),
         VideoModuleParams()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = TempPath(std::string("bound.") + c.name);
        ASSERT_EQ(ConvertFile(c.input, out, c.params), 0);
        const int64_t whole = SizeOf(out);
        ASSERT_GT(whole, 0);

        // Two runs of the video encoder differ by a few hundred bytes.
        MCConvertParams fits = c.params;
        fits.maxOutputBytes = whole + whole / 20;
        EXPECT_EQ(ConvertFile(c.input, out, fits), 0);
        EXPECT_NEAR(double(SizeOf(out)), double(whole), double(whole / 20));

        MCConvertParams bounded = c.params;
        bounded.maxOutputBytes = whole / 4;
        std::string place;
        EXPECT_EQ(ConvertFile(c.input, out, bounded, &place), kMCErrorOutputOverBound);
        EXPECT_EQ(place, "MCMuxerBase::WritePacket");
        ASSERT_TRUE(Exists(out));
        EXPECT_GT(SizeOf(out), bounded.maxOutputBytes);
        EXPECT_LT(SizeOf(out), whole);
        std::remove(out.c_str());
    }
}

TEST(MediaConverter, LosslessAudioKeepsTheSourcesSampleCount) {
    // 12345 samples: no encoder frame size divides it.
    const std::string src = Made("odd-length.wav", "-f lavfi -i sine=f=440:r=44100 -af atrim=end_sample=12345 -c:a pcm_s16le");
    ASSERT_EQ(SampleCount(src), 12345);
    struct Case { const char* extension; int rate; long expected; };
    const Case cases[] = {{"wav", -1, 12345}, {"flac", -1, 12345}, {"flac", 48000, 13437}, {"wav", 22050, 6173}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.rate));
        MCConvertParams p = AudioModuleParams();
        p.sampleRate = c.rate;
        const std::string out = TempPath("odd-length-" + std::to_string(c.rate) + "." + c.extension);
        ASSERT_EQ(ConvertFile(src, out, p), 0);
        EXPECT_NEAR(SampleCount(out), c.expected, 1);
    }
}

TEST(MediaConverter, ProgramStreamsKeepTheirLastFrame) {
    struct Case { const char* name; const char* codec; int frames; };
    const Case cases[] = {{"ps24.mpg", "mpeg1video", 24}, {"ps72.mpg", "mpeg1video", 72}, {"ps24-m2.mpg", "mpeg2video", 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = Made(c.name, "-f lavfi -i testsrc2=s=64x48:r=24 -frames:v " + std::to_string(c.frames) +
                                                 " -c:v " + c.codec + " -f mpeg");
        ASSERT_EQ(FrameCount(src), c.frames);
        const std::string out = TempPath(std::string(c.name) + ".mp4");
        ASSERT_EQ(ConvertFile(src, out, VideoModuleParams()), 0);
        EXPECT_EQ(FrameCount(out), c.frames);
    }
}

TEST(MediaConverter, AWholeFileWithAShortTrackIsNoCut) {
    // Sound for 1 s of a 4 s picture: converting only the sound reads to the end of the
    // file, and the early end of its own track is the file's content, not damage.
    const std::string src = Made("short-track.mkv", "-f lavfi -i testsrc2=s=64x48:r=10:d=4 -f lavfi -i sine=d=1 "
                                                    "-c:v libx264 -preset ultrafast -c:a flac");
    const std::string out = TempPath("short-track.wav");
    ASSERT_EQ(ConvertFile(src, out, AudioModuleParams()), 0);
    EXPECT_NEAR(ToDouble(Probe(out, "format=duration")["duration"]), 1.0, 0.1);
}

TEST(MediaConverter, LowMp3BitRatesKeepALowSampleRate) {
    // Below 32 kbit/s MP3 needs 8 kHz, below 64 kbit/s at most 32 kHz; LAME lists 44100 first,
    // which must not win over the low rate the bit rate asks for.
    const std::string src = Made("mp3-rates.wav", "-f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a pcm_s16le");
    struct Case {
        int rate;    // asked for (-1: the source's 44100)
        int kbps;    // asked for
        int expectedRate;
    };
    const Case cases[] = {{8000, 8, 8000},     {11025, 16, 8000},  {16000, 24, 8000},  {22050, 8, 8000},
                          {-1, 8, 8000},       {-1, 16, 8000},     {-1, 24, 8000},     {24000, 32, 24000},
                          {22050, 48, 22050},  {-1, 40, 32000},    {16000, 64, 16000}, {-1, 96, 44100},
                          {11025, 128, 32000}, {-1, 144, 24000},   {-1, 320, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.kbps) + " kbit/s");
        MCConvertParams p = AudioModuleParams();
        p.sampleRate = c.rate;
        p.audioBitRateKbps = c.kbps;
        const AVCodec* lame = avcodec_find_encoder_by_name("libmp3lame");
        ASSERT_NE(lame, nullptr);
        p.codecIds[AVMEDIA_TYPE_AUDIO] = lame->id;
        const std::string out = TempPath("mp3-" + std::to_string(c.rate) + "-" + std::to_string(c.kbps) + ".mp3");
        ASSERT_EQ(ConvertFile(src, out, p), 0);
        auto a = Probe(out, "stream=sample_rate,bit_rate", "a:0");
        EXPECT_EQ(a["sample_rate"], std::to_string(c.expectedRate));
        // LAME writes a constant bit rate: the stream's rate is the one asked for.
        EXPECT_NEAR(ToDouble(a["bit_rate"]) / 1000, c.kbps, 1.0);
    }
}

TEST(MediaConverter, AacBitRatesFollowTheRequestAboveTheEncodersFloor) {
    // FFmpeg's AAC encoder spends at least about 21 kbit/s on 44.1 kHz stereo and 15 on mono,
    // whatever is asked; the engine passes rate and channels unchanged, so only requests above
    // that floor, or at a rate and channel count whose floor is lower, are met.
    const std::string src = Made("mp3-rates.wav", "-f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a pcm_s16le");
    struct Case {
        int rate;
        int channels;
        int kbps;
    };
    const Case cases[] = {{44100, 2, 32}, {44100, 2, 64}, {44100, 2, 128}, {44100, 1, 24}, {22050, 1, 16}, {16000, 1, 16}};
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    ASSERT_NE(aac, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + std::to_string(c.kbps) +
                     " kbit/s");
        MCConvertParams p = AudioModuleParams();
        p.sampleRate = c.rate;
        p.channels = c.channels;
        p.audioBitRateKbps = c.kbps;
        p.codecIds[AVMEDIA_TYPE_AUDIO] = aac->id;
        const std::string out = TempPath("aac-" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + "-" +
                                         std::to_string(c.kbps) + ".m4a");
        ASSERT_EQ(ConvertFile(src, out, p), 0);
        auto a = Probe(out, "stream=sample_rate,channels,bit_rate", "a:0");
        EXPECT_EQ(a["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(a["channels"], std::to_string(c.channels));
        EXPECT_NEAR(ToDouble(a["bit_rate"]) / 1000, c.kbps, c.kbps * 0.15);
    }
}

TEST(MediaConverter, ProgressRunsToTheEndOfTheLongestStream) {
    // 3.6 s of picture, 5.8 s of sound, and a container that announces 3.6 s (as some
    // writers do): the tracks' own lengths count.
    const std::string made = Made("long-sound.mkv", "-f lavfi -i testsrc2=s=64x48:r=25:d=3.6 -f lavfi -i sine=d=5.8 "
                                                    "-c:v libx264 -preset ultrafast -c:a aac");
    const std::string src = TempPath("long-sound-short-header.mkv");
    {
        std::ifstream in(made, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t at = bytes.find("\x44\x89\x88");  // the segment's duration, a double in ms
        ASSERT_NE(at, std::string::npos);
        const double ms = 3600.0;
        std::uint64_t bits;
        std::memcpy(&bits, &ms, sizeof bits);
        for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
        std::ofstream(src, std::ios::binary) << bytes;
    }
    ASSERT_NEAR(ToDouble(Probe(src, "format=duration")["duration"]), 3.6, 0.05);
    MCMediaConverter converter;
    RecordingSink sink;
    converter.progressHandler = &sink;
    MCConvertParams p = VideoModuleParams();
    p.progressInterval = 1;
    ASSERT_EQ(converter.Convert(src.c_str(), TempPath("long-sound.mp4").c_str(), p), 0);
    ASSERT_GT(sink.fractions.size(), 10u);
    std::size_t full = 0;
    for (std::size_t i = 0; i + 1 < sink.fractions.size(); ++i) full += sink.fractions[i] >= 1.0;
    EXPECT_EQ(full, 0u) << "of " << sink.fractions.size() << " reports";
    EXPECT_EQ(sink.last, (std::pair<int64_t, int64_t>{100, 100}));
}
