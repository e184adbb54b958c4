// Picks the analyser for a source by its extension.
#include <memory>

#include "modules/audio/analysers/analysis.h"
#include "modules/audio/analysers/analysis_ape.h"
#include "modules/audio/analysers/analysis_cda.h"
#include "modules/audio/analysers/analysis_midi.h"

// The SILK v3 analyser is built in its own folder; the factory takes it when it is there.
#if __has_include("modules/audio/analysers/silk/analysis_silkv3.h")
#include "modules/audio/analysers/silk/analysis_silkv3.h"
#define LP_AUDIO_HAVE_SILK 1
#else
#define LP_AUDIO_HAVE_SILK 0
#endif

bool HaveSilkAnalyser() { return LP_AUDIO_HAVE_SILK != 0; }

namespace {
std::unique_ptr<ISAAnalysis> MakeForExtension(const std::string& ext) {
    if (ext == "mid") {
        auto midi = std::make_unique<CAnalysisMidi>();
        return midi;
    }
    if (ext == "ape") return std::make_unique<CAnalysisApe>();
    if (ext == "cda") return std::make_unique<CAnalysisCda>();
    if (ext == "silk" || ext == "slk" || ext == "aud" || ext == "amr") {
#if LP_AUDIO_HAVE_SILK
        return std::make_unique<CAnalysisSilkv3>();
#else
        return nullptr;
#endif
    }
    return nullptr;
}
}  // namespace

ISAAnalysis* CreateAnalyserForFile(const char* path) {
    if (!path) return nullptr;
    std::string ext = GetPathExtension(path);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::unique_ptr<ISAAnalysis> analyser = MakeForExtension(ext);
    if (!analyser) return nullptr;
    analyser->Open(path);
    // No caller names a SoundFont, so every MIDI gets the configured or the system's one.
    if (analyser->GetType() == kAnalyserMidi) analyser->SetAuxPath(MidiSoundFontPath().c_str());
    if (analyser->Probe() != 0) return nullptr;
    return analyser.release();
}
