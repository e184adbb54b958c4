// The SILK decoder against an independent decoder's output, bit for bit, at every internal rate,
// through the resampler alone, across a rate switch, and with oversize and corrupt packets.
#include "silk_fixtures.h"
#include "silk_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace silktest;

namespace {

struct RateCase {
    const char* file;
    int32_t rateHz;
    const char* internalSha;  // decoded at the internal rate (no resampler)
    const char* api16kSha;    // decoded to 16 kHz
};

const RateCase kRates[] = {
    {"voice_8k.silk", 8000, "4e0c044c9bbb36f3127eb3f155a6306a46dc023192efe0b6bc64e57900194642",
     "16598a0ae8298cac707d2897be2f208d4479c35c8a3491ce93343894fe26d426"},
    {"voice_12k.silk", 12000, "b275023bbb63f36b9126ebee49047e1a7cfaf281d037bd968d30d01490593ebf",
     "90d5a9d3c4193edfe3058790587a725f6a7deb1cfede1b93bc4fcd21a75d058b"},
    {"voice_16k.silk", 16000, "e7f00e9d44dc8bf104613178592503622c349d2cc4d054acb56074eaad6e2966",
     "e7f00e9d44dc8bf104613178592503622c349d2cc4d054acb56074eaad6e2966"},
    {"voice_24k.silk", 24000, "f477226ade4aafe11321fbb0a794f09f6445b356f2278dafef9eb2265201f769",
     "1d3b922b113df720d8e193aa0013085cdb7c712e24e7ee68e2f2e69017abc7b5"},
};

class SilkRate : public ::testing::TestWithParam<RateCase> {};

// Decodes with the internal rate as the API rate, so no resampling step is involved and the output
// can be compared with the independent decoder's internal-rate output.
TEST_P(SilkRate, DecodesBitExactAtTheInternalRate) {
    const RateCase& c = GetParam();
    const auto packets = read_packets(c.file);
    // Each fixture holds 100 packets of one 20 ms frame, so the expected length is 100 frames of
    // rateHz / 50 samples; for example, 12000 / 50 = 240, giving 24000 samples.
    ASSERT_EQ(packets.size(), 100u);
    const Decoded d = decode_packets(packets, c.rateHz);
    EXPECT_EQ(d.pcm.size(), 100u * static_cast<size_t>(c.rateHz / 50));
    // codes gets one entry per SilkDecodePacket call, including extra calls made while
    // moreInternalFrames is set, so every call must return 0.
    EXPECT_TRUE(std::all_of(d.codes.begin(), d.codes.end(), [](int32_t code) { return code == 0; }));
    EXPECT_EQ(sha256(d.pcm), c.internalSha);
}

TEST_P(SilkRate, DecodesBitExactThroughTheResamplerTo16k) {
    const RateCase& c = GetParam();
    const Decoded d = decode_packets(read_packets(c.file), 16000);
    // At 16 kHz a 20 ms frame is 16000 / 50 = 320 samples, so 100 frames give 32000 samples
    // whatever the internal rate.
    ASSERT_EQ(d.pcm.size(), 100u * 320u);
    // Every single call has to return exactly one 320-sample frame, so no call may hold output
    // back or return two frames at once.
    EXPECT_TRUE(std::all_of(d.callSamples.begin(), d.callSamples.end(), [](int32_t n) { return n == 320; }));
    EXPECT_EQ(sha256(d.pcm), c.api16kSha);
}

// The internal-rate output (equal to the independent decoder's, checked above) fed frame by
// frame through the resampler alone gives the independent decoder's 16 kHz output.
TEST_P(SilkRate, ResamplerAloneTurnsInternalRateOutputInto16k) {
    const RateCase& c = GetParam();
    const Decoded internal = decode_packets(read_packets(c.file), c.rateHz);
    // Confirms the input is already bit-exact, so any later hash mismatch can only come from the
    // resampler.
    ASSERT_EQ(sha256(internal.pcm), c.internalSha);
    SilkResamplerState rs;
    ASSERT_EQ(SilkResamplerInit(rs, c.rateHz, 16000), 0);
    // One 20 ms frame at the internal rate; for example, 24000 / 50 = 480 input samples, which the
    // resampler turns into 320.
    const size_t frame = static_cast<size_t>(c.rateHz / 50);
    std::vector<int16_t> out;
    // The whole 320-sample buffer is appended after each call, so a call that wrote fewer than 320
    // samples would leave old samples in place and change the hash.
    std::vector<int16_t> buf(320);
    // Steps one whole frame at a time; the internal output is 100 whole frames, so no partial
    // frame is left over.
    for (size_t off = 0; off + frame <= internal.pcm.size(); off += frame) {
        ASSERT_EQ(SilkResample(rs, buf.data(), &internal.pcm[off], static_cast<int32_t>(frame)), 0);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    EXPECT_EQ(sha256(out), c.api16kSha);
}

// Names the instances from the rate, e.g. 12000 / 1000 gives "12kHz", so each name is distinct and
// valid for gtest.
INSTANTIATE_TEST_SUITE_P(Rates, SilkRate, ::testing::ValuesIn(kRates),
                         [](const auto& info) { return std::to_string(info.param.rateHz / 1000) + "kHz"; });

// Every other API rate the independent decoder offers: each internal rate through the 2x
// upsampler, the IIR/FIR interpolator and the downsampling FIRs.
struct ApiRateCase {
    const char* file;
    int32_t apiRate;
    const char* sha;
};

// Each fixture is decoded at every listed rate except 16000 and its own internal rate, which
// kRates already covers; the 16 kHz file therefore has six rows and the others five each, 21 in
// total.
const ApiRateCase kApiRates[] = {
    {"voice_8k.silk", 12000, "9e66a1d686328bac683cc165c82c55e91eb02976b65471efb84e4ad5f18fa56f"},
    {"voice_8k.silk", 24000, "a7dad36e790e7e1a0eb5925a0ab9bcea27a03c5fc3409e1becce9f3bc6d4a17c"},
    {"voice_8k.silk", 32000, "f6d0d2a6a1aac53f6dd232ddd8167deea51dbe6617273c800f64d7b45caf479b"},
    {"voice_8k.silk", 44100, "4d1864db52c65a163fd5010fa29d11d38965577a608f1e2f2c3830d808d848b8"},
    {"voice_8k.silk", 48000, "c0282e41692e7780de619ce06036fd70a02ce4d568b2306aa3d025eb96e5cb5a"},
    {"voice_12k.silk", 8000, "c3fe3f19023081189f5ba8da4a31a150bfacf2b3027eee7990793ab3d81b3a90"},
    {"voice_12k.silk", 24000, "a98ac6869913aceda0f1cfc5e07144bb794d2fc816769073178b529ef69a39ec"},
    {"voice_12k.silk", 32000, "38ec52023e09e15bd7a508430437c25831877a5994a53e4bb94de96f701e1201"},
    {"voice_12k.silk", 44100, "d4f453c1dfd6e0b803d619b1cc695266516e5d305b0f0fcd4d031177006ee86b"},
    {"voice_12k.silk", 48000, "88f5dcdb72abd37233c2c009568c4a794c4e31d939946203dae001029fba6ce2"},
    {"voice_16k.silk", 8000, "c3e445ab94ce25e9d38f1f649d64907c5ac0ee28c1697398d2a79601d55480b5"},
    {"voice_16k.silk", 12000, "cc65086a6b945471b9d970c822bdd05d20941f7647b96ff91e76dda6094dce46"},
    {"voice_16k.silk", 24000, "c8e58cb9aa3389b0fae365a40266e6af7b50e2badbde2490a2cb4e3bad567b6d"},
    {"voice_16k.silk", 32000, "183fb53a3a26f92b1c891a6dfadaa4294d506b41717db32a61e598271c46fef7"},
    {"voice_16k.silk", 44100, "c5fc028fff1a8f9ea2691ffab0336372cf882754daef2d38f4ea7a196c8a5160"},
    {"voice_16k.silk", 48000, "89b6e741743c45c446c6bc4ba0363a73602bd14346971009788a68beff5389bc"},
    {"voice_24k.silk", 8000, "316163e16389e40196b822c7d49deb6adee21a8ac1317ef3a95a2cca072ed9a4"},
    {"voice_24k.silk", 12000, "ebb7e8b443f28e5b150d730ac27c26e070fb22c0521280f5914ceab0fe2c7878"},
    {"voice_24k.silk", 32000, "54d73a2235fbb8bdd9a9e9da35fe3bc28a6ed4c289cd9b1f573db7a27fabc96d"},
    {"voice_24k.silk", 44100, "2ac9e15f3d8f3ef0f03bcaabaf7046382a1f0b47b743dc59e9e5d6c9f7869588"},
    {"voice_24k.silk", 48000, "8f5b504fe505485e4e5d3b3c52fba8cc4ba35b290131b084d0e2f2c5ed3e456b"},
};

// A plain loop with EXPECT keeps going after a failed row, and the streamed file and rate name the
// row that failed.
TEST(SilkDecoder, DecodesBitExactAtOtherApiRates) {
    for (const ApiRateCase& c : kApiRates) {
        const Decoded d = decode_packets(read_packets(c.file), c.apiRate);
        // Every listed rate divides evenly by 50; for example, 44100 / 50 = 882, so 100 frames
        // give 88200 samples.
        EXPECT_EQ(d.pcm.size(), 100u * static_cast<size_t>(c.apiRate / 50)) << c.file << " at " << c.apiRate;
        EXPECT_EQ(sha256(d.pcm), c.sha) << c.file << " at " << c.apiRate;
    }
}

TEST(SilkDecoder, RateSwitchInsideAFileStaysBitExact) {
    const auto p8 = read_packets("voice_8k.silk");
    const auto p12 = read_packets("voice_12k.silk");
    const auto p16 = read_packets("voice_16k.silk");
    const auto p24 = read_packets("voice_24k.silk");
    // Each quarter keeps its packets at their original positions: 0–24 from 8 kHz, 25–49 from 24
    // kHz, 50–74 from 12 kHz and 75–99 from 16 kHz, so the internal rate changes at packets 25, 50
    // and 75.
    std::vector<Packet> packets(p8.begin(), p8.begin() + 25);
    packets.insert(packets.end(), p24.begin() + 25, p24.begin() + 50);
    packets.insert(packets.end(), p12.begin() + 50, p12.begin() + 75);
    packets.insert(packets.end(), p16.begin() + 75, p16.begin() + 100);

    // The overload that takes a caller-owned state lets the callback read that state after each
    // call.
    auto st = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*st);
    std::vector<int32_t> rates;
    // The callback runs after every call; with one frame per packet this records exactly one rate
    // per packet.
    const Decoded d = decode_packets(*st, packets, 16000,
                                     [&](size_t, int32_t, const SilkDecoderState& s) { rates.push_back(s.rateKhz); });
    ASSERT_EQ(rates.size(), 100u);
    // The new rate must be in effect on the very first packet of each quarter: packet 24 is still
    // 8 kHz and packet 25 is already 24 kHz.
    EXPECT_EQ(rates[24], 8);
    EXPECT_EQ(rates[25], 24);
    EXPECT_EQ(rates[50], 12);
    EXPECT_EQ(rates[99], 16);
    EXPECT_TRUE(std::all_of(d.callSamples.begin(), d.callSamples.end(), [](int32_t n) { return n == 320; }));
    EXPECT_EQ(sha256(d.pcm), "84f2c9199011f91acb1d6b43d2be9b0cda02cd4d012dccc98a6026083d3442fa");
}

TEST(SilkDecoder, OversizePacketIsConcealedWithCodeMinus11) {
    auto packets = read_packets("voice_16k.silk");
    // The 1100-byte payload is filled with a deterministic byte pattern, so the outcome does not
    // depend on uninitialised memory.
    packets[30].resize(1100);
    for (size_t i = 0; i < packets[30].size(); ++i) packets[30][i] = static_cast<uint8_t>((i * 37 + 11) & 255);
    // An all-zero payload of the same size must give the same code, so the refusal depends on
    // length and not on content.
    packets[31].assign(1100, 0);
    auto st = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*st);
    std::vector<int32_t> losses;
    const Decoded d = decode_packets(*st, packets, 16000,
                                     [&](size_t, int32_t, const SilkDecoderState& s) { losses.push_back(s.lossCount); });
    ASSERT_EQ(d.codes.size(), 100u);
    EXPECT_EQ(d.codes[30], kSilkPayloadTooLarge);
    EXPECT_EQ(d.codes[31], kSilkPayloadTooLarge);
    // lossCount counts consecutive lost frames: it rises to 1 and 2 over the two oversize packets
    // and goes back to 0 on the first good packet.
    EXPECT_EQ(losses[30], 1);
    EXPECT_EQ(losses[31], 2);
    EXPECT_EQ(losses[32], 0);
    // A refused packet still yields a full 320-sample concealed frame, so the output timeline
    // stays aligned.
    EXPECT_EQ(d.callSamples[30], 320);
    EXPECT_EQ(sha256(d.pcm), "707ada9d599c644d9d2b24d3748e5d2b154455df76d2d575ea1dd83877111e8f");
}

