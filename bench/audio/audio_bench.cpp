// The audio module's figures (run.sh prepares the files and runs the command-line comparison):
//   lp_audio_bench convert POOL LEVEL OUTDIR FILE...  compress tasks, POOL workers; prints ms
//   lp_audio_bench midi FILE                        render speed of the MIDI analyser
//   lp_audio_bench load COUNT [SEED]                COUNT sound files through the page's loading
//                                                   (hard links to SEED, or to a 3 s MP3 made here)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_list_load.h"
#include "foundation/ordered_prefetch.h"
#include "modules/audio/analysers/analysis.h"
#include "modules/audio/page_core.h"
#include "win32/text.h"
#include "win32/window.h"
#include "win32/processors.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed steady-clock time since the given point, in seconds as a double.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A private data folder, removed at the end.
struct Scratch {
    fs::path root;
    // Makes a unique directory with mkdtemp and points HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR
    // into it, so whatever the module writes under those lands there; run is limited to its owner,
    // as XDG runtime directories require.
    Scratch() {
        char tmpl[] = "/tmp/lp-audiobench-XXXXXX";
        root = ::mkdtemp(tmpl);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        fs::create_directories(root / "data/Lumapack");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    // Deletes the whole tree, including anything the module wrote under the redirected folders.
    ~Scratch() { fs::remove_all(root); }
};

// Every file is added and given an info task first; a refused submit returns 1 before anything is
// timed. The clock then covers only SubmitAll until the scheduler has no pending work, polled
// every 2 ms, so the printed milliseconds are coarse by about that much.
int Convert(int pool, int level, const std::string& outDir, const std::vector<std::string>& files) {
    Scratch scratch;
    CaModuleManager m;
    for (const std::string& f : files) {
        m.AddItem(win32::Utf8ToWideStr(f).c_str());
        if (!m.SubmitInfoTask(win32::Utf8ToWideStr(f).c_str(), nullptr)) return 1;
    }
    CaConvertSettings s;
    s.format = FindAudioFormat(kAudioTypeMp3);
    s.level = level;
    s.outputDirMode = 1;
    s.outputDir = win32::Utf8ToWideStr(outDir).c_str();
    m.SetSettings(s);
    // POOL caps the workers of the compress pool only.
    m.scheduler.Pool(kAudioCompressPool).SetMaxWorkers(pool);
    const auto t0 = Clock::now();
    m.SubmitAll(nullptr);
    while (m.scheduler.HasPendingWork()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::printf("%.0f\n", Seconds(t0) * 1000);
    return 0;
}

// Only the analyser's Convert is timed; creating the analyser is not. A file with no analyser, or
// a failed render, returns 1.
int Midi(const std::string& file) {
    std::unique_ptr<ISAAnalysis> a(CreateAnalyserForFile(file.c_str()));
    if (!a) return 1;
    const std::string out = file + ".wav";
    const auto t0 = Clock::now();
    if (!a->Convert(out.c_str())) return 1;
    const double s = Seconds(t0);
    // Music length is the WAV size less 46 bytes over 176400 bytes a second: a 1,764,046-byte file
    // gives 10.0 s, and rendering it in 0.5 s prints 20.0 x realtime.
    const double music = double(fs::file_size(out) - 46) / 176400.0;
    std::printf("audio_midi_render_speed: %.1f x realtime (%.1f s of music in %.2f s)\n", music / s, music, s);
    fs::remove(out);
    return 0;
}

// Each view hook is empty and OnActivate returns true, so LoadFiles runs with no interface drawn.
class QuietPage : public CaAudioPageCore {
public:
    using CaAudioPageCore::CaAudioPageCore;
    void SetStartButtonText(const SStringW&) override {}
    void ShowOutputDir() override {}
    void NotifyListChanged() override {}
    void NotifyItemChanged(int) override {}
    void RedrawVisibleRows() override {}
    void ShowRowCount() override {}
    void RefreshListAndSelect(int) override {}
    void ShowEmptyList() override {}
    void RefreshOptions(const CaConvertSettings&) override {}
    void SelectOutputChoice(int) override {}
    void EnableOpenDir(bool) override {}
    void UpdateOutputDir(bool) override {}
    bool OnActivate(int, int) override { return true; }
    void UpdateListViews() override {}
    void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
    void OnDragLeave() override {}
    void ShowBatchProgress(const CiBatchProgress&) override {}
    void UpdateHeaderCount() override {}
};

// HostProc is a plain window procedure, so what it sees goes into globals: gLoaded ends the
// message loop in Load, and gRefreshes counts list refreshes.
bool gLoaded = false;
int gRefreshes = 0;
LRESULT HostProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_LP_IMPORT_FAILURES) gLoaded = true;
    if (msg == WM_LP_REFRESH_LISTS) ++gRefreshes;
    return DefWindowProcW(hwnd, msg, w, l);
}

