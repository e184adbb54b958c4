// The working parts of a conversion on their own: filter chain texts, frame pacing, encoder
// settings, output parameters, the reverse stack and the audio converter's framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/ff_ptr.h"
#include "engine/mc_audio_convert.h"
#include "engine/mc_encoder.h"
#include "engine/mc_image_convert.h"
#include "engine/mc_layout.h"
#include "engine/mc_output_params.h"
#include "engine/mc_reverse_stack.h"
#include "engine/mc_stream_setup.h"
#include "engine/mc_video_filter.h"

namespace {

// A decoder and an encoder context that carry only what the converters read.
struct VideoContexts {
    // Both contexts are allocated without a codec, so only the fields set below carry meaning to
    // the converters.
    ff::CodecContextPtr decoder{avcodec_alloc_context3(nullptr)};
    ff::CodecContextPtr encoder{avcodec_alloc_context3(nullptr)};
    VideoContexts(int inW, int inH, AVRational sar, int outW, int outH, AVRational rate = {25, 1}) {
        decoder->width = inW;
        decoder->height = inH;
        decoder->pix_fmt = AV_PIX_FMT_YUV420P;
        decoder->sample_aspect_ratio = sar;
        // The packet time base and the encoder time base are the inverse of the rate. At 25 fps
        // both are 1/25, so consecutive frames differ by one pts step.
        decoder->pkt_timebase = av_inv_q(rate);
        decoder->framerate = rate;
        encoder->width = outW;
        encoder->height = outH;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = av_inv_q(rate);
        encoder->framerate = rate;
    }
};

std::string ChainOf(const MCVideoProcessParams& p, int inW, int inH, AVRational sar, int outW, int outH) {
    VideoContexts c(inW, inH, sar, outW, outH);
    MCImageConvertBase converter;
    converter.processParams = p;
    // EXPECT is used here instead of ASSERT because gtest's ASSERT macros need a function
    // returning void.
    EXPECT_EQ(converter.Init(c.decoder.get(), c.encoder.get(), -1), 0);
    return converter.filter ? converter.filter->Description() : "<none>";
}

ff::FramePtr Picture(int64_t pts) {
    ff::FramePtr f = ff::MakeFrame();
    f->width = 16;
    f->height = 16;
    f->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(f.get(), 0);
    av_frame_make_writable(f.get());
    // The 16x16 luma plane has 16 rows and each 4:2:0 chroma plane has 8, so plane 0 is filled for
    // linesize × 16 bytes and planes 1 and 2 for linesize × 8. Every byte is 0x80.
    for (int plane = 0; plane < 3; ++plane) std::memset(f->data[plane], 0x80, f->linesize[plane] * (plane ? 8 : 16));
    f->pts = pts;
    return f;
}

ff::FramePtr Sound(int samples, int rate, int channels, AVSampleFormat format, int64_t pts) {
    ff::FramePtr f = ff::MakeFrame();
    f->nb_samples = samples;
    f->sample_rate = rate;
    f->format = format;
    // The layout is set before av_frame_get_buffer, which sizes audio buffers from the channel
    // count.
    mc::SetDefaultLayout(f.get(), channels);
    av_frame_get_buffer(f.get(), 0);
    av_samples_set_silence(f->extended_data, 0, samples, channels, format);
    f->pts = pts;
    return f;
}

}  // namespace

