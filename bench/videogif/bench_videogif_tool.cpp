// Driver of the video and GIF benchmark.
//   gif OUTDIR LEVEL PIXRATIO FILE...   runs one GIF mission per file, prints "gif_ms: N" and
//                                       each mission's gifsicle argument vector as "args: ..."
//   video OUTDIR MODE PERCENT FILE      runs one video mission, prints "video_ms: N" and the
//                                       parameters the mission gave the engine (output frame
//                                       rate, bit rates, encoder options) for the same run by hand
//   load N SEED [gif]                   loads N hard links to SEED through the video page (the GIF
//                                       page with "gif"; probes included) and prints the time to the
//                                       last row, the CPU time, the machine's load and the peak
//                                       resident memory
//   makegif KIND OUT                    writes one of the GIFs the caps are measured on: cycle,
//                                       uniform, bomb, junk, fewbytes, zeroruns, hiddengce,
//                                       hiddenapp; or "comment", a 2x2 GIF with one 100 MB comment
//                                       (see MakeGifFile)
//   gifcap PIX LEVEL FILE               whether the GIF page takes FILE, then one GIF mission on it
//                                       within gifsicle's caps: the caps before and now, gifsicle's
//                                       CPU time and peak memory, the row's result (one run per
//                                       process, so the children's figures are this run's)
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
#include "gifsicle/gifsicle.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/page_core.h"
#include "modules/videogif/video_mission.h"
#include "tests/support/quiet_video_page.h"
#include "tests/videogif/gif_bytes.h"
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
  std::printf("video_result: %d %s\n", row->resultState.load(), win32::WideToUtf8Str(row->ResultText()).c_str());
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

// The GIFs of the cap table: honest ones that the old CPU cap cut, and hostile ones.
//   cycle     600 frames of 1920x1080, each one flat colour of a cycle
//   uniform   3000 frames of 1920x1080 of one flat colour
//   bomb      one 16000x16000 frame as a whole LZW run of zeros (under 100 KB)
//   junk      a 10x10 screen, one byte of 0, then the bomb's frame
//   fewbytes  200 frames of 8000x8000 on an 8000x8000 screen, a few bytes each (the rest of
//             every frame is missing data, which gifsicle fills with zeros)
//   zeroruns  the same 200 frames as whole LZW runs of zeros (5 MB that do decode to them)
// and, for the loading figures, "comment": a 2x2 GIF whose comment extension holds 100 MB.
bool MakeGifFile(const std::string& kind, const std::string& out) {
  std::string bytes;
  if (kind == "comment") {
    std::string text;
    const std::string line = "long comment text 0123456789 ";
    while (text.size() < 100000000) text += line;
    text.resize(100000000);
    bytes = vgtest::GifHeader(2, 2) + "\x21\xFE" + vgtest::SubBlocks(text) + vgtest::ZeroRunFrame(2, 2) + '\x3B';
  } else if (kind == "cycle") {
    bytes = vgtest::FlatFramesGif(1920, 1080, 600, [](unsigned i) { return i * 97 + 11; });
  } else if (kind == "uniform") {
    bytes = vgtest::FlatFramesGif(1920, 1080, 3000, [](unsigned) { return 5u; });
  } else if (kind == "bomb") {
    bytes = vgtest::ZeroRunGif(16000, 16000);
  } else if (kind == "junk") {
    bytes = vgtest::ZeroRunGif(16000, 16000, 1);
    bytes[6] = 10;  // the screen: 10x10
    bytes[7] = 0;
    bytes[8] = 10;
    bytes[9] = 0;
  } else if (kind == "fewbytes") {
    bytes = vgtest::GifBytes(8000, 8000, std::vector<vgtest::Frame>(200, vgtest::Frame{0, 0, 8000, 8000}));
  } else if (kind == "zeroruns") {
    const std::string frame = vgtest::ZeroRunFrame(8000, 8000);
    bytes = vgtest::GifHeader(8000, 8000);
    for (int i = 0; i < 200; ++i) bytes += frame;
    bytes += '\x3B';
  } else if (kind == "hiddengce" || kind == "hiddenapp") {
    bytes = vgtest::BehindEmptyFirstSubBlockGif(kind == "hiddengce" ? 0xF9 : 0xFF, 16000, 16000);
  } else {
    return false;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << bytes;
  return static_cast<bool>(file);
}

// The CPU cap before the work a file states was read: 18 s and 3 s per whole MiB.
unsigned CpuCapBefore(std::uint64_t bytes) { return static_cast<unsigned>(18 + 3 * (bytes >> 20)); }

int GifCap(char** argv) {
  const int pix = std::atoi(argv[2]), level = std::atoi(argv[3]);
  const std::string file = argv[4];
  const std::wstring path = W(argv[4]);
  GifGeometry g;
  const bool walked = ReadGifGeometry(file, g);
  const std::uint64_t bytes = std::filesystem::file_size(file);
  std::printf("gif_refused_when_added: %s\n", GifOverPictureLimits(path) ? "yes" : "no");
  std::printf("gif_bytes: %llu B\n", static_cast<unsigned long long>(bytes));
  std::printf("gif_frames: %lld frames\n", static_cast<long long>(g.frames));
  std::printf("gif_canvas: %ux%u px\n", g.canvasWidth, g.canvasHeight);
  std::printf("gif_work_pixels: %llu px\n", static_cast<unsigned long long>(g.workPixels));
  std::printf("gif_cap_before: %u s\n", CpuCapBefore(bytes));
  std::printf("gif_cap: %u s\n", GifsicleCpuSeconds(bytes, walked ? g.workPixels : 0));
  std::printf("gif_address_space: %llu MiB\n", static_cast<unsigned long long>(GifsicleAddressSpaceBytes(bytes) >> 20));
  // The row as the page adds it; a file the probe does not take (or that was changed after
  // adding) gets what its blocks state, as the probe would have given.
  auto row = std::make_shared<CPInfoItem>(path);
  if (row->LoadInfo() != 0 || row->width <= 0 || row->frameCount <= 0) {
    row->width = static_cast<std::int32_t>(g.screenWidth);
    row->height = static_cast<std::int32_t>(g.screenHeight);
    row->frameCount = g.frames;
    row->fileSize = static_cast<std::int64_t>(bytes);
  }
  const std::filesystem::path out = std::filesystem::temp_directory_path() / ("lp-gifcap-" + std::to_string(::getpid()));
  std::filesystem::create_directories(out);
  CGGifCompressMission m(row.get(), pix, level, W(out.c_str()), 1);
  const auto t0 = bench::Clock::now();
  m.Run();
  const double wall = bench::SecondsSince(t0);
  rusage ru {};
  getrusage(RUSAGE_CHILDREN, &ru);
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("gif_cpu: %.1f s\n", cpu);
  std::printf("gif_wall: %.1f s\n", wall);
  std::printf("gif_peak: %.0f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  const std::string result = row->resultState.load() == 1 ? "done" : win32::WideToUtf8Str(row->ResultText());
  std::printf("gif_result: %s\n", result.c_str());
  std::filesystem::remove_all(out);
  return 0;
}

using testsupport::QuietVideoPage;

bool gLoaded = false;
LRESULT HostProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_LP_IMPORT_FAILURES) gLoaded = true;
  return DefWindowProcW(hwnd, msg, w, l);
}

