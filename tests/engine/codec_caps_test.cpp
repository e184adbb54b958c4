/*
 * Tests the mc codec-capability helpers against the encoders in the linked FFmpeg build. It covers
 * the sample rates and channel counts each encoder reports, picking a sample rate from a list,
 * per-codec clamping of bitrate, rate and channels, hardware encoder names, AMF version parsing,
 * extension mapping, frame-rate normalising, display-matrix rotation, and copying encoder settings
 * onto a stream. Encoders are looked up by name, so the build must include libopencore_amrnb,
 * libmp3lame and the others named here; otherwise the lookup returns null.
 */
#include <gtest/gtest.h>

#include "engine/mc_codec_caps.h"
#include "engine_fixtures.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
}

using namespace mc;

TEST(CodecCaps, SampleRatesByEncoder) {
    // A null encoder gives an empty list rather than failing.
    EXPECT_TRUE(GetEncoderSampleRates(nullptr).empty());
    EXPECT_EQ(GetEncoderSampleRates(avcodec_find_encoder_by_name("libopencore_amrnb")), std::vector<int32_t>{8000});
    EXPECT_EQ(GetEncoderSampleRates(avcodec_find_encoder_by_name("ac3")), (std::vector<int32_t>{32000, 44100, 48000}));
    EXPECT_EQ(GetEncoderSampleRates(avcodec_find_encoder_by_name("aac")).size(), 8u);
    EXPECT_EQ(GetEncoderSampleRates(avcodec_find_encoder_by_name("pcm_s16le")).back(), 384000);
    EXPECT_EQ(GetEncoderSampleRates(avcodec_find_encoder_by_name("flac")).size(), 12u);
    // libmp3lame lists its own rates.
    const AVCodec* lame = avcodec_find_encoder_by_name("libmp3lame");
    ASSERT_NE(lame, nullptr);
    std::vector<int32_t> own;
    // supported_samplerates is zero-terminated. Copying it in its own order shows the helper
    // returns libmp3lame's list unchanged, not sorted.
    for (const int* r = lame->supported_samplerates; *r; ++r) own.push_back(*r);
    EXPECT_EQ(GetEncoderSampleRates(lame), own);
}

TEST(CodecCaps, PickSampleRateTakesTheNearestRateAtOrAboveInAnyOrder) {
    const std::vector<int32_t> lame = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    const std::vector<int32_t> falling = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000};
    struct Case {
        const std::vector<int32_t>* rates;
        int32_t wanted;
        int32_t expected;
    };
    // The rule is the smallest rate at or above the wanted one, otherwise the largest available.
    // For example, 10000 picks 11025 because 8000 is below it. 96000 picks 48000 because nothing
    // is higher. In the falling list, 8000 picks 16000.
    const Case cases[] = {{&lame, 8000, 8000},     {&lame, 11025, 11025},     {&lame, 16000, 16000},
                          {&lame, 22050, 22050},   {&lame, 24000, 24000},     {&lame, 7000, 8000},
                          {&lame, 10000, 11025},   {&lame, 40000, 44100},     {&lame, 96000, 48000},
                          {&falling, 8000, 16000}, {&falling, 23000, 24000}, {&falling, 192000, 96000}};
    for (const Case& c : cases) EXPECT_EQ(PickSampleRate(*c.rates, c.wanted), c.expected) << c.wanted;
    // An empty list returns the wanted rate unchanged.
    EXPECT_EQ(PickSampleRate({}, 12345), 12345);
}