TEST(VideoFilterChain, StageTextsFollowTheBuilders) {
    struct Case {
        const char* name;
        MCVideoProcessParams params;
        int inW, inH, outW, outH;
        AVRational sar;
        const char* description;
    };
    // A 90° turn makes the 1920x1080 input 1080x1920. The 720x1280 crop applies to that turned
    // picture, so the chain runs transpose, then crop, then a scale to 360x640.
    MCVideoProcessParams rotateCrop;
    rotateCrop.rotation = 90;
    rotateCrop.cropX = 0;
    rotateCrop.cropY = 0;
    rotateCrop.cropWidth = 720;
    rotateCrop.cropHeight = 1280;
    rotateCrop.keepAspect = false;
    // The chain's crop comes out as 1278x718, one less than asked in each dimension: odd crop
    // sizes are made even.
    MCVideoProcessParams oddCrop;
    oddCrop.cropX = 0;
    oddCrop.cropY = 0;
    oddCrop.cropWidth = 1279;
    oddCrop.cropHeight = 719;
    oddCrop.keepAspect = false;
    // Speed 2 halves every timestamp, giving setpts=0.500000*PTS.
    MCVideoProcessParams speed;
    speed.speed = 2;
    // At 45° the rotated box is (1920 + 1080) × sin 45° ≈ 2121.3 on each side, written as 2121. A
    // scale then brings it to the asked 2120x2120.
    MCVideoProcessParams rotate45;
    rotate45.rotation = 45;
    rotate45.keepAspect = false;
    MCVideoProcessParams rotateHalf;
    rotateHalf.rotation = 0;
    rotateHalf.streamRotation = 0;
    // Index 0 sets the three red terms (shadows, midtones, highlights) and index 2 the three blue
    // ones; the green terms, left untouched, print as 0.
    MCVideoProcessParams balance;
    balance.colorBalance[0] = 0.1;
    balance.colorBalance[2] = -0.2;
    // The default parameters keep the aspect. With equal sizes and square pixels the description
    // is empty; with different shapes the picture is fitted and padded. 1920x1080 in a 1280x1280
    // frame scales to 1280x720 and pads (1280 − 720) / 2 = 280 rows above. 720x576 with 16:15
    // pixels displays 768 wide, so it scales to 720x540 (720 × 576 / 768) and pads 18 rows above.
    MCVideoProcessParams plain;
    const std::vector<Case> cases = {
        {"rotate, crop, scale", rotateCrop, 1920, 1080, 360, 640, {1, 1},
         "[in]transpose=dir=clock[transpose0];[transpose0]crop=w=720:h=1280:x=0:y=0[crop1];"
         "[crop1]scale=w=360:h=640[scale2]"},
        {"odd crop", oddCrop, 1920, 1080, 1278, 718, {1, 1}, "[in]crop=w=1278:h=718:x=0:y=0[crop0]"},
        {"speed", speed, 64, 48, 64, 48, {1, 1}, "[in]setpts=0.500000*PTS[setpts0]"},
        {"rotate 45", rotate45, 1920, 1080, 2120, 2120, {1, 1},
         "[in]rotate=angle=45.000000*PI/180:out_w=2121:out_h=2121[rotate0];[rotate0]scale=w=2120:h=2120[scale1]"},
        {"colour balance", balance, 64, 48, 64, 48, {1, 1},
         "[in]colorbalance=rs=0.1:rm=0.1:rh=0.1:gs=0:gm=0:gh=0:bs=-0.2:bm=-0.2:bh=-0.2[colorbalance0]"},
        {"nothing to do", plain, 64, 48, 64, 48, {1, 1}, ""},
        {"fit 16:9 into a square", plain, 1920, 1080, 1280, 1280, {1, 1},
         "[in]scale=w=1280:h=720[scale0];[scale0]pad=w=1280:h=1280:x=0:y=280:color=#000000[pad1]"},
        {"PAL pixels", plain, 720, 576, 720, 576, {16, 15},
         "[in]scale=w=720:h=540[scale0];[scale0]pad=w=720:h=576:x=0:y=18:color=#000000[pad1]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChainOf(c.params, c.inW, c.inH, c.sar, c.outW, c.outH), c.description) << c.name;
}

TEST(VideoFilterChain, TheParsedFiltersLeadTheGraphsList) {
    MCVideoProcessParams p;
    p.rotation = 90;
    p.cropX = 0;
    p.cropY = 0;
    p.cropWidth = 720;
    p.cropHeight = 1280;
    p.keepAspect = false;
    VideoContexts c(1920, 1080, {1, 1}, 360, 640);
    MCImageConvertBase converter;
    converter.processParams = p;
    ASSERT_EQ(converter.Init(c.decoder.get(), c.encoder.get(), -1), 0);
    // configured must be set before the graph's filter list is read.
    ASSERT_TRUE(converter.filter && converter.filter->configured);
    const AVFilterGraph* graph = converter.filter->graph;
    std::vector<std::string> names;
    // Lists every filter in the graph in the graph's own order.
    for (unsigned i = 0; i < graph->nb_filters; ++i) names.emplace_back(graph->filters[i]->name);
    // At least five filters are expected: the three parsed stages plus the source and the sink.
    ASSERT_GE(names.size(), 5u) << ::testing::PrintToString(names);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"Parsed_transpose_0", "Parsed_crop_1", "Parsed_scale_2"}));
    // The source and the sink made before the parse follow, in their own order.
    EXPECT_EQ(names[3], "bufferh");
    EXPECT_EQ(names[4], "buffersinkh");
}

TEST(VideoFilterChain, HalfADegreeAddsNothingAndPaletteFilesAreQuoted) {
    MCVideoFilterPlus chain;
    chain.currentWidth = 1920;
    chain.currentHeight = 1080;
    // Half a degree adds no rotate stage to the chain.
    chain.Rotate(0.5);
    EXPECT_EQ(chain.Description(), "");
    // The path is escaped for the filter-graph text inside single quotes: the colon becomes \: and
    // the backslash is doubled. Labels go on numbering from the stages already counted.
    chain.Palette(true, "C:\\p.png");
    EXPECT_EQ(chain.Description(), "movie=filename='C\\:\\\\p.png'[movie0];[in][movie0]paletteuse=diff_mode=rectangle"
                                   "[paletteuse1];");
    MCVideoFilterPlus generated;
    // With no palette file, split sends one copy to palettegen and the other, together with the
    // new palette, to paletteuse. stats_mode=single and new=1 give each frame its own palette.
    generated.Palette(false, "");
    EXPECT_EQ(generated.Description(),
              "[in]split[split0][split1];[split0]palettegen=stats_mode=single:reserve_transparent=0[palettegen2];"
              "[split1][palettegen2]paletteuse=new=1[paletteuse3];");
}

