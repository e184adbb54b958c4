// Driver of the video and GIF benchmark.
//   gif OUTDIR LEVEL PIXRATIO FILE...   runs one GIF mission per file, prints "gif_ms: N" and
//                                       each mission's gifsicle argument vector as "args: ..."
//   video OUTDIR MODE PERCENT FILE      runs one video mission, prints "video_ms: N" and the
//                                       parameters the mission gave the engine (output frame
//                                       rate, bit rates, encoder options) for the same run by hand
//   load N SEED                         loads N hard links to SEED through the video page (probes
//                                       included) and prints the time to the last row, the CPU
//                                       time, the machine's load and the peak resident memory
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_list_load.h"
#include "bench_timing.h"
#include "foundation/ordered_prefetch.h"
#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/page_core.h"
#include "modules/videogif/video_mission.h"
#include "tests/support/quiet_video_page.h"
#include "win32/text.h"
#include "win32/processors.h"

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

using testsupport::QuietVideoPage;

bool gLoaded = false;
LRESULT HostProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_LP_IMPORT_FAILURES) gLoaded = true;
  return DefWindowProcW(hwnd, msg, w, l);
}

// N hard links to SEED loaded through the video page as the loading dialog runs it (on its own
// thread, the list refreshed after every row).
int Load(char** argv) {
  const int n = std::atoi(argv[2]);
  const std::filesystem::path seed = argv[3];
  const std::filesystem::path dir = seed.parent_path() / "links";
  std::filesystem::create_directories(dir);
  const std::vector<std::wstring> paths = bench::HardLinkedCopies(seed, dir, "c", seed.extension().string(), n);
  HWND host = bench::HeadlessHostWindow(L"LpVideoListBench", &HostProc);
  std::size_t rows = 0;
  double s = 0, cpu = 0;
  const std::string loadBefore = bench::LoadAverage();
  {
    QuietVideoPage page(host);
    page.initialised = true;
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = bench::Clock::now();
    std::thread loader([&] { page.LoadFiles(paths); });
    MSG msg;
    while (!gLoaded && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    s = bench::SecondsSince(t0);
    loader.join();
    cpu = bench::CpuSeconds() - cpu0;
    rows = page.rows.Count();
  }
  rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("load_rows: %zu rows\n", rows);
  std::printf("load_time_to_last_row: %.2f s\n", s);
  std::printf("load_cpu_time: %.2f s\n", cpu);
  std::printf("load_workers: %u threads\n", win32::UsableProcessorCount());
  std::printf("load_machine_load: %s before, %s after\n", loadBefore.c_str(), bench::LoadAverage().c_str());
  std::printf("load_peak_rss: %.1f MB\n", ru.ru_maxrss / 1024.0);
  DestroyWindow(host);
  std::filesystem::remove_all(dir);
  return rows == static_cast<std::size_t>(n) ? 0 : 1;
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
  std::fprintf(stderr, "usage: gif OUT LEVEL PIX FILE... | video OUT MODE PERCENT FILE | load N SEED\n");
  return 2;
}
