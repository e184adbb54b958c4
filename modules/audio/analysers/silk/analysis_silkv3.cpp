/*
 * Converts a SILK v3 voice file into a 16 kHz mono 16-bit WAV. Open only keeps the path, and Probe
 * and Convert each open the file again. Convert first reads every packet through ReadSilkPackets,
 * which checks the header and then splits the rest of the file at its length fields. It then feeds
 * each packet to one decoder state and calls again on the same packet while the decoder reports
 * more internal frames. The bytes of every decoded sample go into one buffer, which WriteWavFile
 * writes at the end.
 */
#include "modules/audio/analysers/silk/analysis_silkv3.h"

#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio/analysers/silk/silk_decoder.h"
#include "modules/audio/analysers/silk/silk_file.h"

namespace {

// The decoder resamples every frame to this rate, so each 20 ms frame comes out as 16000 / 50 =
// 320 samples.
constexpr int32_t kOutputRate = 16000;
// This is well above the 960 samples that one SilkDecodePacket call may write.
constexpr size_t kWorkSamples = 9600;

}  // namespace

bool CheckSilkHeader(CAnalysisFile& file) {
    if (!file.IsOpen() || std::fseek(file.handle, 0, SEEK_SET) != 0) return false;
    uint8_t head[10];
    const size_t got = file.Read(head, 1, sizeof(head));
    const size_t length = SilkHeaderLength(head, got);
    // True only when the header matched and the seek past it worked, so the next read starts at
    // the first length field.
    return length > 0 && std::fseek(file.handle, static_cast<long>(length), SEEK_SET) == 0;
}

bool ReadSilkPackets(CAnalysisFile& file, std::vector<SilkPacket>& packets) {
    packets.clear();
    std::vector<uint8_t> body;
    // CheckSilkHeader has already moved past the header, so body holds only the length-prefixed
    // packets.
    if (!CheckSilkHeader(file) || !file.ReadRest(body)) return false;
    packets = SilkSplitPackets(body.data(), body.size());
    return true;
}

int CAnalysisSilkv3::Open(const char* p) {
    // A null path is stored as an empty string.
    path = p ? p : "";
    return 0;
}

int CAnalysisSilkv3::Probe() {
    CAnalysisFile file;
    if (file.Open(path.c_str(), CAnalysisFile::kBinary) != 0) return -1;
    return CheckSilkHeader(file) ? 0 : -1;
}

bool CAnalysisSilkv3::Convert(const char* outPath) {
    std::vector<SilkPacket> packets;
    {
        // The file object lives only for the read, so its scope ends before decoding starts.
        CAnalysisFile file;
        if (file.Open(path.c_str(), CAnalysisFile::kBinary) != 0 || !ReadSilkPackets(file, packets)) {
            errorText = "源文件异常";
            return false;
        }
    }

    // The state holds several frame-sized histories and a payload buffer, so it goes on the heap
    // instead of the stack.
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
    for (const SilkPacket& packet : packets) {
        // A packet can carry up to five frames, and each call decodes one of them, so the loop
        // repeats while the decoder sets moreInternalFrames.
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

    // The decoder never changes apiRate, so this is still kOutputRate.
    return WriteWavFile(outPath, 1, control.apiRate, pcm);
}