TEST(VideoFrameConverter, GapsAreFilledByRepeatingThePreviousPicture) {
    // At 10 fps each pts step is 100 ms.
    VideoContexts c(16, 16, {1, 1}, 16, 16, {10, 1});
    MCImageConvertBase converter;
    ASSERT_EQ(converter.Init(c.decoder.get(), c.encoder.get(), -1), 0);
    std::vector<int64_t> out;
    ff::FramePtr got = ff::MakeFrame();
    // Timestamps 0, 1 and 4 leave slots 2 and 3 empty.
    for (int64_t pts : {0, 1, 4}) {
        ff::FramePtr in = Picture(pts);
        // Each picture's output is drained before the next picture is sent.
        ASSERT_EQ(converter.SendFrameConvert(in.get()), 0);
        while (converter.GetFrameConvert(got.get()) == 0) out.push_back(got->pts);
    }
    // Slots 2 and 3 come out with their own timestamps, as repeats of the picture at 1.
    EXPECT_EQ(out, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    // A picture without a timestamp never reaches the graph.
    ff::FramePtr untimed = Picture(AV_NOPTS_VALUE);
    EXPECT_EQ(converter.SendFrameConvert(untimed.get()), AVERROR(EAGAIN));
}

TEST(Encoders, SettingsAreShapedByCodec) {
    // The crf option goes into the dictionary before SetupOptions, so SetupOptions can keep it,
    // convert it or remove it per codec.
    auto setup = [](AVCodecID id, AVRational tb, const char* crf, ff::Dictionary* opts) {
        const AVCodec* codec = avcodec_find_encoder(id);
        ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
        ctx->width = 64;
        ctx->height = 48;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->time_base = tb;
        if (crf) av_dict_set(opts->Address(), "crf", crf, 0);
        MCEnCoderBase encoder;
        encoder.SetupOptions(ctx.get(), opts->Address());
        return ctx;
    };
    {
        ff::Dictionary opts;
        // A time base of 1/15 means 15 fps, and MPEG-2 comes out at 24 fps.
        auto ctx = setup(AV_CODEC_ID_MPEG2VIDEO, {1, 15}, "20", &opts);
        EXPECT_EQ(av_q2d(ctx->framerate), 24.0);
        // For MPEG-2, crf 20 becomes quantiser bounds 5 to 18, and the crf key is removed from the
        // options.
        EXPECT_EQ(ctx->qmin, 5);
        EXPECT_EQ(ctx->qmax, 18);
        EXPECT_EQ(opts.Value("crf"), nullptr);
    }
    {
        ff::Dictionary opts;
        auto ctx = setup(AV_CODEC_ID_THEORA, {1, 25}, "23", &opts);
        // For Theora, crf 23 becomes a fixed quality of 647, marked by the QSCALE flag.
        EXPECT_EQ(ctx->global_quality, 647);
        EXPECT_TRUE(ctx->flags & AV_CODEC_FLAG_QSCALE);
    }
    {
        ff::Dictionary opts;
        auto ctx = setup(AV_CODEC_ID_H264, {1, 25}, "23", &opts);
        // For H.264, crf stays for the encoder, with at most two B frames and a GOP of 250.
        EXPECT_STREQ(opts.Value("crf"), "23");
        EXPECT_EQ(ctx->max_b_frames, 2);
        EXPECT_EQ(ctx->gop_size, 250);
    }
}

TEST(Encoders, HardwareOptionsAimAtABitRate) {
    const AVCodec* nvenc = avcodec_find_encoder_by_name("h264_nvenc");
    // The test is skipped when this FFmpeg build lacks the NVENC encoder.
    if (!nvenc) GTEST_SKIP() << "no NVENC encoder in this FFmpeg";
    ff::CodecContextPtr ctx(avcodec_alloc_context3(nvenc));
    ctx->width = 1920;
    ctx->height = 1080;
    ctx->framerate = {30, 1};
    ff::Dictionary opts;
    av_dict_set(opts.Address(), "preset", "veryslow", 0);
    av_dict_set(opts.Address(), "tune", "film", 0);
    av_dict_set(opts.Address(), "crf", "23", 0);
    // Software options are rewritten for the hardware encoder: preset veryslow becomes slow, tune
    // and crf are removed, and no refs entry is added. The quality level becomes a bit rate
    // instead of a quantiser, so QSCALE stays clear.
    TranslateHwEncoderOptions(ctx.get(), opts.Address());
    EXPECT_STREQ(opts.Value("preset"), "slow");
    EXPECT_EQ(opts.Value("refs"), nullptr);
    EXPECT_EQ(opts.Value("tune"), nullptr);
    EXPECT_EQ(opts.Value("crf"), nullptr);
    EXPECT_FALSE(ctx->flags & AV_CODEC_FLAG_QSCALE);
    // The bit rate is the one HardwareTargetBitRate gives for crf 23 at 1920x1080 and 30 fps.
    EXPECT_EQ(ctx->bit_rate, HardwareTargetBitRate(23, 1920, 1080, {30, 1}));
    // A target a software encode at the same level would roughly need, not a quantiser.
    EXPECT_GT(ctx->bit_rate, 2000000);
    EXPECT_LT(ctx->bit_rate, 12000000);
    // A lower crf (higher quality) gives a higher target bit rate.
    EXPECT_GT(HardwareTargetBitRate(17, 1920, 1080, {30, 1}), HardwareTargetBitRate(29, 1920, 1080, {30, 1}));
}

TEST(Encoders, HardwareCandidatesFallBackToSoftware) {
    ff::CodecParametersPtr par(avcodec_parameters_alloc());
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = 64;
    par->height = 48;
    par->format = AV_PIX_FMT_YUV420P;
    ff::Dictionary opts;
    av_dict_set(opts.Address(), "preset", "ultrafast", 0);
    MCEnCoderHw encoder;
    // InitEnCoder tries its candidate encoders for H.264 and keeps the first that opens.
    ASSERT_EQ(encoder.InitEnCoder(par.get(), {1, 25}, opts.Address(), nullptr), 0);
    ASSERT_NE(encoder.context, nullptr);
    // This machine has no encoding hardware: the software encoder took the stream, with no error on record.
    EXPECT_STREQ(encoder.context->codec->name, "libx264");
    EXPECT_FALSE(encoder.error.HasFailure());
}

TEST(Encoders, RepeatedTimestampsAndWildSamplesAreHandled) {
    ff::CodecParametersPtr par(avcodec_parameters_alloc());
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_F32LE;
    par->sample_rate = 8000;
    par->format = AV_SAMPLE_FMT_FLT;
    mc::SetDefaultLayout(par.get(), 1);
    MCEnCoderBase encoder;
    // Mono float PCM at 8000 Hz with a time base of 1/8000, one tick per sample.
    ASSERT_EQ(encoder.InitEnCoder(par.get(), {1, 8000}, nullptr, nullptr), 0);
    ff::FramePtr frame = Sound(3, 8000, 1, AV_SAMPLE_FMT_FLT, 0);
    float* s = reinterpret_cast<float*>(frame->data[0]);
    // The first two samples lie outside [-1, 1], and the third is not a number.
    s[0] = 1.5f;
    s[1] = -3.0f;
    s[2] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(encoder.SendFrame(frame.get(), nullptr), 0);
    ff::PacketPtr packet = ff::MakePacket();
    ASSERT_EQ(encoder.EnCodeFrame(packet.get()), 0);
    // 3 float samples × 4 bytes = 12 bytes.
    ASSERT_EQ(packet->size, 12);
    const float* out = reinterpret_cast<const float*>(packet->data);
    // Out-of-range samples are clamped to ±1, and NaN becomes 0.
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[2], 0.0f);
    ff::FramePtr again = Sound(3, 8000, 1, AV_SAMPLE_FMT_FLT, 0);
    // A second frame with the same timestamp 0 is refused with EAGAIN rather than encoded.
    EXPECT_EQ(encoder.SendFrame(again.get(), nullptr), AVERROR(EAGAIN));
}

