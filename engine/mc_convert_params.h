#pragma once
// The parameter record of one conversion.
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audiofx/qae.h"
#include "engine/mc_metadata.h"

// One sound effect of a conversion: the module's effect type and an argument object the
// owning list releases.
struct MCAudioEffect {
    int32_t type = 0;
    QAE::IAEArg* arg = nullptr;
};

struct MCAudioProcessParams {
    double speed = 1.0;
    double contrast = 1.0;
    double brightness = 0.0;
    double saturation = 1.0;
    double colorBalance[3] = {0, 0, 0};
    std::string mixFile;
    std::string subtitleFile;
    int64_t mixStart = 0;
    int64_t mixEnd = INT64_MAX;
    double volume = 1.0;
    double mixVolume = 1.0;
    int32_t rotation = 0;
    int32_t cropWidth = -1;
    int32_t cropHeight = -1;
    int32_t cropX = -1;
    int32_t cropY = -1;
    bool keepAspect = true;
    bool reverse = false;
    bool gifPaletteSelect = true;
    std::string gifPaletteFile;
    std::vector<MCAudioEffect> effects;

    MCAudioProcessParams() = default;
    ~MCAudioProcessParams();
    MCAudioProcessParams(const MCAudioProcessParams& other);
    MCAudioProcessParams& operator=(const MCAudioProcessParams& other);

    // Appends an effect with a copy of the argument; the caller keeps its own.
    void AddEffect(int32_t type, const QAE::IAEArg* arg);
    void ClearEffects();
};

// Duplicates every argument of a list; the copy owns its own.
std::vector<MCAudioEffect> CopyAudioEffects(const std::vector<MCAudioEffect>& effects);
void ReleaseAudioEffects(std::vector<MCAudioEffect>& effects);

// Media-type slots: video, audio, data, subtitle, attachment.
constexpr int kMCMediaTypeSlots = 5;

struct MCConvertParams {
    std::string muxerName;
    bool useHardwareEncoder = true;
    bool keepVideo = true;
    bool keepAudio = true;
    bool keepSubtitles = true;
    bool burnSubtitles = false;
    bool copyWhenCodecMatches = true;
    int64_t videoBitRate = 0;
    int32_t videoQualityLevel = 2;
    int32_t width = -1;
    int32_t height = -1;
    int32_t flacCompressionLevel = -1;
    int32_t vorbisQuality = 0;
    double audioBitRateKbps = -1.0;
    int32_t sampleRate = -1;
    int32_t channels = -1;
    double frameRateFactor = 1.0;
    MCMetadata metadata;
    MCAudioProcessParams process;
    int32_t progressInterval = 1;
    bool stopOnCopyWriteError = true;
    bool zeroBasedTimestamps = true;
    int32_t codecIds[kMCMediaTypeSlots] = {0, 0, 0, 0, 0};
    int32_t streamIndexes[kMCMediaTypeSlots] = {-1, -1, -1, -1, -1};
    std::map<std::string, std::string> videoEncoderOptions;
    std::map<std::string, std::string> audioEncoderOptions;
    int32_t frameRateNum = 0;
    int32_t frameRateDen = 1;
    bool fillAudioGaps = false;
    // The largest output the caller could keep; the run stops with kMCErrorOutputOverBound as
    // soon as its output is larger. 0: no bound.
    int64_t maxOutputBytes = 0;
    // Where the output is opened, when not at its path (whose name still chooses the format):
    // a descriptor's /proc/self/fd name, so that the file written is the one the caller made,
    // whatever has become of its name. The caller then removes what a failed run leaves.
    std::string outputFile;
};