TEST(SilkDecoder, CorruptPacketsEngageConcealmentAndComfortNoise) {
    const auto packets = read_packets("voice_16k_corrupt.silk");
    auto st = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*st);
    int32_t corrupt = 0, noisyLosses = 0, silentGoodFrames = 0;
    const Decoded d = decode_packets(*st, packets, 16000, [&](size_t, int32_t code, const SilkDecoderState& s) {
        // A packet that fails to decode must already have raised lossCount when the callback runs,
        // which shows it went through concealment.
        if (code == kSilkPayloadError) {
            ++corrupt;
            EXPECT_GT(s.lossCount, 0);
            // Counts the failed frames for which the comfort-noise state holds a positive smoothed
            // gain.
            if (s.cng.smoothGainQ16 > 0) ++noisyLosses;
        } else if (s.vadFlag == 0) {
            ++silentGoodFrames;
        }
    });
    // The corrupt fixture is expected to make exactly seven calls fail with kSilkPayloadError.
    EXPECT_EQ(corrupt, 7);
    EXPECT_GT(silentGoodFrames, 0);    // comfort noise had background to learn from
    EXPECT_GT(noisyLosses, 0);         // and concealed frames after it got noise added
    EXPECT_TRUE(std::all_of(d.callSamples.begin(), d.callSamples.end(), [](int32_t n) { return n == 320; }));
    EXPECT_EQ(sha256(d.pcm), "92bf8e58c134ed290c42cfc7dcf9891c786f7563890a30a0a3209143eeb6efe2");
}

