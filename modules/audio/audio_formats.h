#pragma once
// The audio module's format vocabulary: every accepted extension, the formats it writes with
// their bit-rate or quality choices and encoder sample rates, the encoder of each output type,
// and the preset texts of the page's option combos.
#include <string>
#include <vector>

#include "soui/sstring.h"

using SOUI::SStringW;

// Type ids with a meaning of their own.
inline constexpr int kAudioTypeMp3 = 0;
inline constexpr int kAudioTypeWav = 1;
inline constexpr int kAudioTypeOgg = 2;
inline constexpr int kAudioTypeFlac = 3;
inline constexpr int kAudioTypeM4r = 6;
inline constexpr int kAudioTypeAmr = 9;
inline constexpr int kAudioTypeApe = 15;
inline constexpr int kAudioTypeSameAsSource = 67;
inline constexpr int kAudioTypeNone = 68;

struct CaFormatOption {
    int type = kAudioTypeNone;
    SStringW label;
    double value = 0.0;
};

struct CaAudioFormat {
    int type = kAudioTypeNone;
    SStringW extension;
    SStringW displayName;
    int isInput = 0;
    int isOutput = 0;
    std::vector<CaFormatOption> options;
    std::vector<int> sampleRates;
};

// Built on first use, then only read.
const std::vector<CaAudioFormat>& AudioFormatTable();
// The row of the type; a row of type 68 with empty texts and lists when none matches.
CaAudioFormat FindAudioFormat(int type);
std::vector<CaAudioFormat> InputAudioFormats();
// Encoder name of an output type; callerName for type 7.
std::string AudioCodecNameForType(const std::string& callerName, int type);
// The numeric values of the row's options, in list order.
std::vector<double> GetFormatOptionValues(const CaAudioFormat& row);

// Preset texts (translated once, when first built); a missing key gives an empty text.
SStringW CompressModeText(int key);
SStringW SizePresetText(int key);
SStringW LevelPresetText(int key);
inline constexpr int kCompressModeCount = 2;
inline constexpr int kSizePresetCount = 9;
inline constexpr int kLevelPresetCount = 3;