TEST(Encoders, AudioRatesAndBitRatesFitTheEncoder) {
    {
        const AVCodec* ac3 = avcodec_find_encoder(AV_CODEC_ID_AC3);
        ff::CodecContextPtr ctx(avcodec_alloc_context3(ac3));
        ctx->sample_rate = 96000;
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        mc::SetDefaultLayout(ctx.get(), 2);
        ff::Dictionary opts;
        MCEnCoderBase().SetupOptions(ctx.get(), opts.Address());
        // An asked rate of 96000 Hz drops to 48000 Hz for AC-3.
        EXPECT_EQ(ctx->sample_rate, 48000);
    }
    {
        const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        ff::CodecContextPtr ctx(avcodec_alloc_context3(pcm));
        ctx->sample_rate = 8000;
        ctx->sample_fmt = AV_SAMPLE_FMT_S16;
        ctx->bit_rate = 256000;
        mc::SetDefaultLayout(ctx.get(), 1);
        ff::Dictionary opts;
        MCEnCoderBase().SetupOptions(ctx.get(), opts.Address());
        // 128000 = 8000 samples/s × 16 bits × 1 channel. The asked 256000 is cut to what this PCM
        // stream carries.
        EXPECT_EQ(ctx->bit_rate, 128000);
    }
}

