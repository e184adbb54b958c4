/*
 * Builds, once per process, a table of the audio formats the page knows. Each row holds a type
 * number, an extension, a display name, input and output flags, the quality options a user can
 * pick, and, for output rows, the sample rates FFmpeg's encoder for that type accepts. Lookups by
 * type, by input flag and by type-to-encoder name read this table. The mode, size and level combo
 * texts are built on first use into a function-static set of maps, separate from the format table.
 */
#include "modules/audio/audio_formats.h"

#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/mc_codec_caps.h"
#include "modules/image/bll_main.h"

namespace {

// Whole values are labelled without decimals and others with two, e.g. 128 gives "128kbps" and
// 4.75 gives "4.75kbps"; the number itself is kept as the option's value.
std::vector<CaFormatOption> Kbps(int type, const std::vector<double>& values) {
    std::vector<CaFormatOption> out;
    for (double v : values) {
        wchar_t buf[32];
        if (v == static_cast<int>(v)) std::swprintf(buf, 32, L"%dkbps", static_cast<int>(v));
        else std::swprintf(buf, 32, L"%.2fkbps", v);
        out.push_back({type, buf, v});
    }
    return out;
}

// The label and the value are taken as given, so an OGG or FLAC option labelled "2" carries the
// value 4.
std::vector<CaFormatOption> Plain(int type, const std::vector<std::pair<const wchar_t*, double>>& values) {
    std::vector<CaFormatOption> out;
    for (const auto& [label, v] : values) out.push_back({type, label, v});
    return out;
}

// Rows with out 0 are input-only, and the row with an empty extension and name is output-only.
// Types the switch does not list get no options. Sample rates are asked of the encoder named for
// the type with an empty caller name.
std::vector<CaAudioFormat> BuildTable() {
    const std::vector<double> mp3 = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
    const std::vector<double> m4a = {8, 16, 24, 32, 40, 48, 56, 64, 128, 192, 256, 320};
    const std::vector<double> ac3 = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512};
    const std::vector<double> wma = {24, 32, 40, 48, 64, 80, 96, 128, 160, 192, 256, 320};
    struct Row {
        int type;
        const wchar_t* ext;
        const wchar_t* name;
        int in, out;
    };
    const Row rows[] = {
        {0, L"mp3", L"MP3", 1, 1},   {1, L"wav", L"WAV", 1, 1},   {2, L"ogg", L"OGG", 1, 1},
        {3, L"flac", L"FLAC", 1, 1}, {4, L"mp2", L"MP2", 1, 1},   {5, L"m4a", L"M4A", 1, 1},
        {6, L"m4r", L"M4R", 1, 1},   {8, L"ac3", L"AC3", 1, 1},   {9, L"amr", L"AMR", 1, 1},
        {10, L"wma", L"WMA", 1, 1},  {67, L"", L"", 0, 1},        {11, L"mka", L"MKA", 1, 0},
        {7, L"m4b", L"M4B", 1, 0},   {12, L"aiff", L"AIFF", 1, 0}, {20, L"aifc", L"AIFC", 1, 0},
        {13, L"caf", L"CAF", 1, 0},  {14, L"aac", L"AAC", 1, 0},  {15, L"ape", L"APE", 1, 0},
        {16, L"mmf", L"MMF", 1, 0},  {17, L"wv", L"WV", 1, 0},    {18, L"au", L"AU", 1, 0},
        {19, L"voc", L"VOC", 1, 0},  {27, L"3gpp", L"3GPP", 1, 0}, {22, L"dff", L"DFF", 1, 0},
        {23, L"dsd", L"DSD", 1, 0},  {24, L"dsf", L"DSF", 1, 0},  {25, L"dst", L"DST", 1, 0},
        {26, L"sacd", L"SACD", 1, 0},
    };
    std::vector<CaAudioFormat> table;
    for (const Row& r : rows) {
        CaAudioFormat f;
        f.type = r.type;
        f.extension = r.ext;
        f.displayName = r.name;
        f.isInput = r.in;
        f.isOutput = r.out;
        switch (r.type) {
            case 0: f.options = Kbps(0, mp3); break;
            case 1: f.options = Plain(1, {{L"无可设置选项", 0}}); break;
            case 2: f.options = Plain(2, {{L"1", 2}, {L"2", 4}, {L"3", 6}, {L"4", 8}, {L"5", 10}}); break;
            case 3: f.options = Plain(3, {{L"1", 2}, {L"2", 4}, {L"3", 6}, {L"4", 8}, {L"5", 12}}); break;
            case 4: f.options = Kbps(4, mp3); break;
            case 5: f.options = Kbps(5, m4a); break;
            case 6: f.options = Kbps(6, m4a); break;
            case 8: f.options = Kbps(8, ac3); break;
            case 9: f.options = Kbps(9, {4.75, 5.15, 5.9, 6.7, 7.4, 7.95, 10.2, 12.2}); break;
            case 10: f.options = Kbps(10, wma); break;
            default: break;
        }
        if (r.out && r.type != kAudioTypeSameAsSource) {
            const AVCodec* encoder = avcodec_find_encoder_by_name(AudioCodecNameForType("", r.type).c_str());
            for (int rate : mc::GetEncoderSampleRates(encoder)) f.sampleRates.push_back(rate);
        }
        table.push_back(std::move(f));
    }
    return table;
}