TEST(SilkDecoder, ApiRateOutsideItsRangeGivesMinus10) {
    const auto packets = read_packets("voice_16k.silk");
    auto st = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*st);
    SilkDecControl control;
    std::vector<int16_t> out(9600);
    int16_t n = 0;
    // 7999 and 48001 lie one step outside 8000..48000; both ends are checked on separate packets
    // of the same state.
    control.apiRate = 7999;
    EXPECT_EQ(SilkDecodePacket(*st, control, packets[0].data(), static_cast<int32_t>(packets[0].size()), out.data(), &n),
              kSilkBadApiRate);
    control.apiRate = 48001;
    EXPECT_EQ(SilkDecodePacket(*st, control, packets[1].data(), static_cast<int32_t>(packets[1].size()), out.data(), &n),
              kSilkBadApiRate);
}

// Payloads too short for the initial base: handled as lost frames, never read past their end.
TEST(SilkDecoder, PayloadsShorterThanFourBytesGiveAFullFrame) {
    auto st = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*st);
    SilkDecControl control;
    std::vector<int16_t> out(9600);
    // Every length from 0 to 3 is below the four bytes the initial base needs.
    for (int32_t len : {0, 1, 2, 3}) {
        // The extra byte gives a valid allocation even when len is 0; make_unique
        // value-initialises the array, so that byte is zero.
        auto payload = std::make_unique<uint8_t[]>(static_cast<size_t>(len) + 1);  // ASan sees reads past len+1
        std::fill_n(payload.get(), len, uint8_t{0xA5});
        int16_t n = 0;
        const int32_t code = SilkDecodePacket(*st, control, payload.get(), len, out.data(), &n);
        // Either success or an error code is accepted, but the output must still be a full
        // 320-sample frame on the default control.
        EXPECT_LE(code, 0) << len;
        EXPECT_EQ(n, 320) << len;
    }
}