TEST(Encoders, UnsortedRateListsGiveTheNearestRateAtOrAbove) {
    // LAME and Opus list their rates unsorted (44100 or 48000 first); a listed rate asked for
    // must survive, and one our own table lacks must rise to its nearest neighbour.
    struct Case {
        const char* encoder;
        int wanted;
        int expected;
    };
    const Case cases[] = {{"libmp3lame", 8000, 8000},   {"libmp3lame", 11025, 11025}, {"libmp3lame", 16000, 16000},
                          {"libmp3lame", 22050, 22050}, {"libmp3lame", 24000, 24000}, {"libmp3lame", 32000, 32000},
                          {"libmp3lame", 12000, 12000}, {"libmp3lame", 48000, 48000}, {"libopus", 12000, 12000},
                          {"libopus", 16000, 16000},    {"aac", 8000, 16000},         {"aac", 11025, 16000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " " + std::to_string(c.wanted));
        const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
        // Encoders missing from this FFmpeg build are skipped.
        if (!codec) continue;
        ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
        ctx->sample_rate = c.wanted;
        // The first listed sample format is used, with a mono layout.
        ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        mc::SetDefaultLayout(ctx.get(), 1);
        ff::Dictionary opts;
        MCEnCoderBase().SetupOptions(ctx.get(), opts.Address());
        // A listed rate is kept even when it is not first in an unsorted list. A rate the internal
        // table lacks, such as 8000 or 11025 for aac, rises to 16000.
        EXPECT_EQ(ctx->sample_rate, c.expected);
    }
}

TEST(OutputParameters, DefaultAudioBitRatesFollowTheCodecAndRate) {
    struct Case {
        AVCodecID codec;
        int inputRate;
        int64_t bitRate;
        int outputRate;
    };
    // Each case gives the output bit rate and rate for one input rate. MP3 gets 160000 at 22050 Hz
    // and 320000 at 44100 Hz. MP2 at 11025 Hz is raised to 44100 Hz with 80000 bit/s.
    const std::vector<Case> cases = {
        {AV_CODEC_ID_MP3, 22050, 160000, 22050}, {AV_CODEC_ID_MP3, 44100, 320000, 44100},
        {AV_CODEC_ID_MP2, 44100, 384000, 44100}, {AV_CODEC_ID_MP2, 11025, 80000, 44100},
        {AV_CODEC_ID_AAC, 48000, 384000, 48000}, {AV_CODEC_ID_VORBIS, 48000, 128000, 48000},
        {AV_CODEC_ID_OPUS, 48000, 192000, 48000},
    };
    for (const Case& c : cases) {
        MCConvertParams p;
        ff::CodecParametersPtr in(avcodec_parameters_alloc());
        in->sample_rate = c.inputRate;
        in->format = AV_SAMPLE_FMT_S16;
        mc::SetDefaultLayout(in.get(), 2);
        ff::CodecParametersPtr out(avcodec_parameters_alloc());
        out->codec_id = c.codec;
        ff::Dictionary opts;
        // tb starts as 0/1 and is filled in by MakeAudioCodecParams.
        AVRational tb{0, 1};
        MakeAudioCodecParams(p, out.get(), in.get(), &tb, opts.Address());
        EXPECT_EQ(out->bit_rate, c.bitRate) << avcodec_get_name(c.codec) << " " << c.inputRate;
        EXPECT_EQ(out->sample_rate, c.outputRate) << avcodec_get_name(c.codec) << " " << c.inputRate;
        // The time base set is 1/output rate.
        EXPECT_EQ(tb.den, c.outputRate);
    }
}

