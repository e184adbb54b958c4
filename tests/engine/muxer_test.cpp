/*
 * Drives MCMuxerBase through the order a conversion uses. InitOutputFmt picks the container from
 * the path and an optional muxer name, and GetDefaultCodecs reports its codec ids. AddStream adds
 * a stream and may rewrite the parameters and time base passed to it; WriteHead, WritePacket and
 * WriteTrailer follow. OpenEncoder and EncodeOneFrame give the muxer real encoder parameters and
 * packets. Failures are checked through the return code and through the muxer's error, whose place
 * names the method that failed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/ff_ptr.h"
#include "engine/mc_codec_caps.h"
#include "engine/mc_muxer.h"
#include "engine_fixtures.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

using namespace enginetest;

namespace {

// Opens an encoder the way a conversion would, so the muxer gets real parameters.
ff::CodecContextPtr OpenEncoder(const AVCodec* codec, const AVFormatContext* out) {
    // Returns nullptr if allocation fails; the caller treats nullptr as an encoder that could not
    // be opened.
    ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return nullptr;
    if (codec->type == AVMEDIA_TYPE_VIDEO) {
        ctx->width = 128;  // a size H.263 (3gp) accepts
        ctx->height = 96;
        // The encoder's first listed pixel format is used, or YUV420P when it lists none.
        ctx->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
        // GIF is forced to RGB8 rather than its first listed format.
        if (codec->id == AV_CODEC_ID_GIF) ctx->pix_fmt = AV_PIX_FMT_RGB8;
        ctx->time_base = AVRational{1, 25};
        ctx->framerate = AVRational{25, 1};
        ctx->bit_rate = 200000;
    } else {
        ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        std::vector<int32_t> rates = mc::GetEncoderSampleRates(codec);
        // 44100 Hz is taken when the encoder lists it; otherwise the first listed rate is used.
        ctx->sample_rate = std::find(rates.begin(), rates.end(), 44100) != rates.end() ? 44100 : rates.front();
        std::vector<int32_t> counts = mc::GetEncoderChannelCounts(codec);
        // Stereo is used when two channels are allowed; otherwise mono.
        av_channel_layout_default(&ctx->ch_layout, std::find(counts.begin(), counts.end(), 2) != counts.end() ? 2 : 1);
        // AMR-NB gets 12200 bit/s; every other audio encoder gets 64000.
        ctx->bit_rate = codec->id == AV_CODEC_ID_AMR_NB ? 12200 : 64000;
        // An audio time base of 1/sample rate makes one tick equal one sample.
        ctx->time_base = AVRational{1, ctx->sample_rate};
    }
    // A container that keeps codec headers globally needs them in the encoder's extradata, so the
    // flag must be set before avcodec_open2.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Allows encoders that FFmpeg marks experimental to open.
    ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // On failure, CodecContextPtr frees the context and the caller receives nullptr.
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

// Encodes one silent or black frame, drains the encoder and writes every packet.
int EncodeOneFrame(AVCodecContext* enc, MCMuxerBase& muxer, int streamIndex) {
    ff::FramePtr frame = ff::MakeFrame();
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        frame->format = enc->pix_fmt;
        frame->width = enc->width;
        frame->height = enc->height;
    } else {
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        // An encoder reporting frame_size 0 accepts any count, so 1024 samples are used.
        frame->nb_samples = enc->frame_size > 0 ? enc->frame_size : 1024;
        av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    }
    if (av_frame_get_buffer(frame.get(), 0) < 0) return -1;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Every allocated plane buffer of the picture is zeroed, at most four planes.
        for (int p = 0; p < 4 && frame->buf[p]; ++p) memset(frame->buf[p]->data, 0, frame->buf[p]->size);
    } else {
        av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                               static_cast<AVSampleFormat>(frame->format));
    }
    // One frame at time zero is enough for a header and trailer to surround real data.
    frame->pts = 0;
    ff::PacketPtr packet = ff::MakePacket();
    AVStream* stream = muxer.outputContext->streams[streamIndex];
    // The frame is sent first and then a null frame to start draining, so every packet the encoder
    // holds is received and written.
    for (AVFrame* send : {frame.get(), static_cast<AVFrame*>(nullptr)}) {
        if (avcodec_send_frame(enc, send) < 0) return -1;
        while (avcodec_receive_packet(enc, packet.get()) == 0) {
            // Packet times move from the encoder's time base to the one the muxer gave the stream.
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            packet->stream_index = streamIndex;
            // Any write error stops the encode, and the caller reads the reason from muxer.error.
            if (muxer.WritePacket(packet.get()) != 0) return -1;
        }
    }
    return 0;
}

// Ids of zero or below mean no codec, and give nullptr so the caller skips that stream.
const AVCodec* Encoder(int id) { return id > 0 ? avcodec_find_encoder(static_cast<AVCodecID>(id)) : nullptr; }

}  // namespace

// Every output name the video and audio modules write, and the muxer names they pass.
TEST(MCMuxerBase, EveryOutputNameWritesHeaderAndTrailer) {
    struct Case {
        const char* file;
        const char* muxer;
        bool video;
    } cases[] = {
        {"out.mp4", nullptr, true},  {"out.avi", nullptr, true},  {"out.mkv", nullptr, true},
        {"out.flv", nullptr, true},  {"out.f4v", nullptr, true},  {"out.mov", nullptr, true},
        {"out.m4v", nullptr, true},  {"out.wtv", nullptr, true},  {"out.ts", nullptr, true},
        {"out.m2ts", nullptr, true}, {"out.3gp", nullptr, true},  {"out.gif", nullptr, true},
        {"out.webm", nullptr, true}, {"out.mp3", nullptr, false}, {"out.wav", nullptr, false},
        {"out.ogg", nullptr, false}, {"out.flac", nullptr, false}, {"out.mp2", nullptr, false},
        {"out.m4a", nullptr, false}, {"out.m4r", "ipod", false},  {"out.ac3", nullptr, false},
        {"out.amr", nullptr, false}, {"out.wma", nullptr, false}, {"out.mka", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = TempPath(c.file);
        MCMuxerBase muxer;
        // Most files let the path choose the muxer; .m4r is given the ipod muxer by name.
        ASSERT_EQ(muxer.InitOutputFmt(path.c_str(), c.muxer), 0);
        int video = 0, audio = 0, text = 0, bitmap = 0;
        muxer.GetDefaultCodecs(&video, &audio, &text, &bitmap);
        std::vector<std::pair<ff::CodecContextPtr, int>> encoders;
        // Audio-only cases pass 0 for video, so at most two streams are added: video first, then
        // audio.
        for (int id : {c.video ? video : 0, audio}) {
            const AVCodec* codec = Encoder(id);
            if (!codec) continue;
            ff::CodecContextPtr enc = OpenEncoder(codec, muxer.outputContext);
            ASSERT_NE(enc, nullptr) << avcodec_get_name(static_cast<AVCodecID>(id));
            ff::CodecParametersPtr par(avcodec_parameters_alloc());
            ASSERT_GE(avcodec_parameters_from_context(par.get(), enc.get()), 0);
            AVRational tb = enc->time_base;
            // AddStream may adjust tb, and the stream index it returns is kept with the encoder
            // for writing packets.
            int index = muxer.AddStream(par.get(), &tb);
            ASSERT_GE(index, 0);
            encoders.emplace_back(std::move(enc), index);
        }
        // Every case needs at least one encoder the container names as default.
        ASSERT_FALSE(encoders.empty());
        // The header is written only after every stream has been added.
        ASSERT_EQ(muxer.WriteHead(nullptr), 0) << muxer.error.message;
        for (auto& [enc, index] : encoders) EXPECT_EQ(EncodeOneFrame(enc.get(), muxer, index), 0) << muxer.error.message;
        EXPECT_EQ(muxer.WriteTrailer(), 0) << muxer.error.message;
        EXPECT_GT(std::filesystem::file_size(path), 0u);
    }
    // MP3 headers carry an ID3v2.3 tag.
    std::FILE* mp3 = std::fopen(TempPath("out.mp3").c_str(), "rb");
    ASSERT_NE(mp3, nullptr);
    unsigned char id3[4] = {};
    EXPECT_EQ(std::fread(id3, 1, 4, mp3), 4u);
    std::fclose(mp3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id3), 3), "ID3");
    // The fourth byte is the ID3v2 major version, 3.
    EXPECT_EQ(id3[3], 3);
}

TEST(MCMuxerBase, DefaultCodecsFollowTheExtensionList) {
    struct Case {
        const char* file;
        int video, audio, text, bitmap;
    } cases[] = {
        {"d.avi", AV_CODEC_ID_H264, -1, -1, -1},
        {"d.flv", AV_CODEC_ID_H264, -1, -1, -1},
        {"d.ts", AV_CODEC_ID_H264, -1, -1, -1},
        {"d.webm", AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, AV_CODEC_ID_WEBVTT, -1},
        {"d.rm", AV_CODEC_ID_RV20, -1, -1, -1},
        {"d.wmv", AV_CODEC_ID_MPEG4, -1, -1, -1},
        {"d.mp4", -1, -1, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_DVD_SUBTITLE},
        {"d.mkv", -1, AV_CODEC_ID_AAC, AV_CODEC_ID_ASS, AV_CODEC_ID_DVD_SUBTITLE},
        {"d.mov", -1, -1, AV_CODEC_ID_MOV_TEXT, -1},
    };
    for (const Case& c : cases) {
        MCMuxerBase muxer;
        ASSERT_EQ(muxer.InitOutputFmt(TempPath(c.file).c_str(), nullptr), 0) << c.file;
        int v = 0, a = 0, t = 0, b = 0;
        muxer.GetDefaultCodecs(&v, &a, &t, &b);
        // A field of -1 in the table leaves that codec unchecked for the file.
        if (c.video >= 0) {
            EXPECT_EQ(v, c.video) << c.file;
        }
        if (c.audio >= 0) {
            EXPECT_EQ(a, c.audio) << c.file;
        }
        if (c.text >= 0) {
            EXPECT_EQ(t, c.text) << c.file;
        }
        if (c.bitmap >= 0) {
            EXPECT_EQ(b, c.bitmap) << c.file;
        }
    }
    // A muxer that never ran InitOutputFmt has no defaults.
    MCMuxerBase none;
    int v = 1, a = 1, t = 1, b = 1;
    none.GetDefaultCodecs(&v, &a, &t, &b);
    // All four outputs start at 1 and are expected to sum to 0.
    EXPECT_EQ(v + a + t + b, 0);
}

TEST(MCMuxerBase, ContainerAdjustmentsAreWrittenBack) {
    auto audioParams = [](int rate, int channels) {
        ff::CodecParametersPtr par(avcodec_parameters_alloc());
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_AAC;
        par->sample_rate = rate;
        av_channel_layout_default(&par->ch_layout, channels);
        return par;
    };
    {
        MCMuxerBase muxer;
        ASSERT_EQ(muxer.InitOutputFmt(TempPath("adj.flv").c_str(), nullptr), 0);
        // 48000 Hz and six channels go into an FLV output.
        ff::CodecParametersPtr par = audioParams(48000, 6);
        AVRational tb{1, 48000};
        EXPECT_EQ(muxer.AddStream(par.get(), &tb), 0);
        // AddStream writes the container's limits back into the caller's parameters: 44100 Hz and
        // stereo.
        EXPECT_EQ(par->sample_rate, 44100);
        EXPECT_EQ(par->ch_layout.nb_channels, 2);
    }
    // Each case gives the time base asked for and the one AddStream leaves in tb. MXF turns 1/25
    // and 1/50 into 1/30 and 1/60, and caps 1/120 at 1/60. GIF turns 1/150 into 1/100. A video
    // stream in an MP3 or WMA file is marked as an attached picture, but one in a WMV file is not.
    struct VideoCase {
        const char* file;
        AVRational in;
        AVRational out;
        bool attached;
    } cases[] = {
        {"adj.mxf", {1, 25}, {1, 30}, false},  {"adj2.mxf", {1, 50}, {1, 60}, false},
        {"adj3.mxf", {1, 120}, {1, 60}, false}, {"adj.gif", {1, 150}, {1, 100}, false},
        {"adj.mp3", {1, 25}, {1, 25}, true},    {"adj.wma", {1, 25}, {1, 25}, true},
        {"adj.wmv", {1, 25}, {1, 25}, false},
    };
    for (const VideoCase& c : cases) {
        MCMuxerBase muxer;
        ASSERT_EQ(muxer.InitOutputFmt(TempPath(c.file).c_str(), nullptr), 0) << c.file;
        ff::CodecParametersPtr par(avcodec_parameters_alloc());
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_MJPEG;
        par->width = 64;
        par->height = 48;
        AVRational tb = c.in;
        int index = muxer.AddStream(par.get(), &tb);
        ASSERT_GE(index, 0) << c.file;
        EXPECT_EQ(av_cmp_q(tb, c.out), 0) << c.file << " " << tb.num << "/" << tb.den;
        bool attached = muxer.outputContext->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC;
        EXPECT_EQ(attached, c.attached) << c.file;
    }
}

TEST(MCMuxerBase, FailuresCarryTheirPlace) {
    MCMuxerBase muxer;
    AVRational tb{1, 25};
    ff::CodecParametersPtr par(avcodec_parameters_alloc());
    // With no output set up, each call fails with EINVAL and records its own method as the place.
    EXPECT_EQ(muxer.AddStream(par.get(), &tb), AVERROR(EINVAL));
    EXPECT_EQ(muxer.error.place, "MCMuxerBase::AddStream");
    EXPECT_EQ(muxer.WriteHead(nullptr), AVERROR(EINVAL));
    EXPECT_EQ(muxer.error.place, "MCMuxerBase::WriteHead");
    EXPECT_EQ(muxer.WriteTrailer(), AVERROR(EINVAL));
    EXPECT_EQ(muxer.error.place, "MCMuxerBase::WriteTrailer");
    EXPECT_EQ(muxer.InitOutputFmt(nullptr, nullptr), AVERROR(EINVAL));
    EXPECT_EQ(muxer.error.place, "MCMuxerBase::InitOutputFmt");
    // An unknown extension yields some negative error, not necessarily EINVAL.
    EXPECT_LT(muxer.InitOutputFmt(TempPath("x.unknownext").c_str(), nullptr), 0);
    EXPECT_EQ(muxer.error.place, "MCMuxerBase::InitOutputFmt");

    // A folder that does not exist: the file cannot be opened.
    MCMuxerBase noFolder;
    // InitOutputFmt succeeds although the folder is missing; the file is opened only by WriteHead.
    ASSERT_EQ(noFolder.InitOutputFmt(TempPath("no/such/dir/x.wav").c_str(), nullptr), 0);
    ff::CodecParametersPtr pcm(avcodec_parameters_alloc());
    pcm->codec_type = AVMEDIA_TYPE_AUDIO;
    pcm->codec_id = AV_CODEC_ID_PCM_S16LE;
    pcm->sample_rate = 8000;
    av_channel_layout_default(&pcm->ch_layout, 1);
    AVRational atb{1, 8000};
    ASSERT_EQ(noFolder.AddStream(pcm.get(), &atb), 0);
    // The missing folder surfaces as ENOENT from WriteHead.
    EXPECT_EQ(noFolder.WriteHead(nullptr), AVERROR(ENOENT));
    EXPECT_EQ(noFolder.error.place, "MCMuxerBase::WriteHead");
}

TEST(MCMuxerBase, OversizedPacketsAreRefusedWithoutClaimingAFullDisk) {
    std::string path = TempPath("big.wav");
    MCMuxerBase muxer;
    ASSERT_EQ(muxer.InitOutputFmt(path.c_str(), nullptr), 0);
    ff::CodecParametersPtr pcm(avcodec_parameters_alloc());
    pcm->codec_type = AVMEDIA_TYPE_AUDIO;
    pcm->codec_id = AV_CODEC_ID_PCM_S16LE;
    pcm->sample_rate = 8000;
    av_channel_layout_default(&pcm->ch_layout, 1);
    AVRational tb{1, 8000};
    ASSERT_EQ(muxer.AddStream(pcm.get(), &tb), 0);
    ASSERT_EQ(muxer.WriteHead(nullptr), 0);
    // The size field alone decides; no buffer of that size is needed to be refused.
    uint8_t bytes[16] = {};
    AVPacket* packet = av_packet_alloc();
    packet->data = bytes;
    // Only the size field is one over the limit, while data points at 16 bytes.
    packet->size = static_cast<int>(MCMuxerBase::kMaxPacketSize + 1);
    EXPECT_EQ(muxer.WritePacket(packet), AVERROR(EFBIG));
    EXPECT_EQ(muxer.error.place, "MCMuxerBase::WritePacket");
    // The refusal is EFBIG, so it cannot be mistaken for a disk that is full.
    EXPECT_NE(muxer.error.code, AVERROR(ENOSPC));
    packet->size = 16;
    packet->pts = packet->dts = 0;
    // After the refusal the muxer still accepts an ordinary 16-byte packet.
    EXPECT_EQ(muxer.WritePacket(packet), 0);
    // data points at a stack array and buf is null, so the pointer is cleared before
    // av_packet_free.
    packet->data = nullptr;
    av_packet_free(&packet);
    EXPECT_EQ(muxer.WriteTrailer(), 0);
}