// The rows one page holds after loading paths as the loading dialog does (on its own thread,
// the list refreshed after every row); seconds and CPU time of the load.
template <class Page>
std::size_t LoadThrough(HWND host, const std::vector<std::wstring>& paths, double& s, double& cpu) {
  Page page(host);
  page.initialised = true;
  const double cpu0 = bench::CpuSeconds();
  const auto t0 = bench::Clock::now();
  std::thread loader([&] { page.LoadFiles(paths); });
  MSG msg;
  while (!gLoaded && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  s = bench::SecondsSince(t0);
  loader.join();
  cpu = bench::CpuSeconds() - cpu0;
  return page.rows.Count();
}

// N hard links to SEED loaded through the video page, or with "gif" the GIF page.
int Load(int argc, char** argv) {
  const int n = std::atoi(argv[2]);
  const std::filesystem::path seed = argv[3];
  const bool gif = argc > 4 && std::string(argv[4]) == "gif";
  const std::filesystem::path dir = seed.parent_path() / "links";
  std::filesystem::create_directories(dir);
  const std::vector<std::wstring> paths = bench::HardLinkedCopies(seed, dir, "c", seed.extension().string(), n);
  HWND host = bench::HeadlessHostWindow(L"LpVideoListBench", &HostProc);
  double s = 0, cpu = 0;
  const std::string loadBefore = bench::LoadAverage();
  const std::size_t rows = gif ? LoadThrough<testsupport::QuietGifPage>(host, paths, s, cpu)
                               : LoadThrough<QuietVideoPage>(host, paths, s, cpu);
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
  if (mode == "load" && (argc == 4 || argc == 5)) return Load(argc, argv);
  if (mode == "makegif" && argc == 4) return MakeGifFile(argv[2], argv[3]) ? 0 : 1;
  if (mode == "gifcap" && argc == 5) return GifCap(argv);
  std::fprintf(stderr, "usage: gif OUT LEVEL PIX FILE... | video OUT MODE PERCENT FILE | load N SEED [gif] | makegif KIND OUT | "
                       "gifcap PIX LEVEL FILE\n");
  return 2;
}
