#include "modules/audio/analysers/silk/analysis_silkv3.h"

#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio/analysers/silk/silk_decoder.h"

namespace {

constexpr char kSilkHeader[] = "#!SILK_V3";
constexpr size_t kSilkHeaderLength = 9;
constexpr int32_t kOutputRate = 16000;
constexpr size_t kWorkSamples = 9600;

using Packet = std::vector<uint8_t>;

// The packets in file order. A negative length (writers put -1 after the last packet) ends the
// list, an empty packet is skipped, and a packet cut short by the end of the file is dropped.
std::vector<Packet> ReadPackets(CAnalysisFile& file) {
    std::vector<Packet> packets;
    for (;;) {
        uint8_t lengthBytes[2];
        if (file.Read(lengthBytes, 1, 2) != 2) break;
        const int16_t length = static_cast<int16_t>(lengthBytes[0] | (lengthBytes[1] << 8));
        if (length < 0) break;
        if (length == 0) continue;
        Packet packet(static_cast<size_t>(length));
        if (file.Read(packet.data(), 1, packet.size()) != packet.size()) break;
        packets.push_back(std::move(packet));
    }
    return packets;
}

}  // namespace

bool CheckSilkHeader(CAnalysisFile& file) {
    if (!file.IsOpen() || std::fseek(file.handle, 0, SEEK_SET) != 0) return false;
    uint8_t first = 0;
    if (file.Read(&first, 1, 1) != 1) return false;
    char text[kSilkHeaderLength];
    if (first == 0x02) {
        if (file.Read(text, 1, kSilkHeaderLength) != kSilkHeaderLength) return false;
    } else {
        text[0] = static_cast<char>(first);
        if (file.Read(text + 1, 1, kSilkHeaderLength - 1) != kSilkHeaderLength - 1) return false;
    }
    return std::memcmp(text, kSilkHeader, kSilkHeaderLength) == 0;
}

int CAnalysisSilkv3::Open(const char* p) {
    path = p ? p : "";
    return 0;
}

int CAnalysisSilkv3::Probe() {
    CAnalysisFile file;
    if (file.Open(path.c_str(), CAnalysisFile::kBinary) != 0) return -1;
    return CheckSilkHeader(file) ? 0 : -1;
}

bool CAnalysisSilkv3::Convert(const char* outPath) {
    std::vector<Packet> packets;
    {
        CAnalysisFile file;
        if (file.Open(path.c_str(), CAnalysisFile::kBinary) != 0 || !CheckSilkHeader(file)) {
            errorText = "源文件异常";
            return false;
        }
        packets = ReadPackets(file);
    }

    auto decoder = std::make_unique<SilkDecoderState>();
    SilkInitDecoder(*decoder);
    SilkDecControl control;
    control.apiRate = kOutputRate;
    control.frameSize = 0;
    control.framesPerPacket = 1;
    control.moreInternalFrames = 0;
    control.inBandFecOffset = 0;

    std::vector<uint8_t> pcm;
    pcm.reserve(32000 * sizeof(int16_t));
    std::vector<int16_t> work(kWorkSamples);
    for (const Packet& packet : packets) {
        do {
            int16_t samples = 0;
            // Frames the decoder conceals (oversize or corrupt payloads) count like decoded ones.
            SilkDecodePacket(*decoder, control, packet.data(), static_cast<int32_t>(packet.size()), work.data(),
                             &samples);
            if (samples > 0) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(work.data());
                pcm.insert(pcm.end(), bytes, bytes + static_cast<size_t>(samples) * sizeof(int16_t));
            }
        } while (control.moreInternalFrames);
    }
    decoder.reset();
    packets.clear();

    return WriteWavFile(outPath, 1, control.apiRate, pcm);
}
