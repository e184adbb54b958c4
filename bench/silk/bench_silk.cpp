// SILK decode speed: a one-minute voice stream at each internal rate (the 2-second test
// fixture's packets repeated 30 times), decoded to 16 kHz as the voice analyser does.
#include "bench_timing.h"
#include "silk_decoder.h"
#include "silk_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<SilkPacket> ReadPackets(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const size_t header = SilkHeaderLength(b.data(), b.size());
  return SilkSplitPackets(b.data() + header, b.size() - header);
}

// Seconds of audio decoded per second of work, the median of five runs.
double TimesRealTime(const std::vector<SilkPacket>& minute) {
  std::vector<double> runs;
  std::vector<int16_t> out(9600);
  auto st = std::make_unique<SilkDecoderState>();
  for (int run = 0; run < 5; ++run) {
    SilkInitDecoder(*st);
    SilkDecControl control;
    control.apiRate = 16000;
    size_t samples = 0;
    const auto start = bench::Clock::now();
    for (const auto& p : minute) {
      do {
        int16_t n = 0;
        SilkDecodePacket(*st, control, p.data(), static_cast<int32_t>(p.size()), out.data(), &n);
        samples += static_cast<size_t>(n);
      } while (control.moreInternalFrames);
    }
    const double secs = bench::SecondsSince(start);
    runs.push_back((static_cast<double>(samples) / 16000.0) / secs);
  }
  return bench::Median(runs);
}

}  // namespace

int main() {
  int status = 0;
  for (int khz : {8, 12, 16, 24}) {
    const auto packets = ReadPackets(std::string(LP_SILK_FIXTURES) + "/voice_" + std::to_string(khz) + "k.silk");
    if (packets.empty()) {
      std::fprintf(stderr, "bench_silk: no fixture for %d kHz\n", khz);
      status = 1;
      continue;
    }
    std::vector<SilkPacket> minute;
    while (minute.size() < 3000) minute.insert(minute.end(), packets.begin(), packets.end());
    minute.resize(3000);  // 3000 frames of 20 ms
    std::printf("silk_decode_%dkhz_to_16k: %.0f x real time\n", khz, TimesRealTime(minute));
  }
  return status;
}
