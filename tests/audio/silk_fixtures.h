#pragma once
// SILK v3 voice fixtures and helpers shared by the SILK tests. The fixtures (tests/resources/
// audio/silk/, see its README) hold 100 packets of one 20 ms frame each; the expected hashes are
// the SHA-256 of an independent decoder's output.
#include "audio_fixtures.h"
#include "silk_decoder.h"
#include "silk_file.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace silktest {

using Packet = SilkPacket;

inline std::string fixture_path(const std::string& name) { return audiotest::Resource("silk/" + name); }

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The packets of a SILK v3 fixture.
inline std::vector<Packet> read_packets(const std::string& name) {
    const std::vector<uint8_t> b = read_bytes(fixture_path(name));
    const size_t header = SilkHeaderLength(b.data(), b.size());
    return SilkSplitPackets(b.data() + header, b.size() - header);
}

inline std::vector<uint8_t> silk_file(const std::vector<Packet>& packets, bool leadingByte = true) {
    std::vector<uint8_t> out;
    if (leadingByte) out.push_back(0x02);
    const std::string header = "#!SILK_V3";
    out.insert(out.end(), header.begin(), header.end());
    for (const Packet& p : packets) {
        out.push_back(static_cast<uint8_t>(p.size() & 0xFF));
        out.push_back(static_cast<uint8_t>(p.size() >> 8));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline std::string sha256(const void* data, size_t size) {
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, static_cast<const guchar*>(data), size);
    std::string out(hex);
    g_free(hex);
    return out;
}

inline std::string sha256(const std::vector<int16_t>& pcm) { return sha256(pcm.data(), pcm.size() * sizeof(int16_t)); }

// Result of decoding a packet list the way the voice analyser does, with every call's code.
struct Decoded {
    std::vector<int16_t> pcm;
    std::vector<int32_t> codes;        // one per call
    std::vector<int32_t> callSamples;  // samples of each call
};

template <typename OnCall>
Decoded decode_packets(SilkDecoderState& st, const std::vector<Packet>& packets, int32_t apiRate, OnCall onCall) {
    SilkDecControl control;
    control.apiRate = apiRate;
    Decoded d;
    std::vector<int16_t> work(9600);
    for (size_t i = 0; i < packets.size(); ++i) {
        do {
            int16_t n = 0;
            const int32_t code = SilkDecodePacket(st, control, packets[i].data(), static_cast<int32_t>(packets[i].size()),
                                                  work.data(), &n);
            d.codes.push_back(code);
            d.callSamples.push_back(n);
            if (n > 0) d.pcm.insert(d.pcm.end(), work.begin(), work.begin() + n);
            onCall(i, code, st);
        } while (control.moreInternalFrames);
    }
    return d;
}

inline Decoded decode_packets(const std::vector<Packet>& packets, int32_t apiRate) {
    auto st = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*st);
    return decode_packets(*st, packets, apiRate, [](size_t, int32_t, const SilkDecoderState&) {});
}

}  // namespace silktest
