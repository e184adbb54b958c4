// The media probe: any file opens to a record or a reason, without harm.
extern "C" {
#include <libavutil/log.h>
}

#include "engine/mc_media_probe.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzutil::WriteFile("in.media", data, size);
  MCMediaProbe probe;
  delete probe.Open(path.c_str());
  probe.Close();
  return 0;
}