// Key-to-text maps for the compress-mode, size-preset and level-preset combos.
struct PresetTexts {
    std::map<int, SStringW> modes, sizes, levels;
};

PresetTexts& Presets() {
    static PresetTexts texts;
    return texts;
}

// Size index i is labelled with (i + 1) * 10 percent, e.g. index 8 gives "原大小90%". Every text
// passes through ImgTr.
void BuildAudioPresetTexts() {
    PresetTexts& t = Presets();
    t.modes = {{0, ImgTr(L"快速压缩")}, {1, ImgTr(L"按大小压缩")}};
    t.sizes.clear();
    for (int i = 0; i < kSizePresetCount; ++i) {
        wchar_t buf[32];
        std::swprintf(buf, 32, L"原大小%d%%", (i + 1) * 10);
        t.sizes[i] = ImgTr(buf);
    }
    t.levels = {{0, ImgTr(L"保证音质")}, {1, ImgTr(L"普通压缩")}, {2, ImgTr(L"极限压缩")}};
}

// All three maps are rebuilt when the one asked for is empty. An unknown key inserts an empty text
// into the map and returns it.
SStringW PresetText(std::map<int, SStringW>& map, int key) {
    if (map.empty()) BuildAudioPresetTexts();
    return map[key];
}

}  // namespace

const std::vector<CaAudioFormat>& AudioFormatTable() {
    // Built once even when a loader thread asks first.
    static const std::vector<CaAudioFormat> table = BuildTable();
    return table;
}

// Returns a copy of the first row of that type, or a default-constructed format when none matches.
CaAudioFormat FindAudioFormat(int type) {
    for (const CaAudioFormat& f : AudioFormatTable())
        if (f.type == type) return f;
    return CaAudioFormat{};
}

// Copies of the input rows, in table order.
std::vector<CaAudioFormat> InputAudioFormats() {
    std::vector<CaAudioFormat> out;
    for (const CaAudioFormat& f : AudioFormatTable())
        if (f.isInput) out.push_back(f);
    return out;
}

// Type 7 returns the caller's own name. Types not listed, such as 5 (m4a) and 6 (m4r), fall to
// "aac".
std::string AudioCodecNameForType(const std::string& callerName, int type) {
    switch (type) {
        case 0: return "libmp3lame";
        case 1: return "pcm_s16le";
        case 2: return "libvorbis";
        case 3: return "flac";
        case 4: return "mp2";
        case 7: return callerName;
        case 8: return "ac3";
        case 9: return "libopencore_amrnb";
        case 10: return "wmav2";
        default: return "aac";
    }
}

// The option values in table order, e.g. OGG gives 2, 4, 6, 8, 10.
std::vector<double> GetFormatOptionValues(const CaAudioFormat& row) {
    std::vector<double> values;
    for (const CaFormatOption& o : row.options) values.push_back(o.value);
    return values;
}

SStringW CompressModeText(int key) { return PresetText(Presets().modes, key); }
SStringW SizePresetText(int key) { return PresetText(Presets().sizes, key); }
SStringW LevelPresetText(int key) { return PresetText(Presets().levels, key); }