TEST(OutputParameters, PictureSizeAndQualityLevel) {
    // The format context exists only to own the input stream and free it.
    ff::InputContextPtr owner(avformat_alloc_context());
    AVStream* in = avformat_new_stream(owner.get(), nullptr);
    in->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    in->codecpar->codec_id = AV_CODEC_ID_H264;
    in->codecpar->width = 100;
    in->codecpar->height = 100;
    in->time_base = {1, 25};
    in->r_frame_rate = in->avg_frame_rate = {25, 1};
    struct Case {
        AVCodecID codec;
        int level;
        const char* crfOption;
        const char* expectCrf;
        int width, height;
    };
    // Quality level 2 maps to crf 23 and level 1 to crf 17. An explicit crf of 30 wins over the
    // level, and level 0 sets no crf. H.264 drops the odd 1921x1081 to 1920x1080, while GIF keeps
    // it.
    const std::vector<Case> cases = {
        {AV_CODEC_ID_H264, 2, nullptr, "23", 1920, 1080}, {AV_CODEC_ID_H264, 1, nullptr, "17", 1920, 1080},
        {AV_CODEC_ID_H264, 2, "30", "30", 1920, 1080},    {AV_CODEC_ID_H264, 0, nullptr, nullptr, 1920, 1080},
        {AV_CODEC_ID_GIF, 0, nullptr, nullptr, 1921, 1081},
    };
    for (const Case& c : cases) {
        MCConvertParams p;
        p.width = 1921;
        p.height = 1081;
        p.videoQualityLevel = c.level;
        if (c.crfOption) p.videoEncoderOptions["crf"] = c.crfOption;
        AVCodecParameters* raw = nullptr;
        ff::Dictionary opts;
        AVRational tb{0, 1};
        // MakeOutputCodecParams allocates the parameters into raw; the next line takes ownership
        // so they are freed.
        ASSERT_EQ(MakeOutputCodecParams(p, c.codec, in, &raw, opts.Address(), &tb), 0);
        ff::CodecParametersPtr par(raw);
        EXPECT_EQ(par->width, c.width);
        EXPECT_EQ(par->height, c.height);
        if (c.expectCrf)
            EXPECT_STREQ(opts.Value("crf"), c.expectCrf);
        else
            EXPECT_EQ(opts.Value("crf"), nullptr);
        // The time base follows the input stream's 1/25 in every case.
        EXPECT_EQ(av_cmp_q(tb, AVRational{1, 25}), 0);
    }
}

TEST(StreamSetup, RotatedAndNonSquareSizes) {
    int w = 0, h = 0;
    // A 90° rotation swaps width and height.
    ComputeOutputSize(1920, 1080, {1, 1}, 90, &w, &h);
    EXPECT_EQ(w, 1080);
    EXPECT_EQ(h, 1920);
    // 720 × 16 / 15 = 768 display width; the height is unchanged.
    ComputeOutputSize(720, 576, {16, 15}, 0, &w, &h);
    EXPECT_EQ(w, 768);
    EXPECT_EQ(h, 576);
}

TEST(ReverseFrameStack, PopsLastFirstWithMirroredTimes) {
    MCReverseFrameStack stack;
    for (int64_t pts : {0, 1024, 2048}) {
        ff::FramePtr f = Picture(pts);
        // Push takes the frame's data: buf[0] is null afterwards, so the caller keeps no
        // reference.
        ASSERT_EQ(stack.Push(f.get()), 0);
        EXPECT_EQ(f->buf[0], nullptr);
    }
    ff::FramePtr out = ff::MakeFrame();
    std::vector<int64_t> times;
    while (stack.Pop(out.get()) == 0) times.push_back(out->pts);
    // Frames pop last-pushed first, and each time is mirrored against the highest time, 2048. The
    // frame at 2048 becomes 0, the one at 1024 stays 1024, and the one at 0 becomes 2048.
    EXPECT_EQ(times, (std::vector<int64_t>{0, 1024, 2048}));
    out->pts = 77;
    // Popping an empty stack returns EOF and leaves out untouched.
    EXPECT_EQ(stack.Pop(out.get()), AVERROR_EOF);
    EXPECT_EQ(out->pts, 77);
    // The highest time stays: a later window is mirrored against it.
    ff::FramePtr later = Picture(100);
    stack.Push(later.get());
    stack.Pop(out.get());
    // 2048 − 100 = 1948.
    EXPECT_EQ(out->pts, 1948);
}

TEST(ReverseFrameStack, SamplesAreReversedWithChannelsKeptTogether) {
    ff::FramePtr packed = Sound(3, 8000, 2, AV_SAMPLE_FMT_S16, 0);
    int16_t* s = reinterpret_cast<int16_t*>(packed->data[0]);
    const int16_t values[] = {10, 11, 20, 21, 30, 31};
    // Interleaved left/right pairs (10,11), (20,21) and (30,31).
    std::memcpy(s, values, sizeof(values));
    MCReverseFrameStack stack;
    stack.Push(packed.get());
    ff::FramePtr out = ff::MakeFrame();
    ASSERT_EQ(stack.Pop(out.get()), 0);
    const int16_t* r = reinterpret_cast<const int16_t*>(out->data[0]);
    // The pairs come out in reverse order, and each pair keeps its left and right order.
    EXPECT_EQ(std::vector<int16_t>(r, r + 6), (std::vector<int16_t>{30, 31, 20, 21, 10, 11}));

    ff::FramePtr planar = Sound(3, 8000, 2, AV_SAMPLE_FMT_FLTP, 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i) reinterpret_cast<float*>(planar->data[c])[i] = static_cast<float>(c * 10 + i);
    stack.Push(planar.get());
    ASSERT_EQ(stack.Pop(out.get()), 0);
    const float* left = reinterpret_cast<const float*>(out->data[0]);
    const float* right = reinterpret_cast<const float*>(out->data[1]);
    // Each plane is reversed on its own.
    EXPECT_EQ(std::vector<float>(left, left + 3), (std::vector<float>{2, 1, 0}));
    EXPECT_EQ(std::vector<float>(right, right + 3), (std::vector<float>{12, 11, 10}));
}