TEST(SilkDecoder, FrameSizeAndFramesPerPacketAreReported) {
    const auto packets = read_packets("voice_24k.silk");
    auto st = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*st);
    SilkDecControl control;
    std::vector<int16_t> out(9600);
    int16_t n = 0;
    ASSERT_EQ(SilkDecodePacket(*st, control, packets[0].data(), static_cast<int32_t>(packets[0].size()), out.data(), &n), 0);
    EXPECT_EQ(n, 320);
    // frameSize is 320 even though the 24 kHz internal frame is 480 samples, so it counts samples
    // at the output rate.
    EXPECT_EQ(control.frameSize, 320);
    // One frame per packet with moreInternalFrames cleared means a single call uses up the packet.
    EXPECT_EQ(control.framesPerPacket, 1);
    EXPECT_EQ(control.moreInternalFrames, 0);
}

struct ResampleCase {
    // Rates are in Hz and lengths are one 20 ms frame on each side; for example, 48000 → 44100
    // maps 960 samples to 882.
    int32_t in, out, inLen, outLen;
};

TEST(SilkResampler, FrameLengthsOfTheDecoderPaths) {
    for (const ResampleCase& c : {ResampleCase{24000, 16000, 480, 320}, ResampleCase{8000, 16000, 160, 320},
                                  ResampleCase{12000, 16000, 240, 320}, ResampleCase{16000, 16000, 320, 320},
                                  ResampleCase{48000, 44100, 960, 882}, ResampleCase{44100, 48000, 882, 960},
                                  ResampleCase{192000, 48000, 3840, 960}, ResampleCase{16000, 96000, 320, 1920}}) {
        SilkResamplerState rs;
        ASSERT_EQ(SilkResamplerInit(rs, c.in, c.out), 0);
        std::vector<int16_t> in(static_cast<size_t>(c.inLen));
        // A deterministic input in the range -10000..9999, which fits in int16_t without clipping.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 997) % 20000 - 10000);
        // 64 guard samples carry the 0x7abc sentinel, so any write past outLen shows up.
        std::vector<int16_t> out(static_cast<size_t>(c.outLen) + 64, int16_t{0x7abc});
        ASSERT_EQ(SilkResample(rs, out.data(), in.data(), c.inLen), 0);
        // Exactly outLen samples are written, nothing behind them.
        EXPECT_EQ(out[static_cast<size_t>(c.outLen)], int16_t{0x7abc}) << c.in << "->" << c.out;
        // The last expected sample must have been overwritten, which shows the output reached all
        // the way to outLen.
        EXPECT_NE(out[static_cast<size_t>(c.outLen) - 1], int16_t{0x7abc}) << c.in << "->" << c.out;
    }
}