TEST(CodecCaps, ChannelCountsByEncoder) {
    EXPECT_TRUE(GetEncoderChannelCounts(nullptr).empty());
    EXPECT_EQ(GetEncoderChannelCounts(avcodec_find_encoder_by_name("libopencore_amrnb")), std::vector<int32_t>{1});
    EXPECT_EQ(GetEncoderChannelCounts(avcodec_find_encoder_by_name("flac")).size(), 8u);
    // ac3 lists layouts up to 5.1: counts 1 to 6, each once, ascending.
    EXPECT_EQ(GetEncoderChannelCounts(avcodec_find_encoder_by_name("ac3")), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    // An encoder with a 10-channel layout reports only counts up to 8.
    AVCodec fake = *avcodec_find_encoder_by_name("ac3");
    // The zeroed third entry ends the ch_layouts array, so the fake lists two layouts.
    AVChannelLayout layouts[3] = {};
    av_channel_layout_default(&layouts[0], 2);
    av_channel_layout_default(&layouts[1], 10);
    fake.ch_layouts = layouts;
    fake.name = "fake";
    fake.id = AV_CODEC_ID_AC3;
    // The 10-channel layout is dropped, leaving only the stereo count.
    EXPECT_EQ(GetEncoderChannelCounts(&fake), std::vector<int32_t>{2});
}

TEST(CodecCaps, AdjustAudioEncoderParams) {
    struct Case {
        int codec;
        int64_t rate;
        int32_t sampleRate;
        int32_t channels;
        int64_t wantRate;
        int32_t wantSampleRate;
        int32_t wantChannels;
    } cases[] = {
        {AV_CODEC_ID_MP2, 64000, 44100, 2, 64000, 44100, 2},
        {AV_CODEC_ID_MP2, 8000, 44100, 2, 8000, 24000, 2},
        {AV_CODEC_ID_MP2, 400000, 44100, 2, 384000, 44100, 2},
        {AV_CODEC_ID_MP2, 200000, 22050, 2, 224000, 48000, 2},
        {AV_CODEC_ID_MP3, 64000, 8000, 2, 64000, 8000, 2},
        {AV_CODEC_ID_MP3, 65000, 22050, 2, 65000, 32000, 2},
        {AV_CODEC_ID_MP3, 144000, 44100, 2, 144000, 24000, 2},
        {AV_CODEC_ID_MP3, 24000, 44100, 2, 24000, 8000, 2},
        {AV_CODEC_ID_MP3, 48000, 44100, 2, 48000, 32000, 2},
        {AV_CODEC_ID_AC3, 32000, 44100, 6, 32000, 32000, 4},
        {AV_CODEC_ID_AC3, 192000, 44100, 6, 192000, 44100, 6},
        {AV_CODEC_ID_AMR_NB, 12200, 44100, 2, 12200, 8000, 1},
        {AV_CODEC_ID_AAC, 1, 44100, 2, 1, 44100, 2},
    };
    for (const Case& c : cases) {
        int64_t rate = c.rate;
        int32_t sampleRate = c.sampleRate;
        int32_t channels = c.channels;
        AdjustAudioEncoderParams(c.codec, &rate, &sampleRate, &channels);
        EXPECT_EQ(rate, c.wantRate) << c.codec << " " << c.rate;
        EXPECT_EQ(sampleRate, c.wantSampleRate) << c.codec << " " << c.rate;
        EXPECT_EQ(channels, c.wantChannels) << c.codec << " " << c.rate;
    }
}

TEST(CodecCaps, HardwareEncodersAndAmfVersion) {
    std::vector<std::string> h264 = GetHardwareEncoderNames(AV_CODEC_ID_H264);
    // The list's order matters: nvenc comes first and qsv last.
    ASSERT_GE(h264.size(), 2u);
    EXPECT_EQ(h264.front(), "h264_nvenc");
    EXPECT_EQ(h264.back(), "h264_qsv");
    EXPECT_EQ(GetHardwareEncoderNames(AV_CODEC_ID_VP9), std::vector<std::string>{"vp9_qsv"});
    EXPECT_TRUE(GetHardwareEncoderNames(AV_CODEC_ID_MPEG4).empty());

    // 1.4.4 is accepted, while both 2.0.9 and 1.3.9 are refused.
    EXPECT_TRUE(IsAmfVersionUsable(1, 4, 4));
    EXPECT_FALSE(IsAmfVersionUsable(2, 0, 9));
    EXPECT_FALSE(IsAmfVersionUsable(1, 3, 9));
    int a = 0, b = 0, c = 0;
    // The three numbers follow the library name. 10429 packs them as 1, 4, 29.
    EXPECT_TRUE(ParseAmfRuntimeVersion("libamfrt64.so.1.4.29", &a, &b, &c));
    EXPECT_EQ(a * 10000 + b * 100 + c, 10429);
    // A name with only one number fails, and so does a different library's name.
    EXPECT_FALSE(ParseAmfRuntimeVersion("libamfrt64.so.1", &a, &b, &c));
    EXPECT_FALSE(ParseAmfRuntimeVersion("libfoo.so.1.4.4", &a, &b, &c));
}

TEST(CodecCaps, ExtensionsAndFormatNames) {
    // The lookup ignores case, and several extensions share one format name: wma and asf both give
    // wmv.
    EXPECT_EQ(FormatNameFromExtension("MPEG"), "mpg");
    EXPECT_EQ(FormatNameFromExtension("wma"), "wmv");
    EXPECT_EQ(FormatNameFromExtension("asf"), "wmv");
    EXPECT_EQ(FormatNameFromExtension("M2TS"), "mpegts");
    EXPECT_EQ(FormatNameFromExtension("Mp4"), "mp4");

    // The extension keeps its case and is taken only from the last path component. Only '/'
    // separates components.
    EXPECT_EQ(GetFileExtension("/media/clip.MKV"), "MKV");
    EXPECT_EQ(GetFileExtension("/media/a.b/clip"), "") << "a dot only in a folder name";
    EXPECT_EQ(GetFileExtension("/media/clip"), "");
    EXPECT_EQ(GetFileExtension("/media/back\\slash.ts"), "ts") << "a backslash is an ordinary character";
    EXPECT_EQ(GetFileExtension("archive.tar.gz"), "gz");
}

TEST(CodecCaps, FrameRateOrientation) {
    AVStream stream{};
    stream.r_frame_rate = AVRational{25, 1};
    // A rate given upside down (1/25) comes back as 25/1.
    AVRational r = NormalizeFrameRate(&stream, AVRational{1, 25});
    EXPECT_EQ(r.num, 25);
    EXPECT_EQ(r.den, 1);
    // 1000/1 comes back as 30/1, while an NTSC rate (30000/1001) is kept exactly.
    r = NormalizeFrameRate(&stream, AVRational{1000, 1});
    EXPECT_EQ(r.num, 30);
    EXPECT_EQ(r.den, 1);
    r = NormalizeFrameRate(&stream, AVRational{30000, 1001});
    EXPECT_EQ(r.num, 30000);
    EXPECT_EQ(r.den, 1001);
}

TEST(CodecCaps, RotationFromTheDisplayMatrix) {
    AVFormatContext* ctx = avformat_alloc_context();
    ASSERT_NE(ctx, nullptr);
    AVStream* stream = avformat_new_stream(ctx, nullptr);
    // A stream with no display matrix reports 0.
    EXPECT_EQ(GetStreamRotation(stream), 0.0);
    // The matrix is set by a clockwise angle; the helper reports clockwise degrees in [0, 360).
    struct Case {
        double clockwise;
        double expected;
    } cases[] = {{90, 90}, {-90, 270}, {180, 180}, {0, 0}, {-45, 315}};
    for (const Case& c : cases) {
        uint8_t* sd = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
        ASSERT_NE(sd, nullptr);
        av_display_rotation_set(reinterpret_cast<int32_t*>(sd), c.clockwise);
        EXPECT_NEAR(GetStreamRotation(stream), c.expected, 1e-6) << c.clockwise;
    }
    avformat_free_context(ctx);
}

TEST(CodecCaps, CopyCodecParamsToStream) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = 64;
    enc->height = 48;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, 25};
    // The encoder is opened before the copy, so its settings are final.
    ASSERT_EQ(avcodec_open2(enc, codec, nullptr), 0);
    AVFormatContext* ctx = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(ctx, nullptr);
    CopyCodecParamsToStream(stream, enc);
    EXPECT_EQ(stream->codecpar->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(stream->codecpar->width, 64);
    EXPECT_EQ(stream->time_base.den, 25);
    // Both frame rates come from the encoder's 1/25 time base, read as 25 fps.
    EXPECT_EQ(stream->avg_frame_rate.num, 25);
    EXPECT_EQ(stream->r_frame_rate.num, 25);
    avformat_free_context(ctx);
    avcodec_free_context(&enc);
}