namespace {

struct AudioContexts {
    ff::CodecContextPtr decoder{avcodec_alloc_context3(nullptr)};
    ff::CodecContextPtr encoder{avcodec_alloc_context3(nullptr)};
    AudioContexts(int rate, int frameSize) {
        decoder->sample_fmt = AV_SAMPLE_FMT_S16;
        decoder->sample_rate = rate;
        mc::SetDefaultLayout(decoder.get(), 2);
        encoder->sample_fmt = AV_SAMPLE_FMT_S16;
        encoder->sample_rate = rate;
        // A frameSize of 0 means the encoder takes frames of any size.
        encoder->frame_size = frameSize;
        mc::SetDefaultLayout(encoder.get(), 2);
    }
};

}  // namespace

TEST(AudioConverter, FramesHaveTheEncodersSize) {
    {
        AudioContexts c(48000, 0);
        MCAudioConvertBase converter;
        ASSERT_EQ(converter.Init(c.decoder.get(), c.encoder.get(), -1), 0);
        // When the encoder takes any size, the converter cuts frames of 2048 samples at this rate.
        EXPECT_EQ(converter.outputFrameSize, 2048);
    }
    AudioContexts c(48000, 1024);
    MCAudioConvertBase converter;
    ASSERT_EQ(converter.Init(c.decoder.get(), c.encoder.get(), -1), 0);
    ff::FramePtr in = Sound(1024, 48000, 2, AV_SAMPLE_FMT_S16, 0);
    ASSERT_EQ(converter.SendFrameConvert(in.get()), 0);
    ff::FramePtr out = ff::MakeFrame();
    // 1024 samples in are not yet enough for one 1024-sample frame out; the converter holds them.
    EXPECT_EQ(converter.GetFrameConvert(out.get()), AVERROR(EAGAIN));
    ff::FramePtr rest = Sound(300, 48000, 2, AV_SAMPLE_FMT_S16, 1024);
    ASSERT_EQ(converter.SendFrameConvert(rest.get()), 0);
    ASSERT_EQ(converter.GetFrameConvert(out.get()), 0);
    // After 1324 samples in, one full frame is ready.
    EXPECT_EQ(out->nb_samples, 1024);
    converter.Flush();
    ASSERT_EQ(converter.GetFrameConvert(out.get()), 0);
    // Flush releases the remainder as one more 1024-sample frame, after which only EOF follows.
    EXPECT_EQ(out->nb_samples, 1024);
    EXPECT_EQ(converter.GetFrameConvert(out.get()), AVERROR_EOF);
}

TEST(AudioConverter, GapsAreFilledWithSilenceInPieces) {
    AudioContexts c(48000, 1024);
    MCAudioConvertBase converter;
    ASSERT_EQ(converter.Init(c.decoder.get(), c.encoder.get(), -1), 0);
    // fillGaps is switched on after Init.
    converter.fillGaps = true;
    auto total = [&] {
        int64_t samples = 0;
        ff::FramePtr out = ff::MakeFrame();
        while (converter.GetFrameConvert(out.get()) == 0) samples += out->nb_samples;
        return samples;
    };
    ff::FramePtr first = Sound(1024, 48000, 2, AV_SAMPLE_FMT_S16, 0);
    ASSERT_EQ(converter.SendFrameConvert(first.get()), 0);
    // One second missing: 48000 silent samples go in before the next frame.
    ff::FramePtr late = Sound(1024, 48000, 2, AV_SAMPLE_FMT_S16, 1024 + 48000);
    ASSERT_EQ(converter.SendFrameConvert(late.get()), 0);
    // 49024 + 1024 = 50048: the count includes the filled silence.
    EXPECT_EQ(converter.nextPts, 1024 + 48000 + 1024);
    // 4000 samples (83 ms) are not filled, but numbering stays continuous.
    ff::FramePtr small = Sound(1024, 48000, 2, AV_SAMPLE_FMT_S16, 1024 + 48000 + 1024 + 4000);
    ASSERT_EQ(converter.SendFrameConvert(small.get()), 0);
    // The frame's pts is rewritten in place to 50048, closing the small gap without adding
    // samples.
    EXPECT_EQ(small->pts, 1024 + 48000 + 1024);
    converter.Flush();
    const int64_t samples = total();
    // The output holds at least the three frames plus 48000 samples of silence, and at most two
    // extra frames' worth of padding.
    EXPECT_GE(samples, 1024 * 3 + 48000);
    EXPECT_LT(samples, 1024 * 3 + 48000 + 1024 * 2);
}