// The count includes the descriptor the iterator itself opens, which cancels out when two counts
// are subtracted.
int OpenDescriptors() {
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

int Load(int count, const std::string& given) {
    Scratch scratch;
    const fs::path dir = scratch.root / "sounds";
    fs::create_directories(dir);
    fs::path seed = given;
    // Without SEED, ffmpeg makes a 3 s 440 Hz tone; a failed ffmpeg run makes Load return 1.
    if (given.empty()) {
        seed = dir / "seed.mp3";
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=44100:d=3 -c:a libmp3lame -b:a 64k " + seed.string();
        if (std::system(make.c_str()) != 0) return 1;
    }
    const std::vector<std::wstring> paths = bench::HardLinkedCopies(seed, dir, "song", seed.extension().string(), count);
    HWND host = bench::HeadlessHostWindow(L"LpAudioListBench", &HostProc);
    const int fdsBefore = OpenDescriptors();
    size_t rows = 0;
    double seconds = 0, cpu = 0;
    int fdsHeld = 0;
    const std::string loadBefore = bench::LoadAverage();
    {
        QuietPage page(host);
        page.initialised = true;  // the list refreshes after every file, as in the program
        const double cpu0 = bench::CpuSeconds();
        const auto t0 = Clock::now();
        // Files load on a second thread while this thread pumps the host's messages, which the
        // page posts; the loop ends at the first WM_LP_IMPORT_FAILURES or when GetMessageW returns
        // 0 or -1.
        std::thread loader([&] { page.LoadFiles(paths); });
        MSG msg;
        while (!gLoaded && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        // Wall time stops when the load is reported done, before the join; CPU time is read after
        // the join, so it includes the loader's remaining work.
        seconds = Seconds(t0);
        loader.join();
        cpu = bench::CpuSeconds() - cpu0;
        // Rows and descriptors are read while the page is still alive, so fdsHeld counts what the
        // page keeps open after loading.
        rows = page.bll->Items().Count();
        fdsHeld = OpenDescriptors() - fdsBefore;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("audio_list_rows: %zu rows\n", rows);
    std::printf("audio_list_load_time: %.2f s\n", seconds);
    // Zero seconds would print an infinite rate.
    std::printf("audio_list_load_rate: %.0f rows/s\n", double(rows) / seconds);
    std::printf("audio_list_load_cpu_time: %.2f s\n", cpu);
    std::printf("audio_list_load_workers: %u threads\n", win32::UsableProcessorCount());
    std::printf("audio_list_machine_load: %s before, %s after\n", loadBefore.c_str(), bench::LoadAverage().c_str());
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB.
    std::printf("audio_list_peak_rss: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    std::printf("audio_list_descriptors_held: %d fds\n", fdsHeld);
    std::printf("audio_list_refresh_messages: %d msgs\n", gRefreshes);
    DestroyWindow(host);
    // Exit 0 only when each linked file became a row.
    return rows == size_t(count) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "convert" && argc > 4)
        return Convert(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::vector<std::string>(argv + 5, argv + argc));
    if (what == "midi" && argc > 2) return Midi(argv[2]);
    // COUNT defaults to 10000, and a missing SEED means the tone is generated.
    if (what == "load") return Load(argc > 2 ? std::atoi(argv[2]) : 10000, argc > 3 ? argv[3] : "");
    std::fprintf(stderr, "usage: lp_audio_bench convert POOL LEVEL OUTDIR FILE... | midi FILE | load [COUNT [SEED]]\n");
    return 2;
}
