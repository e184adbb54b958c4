// The decoder's timestamps: audio without them is numbered by its samples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/ff_ptr.h"
#include "engine/mc_decoder.h"
#include "engine/mc_layout.h"

// Each 2048-byte packet of mono S16 holds 2048 / 2 = 1024 samples, so packets without timestamps
// must come out as frames at 0, 1024 and 2048. A packet stamped 1000 in the 1/1000 time base is
// one second, which is 44100 samples at 44100 Hz.
TEST(Decoder, AudioWithoutTimestampsIsNumberedBySamples) {
    ff::CodecParametersPtr par(avcodec_parameters_alloc());
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->sample_rate = 44100;
    par->format = AV_SAMPLE_FMT_S16;
    // One channel is what makes a sample two bytes wide, and that width gives the 1024-sample step
    // checked below.
    mc::SetDefaultLayout(par.get(), 1);
    MCDeCoderBase decoder;
    ASSERT_EQ(decoder.InitDeCoder(par.get(), {1, 1000}, nullptr), 0);
    std::vector<int64_t> times;
    ff::FramePtr frame = ff::MakeFrame();
    for (int i = 0; i < 3; ++i) {
        ff::PacketPtr packet = ff::MakePacket();
        ASSERT_EQ(av_new_packet(packet.get(), 2048), 0);
        std::memset(packet->data, 0, 2048);
        packet->pts = packet->dts = AV_NOPTS_VALUE;
        // All frames are drained after every packet, so one frame per packet is collected in
        // order.
        decoder.SendPacket(packet.get());
        while (decoder.ReceiveFrame(frame.get(), nullptr) == 0) times.push_back(frame->pts);
    }
    EXPECT_EQ(times, (std::vector<int64_t>{0, 1024, 2048}));
    // Timestamps in 1/1000 are given in samples.
    ff::PacketPtr packet = ff::MakePacket();
    ASSERT_EQ(av_new_packet(packet.get(), 2048), 0);
    std::memset(packet->data, 0, 2048);
    packet->pts = packet->dts = 1000;
    decoder.SendPacket(packet.get());
    ASSERT_EQ(decoder.ReceiveFrame(frame.get(), nullptr), 0);
    EXPECT_EQ(frame->pts, 44100);
    // An empty packet drains: end of file, then the decoder is ready again.
    decoder.SendPacket(nullptr);
    EXPECT_EQ(decoder.ReceiveFrame(frame.get(), nullptr), AVERROR_EOF);
    EXPECT_FALSE(decoder.endOfInput);
}

// AV_CODEC_ID_NONE has no decoder, so InitDeCoder must fail with AVERROR_DECODER_NOT_FOUND and
// record itself as the place of the error.
TEST(Decoder, AMissingDecoderIsRecorded) {
    ff::CodecParametersPtr par(avcodec_parameters_alloc());
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_NONE;
    MCDeCoderBase decoder;
    EXPECT_EQ(decoder.InitDeCoder(par.get(), {1, 25}, nullptr), AVERROR_DECODER_NOT_FOUND);
    EXPECT_EQ(decoder.error.place, "MCDeCoderBase::InitDeCoder");
}