TEST(AudioConverter, AFormatOrRateChangeReconfiguresWithoutLosingTheCount) {
    AudioContexts c(44100, 1024);
    MCAudioConvertBase converter;
    ASSERT_EQ(converter.Init(c.decoder.get(), c.encoder.get(), -1), 0);
    ff::FramePtr first = Sound(2048, 44100, 2, AV_SAMPLE_FMT_S16, 0);
    ASSERT_EQ(converter.SendFrameConvert(first.get()), 0);
    EXPECT_EQ(converter.nextPts, 0);  // counted only while filling gaps
    // The decoder now hands out planar float at 48 kHz: both are taken over.
    ff::FramePtr second = Sound(2048, 48000, 2, AV_SAMPLE_FMT_FLTP, 2229);
    ASSERT_EQ(converter.SendFrameConvert(second.get()), 0);
    EXPECT_EQ(converter.inputFormat, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(converter.inputRate, 48000);
    converter.Flush();
    ff::FramePtr out = ff::MakeFrame();
    int frames = 0;
    while (converter.GetFrameConvert(out.get()) == 0) {
        // The output keeps the encoder's S16 format across the change.
        EXPECT_EQ(out->format, AV_SAMPLE_FMT_S16);
        ++frames;
    }
    EXPECT_GE(frames, 1);
}

// A frame that claims minutes of sound at a low rate goes into the resampler a piece at a time,
// the next one only once the encoder has taken what the last made: what waits for the encoder
// stays near one piece's output however long the frame. The sound that comes out is the same as
// from the frames an honest decoder hands over.
TEST(AudioConverter, ALongFrameGoesInAPieceAtATime) {
    // 100000 samples at 1000 Hz is 100 s, which is 4.8 M samples at 48 kHz.
    constexpr int kRate = 1000, kOutRate = 48000, kSamples = 100000;  // 4.8 M samples at 48 kHz
    ff::FramePtr whole = Sound(kSamples, kRate, 2, AV_SAMPLE_FMT_S16, 0);
    uint32_t seed = 7;
    int16_t* samples = reinterpret_cast<int16_t*>(whole->data[0]);
    // A simple linear congruential sequence keeps the top bits as samples, so the sound is not
    // silent and the byte comparison means something.
    for (int i = 0; i < kSamples * 2; ++i) samples[i] = static_cast<int16_t>((seed = seed * 1103515245u + 12345u) >> 16);
    // The bound allows the largest piece's output plus two 1024-sample encoder frames.
    const int64_t bound = MCAudioConvertBase::kLargestPieceOut + 2 * 1024;
    auto convert = [&](int frameSamples) {
        AudioContexts c(kRate, 1024);
        // The encoder's rate differs from the decoder's, so every sample passes through the
        // resampler.
        c.encoder->sample_rate = kOutRate;
        MCAudioConvertBase converter;
        EXPECT_EQ(converter.Init(c.decoder.get(), c.encoder.get(), -1), 0);
        std::string out;
        int64_t mostWaiting = 0;
        ff::FramePtr frame = ff::MakeFrame();
        auto drain = [&] {
            int rc = 0;
            while ((rc = converter.GetFrameConvert(frame.get())) == 0) {
                // Each stereo S16 sample is 4 bytes.
                out.append(reinterpret_cast<const char*>(frame->data[0]), size_t(frame->nb_samples) * 4);
                // The waiting count is sampled after every frame taken, and after every send
                // below.
                mostWaiting = std::max(mostWaiting, converter.filter->linker->BufferedSamples());
            }
            return rc;
        };
        for (int at = 0; at < kSamples; at += frameSamples) {
            const int n = std::min(frameSamples, kSamples - at);
            ff::FramePtr part = Sound(n, kRate, 2, AV_SAMPLE_FMT_S16, at);
            std::memcpy(part->data[0], samples + 2 * at, size_t(n) * 4);
            EXPECT_EQ(converter.SendFrameConvert(part.get()), 0);
            mostWaiting = std::max(mostWaiting, converter.filter->linker->BufferedSamples());
            // Each send is drained until the converter asks for more input.
            EXPECT_EQ(drain(), AVERROR(EAGAIN));
        }
        converter.Flush();
        EXPECT_EQ(drain(), AVERROR_EOF);
        EXPECT_LE(mostWaiting, bound) << frameSamples;
        // samplesIn counts every input sample, whether it arrived in pieces or in one frame.
        EXPECT_EQ(converter.samplesIn, kSamples);
        return out;
    };
    const std::string inPieces = convert(4096);
    const std::string inOneFrame = convert(kSamples);
    // 4.8 M samples × 4 bytes, less at most 4096 samples' worth for the resampler's edges.
    EXPECT_GT(inOneFrame.size(), size_t(kSamples) * 48 * 4 - 4096 * 4);
    // Feeding the audio in pieces or as one long frame must give byte-identical output.
    EXPECT_TRUE(inOneFrame == inPieces);
}
