// Driver of the video and GIF benchmark.
//   gif OUTDIR LEVEL PIXRATIO FILE...   runs one GIF mission per file, prints "gif_ms: N" and
//                                       each mission's gifsicle argument vector as "args: ..."
//   video OUTDIR MODE PERCENT FILE      runs one video mission, prints "video_ms: N" and the
//                                       parameters the mission gave the engine (output frame
//                                       rate, bit rates, encoder options) for the same run by hand
//   load N FILE                         loads N copies' rows (probe included) and prints the time
//                                       to the last row and the peak resident memory
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/page_core.h"
#include "modules/videogif/video_mission.h"
#include "win32/text.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace {

std::wstring W(const char* s) { return win32::Utf8ToWideStr(s); }

int Gif(int argc, char** argv) {
  const std::wstring out = W(argv[2]);
  const int level = std::atoi(argv[3]), pix = std::atoi(argv[4]);
  double total = 0;
  for (int i = 5; i < argc; ++i) {
    auto row = std::make_shared<CPInfoItem>(W(argv[i]));
    if (row->LoadInfo() != 0) return 1;
    CGGifCompressMission m(row.get(), pix, level, out, 1);
    const auto t0 = bench::Clock::now();
    m.Run();
    total += bench::Ms(t0, bench::Clock::now());
    if (row->resultState.load() != 1) return 1;
    // The vector as it was run, for the same run by hand.
    const auto args = BuildGifsicleOptions(row->frameCount, row->width, row->height, m.targetWidth, m.targetHeight, level,
                                           ReadGifPaletteBits(row->path), row->path, row->OutputPath());
    std::printf("args:");
    for (std::size_t a = 1; a < args.size(); ++a) std::printf(" %s", args[a].c_str());
    std::printf("\n");
  }
  std::printf("gif_ms: %.1f\n", total);
  return 0;
}

int Video(char** argv) {
  const std::wstring out = W(argv[2]);
  auto row = std::make_shared<CPInfoItem>(W(argv[5]));
  if (row->LoadInfo() != 0) return 1;
  row->compressMode = std::atoi(argv[3]);
  row->compressPercent = std::atoi(argv[4]);
  row->targetVideoBitrate = static_cast<std::int64_t>(row->compressPercent.load()) * row->videoKbps / 100 * 1000;
  CVVideoOutParam settings;
  settings.outdir = out;
  settings.outputType = 1;
  settings.OutputFormat = 0;
  CVVideoCompressMission m(row.get(), settings);
  const MCConvertParams params = BuildVideoConvertParams(*row, false);
  const auto t0 = bench::Clock::now();
  m.Run();
  std::printf("video_ms: %.1f\n", bench::Ms(t0, bench::Clock::now()));
  std::printf("video_out: %s\n", win32::WideToUtf8Str(row->OutputPath()).c_str());
  std::printf("video_bitrate: %lld\n", static_cast<long long>(params.videoBitRate));
  // The engine runs the encoder at the source rate times the factor (factor as a fraction of 1000).
  AVRational rate {row->frameRateNum, row->frameRateDen};
  if (params.frameRateFactor > 0 && params.frameRateFactor < 1 && rate.num > 0 && rate.den > 0)
    rate = av_mul_q(rate, av_d2q(params.frameRateFactor, 1000));
  std::printf("video_rate: %d/%d\n", rate.num, rate.den);
  std::printf("video_audio: %lld %d\n", static_cast<long long>(params.audioBitRateKbps * 1000), params.sampleRate);
  std::printf("video_options:");
  for (const auto& [key, value] : params.videoEncoderOptions) std::printf(" -%s %s", key.c_str(), value.c_str());
  std::printf("\n");
  return row->resultState.load() == 1 ? 0 : 1;
}

int Load(char** argv) {
  const int n = std::atoi(argv[2]);
  const std::string dir = argv[3];
  CPRowList rows;
  const auto t0 = bench::Clock::now();
  for (int i = 0; i < n; ++i) {
    int code = 0;
    std::wstring reason;
    rows.AddFile(W((dir + "/c" + std::to_string(i) + ".mp4").c_str()), code, reason);
  }
  const double s = bench::SecondsSince(t0);
  rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("load_rows: %zu rows\n", rows.Count());
  std::printf("load_time_to_last_row: %.2f s\n", s);
  std::printf("load_peak_rss: %.1f MB\n", ru.ru_maxrss / 1024.0);
  return rows.Count() == static_cast<std::size_t>(n) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CreateDataFolders();
  GlobalSetting::Instance().doneCreatDir = false;
  GlobalSetting::Instance().videoHw = false;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gif" && argc > 5) return Gif(argc, argv);
  if (mode == "video" && argc == 6) return Video(argv);
  if (mode == "load" && argc == 4) return Load(argv);
  std::fprintf(stderr, "usage: gif OUT LEVEL PIX FILE... | video OUT MODE PERCENT FILE | load N DIR\n");
  return 2;
}
