// The audio module below its page: formats, settings, store, item creation, the manager, the
// compress task on every output type, the probe, and Stop racing Run.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio_fixtures.h"
#include "foundation/data_folder.h"
#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/source_check.h"
#include "modules/audio/audio_formats.h"
#include "modules/audio/audio_item.h"
#include "modules/audio/audio_settings.h"
#include "modules/audio/audio_tasks.h"
#include "modules/audio/bll_main.h"
#include "modules/audio/module_manager.h"
#include "support/alac_frames.h"
#include "support/failing_disk.h"
#include "support/flac_frames.h"
#include "support/headless_window.h"
#include "support/hostile_sources.h"
#include "support/message_pump.h"
#include "support/temp_env.h"
#include "support/unwritable_folder.h"
#include "win32/text.h"

using namespace audiotest;
namespace fs = std::filesystem;

namespace {

SStringW S(const std::string& utf8) { return win32::Utf8ToWideStr(utf8).c_str(); }
std::string U(const SStringW& s) { return win32::WideToUtf8Str(s.c_str()); }

// Collects the tasks' 2053 and 2054 records.
class TaskSink {
public:
    TaskSink()
        : window_([this](HWND, UINT msg, WPARAM w, LPARAM) {
              auto* n = reinterpret_cast<CaTaskNotify*>(w);
              if (msg == WM_AUDIO_TASK_STARTED) started.push_back(*n);
              if (msg == WM_AUDIO_TASK_FINISHED) finished.push_back(*n);
              if (msg == WM_AUDIO_TASK_STARTED || msg == WM_AUDIO_TASK_FINISHED) delete n;
              return LRESULT(0);
          }) {}
    HWND hwnd() const { return window_.hwnd; }
    void Drain() { testsupport::PumpQueued(false); }
    bool WaitFinished(size_t n, int ms = 300000) {  // room for a very slow machine
        return testsupport::PumpUntil([&] { return finished.size() >= n; }, std::chrono::milliseconds(ms));
    }
    std::vector<CaTaskNotify> started, finished;

private:
    testsupport::HeadlessWindow window_;
};

// A module manager in a private data folder, with probed items.
struct Module {
    testsupport::ScopedXdgEnv env{"lp-audio-"};
    CaModuleManager manager;
    std::string dir = (env.root() / "files").string();
    Module() { fs::create_directories(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // Adds and probes the file; true when it became a probed row.
    bool Add(const std::string& path) {
        manager.AddItem(S(path));
        return manager.SubmitInfoTask(S(path), nullptr);
    }
};

CaConvertSettings Settings(int type, int mode = 0, int level = 0, int sizeIndex = 8) {
    CaConvertSettings s;
    s.format = FindAudioFormat(type);
    s.mode = mode;
    s.level = level;
    s.sizeIndex = sizeIndex;
    s.outputDirMode = 0;
    return s;
}

std::shared_ptr<CaTaskCompress> MakeTask(Module& m, const std::string& path, const CaConvertSettings& s, HWND w) {
    auto t = std::make_shared<CaTaskCompress>();
    t->key = S(path);
    t->settings = s;
    t->itemStore = &m.manager.itemStore;
    t->notifyWindow = w;
    return t;
}

}  // namespace

// ---- Formats and settings ---------------------------------------------------------------------

TEST(AudioFormats, TableLookups) {
    const CaAudioFormat same = FindAudioFormat(67);
    EXPECT_EQ(same.type, 67);
    EXPECT_TRUE(same.extension.IsEmpty());
    EXPECT_EQ(same.isOutput, 1);
    EXPECT_EQ(FindAudioFormat(7).extension, L"m4b");
    EXPECT_EQ(FindAudioFormat(99).type, kAudioTypeNone);
    EXPECT_EQ(InputAudioFormats().size(), 27u);
    EXPECT_EQ(AudioCodecNameForType("", 5), "aac");
    EXPECT_EQ(AudioCodecNameForType("", 6), "aac");
    EXPECT_EQ(AudioCodecNameForType("", 11), "aac");
    EXPECT_EQ(AudioCodecNameForType("x", 7), "x");
    EXPECT_EQ(FindAudioFormat(0).options.size(), 18u);
    EXPECT_EQ(FindAudioFormat(9).options[2].label, L"5.90kbps");
    EXPECT_EQ(GetFormatOptionValues(FindAudioFormat(3)), (std::vector<double>{2, 4, 6, 8, 12}));
    EXPECT_TRUE(GetFormatOptionValues(FindAudioFormat(15)).empty());
    EXPECT_FALSE(FindAudioFormat(0).sampleRates.empty());  // libmp3lame lists its rates
    EXPECT_EQ(SizePresetText(2), L"原大小30%");
    EXPECT_EQ(LevelPresetText(2), L"极限压缩");
    EXPECT_EQ(CompressModeText(1), L"按大小压缩");
    EXPECT_TRUE(LevelPresetText(7).IsEmpty());
}

TEST(AudioSettings, FreshFileAndRoundTrip) {
    testsupport::ScopedXdgEnv env("lp-audio-");
    const SStringW path = S((env.root() / "convert_params.ini").string());
    {
        CaFileArgConvert f(path);
        const CaConvertSettings& s = f.savedSettings;
        EXPECT_EQ(s.format.type, 0);
        EXPECT_EQ(s.mode, 0);
        EXPECT_EQ(s.level, 0);
        EXPECT_EQ(s.sizeIndex, 8);
        EXPECT_EQ(s.outputDirMode, 0);
        EXPECT_EQ(s.outputDir, GetDesktopDir() + L"/");
        f.workingSettings.level = 2;
        EXPECT_EQ(f.SetOutputFormat(67), 67);
        EXPECT_EQ(f.SetOutputFormat(99), kAudioTypeNone);
    }  // destruction writes the working record
    const std::string text = ReadFile(U(path));
    std::wstring wide;
    for (size_t i = 2; i + 1 < text.size(); i += 2) wide += wchar_t(uint8_t(text[i]) | uint8_t(text[i + 1]) << 8);
    EXPECT_NE(wide.find(L"quality_audio=256.000000"), std::wstring::npos);
    EXPECT_NE(wide.find(L"describe="), std::wstring::npos);
    CaFileArgConvert again(path);
    EXPECT_EQ(again.savedSettings.format.type, 67);
    EXPECT_EQ(again.savedSettings.level, 2);
    // An unknown id loads as the empty row and converts to MP3.
    again.m_section = L"COMPRESS";
    again.WriteInt(L"format", 99);
    again.m_section = L"OUT";
    again.WriteString(L"quality_audio", L"128.5");
    again.Load();
    EXPECT_EQ(again.savedSettings.format.type, kAudioTypeNone);
    EXPECT_EQ(again.savedSettings.FormatFor(1).type, 0);
    EXPECT_DOUBLE_EQ(again.savedSettings.audioQuality, 128.5);
    // Same-as-source resolves per item; an input-only row becomes MP3.
    CaConvertSettings same = Settings(67);
    EXPECT_EQ(same.FormatFor(3).type, 3);
    EXPECT_EQ(same.FormatFor(7).type, 0);
    again.workingSettings = again.savedSettings = CaConvertSettings();
}

// ---- Store and items --------------------------------------------------------------------------

TEST(AudioItemStore, KeysIndexesAndMissing) {
    CaAudioItemStore store;
    for (const wchar_t* p : {L"/a.mp3", L"/b.mp3", L"/c.mp3"}) {
        CaAudioItem item;
        item.mediaInfo.path = p;
        store.Put(item);
    }
    CaAudioItem again;
    again.mediaInfo.path = L"/b.mp3";
    again.status = kAudioFailed;
    store.Put(again);
    EXPECT_EQ(store.Count(), 3u);
    EXPECT_EQ(store.At(1).status, kAudioFailed);

    store.AddKey(L"/b.mp3", L"/cache/1.wav");
    store.AddKey(L"/b.mp3", L"/a.mp3");      // already mapped
    store.AddKey(L"/none.mp3", L"/x.wav");   // existing key missing
    EXPECT_EQ(store.IndexOf(L"/cache/1.wav"), 1);
    EXPECT_EQ(store.IndexOf(L"/x.wav"), -1);
    EXPECT_EQ(store.IndexOf(L"/a.mp3"), 0);

    EXPECT_EQ(store.SetProgress(L"/none", 0.5), -1.0);
    EXPECT_EQ(store.SetStatus(L"/none", 1), 0);
    EXPECT_EQ(store.SetButtonState(L"/none", 0), -2);
    EXPECT_TRUE(store.ExchangeResultText(L"/none", L"x").IsEmpty());
    EXPECT_EQ(store.ResetStatusAt(9), -2);
    const CaAudioItem none = store.At(9);
    EXPECT_EQ(none.resultText, L" --");
    EXPECT_EQ(none.buttonState, 1);
    EXPECT_EQ(none.formatType, 68);

    store.Erase(L"/cache/1.wav");
    EXPECT_EQ(store.Count(), 2u);
    EXPECT_EQ(store.IndexOf(L"/b.mp3"), -1);
    EXPECT_EQ(store.IndexOf(L"/c.mp3"), 1);
    store.EraseAt(0);
    EXPECT_EQ(store.IndexOf(L"/c.mp3"), 0);
    store.ClearAll();
    store.ClearAll();
    EXPECT_EQ(store.Count(), 0u);
    store.Put(again);
    EXPECT_EQ(store.Count(), 1u);
}

TEST(AudioItem, CreationFromPath) {
    Module m;
    const CaAudioItem mp3(L"/music/Song.MP3");
    EXPECT_EQ(mp3.fileName, L"Song.MP3");
    EXPECT_EQ(mp3.formatType, 0);
    EXPECT_EQ(mp3.formatName, L"mp3");
    EXPECT_EQ(mp3.isSpecialSource, 0);
    EXPECT_EQ(mp3.key, L"/music/Song.MP3");
    for (const wchar_t* p : {L"/m/a.cda", L"/m/a.mid", L"/m/a.amr"}) {
        const CaAudioItem i(p);
        EXPECT_EQ(i.isSpecialSource, 0) << i.fileName.c_str();
    }
    EXPECT_EQ(CaAudioItem(L"/m/a.mid").formatType, 68);
    EXPECT_EQ(CaAudioItem(L"/m/a.amr").formatType, 9);

    // An APE becomes a special source with a reserved WAV in the cache folder.
    const std::string ape = m.Path("Album.ape");
    fs::copy_file(Resource("tone_8k_mono.ape"), ape);
    const CaAudioItem a(S(ape));
    EXPECT_EQ(a.isSpecialSource, 1);
    EXPECT_EQ(GetFolderPart(a.tempWavPath), GetAudioCacheDir());
    EXPECT_TRUE(fs::exists(U(a.tempWavPath)));
    const CaAudioItem b(S(ape));
    EXPECT_NE(a.tempWavPath, b.tempWavPath);
    // Removing the item deletes its WAV.
    m.manager.AddItem(S(ape));
    const SStringW wav = m.manager.GetItem(S(ape)).tempWavPath;
    EXPECT_EQ(m.manager.FindItem(wav), 0);
    m.manager.RemoveItemByPath(wav);
    EXPECT_FALSE(fs::exists(U(wav)));
    EXPECT_EQ(m.manager.itemStore.Count(), 0u);
}

// Two instances on one data folder (a second login without the same runtime folder): the
// second's start empties only the cache of runs that have ended, never the WAVs of the running
// one.
TEST(AudioItem, AStartKeepsTheWavsOfAnotherRunningInstance) {
    Module m;
    const std::string ape = m.Path("Album.ape");
    fs::copy_file(Resource("tone_8k_mono.ape"), ape);
    const fs::path cache = U(GetAudioCacheRoot());
    // An older version's WAV directly in the cache folder, and the folder of a run that ended.
    fs::create_directories(cache / "1-1");
    for (const fs::path& f : {cache / "7.wav", cache / "1-1/8.wav"}) std::ofstream(f) << "RIFF";
    int pathPipe[2], holdPipe[2];
    ASSERT_EQ(::pipe(pathPipe), 0);
    ASSERT_EQ(::pipe(holdPipe), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(holdPipe[1]);
        CaModuleManager manager;
        const CaAudioItem item(S(ape));
        const std::string wav = U(item.tempWavPath);
        (void)!::write(pathPipe[1], wav.data(), wav.size());
        char byte;
        (void)!::read(holdPipe[0], &byte, 1);
        ::_exit(0);
    }
    ::close(pathPipe[1]);
    ::close(holdPipe[0]);
    char buf[4096] = {};
    const ssize_t n = ::read(pathPipe[0], buf, sizeof buf);
    ::close(pathPipe[0]);
    ASSERT_GT(n, 0);
    const std::string otherWav(buf, static_cast<size_t>(n));
    ASSERT_TRUE(fs::exists(otherWav));
    EXPECT_NE(fs::path(otherWav).parent_path(), fs::path(U(GetAudioCacheDir())).parent_path());
    {
        CaBllMain bll(S(m.Path("c.ini")));
        EXPECT_TRUE(fs::exists(otherWav));
        EXPECT_FALSE(fs::exists(cache / "7.wav"));
        EXPECT_FALSE(fs::exists(cache / "1-1"));
        EXPECT_TRUE(fs::is_directory(U(GetAudioCacheDir())));
    }
    ::close(holdPipe[1]);
    ASSERT_EQ(::waitpid(other, nullptr, 0), other);
    // Killed with its WAV in place: the next start removes it.
    CaBllMain next(S(m.Path("c.ini")));
    EXPECT_FALSE(fs::exists(fs::path(otherWav).parent_path()));
}

TEST(AudioManager, NamesAndWorkers) {
    Module m;
    EXPECT_EQ(TaskScheduler::WorkerCount(0), 1);
    EXPECT_EQ(TaskScheduler::WorkerCount(1), 1);
    EXPECT_EQ(TaskScheduler::WorkerCount(8), 4);
    const int a = std::stoi(U(NextTempFileNumber()));
    EXPECT_EQ(std::stoi(U(NextTempFileNumber())), a + 1);
    WriteFile(m.Path("b.wav"), "");
    WriteFile(m.Path("b_0.wav"), "");
    const SStringW r = ReserveUniqueFilePath(S(m.Path("b.wav")));
    EXPECT_EQ(r, S(m.Path("b_1.wav")));
    EXPECT_TRUE(fs::exists(m.Path("b_1.wav")));
    EXPECT_TRUE(m.manager.SubmitAll(nullptr));
    EXPECT_EQ(m.manager.InputFilterPattern().substr(0, 12), L"*.3gpp;*.aac");
    EXPECT_TRUE(m.manager.IsSupportedInput(L"/Music/Song.MP3"));
    EXPECT_FALSE(m.manager.IsSupportedInput(L"/Music/README"));
    EXPECT_FALSE(m.manager.IsSupportedInput(L"/Music.mp3/README"));
}

TEST(AudioManager, ProgressSetters) {
    Module m;
    EXPECT_FALSE(m.manager.SetItemProgress(L"/x", 0.5));  // empty store
    CaAudioItem item;
    item.mediaInfo.path = L"/x.mp3";
    m.manager.itemStore.Put(item);
    EXPECT_TRUE(m.manager.SetItemProgress(L"/x.mp3", 1.005));
    EXPECT_FALSE(m.manager.SetItemProgress(L"/x.mp3", 1.02));
    EXPECT_DOUBLE_EQ(m.manager.GetItem(L"/x.mp3").progress, 1.005);
    EXPECT_FALSE(m.manager.SetItemProgress(L"/missing", 0.5));
    EXPECT_TRUE(m.manager.SetItemProgressAt(0, 0.5));
    EXPECT_FALSE(m.manager.SetItemProgressAt(0, 0.505));  // same whole percent
    EXPECT_FALSE(m.manager.SetItemProgressAt(3, 0.1));
}

// ---- Probe -------------------------------------------------------------------------------------

TEST(AudioProbe, OrdinarySpecialAndBroken) {
    Module m;
    const std::string wav = m.Path("tone.wav");
    MakeTone(wav, 22050, 2, 1.0);
    ASSERT_TRUE(m.Add(wav));
    CaAudioItem row = m.manager.GetItem(S(wav));
    EXPECT_EQ(row.probed, 1);
    EXPECT_EQ(row.mediaInfo.audio.sampleRate, 22050);
    EXPECT_EQ(row.mediaInfo.audio.channels, 2);
    EXPECT_EQ(row.durationText, L"00:00:01");
    EXPECT_FALSE(row.sizeText.IsEmpty());
    // Probing again writes nothing and answers true.
    EXPECT_TRUE(m.manager.SubmitInfoTask(S(wav), nullptr));

    // APE through a WAV of its own, deleted right after; the row names the source.
    const std::string ape = m.Path("a.ape");
    fs::copy_file(Resource("tone_44k_stereo.ape"), ape);
    ASSERT_TRUE(m.Add(ape));
    row = m.manager.GetItem(S(ape));
    EXPECT_EQ(row.mediaInfo.path, win32::Utf8ToWideStr(ape));
    EXPECT_EQ(row.mediaInfo.fileSize, int64_t(fs::file_size(ape)));
    EXPECT_EQ(row.mediaInfo.audio.sampleRate, 44100);
    EXPECT_EQ(row.mediaInfo.formatName, L"wav");
    size_t cacheFiles = 0;
    for (const auto& e : fs::directory_iterator(U(GetAudioCacheDir()))) cacheFiles += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(cacheFiles, 1u);  // only the item's own reserved WAV

    // A text file named .mp3 and a truncated FLAC header leave no row.
    WriteFile(m.Path("text.mp3"), std::string(4000, 'a'));
    EXPECT_FALSE(m.Add(m.Path("text.mp3")));
    EXPECT_EQ(m.manager.FindItem(S(m.Path("text.mp3"))), -1);
    EXPECT_FALSE(m.manager.SubmitInfoTask(L"/not/listed.mp3", nullptr));
}

// ---- Output choice -----------------------------------------------------------------------------

TEST(AudioCompressChoice, StrengthTable) {
    CaAudioItem mp3src;
    mp3src.formatType = 0;
    auto choose = [&](int type, int mode, int level, int sizeIndex, double src) {
        int ch = 2, rate = 44100, t = 0;
        double br = src;
        CaTaskCompress::ChooseAudioOutputParams(mp3src, Settings(type, mode, level, sizeIndex), ch, rate, br, t);
        return br;
    };
    // MP3 options: 8 16 24 32 40 48 56 64 80 96 112 128 ...; 128 sits at index 11.
    EXPECT_EQ(choose(0, 0, 0, 8, 128), 56);   // int(11 * 0.6) = 6
    EXPECT_EQ(choose(0, 0, 1, 8, 128), 32);   // int(11 * 0.3) = 3
    EXPECT_EQ(choose(0, 0, 2, 8, 128), 8);
    EXPECT_EQ(choose(0, 0, 0, 8, 0), 8);      // unknown source bit rate
    EXPECT_EQ(choose(0, 0, 0, 8, 1411), 112); // beyond the list: last index 17 -> 10
    // By size: the largest option not above the source whose ratio is within the target.
    EXPECT_EQ(choose(0, 1, 0, 4, 128), 64);   // 50 %
    EXPECT_EQ(choose(0, 1, 0, 0, 128), 8);    // 10 %: 12.8 -> 8
    EXPECT_EQ(choose(0, 1, 0, 8, 0), 8);
    // M4A and AC3 and AMR use their own lists.
    EXPECT_EQ(choose(5, 0, 1, 8, 320), 32);   // 12 options, int(11 * 0.3) = 3
    EXPECT_EQ(choose(8, 0, 2, 8, 640), 32);

    auto full = [&](int type, int mode, int level, int sizeIndex, int ch, int rate) {
        double br = 256;
        int t = 0;
        CaTaskCompress::ChooseAudioOutputParams(mp3src, Settings(type, mode, level, sizeIndex), ch, rate, br, t);
        return std::make_tuple(ch, rate, br, t);
    };
    // OGG and FLAC at level 0 keep rate and channels; level 2 forces mono.
    EXPECT_EQ(full(2, 0, 0, 8, 2, 44100), std::make_tuple(2, 44100, 2.0, 2));
    EXPECT_EQ(full(3, 0, 0, 8, 2, 44100), std::make_tuple(2, 44100, 12.0, 3));
    EXPECT_EQ(std::get<0>(full(3, 0, 2, 8, 2, 44100)), 1);
    // WAV at level 0: rates 8000 11025 16000 22050 44100 ...; int(4 * 0.6) = 2.
    EXPECT_EQ(full(1, 0, 0, 8, 2, 44100), std::make_tuple(2, 16000, 256.0, 1));
    EXPECT_EQ(full(1, 0, 1, 8, 2, 44100), std::make_tuple(2, 11025, 256.0, 1));
    EXPECT_EQ(full(1, 0, 2, 8, 2, 44100), std::make_tuple(1, 8000, 256.0, 1));
    // By size with a listless encoder: half of a stereo source is mono at the source rate.
    EXPECT_EQ(full(1, 1, 0, 4, 2, 44100), std::make_tuple(1, 44100, 256.0, 1));
    EXPECT_EQ(full(1, 1, 0, 8, 2, 44100), std::make_tuple(1, 44100, 256.0, 1));  // 90 %: mono is 50 %
    EXPECT_EQ(full(2, 1, 0, 8, 2, 44100), std::make_tuple(2, 44100, 2.0, 2));    // 90 % OGG keeps
    // What the encoder takes: AMR 8000 Hz mono, AC-3 32/44.1/48 kHz, MP3 its listed rates.
    EXPECT_EQ(std::make_pair(std::get<0>(full(9, 0, 0, 8, 2, 44100)), std::get<1>(full(9, 0, 0, 8, 2, 44100))),
              std::make_pair(1, 8000));
    EXPECT_EQ(std::get<1>(full(8, 0, 0, 8, 2, 22050)), 32000);
    EXPECT_EQ(std::get<1>(full(8, 0, 0, 8, 6, 96000)), 48000);
    // Same-as-source: an APE source is written as MP3, an OGG as OGG.
    CaAudioItem ogg;
    ogg.formatType = 2;
    int ch = 2, rate = 44100, t = -1;
    double br = 100;
    CaTaskCompress::ChooseAudioOutputParams(ogg, Settings(67), ch, rate, br, t);
    EXPECT_EQ(t, 2);
    mp3src.formatType = 15;
    CaTaskCompress::ChooseAudioOutputParams(mp3src, Settings(67), ch, rate, br, t);
    EXPECT_EQ(t, 0);
}

// ---- Compress task -----------------------------------------------------------------------------

TEST(AudioCompressTask, EveryOutputTypeConverts) {
    Module m;
    const std::string wav = m.Path("tone.wav");
    MakeTone(wav, 44100, 2, 1.0);
    ASSERT_TRUE(m.Add(wav));
    struct Case {
        int type;
        const char* ext;
        const char* codec;
        const char* rate;
        const char* channels;
    } cases[] = {
        {0, "mp3", "mp3", "44100", "2"},      {1, "wav", "pcm_s16le", "16000", "2"},
        {2, "ogg", "vorbis", "44100", "2"},   {3, "flac", "flac", "44100", "2"},
        {4, "mp2", "mp2", "44100", "2"},      {5, "m4a", "aac", "44100", "2"},
        {6, "m4r", "aac", "44100", "2"},      {8, "ac3", "ac3", "44100", "2"},
        {9, "amr", "amr_nb", "8000", "1"},    {10, "wma", "wmav2", "44100", "2"},
    };
    TaskSink sink;
    for (const Case& c : cases) {
        auto task = MakeTask(m, wav, Settings(c.type), sink.hwnd());
        task->Run();
        sink.Drain();
        ASSERT_FALSE(sink.finished.empty());
        const CaTaskNotify n = sink.finished.back();
        ASSERT_EQ(n.result, 0) << c.ext << " " << U(n.message);
        const std::string out = U(n.outputPath);
        EXPECT_EQ(fs::path(out).extension().string(), std::string(".") + c.ext);
        EXPECT_EQ(fs::path(out).parent_path(), fs::path(wav).parent_path());
        auto p = Probe(out, "stream=codec_name,sample_rate,channels", "a:0");
        EXPECT_EQ(p["codec_name"], c.codec) << c.ext;
        EXPECT_EQ(p["sample_rate"], c.rate) << c.ext;
        EXPECT_EQ(p["channels"], c.channels) << c.ext;
        if (c.type == kAudioTypeM4r) {
            EXPECT_EQ(Probe(out, "format=format_name")["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
        }
        fs::remove(out);
    }
    EXPECT_EQ(sink.started.size(), std::size(cases));
    EXPECT_EQ(sink.finished.size(), std::size(cases));
}

TEST(AudioCompressTask, StrengthChangesTheBitRate) {
    Module m;
    const std::string wav = m.Path("tone.wav");
    MakeTone(wav, 44100, 2, 2.0);
    ASSERT_TRUE(m.Add(wav));
    TaskSink sink;
    // A 1411 kbps source to MP3: levels 0, 1, 2 give options 10, 5 and 0 (112, 48, 8 kbps).
    const double expected[] = {112, 48, 8};
    int previous = 1 << 30;
    for (int level = 0; level < 3; ++level) {
        auto task = MakeTask(m, wav, Settings(0, 0, level), sink.hwnd());
        task->Run();
        sink.Drain();
        const CaTaskNotify n = sink.finished.back();
        ASSERT_EQ(n.result, 0) << U(n.message);
        EXPECT_EQ(task->params.audioBitRateKbps, expected[level]) << level;
        const int rate = std::stoi(Probe(U(n.outputPath), "stream=bit_rate", "a:0")["bit_rate"]) / 1000;
        // The encoder writes what was asked where its sample rate allows (8 kbps needs 8 kHz).
        if (expected[level] >= 32) {
            EXPECT_EQ(rate, expected[level]) << level;
        }
        EXPECT_LT(rate, previous) << level;
        previous = rate;
        fs::remove(U(n.outputPath));
    }
}

TEST(AudioCompressTask, OutputFolderAndSizeRule) {
    Module m;
    // A tiny MP3 at 8 kbps re-encoded at a higher rate grows: same extension keeps a copy.
    const std::string mp3 = m.Path("small.mp3");
    MakeTone(mp3, 8000, 1, 1.0, "-c:a libmp3lame -b:a 8k");
    ASSERT_TRUE(m.Add(mp3));
    TaskSink sink;
    CaConvertSettings s = Settings(0, 1, 0, 8);
    auto task = MakeTask(m, mp3, s, sink.hwnd());
    // Force a large bit rate through the by-size rule: the source states 8 kbps, so 8 is taken;
    // use the WAV output instead to grow it.
    task->settings = Settings(67);
    task->Run();
    sink.Drain();
    CaTaskNotify n = sink.finished.back();
    ASSERT_EQ(n.result, 0) << U(n.message);
    EXPECT_LE(fs::file_size(U(n.outputPath)), fs::file_size(mp3));

    // To WAV the result is larger with another extension: no room to compress.
    auto wavTask = MakeTask(m, mp3, Settings(1), sink.hwnd());
    wavTask->Run();
    sink.Drain();
    n = sink.finished.back();
    EXPECT_EQ(n.result, -1);
    EXPECT_EQ(n.message, L"文件已无压缩空间");
    EXPECT_FALSE(fs::exists(m.Path("small.wav")));

    // Into a custom folder with the product sub-folder.
    GlobalSetting::Instance().doneCreatDir = true;
    CaConvertSettings custom = Settings(3);
    custom.outputDirMode = 1;
    custom.outputDir = S((m.env.root() / "out").string() + "/");
    const std::string wav = m.Path("tone.wav");
    MakeTone(wav, 44100, 2, 1.0);
    ASSERT_TRUE(m.Add(wav));
    auto folderTask = MakeTask(m, wav, custom, sink.hwnd());
    folderTask->Run();
    GlobalSetting::Instance().doneCreatDir = false;
    sink.Drain();
    n = sink.finished.back();
    ASSERT_EQ(n.result, 0) << U(n.message);
    EXPECT_EQ(fs::path(U(n.outputPath)).parent_path(), m.env.root() / "out" / U(kProductSubFolder));

    // An unwritable output folder fails with the path text and leaves nothing.
    CaConvertSettings locked = Settings(0);
    locked.outputDirMode = 1;
    fs::create_directories(m.env.root() / "ro");
    fs::permissions(m.env.root() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    locked.outputDir = S((m.env.root() / "ro").string());
    auto roTask = MakeTask(m, wav, locked, sink.hwnd());
    roTask->Run();
    sink.Drain();
    n = sink.finished.back();
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_EQ(n.result, -1);
        EXPECT_EQ(n.message, L"写入输出文件失败：没有访问权限");
    }
    fs::permissions(m.env.root() / "ro", fs::perms::owner_all);
}

TEST(AudioCompressTask, OutputFolderFailuresSayWhy) {
    Module m;
    TaskSink sink;
    GlobalSetting::Instance().doneCreatDir = false;
    const std::string wav = m.Path("tone.wav");
    MakeTone(wav, 44100, 2, 1.0);
    ASSERT_TRUE(m.Add(wav));
    const std::string locked = testsupport::UnwritableFolder(m.env.root());
    if (locked.empty()) GTEST_SKIP() << "no folder here refuses this process";
    // Below a regular file no folder can exist: that stays the path text.
    std::ofstream(m.Path("plain")) << "x";
    struct Case {
        std::string folder;
        bool permission;
    };
    for (const Case& c : {Case{locked, true}, Case{m.Path("plain") + "/sub", false}}) {
        SCOPED_TRACE(c.folder);
        CaConvertSettings s = Settings(0);
        s.outputDirMode = 1;
        s.outputDir = S(c.folder);
        auto task = MakeTask(m, wav, s, sink.hwnd());
        task->Run();
        sink.Drain();
        ASSERT_FALSE(sink.finished.empty());
        const CaTaskNotify n = sink.finished.back();
        EXPECT_EQ(n.result, -1);
        EXPECT_TRUE(n.outputPath.IsEmpty());
        if (c.permission) {
            const std::wstring text = n.message.c_str();
            EXPECT_EQ(text.rfind(L"写入输出文件失败：", 0), 0u) << U(n.message);
            EXPECT_GT(text.size(), std::wstring(L"写入输出文件失败：").size());
        } else {
            EXPECT_EQ(n.message, L"输出路径错误");
        }
    }
    testsupport::RestoreWritable(m.env.root());
}

TEST(AudioCompressTask, SpecialSourceAndMissingKey) {
    Module m;
    const std::string ape = m.Path("a.ape");
    fs::copy_file(Resource("tone_44k_stereo.ape"), ape);
    ASSERT_TRUE(m.Add(ape));
    const SStringW tempWav = m.manager.GetItem(S(ape)).tempWavPath;
    TaskSink sink;
    auto task = MakeTask(m, ape, Settings(0), sink.hwnd());
    task->Run();
    sink.Drain();
    ASSERT_EQ(sink.started.size(), 1u);
    EXPECT_EQ(sink.started[0].key, tempWav);  // converted from the analyser's WAV
    const CaTaskNotify n = sink.finished.back();
    ASSERT_EQ(n.result, 0) << U(n.message);
    EXPECT_EQ(Probe(U(n.outputPath), "stream=codec_name", "a:0")["codec_name"], "mp3");
    EXPECT_FALSE(fs::exists(U(tempWav)));  // deleted after use

    auto gone = MakeTask(m, m.Path("never-listed.mp3"), Settings(0), sink.hwnd());
    gone->Run();
    sink.Drain();
    EXPECT_EQ(sink.finished.back().result, -1);
    EXPECT_EQ(sink.started.size(), 1u);
}

// A row whose source a FIFO replaced after it was added fails without waiting on it, with the
// reason adding gives, whether the engine reads it or its analyser does.
TEST(AudioCompressTask, SourceNoLongerARegularFileSaysSo) {
    Module m;
    const std::string mp3 = m.Path("tone.mp3"), ape = m.Path("a.ape");
    MakeTone(mp3, 44100, 2, 1.0, "-c:a libmp3lame -b:a 128k");
    fs::copy_file(Resource("tone_44k_stereo.ape"), ape);
    for (const std::string& source : {mp3, ape}) {
        SCOPED_TRACE(source);
        ASSERT_TRUE(m.Add(source));
        fs::remove(source);
        ASSERT_TRUE(testsupport::MakeFifo(source));
        TaskSink sink;
        auto task = MakeTask(m, source, Settings(0), sink.hwnd());
        EXPECT_TRUE(testsupport::EndsWithoutAWriter([&] { task->Run(); }, {fs::path(source)}));
        sink.Drain();
        ASSERT_EQ(sink.finished.size(), 1u);
        EXPECT_NE(sink.finished[0].result, 0);
        EXPECT_EQ(U(sink.finished[0].message), win32::WideToUtf8Str(kSourceNotRegularFile));
    }
}

// ---- Stated sample rate -------------------------------------------------------------------------

namespace {

// A 353 KB WAV stating 1 Hz claims a day of sound; 16-bit stereo like the file that showed it.
constexpr size_t kClaimBytes = 353000;

void MakeSource(const std::string& path, int rate) {
    if (fs::path(path).extension() == ".ape")
        MakeApeStating(path, uint32_t(rate));
    else
        MakeWavStating(path, rate, 2, kClaimBytes);
}

size_t CacheFiles() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(U(GetAudioCacheDir()))) n += e.is_regular_file() ? 1 : 0;
    return n;
}

std::set<std::string> FolderNames(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// What a refusal may cost, far above what it takes (milliseconds) and far below a run.
constexpr double kCpuBound = 5.0;

double ThreadCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// A rate no sound file has is refused when the file is added, with the reason of a file the
// page cannot read; real low rates are listed and compress.
TEST(AudioStatedRate, RefusedWhenAddedUnlessReal) {
    Module m;
    TaskSink sink;
    struct Case {
        const char* name;
        int rate;
        bool listed;
        bool compress;
    } cases[] = {
        {"one-hertz.wav", 1, false, false},  {"below-floor.wav", 999, false, false},
        {"floor.wav", 1000, true, false},    {"old-flash.wav", 5512, true, true},
        {"phone.wav", 8000, true, true},     {"one-hertz.ape", 1, false, false},
        {"dxd-double.wav", 768000, true, true}, {"dsd-rate.wav", 5000000, true, true},
        {"ceiling.wav", kMCHighestSampleRate, true, false},
        {"above-ceiling.wav", kMCHighestSampleRate + 1, false, false},
        {"two-gigahertz.wav", 2000000000, false, false}, {"top.wav", 2147483647, false, false},
        {"two-gigahertz.ape", 2000000000, false, false}, {"phone.ape", 8000, true, true},
    };
    size_t listedApes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m.Path(c.name);
        ASSERT_NO_FATAL_FAILURE(MakeSource(path, c.rate));
        std::wstring reason;
        EXPECT_EQ(m.manager.AddProbedItem(m.manager.ProbeForLoading(S(path)), reason), c.listed);
        EXPECT_EQ(reason, c.listed ? L"" : L"不支持该文件格式");
        EXPECT_EQ(m.manager.FindItem(S(path)) >= 0, c.listed);
        if (c.listed && fs::path(path).extension() == ".ape") ++listedApes;
        // A refused APE gives back its reserved WAV and the probe's.
        EXPECT_EQ(CacheFiles(), listedApes);
        if (!c.compress) continue;
        auto task = MakeTask(m, path, Settings(kAudioTypeMp3), sink.hwnd());
        task->Run();
        sink.Drain();
        ASSERT_FALSE(sink.finished.empty());
        const CaTaskNotify n = sink.finished.back();
        ASSERT_EQ(n.result, 0) << U(n.message);
        EXPECT_EQ(Probe(U(n.outputPath), "stream=codec_name", "a:0")["codec_name"], "mp3");
        EXPECT_LT(fs::file_size(U(n.outputPath)), fs::file_size(path));
        fs::remove(U(n.outputPath));
    }
    // The information task's probe refuses the same file.
    EXPECT_FALSE(m.Add(m.Path("one-hertz.wav")));
    EXPECT_EQ(m.manager.FindItem(S(m.Path("one-hertz.wav"))), -1);
}

// A file listed while good and replaced by one stating 1 Hz or 2 GHz before the run: the task
// reads the rate again and fails at once with the same reason, writing nothing.
TEST(AudioStatedRate, ASourceReplacedAfterAddingFailsAtOnce) {
    for (const auto& [name, rate] : {std::pair<const char*, int>{"song.wav", 1}, {"song.ape", 1},
                                     {"song.wav", 2000000000}, {"song.ape", 2000000000}}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
        Module m;
        TaskSink sink;
        const std::string path = m.Path(name);
        ASSERT_NO_FATAL_FAILURE(MakeSource(path, 8000));
        std::wstring reason;
        ASSERT_TRUE(m.manager.AddProbedItem(m.manager.ProbeForLoading(S(path)), reason)) << U(reason.c_str());
        const SStringW tempWav = m.manager.GetItem(S(path)).tempWavPath;
        // Replaced whole, as a save by another program does.
        const std::string swap = m.Path("swap" + fs::path(path).extension().string());
        ASSERT_NO_FATAL_FAILURE(MakeSource(swap, rate));
        fs::rename(swap, path);

        auto task = MakeTask(m, path, Settings(kAudioTypeMp3), sink.hwnd());
        // A conversion that takes the file at its word is stopped past the bound, so that it
        // fails here in seconds rather than minutes. Run is on this thread: its CPU time is ours.
        struct CpuCap : IProgressHandler {
            CaTaskCompress* task = nullptr;
            double start = ThreadCpuSeconds();
            bool fired = false;
            bool OnMergeProgress(const std::wstring&, int64_t, int64_t) override { return true; }
            bool OnProgress(const std::wstring&, int64_t, int64_t) override {
                if (!fired && ThreadCpuSeconds() - start > kCpuBound) {
                    fired = true;
                    task->Stop();
                }
                return true;
            }
            void OnMergeStep(int, int) override {}
        } cap;
        cap.task = task.get();
        task->progressSink = &cap;
        task->Run();
        const double cpu = ThreadCpuSeconds() - cap.start;
        sink.Drain();
        ASSERT_EQ(sink.finished.size(), 1u);
        const CaTaskNotify n = sink.finished.back();
        EXPECT_EQ(n.result, -1);
        EXPECT_EQ(n.message, L"不支持该文件格式");
        EXPECT_TRUE(n.outputPath.IsEmpty());
        // Taken at its word the file is hours of sound, or a resampler gigabytes long: minutes
        // of CPU time.
        EXPECT_FALSE(cap.fired);
        EXPECT_LT(cpu, kCpuBound);
        EXPECT_EQ(FolderNames(m.dir), std::set<std::string>{name});  // no work file, no result
        if (!tempWav.IsEmpty()) {
            EXPECT_FALSE(fs::exists(U(tempWav)));
        }
        EXPECT_GE(m.manager.FindItem(S(path)), 0);  // the row stays to show why
    }
}

// An APE of frames flagged silent that state more sound than any real file of its size holds
// (one frame of 268 million blocks in 96 bytes, five in 176: a WAV of 1 GB and of 5.4 GB taken
// at their word) is refused when added, with the reason of a file the page cannot read, and
// fails the run at once when it replaced a listed file. Each step runs in a child whose CPU
// time and file size are limited, and counts the bytes it writes.
TEST(AudioApeBound, AFileStatingMoreSoundThanItHoldsCostsNothingWhenAddedOrRun) {
    constexpr uint32_t kDecoderMost = 268435447;
    const std::string bombs[] = {SilentApe(1, kDecoderMost, kDecoderMost), SilentApe(5, kDecoderMost, kDecoderMost)};
    for (const std::string& bomb : bombs) {
        SCOPED_TRACE(std::to_string(bomb.size()) + " bytes");
        Module m;
        const std::string path = m.Path("album.ape");
        auto inChild = [](const std::function<std::string()>& body) {
            return enginetest::RunInChild(
                [&] {
                    rlimit size{64u << 20, 64u << 20};
                    ::setrlimit(RLIMIT_FSIZE, &size);
                    const int64_t before = BytesWritten();
                    const std::string reply = body();
                    return std::to_string(BytesWritten() - before) + "\n" + reply;
                },
                20);
        };
        auto check = [](const enginetest::ChildRun& run) {
            EXPECT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
            EXPECT_LT(run.cpuSeconds, 2.0);
            EXPECT_LT(std::atoll(run.reply.c_str()), 10 << 20) << "bytes written: " << run.reply;
            return run.reply.substr(run.reply.find('\n') + 1);
        };

        // Added: refused, and neither its reserved WAV nor the probe's is left.
        WriteFile(path, bomb);
        const std::string added = check(inChild([&] {
            // The cache folder is the process's own.
            fs::create_directories(U(GetAudioCacheDir()));
            std::wstring reason;
            const bool listed = m.manager.AddProbedItem(m.manager.ProbeForLoading(S(path)), reason);
            const size_t left = CacheFiles();
            fs::remove_all(U(GetAudioCacheDir()));
            return std::to_string(listed) + win32::WideToUtf8Str(reason) + "\n" + std::to_string(left);
        }));
        EXPECT_EQ(added, std::string("0") + win32::WideToUtf8Str(L"不支持该文件格式") + "\n0");

        // Listed while honest, replaced before the run: the run fails with the same reason.
        fs::copy_file(Resource("tone_8k_mono.ape"), path, fs::copy_options::overwrite_existing);
        std::wstring reason;
        ASSERT_TRUE(m.manager.AddProbedItem(m.manager.ProbeForLoading(S(path)), reason)) << U(reason.c_str());
        const SStringW tempWav = m.manager.GetItem(S(path)).tempWavPath;
        WriteFile(path, bomb);
        const std::string ran = check(inChild([&] {
            auto task = MakeTask(m, path, Settings(kAudioTypeMp3), nullptr);
            task->Run();
            return win32::WideToUtf8Str(task->message) + "\n" + U(task->outputPath);
        }));
        EXPECT_EQ(ran, win32::WideToUtf8Str(L"不支持该文件格式") + "\n");
        EXPECT_EQ(FolderNames(m.dir), std::set<std::string>{"album.ape"});  // no work file, no result
        EXPECT_FALSE(fs::exists(U(tempWav)));
    }
}

// A listed APE that the disk cannot read whole: its analysis fails and keeps no WAV, the engine
// that then reads the APE itself fails with the reader's error, and the row leaves no result and
// no work file, where it used to end as a success with the sound before the fault (0.44 s of
// 1 s). Whole, the same file converts. Each run is a child, in which the disk fails.
TEST(AudioCompressTask, AnApeTheDiskCannotReadWholeFailsWithTheReadersError) {
    Module m;
    const std::string ape = m.Path("album.ape");
    fs::copy_file(Resource("tone_44k_stereo.ape"), ape);  // 1 s
    ASSERT_TRUE(m.Add(ape));
    const SStringW tempWav = m.manager.GetItem(S(ape)).tempWavPath;
    const int64_t size = int64_t(fs::file_size(ape));
    constexpr int64_t kNoFault = -1;
    struct Case {
        const char* name;
        int64_t from, to;
        const wchar_t* message;
    } cases[] = {
        {"failing from the middle on", size / 2, testsupport::kToTheEnd, L"IO端口异常"},
        {"a band in the middle", size / 2, size / 2 + 4096, L"IO端口异常"},
        {"whole", kNoFault, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const enginetest::ChildRun run = enginetest::RunInChild(
            [&] {
                std::unique_ptr<testsupport::FailingDisk> disk;
                if (c.from != kNoFault) disk = std::make_unique<testsupport::FailingDisk>(ape, c.from, c.to);
                auto task = MakeTask(m, ape, Settings(kAudioTypeMp3), nullptr);
                task->Run();
                return win32::WideToUtf8Str(task->message) + "\n" + U(task->outputPath);
            },
            60);
        ASSERT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
        const size_t cut = run.reply.find('\n');
        ASSERT_NE(cut, std::string::npos) << run.reply;
        EXPECT_EQ(run.reply.substr(0, cut), win32::WideToUtf8Str(c.message));
        const std::string output = run.reply.substr(cut + 1);
        EXPECT_FALSE(fs::exists(U(tempWav)));
        if (c.from != kNoFault) {
            EXPECT_EQ(output, "");
            EXPECT_EQ(FolderNames(m.dir), std::set<std::string>{"album.ape"});  // no result, no work file
            continue;
        }
        ASSERT_EQ(output, m.Path("album.mp3"));
        EXPECT_NEAR(std::stod(Probe(output, "format=duration")["duration"]), 1.0, 0.1);
        fs::remove(output);
    }
}

// A FLAC's frames each state their rate. Frames that switch to 1 Hz halfway (each then more
// than an hour of sound) fail the run at once with the reason of a rate no sound has, and leave
// no work file; a STREAMINFO stating 1 Hz over frames at 44.1 kHz is no reason to refuse, and
// frames all at 1 Hz are refused when added. The run is a child of its own, its CPU time and
// memory measured: taken at its word the file costs minutes and gigabytes. A run ends once its
// output is larger than its source: when the sound before the switch already makes it so (3 KB
// of constant frames), the file fails as too large for its format before the switch is read.
TEST(AudioStatedRate, FramesThatSwitchToARateNoSoundHasFailTheRunAtOnce) {
    Module m;
    struct Case {
        const char* name;
        int statedRate;
        std::vector<int> frameRates;
        bool noise;  // big enough that the MP3 is smaller
        bool listed;
        const wchar_t* failure;  // null: converts
    };
    const Case cases[] = {
        {"switching.flac", 44100, testsupport::RatesSwitchingToOneHertz(), true, true, L"不支持该文件格式"},
        {"switching-late.flac", 44100, testsupport::RatesSwitchingToOneHertz(), false, true, L"文件已无压缩空间"},
        {"stated-one-hertz.flac", 1, std::vector<int>(11, 44100), true, true, nullptr},
        {"one-hertz-frames.flac", 1, std::vector<int>(40, 1), false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m.Path(fs::path(c.name).stem().string());
        fs::create_directories(folder);
        const std::string path = folder + "/" + c.name;
        ASSERT_TRUE(testsupport::WriteFlacStatingRates(path, c.statedRate, c.frameRates, c.noise));
        std::wstring reason;
        ASSERT_EQ(m.manager.AddProbedItem(m.manager.ProbeForLoading(S(path)), reason), c.listed) << U(reason.c_str());
        if (!c.listed) {
            EXPECT_EQ(reason, L"不支持该文件格式");
            continue;
        }
        const enginetest::ChildRun run = enginetest::RunInChild(
            [&] {
                auto task = MakeTask(m, path, Settings(kAudioTypeMp3), nullptr);
                task->Run();
                return win32::WideToUtf8Str(task->message) + "\n" + U(task->outputPath);
            },
            10);
        ASSERT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
        EXPECT_LT(run.cpuSeconds, 3.0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(run.peakMiB, 400.0);
#endif
        if (c.failure) {
            EXPECT_EQ(run.reply, win32::WideToUtf8Str(c.failure) + "\n");
            EXPECT_EQ(FolderNames(folder), std::set<std::string>{c.name});  // no work file, no result
        } else {
            const std::string output = run.reply.substr(run.reply.find('\n') + 1);
            EXPECT_EQ(run.reply.substr(0, run.reply.find('\n')), "");
            EXPECT_EQ(Probe(output, "stream=codec_name", "a:0")["codec_name"], "mp3");
            EXPECT_EQ(FolderNames(folder), (std::set<std::string>{c.name, fs::path(output).filename().string()}));
        }
    }
}

// A 38 KB FLAC of 2 000 frames that each claim 65.5 s of sound at 1000 Hz (36 hours, every CRC
// valid) is encoded only until its work file is larger than the source: the run then ends as
// the whole one would, after minutes, with "文件已无压缩空间" for another format and with a
// copy of the source for its own. Each run is a child of its own, its CPU time measured and
// capped, so that a run taken at its word fails the test instead of holding it.
TEST(AudioCompressTask, SoundFarLongerThanItsFileStopsAtTheSourcesSize) {
    Module m;
    const std::string source = m.Path("hours.flac");
    ASSERT_TRUE(testsupport::WriteFlacBytes(source, testsupport::FlacOfFrames(1000, testsupport::LongFramesAtOneKilohertz(2000))));
    ASSERT_TRUE(m.Add(source));
    struct Case {
        int type;
        const wchar_t* failure;  // null: the source is kept
    };
    for (const Case& c : {Case{kAudioTypeMp3, L"文件已无压缩空间"}, Case{kAudioTypeFlac, nullptr}}) {
        SCOPED_TRACE(c.type);
        const enginetest::ChildRun run = enginetest::RunInChild(
            [&] {
                auto task = MakeTask(m, source, Settings(c.type), nullptr);
                task->Run();
                return win32::WideToUtf8Str(task->message) + "\n" + U(task->outputPath);
            },
            60);
        ASSERT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
        EXPECT_LT(run.cpuSeconds, kCpuBound);
        const std::string output = run.reply.substr(run.reply.find('\n') + 1);
        if (c.failure) {
            EXPECT_EQ(run.reply, win32::WideToUtf8Str(c.failure) + "\n");
            EXPECT_EQ(FolderNames(m.dir), std::set<std::string>{"hours.flac"});  // no work file, no result
        } else {
            EXPECT_EQ(run.reply.substr(0, run.reply.find('\n')), "");
            EXPECT_EQ(ReadFile(output), ReadFile(source));
            EXPECT_EQ(FolderNames(m.dir), (std::set<std::string>{"hours.flac", fs::path(output).filename().string()}));
            fs::remove(output);
        }
    }
}

// Two M4As that a few bytes make hostile, each added and run in a child of its own whose CPU time
// and memory are measured. The first is 3.3 KB of ALAC whose cookie states frames of 4096 x 4096
// samples at 1000 Hz: each ~840-byte packet decodes to 4.7 hours of sound, which was resampled
// whole before anything reached the output's bound (half a minute and 2 GB). It fails at once
// with the reason of sound no real file has. The second holds one packet that decodes to no
// sample: its MP3 would be an ID3 tag and no frame, so it fails, not "succeeds". Neither leaves a
// work file or a result.
TEST(AudioCompressTask, AlacThatStatesHoursAFrameOrDecodesToNothingFails) {
    Module m;
    struct Case {
        const char* name;
        std::vector<uint32_t> packets;  // samples each packet states
        uint32_t frameLength;
        int rate;
        const char* failure;
    };
    constexpr uint32_t kHours = 4096u * 4096u;
    const Case cases[] = {
        {"hours.m4a", std::vector<uint32_t>(3, kHours), kHours, 1000, "不支持该文件格式"},
        {"nothing.m4a", {0}, testsupport::kAlacDefaultFrameLength, 44100, "检测到无效数据输入(检测输入文件)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m.Path(fs::path(c.name).stem().string());
        fs::create_directories(folder);
        const std::string path = folder + "/" + c.name;
        ASSERT_TRUE(testsupport::WriteAlacM4a(path, c.frameLength, c.rate, c.packets));
        const enginetest::ChildRun run = enginetest::RunInChild(
            [&] {
                if (!m.Add(path)) return std::string("not listed");
                auto task = MakeTask(m, path, Settings(kAudioTypeMp3), nullptr);
                task->Run();
                return win32::WideToUtf8Str(task->message) + "\n" + U(task->outputPath);
            },
            20);
        ASSERT_TRUE(run.finished) << "the child was ended after " << run.cpuSeconds << " s of CPU time";
        EXPECT_LT(run.cpuSeconds, 3.0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(run.peakMiB, 400.0);
#endif
        EXPECT_EQ(run.reply, std::string(c.failure) + "\n");
        EXPECT_EQ(FolderNames(folder), std::set<std::string>{c.name});  // no work file, no result
    }
}

TEST(AudioCompressTask, StopBeforeAndDuringTheRun) {
    Module m;
    const std::string wav = m.Path("long.wav");
    MakeTone(wav, 44100, 2, 60.0);
    ASSERT_TRUE(m.Add(wav));
    TaskSink sink;
    // Stopped while queued: one 2054, stopped, no 2053; a later Run does nothing.
    auto queued = MakeTask(m, wav, Settings(0), sink.hwnd());
    queued->Stop();
    queued->Stop();
    queued->Run();
    sink.Drain();
    ASSERT_EQ(sink.finished.size(), 1u);
    EXPECT_EQ(sink.finished[0].stopped, 1);
    EXPECT_EQ(sink.finished[0].result, 0);
    EXPECT_TRUE(sink.started.empty());

    // Stopped mid-conversion: the output goes, the one 2054 says stopped.
    struct Halfway : IProgressHandler {
        std::shared_ptr<CaTaskCompress> task;
        std::atomic<bool> fired{false};
        bool OnMergeProgress(const std::wstring&, int64_t, int64_t) override { return true; }
        bool OnProgress(const std::wstring&, int64_t done, int64_t total) override {
            if (total > 0 && done * 4 > total && !fired.exchange(true)) task->Stop();
            return true;
        }
        void OnMergeStep(int, int) override {}
    } halfway;
    auto running = MakeTask(m, wav, Settings(3), sink.hwnd());
    halfway.task = running;
    running->progressSink = &halfway;
    std::thread worker([&] { running->Run(); });
    worker.join();
    sink.Drain();
    ASSERT_EQ(sink.finished.size(), 2u);
    EXPECT_TRUE(halfway.fired);
    EXPECT_EQ(sink.finished[1].stopped, 1);
    EXPECT_FALSE(fs::exists(m.Path("long.flac")));
    for (const auto& e : fs::directory_iterator(m.dir)) EXPECT_NE(e.path().extension(), ".flac");
}

// Stop and Run meet on many tasks at once: every task reports exactly once.
TEST(AudioCompressTask, StopRacingRunReportsOnce) {
    Module m;
    TaskSink sink;
    constexpr int kTasks = 64;
    std::vector<std::shared_ptr<CaTaskCompress>> tasks;
    for (int i = 0; i < kTasks; ++i) tasks.push_back(MakeTask(m, m.Path("none" + std::to_string(i) + ".mp3"), Settings(0), sink.hwnd()));
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < kTasks; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            tasks[size_t(i)]->Run();
        });
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            tasks[size_t(i)]->Stop();
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_TRUE(sink.WaitFinished(kTasks));
    sink.Drain();
    EXPECT_EQ(sink.finished.size(), size_t(kTasks));
    std::set<std::wstring> keys;
    for (const auto& n : sink.finished) keys.insert(n.key.c_str());
    EXPECT_EQ(keys.size(), size_t(kTasks));
}
