// The media probe: any file opens to a record or a reason, without harm.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <string>

#include "engine/mc_media_probe.h"
#include "engine/mc_mediainfo.h"
#include "fuzz_util.h"

namespace {

// A 10 ms mono 8 kHz WAV of silence.
std::string SilentWav() {
  const std::uint32_t samples = 80, dataBytes = samples * 2;
  std::string wav;
  auto put = [&wav](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  wav += "RIFF";
  put(36 + dataBytes, 4);
  wav += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(8000, 4);
  put(16000, 4);
  put(2, 2);
  put(16, 2);
  wav += "data";
  put(dataBytes, 4);
  wav.append(dataBytes, '\0');
  return wav;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  // The probe asks MediaInfo through its helper program: without a helper that answers, every
  // input would stop at the same refusal and the run would test nothing past it.
  const std::string wav = SilentWav();
  const std::string path =
      fuzzutil::WriteFile("check.wav", reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size());
  mc::MediaInfoValues values;
  if (mc::QueryMediaInfo(std::wstring(path.begin(), path.end()), values) != mc::MediaInfoStatus::kAnswered ||
      values.durationSec <= 0) {
    std::fprintf(stderr, "fuzz_media_probe: the MediaInfo helper beside this program does not answer\n");
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzutil::WriteFile("in.media", data, size);
  MCMediaProbe probe;
  delete probe.Open(path.c_str());
  probe.Close();
  return 0;
}