TEST(SilkResampler, RatesOutsideTheRangeAreRefused) {
    SilkResamplerState rs;
    // 8000 and 192000 are accepted elsewhere in these tests, so 7999 and 192001 are the first
    // rates refused on each side.
    EXPECT_EQ(SilkResamplerInit(rs, 7999, 16000), -1);
    EXPECT_EQ(SilkResamplerInit(rs, 16000, 192001), -1);
    int16_t x[4] = {};
    // A state whose Init was refused cannot run; x serves as both input and output because nothing
    // is written.
    EXPECT_EQ(SilkResample(rs, x, x, 4), -1);
}

TEST(SilkResampler, ChoosesTheCoreByRatio) {
    SilkResamplerState rs;
    ASSERT_EQ(SilkResamplerInit(rs, 44100, 48000), 0);
    EXPECT_EQ(rs.inputDoubled, 1);   // IIR/FIR interpolator with 2x upsampling
    EXPECT_EQ(rs.coefs, nullptr);
    ASSERT_EQ(SilkResamplerInit(rs, 48000, 44100), 0);
    EXPECT_EQ(rs.inputDoubled, 1);
    EXPECT_EQ(rs.coefs, nullptr);
    ASSERT_EQ(SilkResamplerInit(rs, 24000, 16000), 0);
    // The 3:2 down ratio gets a two-phase FIR with a batchSize of 240.
    EXPECT_EQ(rs.firPhases, 2);
    EXPECT_EQ(rs.batchSize, 240);
    ASSERT_EQ(SilkResamplerInit(rs, 192000, 48000), 0);
    // 192000 → 48000 is 4:1; two 2x down stages reach 48000, leaving a ratio of 1, which is 65536
    // in Q16.
    EXPECT_EQ(rs.preDownStages, 2);
    EXPECT_EQ(rs.invRatioQ16, 65536);  // copy core after the two 2x stages
    std::vector<int16_t> in(3840, 1000), out(960);
    ASSERT_EQ(SilkResample(rs, out.data(), in.data(), 3840), 0);
}

}  // namespace

