#pragma once
// MIDI analyser: renders a .mid file with FluidSynth into 44100 Hz stereo 16-bit PCM and
// rewrites it as a WAV.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <fluidsynth.h>

#include "modules/audio/analysers/analysis.h"

// The system's General MIDI SoundFont (a link that follows the largest installed font).
inline constexpr const char* kSystemSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

// The font the factory hands to MIDI analysers: the one named by SetDefaultSoundFont, else the
// system's.
std::string MidiSoundFontPath();

class CAnalysisMidi : public ISAAnalysis {
public:
    CAnalysisMidi() = default;
    ~CAnalysisMidi() override;

    int Open(const char* path) override;
    int GetType() override { return kAnalyserMidi; }
    int SetAuxPath(const char* path) override;
    int Probe() override { return 0; }
    bool Convert(const char* outPath) override;
    const char* GetError() override { return errorText.c_str(); }
    int Stop(bool stop) override;

    // Renders the song (the bytes of a MIDI file) as raw PCM into outPath.
    bool Render(const char* outPath, const std::vector<uint8_t>& song);

    std::string soundFontPath;
    std::string midiPath;
    std::string errorText;
    std::atomic<bool> running{false};
    int32_t channels = 2;
    int32_t sampleRate = 44100;
    fluid_synth_t* synth = nullptr;
    fluid_settings_t* settings = nullptr;
    fluid_midi_router_t* router = nullptr;
    fluid_player_t* player = nullptr;
};
