// Random and mutated packets through the SILK decoder: every call gives a full frame at the API
// rate and the packet loop ends. Meant to run under the address sanitizer preset as well.
#include "silk_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace silktest;

namespace {

// Runs one packet the way the voice analyser does; the payload lives in a buffer of exactly its
// size, so a read past it is caught by the sanitizer.
void run_packet(SilkDecoderState& st, SilkDecControl& control, const Packet& packet) {
    auto payload = std::make_unique<uint8_t[]>(packet.size() + (packet.empty() ? 1 : 0));
    std::copy(packet.begin(), packet.end(), payload.get());
    std::vector<int16_t> out(960 + 16, int16_t{0x5a5a});
    int calls = 0;
    do {
        int16_t n = -1;
        SilkDecodePacket(st, control, payload.get(), static_cast<int32_t>(packet.size()), out.data(), &n);
        ASSERT_EQ(n, control.apiRate / 50);
        ASSERT_EQ(out[960], int16_t{0x5a5a});
        ASSERT_LE(++calls, 5);
    } while (control.moreInternalFrames);
}

TEST(SilkFuzz, RandomPacketsAtEveryApiRate) {
    std::mt19937 rng(20261212);
    auto st = std::make_unique<SilkDecoderState>();
    for (int32_t apiRate : {8000, 12000, 16000, 24000, 44100, 48000}) {
        SilkInitDecoder(*st);
        SilkDecControl control;
        control.apiRate = apiRate;
        for (int i = 0; i < 400; ++i) {
            const size_t len = rng() % 4 == 0 ? rng() % 8 : rng() % 1100;
            Packet p(len);
            for (auto& b : p) b = static_cast<uint8_t>(rng());
            ASSERT_NO_FATAL_FAILURE(run_packet(*st, control, p)) << apiRate << " packet " << i;
        }
    }
}

TEST(SilkFuzz, MutatedVoicePackets) {
    std::mt19937 rng(777);
    std::vector<Packet> sources;
    for (const char* f : {"voice_8k.silk", "voice_12k.silk", "voice_16k.silk", "voice_24k.silk"}) {
        auto p = read_packets(f);
        sources.insert(sources.end(), p.begin(), p.end());
    }
    ASSERT_FALSE(sources.empty());
    auto st = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*st);
    SilkDecControl control;
    for (int i = 0; i < 4000; ++i) {
        Packet p = sources[rng() % sources.size()];
        switch (rng() % 5) {
        case 0:  // flip bits
            for (int k = 0, n = 1 + rng() % 8; k < n && !p.empty(); ++k) p[rng() % p.size()] ^= 1u << (rng() % 8);
            break;
        case 1:  // cut short
            p.resize(rng() % (p.size() + 1));
            break;
        case 2:  // grow with noise
            for (int k = 0, n = 1 + rng() % 40; k < n; ++k) p.push_back(static_cast<uint8_t>(rng()));
            break;
        case 3:  // all ones at the end
            for (size_t k = p.size() / 2; k < p.size(); ++k) p[k] = 0xFF;
            break;
        default:  // unchanged, so decoding recovers in between
            break;
        }
        control.apiRate = (rng() % 3 == 0) ? 8000 : 16000;
        ASSERT_NO_FATAL_FAILURE(run_packet(*st, control, p)) << "packet " << i;
    }
}

}  // namespace