namespace {

// Packets whose frames decode cleanly and chain with "more frames" several times: random bytes
// often read as such, and the decoder has to follow them frame by frame.
struct MultiFramePacket {
    Packet bytes;
    // One entry per call, so the size of more is the number of calls the packet took.
    std::vector<int32_t> more;   // moreInternalFrames after each call
    int32_t framesPerPacket = 0;
};

// The seed is fixed, so the same packets are found on every run; fewer than count come back if
// 2000 attempts are not enough.
std::vector<MultiFramePacket> random_multi_frame_packets(int count) {
    std::vector<MultiFramePacket> found;
    std::vector<int16_t> out(9600);
    uint32_t seed = 1;
    for (int attempt = 0; attempt < 2000 && static_cast<int>(found.size()) < count; ++attempt) {
        MultiFramePacket m;
        m.bytes.resize(400);
        // A linear congruential generator; each byte is the top eight bits of the new state.
        for (auto& b : m.bytes) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        // A fresh decoder for each attempt means every candidate is judged on its own, with no
        // state left from earlier tries.
        auto st = std::make_unique<SilkDecoderState>();
        SilkInitDecoder(*st);
        SilkDecControl control;
        bool clean = true;
        do {
            int16_t n = 0;
            // A packet stays clean only if every call returns 0 with a full 320-sample frame.
            clean &= SilkDecodePacket(*st, control, m.bytes.data(), 400, out.data(), &n) == 0 && n == 320;
            m.more.push_back(control.moreInternalFrames);
        } while (control.moreInternalFrames && m.more.size() < 10);
        m.framesPerPacket = control.framesPerPacket;
        // Keeps only packets that needed three or more calls.
        if (clean && m.more.size() >= 3) found.push_back(std::move(m));
    }
    return found;
}

TEST(SilkDecoder, PacketOfSeveralFramesTakesOneCallPerFrame) {
    const auto packets = random_multi_frame_packets(3);
    ASSERT_EQ(packets.size(), 3u);
    for (const auto& m : packets) {
        // Even random packets stay within five calls per packet.
        ASSERT_LE(m.more.size(), 5u);
        // Every call but the last signals more frames, and framesPerPacket matches the number of
        // calls made.
        EXPECT_TRUE(std::all_of(m.more.begin(), m.more.end() - 1, [](int32_t v) { return v == 1; }));
        EXPECT_EQ(m.more.back(), 0);
        EXPECT_EQ(m.framesPerPacket, static_cast<int32_t>(m.more.size()));
    }
}

// The same packets between voice packets decode as the independent decoder does.
TEST(SilkDecoder, PacketsOfSeveralFramesStayBitExact) {
    const auto multi = random_multi_frame_packets(3);
    ASSERT_EQ(multi.size(), 3u);
    const auto voice = read_packets("voice_16k.silk");
    // Voice packets 0–9 come first; each multi-frame packet is followed by the next ten voice
    // packets (10–19, 20–29, 30–39), so all 40 voice packets stay in order.
    std::vector<Packet> packets(voice.begin(), voice.begin() + 10);
    for (int k = 0; k < 3; ++k) {
        packets.push_back(multi[static_cast<size_t>(k)].bytes);
        packets.insert(packets.end(), voice.begin() + 10 + 10 * k, voice.begin() + 20 + 10 * k);
    }
    const Decoded d = decode_packets(packets, 16000);
    ASSERT_EQ(d.pcm.size(), 50u * 320u);  // 40 voice frames and 3 + 4 + 3 random ones
    EXPECT_EQ(sha256(d.pcm), "e2d35178034a1d05f12adfbad8ed320e779bda724d0bf4874e300c54dda93151");
}

// Set-up values the concealment and comfort noise start from.
TEST(SilkDecoder, InitialConcealmentAndComfortNoiseState) {
    auto st = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*st);
    // Init starts at a 24 kHz internal rate; 24 samples per ms times 20 ms gives frameLength 480.
    EXPECT_EQ(st->rateKhz, 24);
    EXPECT_EQ(st->frameLength, 480);
    EXPECT_EQ(st->plc.pitchLagQ8, 240);
    EXPECT_EQ(st->prevInvGainQ16, 65536);
    EXPECT_EQ(st->cng.randSeed, 3176576);
    // The 16 NLSFs are spread evenly; 32767 / 17 = 1927, so entry 0 is 1927 and entry 15 is 16 ×
    // 1927 = 30832.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(st->cng.smoothNlsfQ15[k], (k + 1) * (32767 / 17));
    // Switching to 8 kHz must reset the LPC order, the previous lag and the last gain index to the
    // values checked below.
    SilkSetSampleRate(*st, 8);
    EXPECT_EQ(st->lpcOrder, 10);
    EXPECT_EQ(st->lagPrev, 100);
    EXPECT_EQ(st->lastGainIndex, 1);
}

}  // namespace
