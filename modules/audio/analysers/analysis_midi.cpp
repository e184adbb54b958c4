// MIDI through FluidSynth: sample-timed rendering into a raw file, then a WAV header in front.
#include "modules/audio/analysers/analysis_midi.h"

#include <cstdio>
#include <memory>

#include "win32/regular_file.h"
#include "win32/unique_fd.h"

std::string MidiSoundFontPath() {
    std::string named = GetDefaultSoundFont();
    return named.empty() ? std::string(kSystemSoundFont) : named;
}

namespace {
// The file renderer is the one FluidSynth object Convert does not keep.
struct FileRendererDeleter {
    void operator()(fluid_file_renderer_t* r) const { delete_fluid_file_renderer(r); }
};

// Routed events go to the synthesiser. The dump router would also print every event on
// standard output, which only slows rendering down.
int RouteToSynth(void* data, fluid_midi_event_t* event) {
    return fluid_synth_handle_midi_event(data, event);
}

// FluidSynth reports through its own log; the analyser keeps its own texts instead.
void QuietLog(int, const char*, void*) {}

void SilenceFluidLog() {
    static const bool once = [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, QuietLog, nullptr);
        return true;
    }();
    (void)once;
}
}  // namespace

CAnalysisMidi::~CAnalysisMidi() {
    if (player) delete_fluid_player(player);
    if (router) delete_fluid_midi_router(router);
    if (synth) delete_fluid_synth(synth);
    if (settings) delete_fluid_settings(settings);
}

int CAnalysisMidi::Open(const char* path) {
    midiPath = path ? path : "";
    sampleRate = 44100;
    channels = 2;
    running = true;
    return 0;
}

int CAnalysisMidi::SetAuxPath(const char* path) {
    soundFontPath = path ? path : "";
    return 0;
}

int CAnalysisMidi::Stop(bool stop) {
    running = !stop;
    return 0;
}

bool CAnalysisMidi::Render(const char* outPath, const std::vector<uint8_t>& song) {
    SilenceFluidLog();
    settings = new_fluid_settings();
    if (!settings) {
        errorText = "创建 fluid_settings_t 失败";
        return false;
    }
    fluid_settings_setstr(settings, "audio.file.format", "s16");
    fluid_settings_setint(settings, "synth.audio-channels", channels);
    fluid_settings_setnum(settings, "synth.sample-rate", double(sampleRate));
    fluid_settings_setnum(settings, "synth.gain", 0.4);
    fluid_settings_setstr(settings, "audio.file.name", outPath);
    fluid_settings_setstr(settings, "audio.file.type", "raw");
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_settings_setint(settings, "synth.lock-memory", 0);

    synth = new_fluid_synth(settings);
    if (!synth || soundFontPath.empty() || fluid_synth_sfload(synth, soundFontPath.c_str(), 1) == FLUID_FAILED) {
        errorText = "音色文件加载异常";
        return false;
    }
    router = new_fluid_midi_router(settings, RouteToSynth, synth);
    if (!router) {
        errorText = "创建 fluid_midi_router_t 失败，midi文件可能存在异常";
        return false;
    }
    player = new_fluid_player(synth);
    if (!player) {
        errorText = "创建 fluid_player_t 失败";
        return false;
    }
    fluid_player_set_playback_callback(player, fluid_midi_router_handle_midi_event, router);
    fluid_player_add_mem(player, song.data(), song.size());
    fluid_player_play(player);

    std::unique_ptr<fluid_file_renderer_t, FileRendererDeleter> renderer(new_fluid_file_renderer(synth));
    if (!renderer) {
        errorText = "创建 fluid_file_renderer_t 失败";
        return false;
    }
    // The player stays "playing" for as long as notes still sound after the last event; that
    // release tail is kept so the last notes do not stop dead.
    while (running && fluid_player_get_status(player) == FLUID_PLAYER_PLAYING &&
           fluid_file_renderer_process_block(renderer.get()) == FLUID_OK) {
    }
    return true;
}

bool CAnalysisMidi::Convert(const char* outPath) {
    if (!outPath) return false;
    // The source is read through our descriptor: a FIFO or a device under the name is refused
    // instead of holding the row.
    const win32::UniqueFd source(win32::OpenRegularFileForReading(midiPath));
    const std::string sourcePath = source ? win32::FdPath(source.get()) : std::string();
    // FluidSynth's player skips what it cannot parse and would "render" silence.
    if (!source || !fluid_is_midifile(sourcePath.c_str())) {
        errorText = "不是有效的MIDI文件";
        return false;
    }
    // FluidSynth's player skips a file it cannot read whole and renders silence, as for a song
    // with no notes: the song is read here, where a failed read fails the conversion, and the
    // player gets the bytes.
    std::vector<uint8_t> song;
    {
        CAnalysisFile file;
        if (file.Open(sourcePath.c_str(), CAnalysisFile::kBinary) != 0 || !file.ReadRest(song)) {
            errorText = "源文件异常";
            return false;
        }
    }
    if (!Render(outPath, song)) return false;
    std::vector<uint8_t> pcm;
    {
        CAnalysisFile raw;
        if (raw.Open(outPath, CAnalysisFile::kBinary) != 0 || raw.size == 0 || !raw.ReadRest(pcm)) return false;
    }
    return WriteWavFile(outPath, uint16_t(channels), sampleRate, pcm);
}
