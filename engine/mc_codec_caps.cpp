/*
 * Answers codec and container questions for the converter from fixed tables and FFmpeg metadata.
 * These include which sample rates and channel counts an encoder takes, which rate to pick, and
 * how to fit a requested bit rate, rate and channel count to MP2, MP3, AC-3 and AMR-NB. It also
 * searches library directories for an AMD runtime file to decide whether AMF encoders appear among
 * the hardware encoder names. The remaining helpers handle extensions, frame rates, rotation and
 * copying encoder settings into an output stream, and no function keeps state between calls.
 */
#include "engine/mc_codec_caps.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/log.h>
}

namespace mc {
namespace {

constexpr int kPcmFirst = 65536;
constexpr int kPcmLast = 65570;

// Covers every id from kPcmFirst to kPcmLast inclusive, plus FLAC.
bool IsPcmOrFlac(int id) { return (id >= kPcmFirst && id <= kPcmLast) || id == AV_CODEC_ID_FLAC; }

// An encoder without a name never matches.
bool NameIs(const AVCodec* codec, const char* name) { return codec->name && std::strcmp(codec->name, name) == 0; }

}  // namespace

// Fixed lists for the named encoders come first, then one shared list for PCM and FLAC, then the
// encoder's own zero-terminated list, then a default. A null encoder gives an empty list.
std::vector<int32_t> GetEncoderSampleRates(const AVCodec* encoder) {
    if (!encoder) return {};
    if (NameIs(encoder, "libopencore_amrnb")) return {8000};
    if (NameIs(encoder, "ac3")) return {32000, 44100, 48000};
    if (NameIs(encoder, "wmav2")) return {8000, 11025, 16000, 22050, 44100, 48000};
    if (NameIs(encoder, "mp2")) return {16000, 22050, 24000, 32000, 44100, 48000};
    if (NameIs(encoder, "aac")) return {16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
    if (NameIs(encoder, "libvorbis"))
        return {8000, 11025, 16000, 22050, 24000, 44100, 48000, 88200, 96000, 176400, 192000};
    if (IsPcmOrFlac(encoder->id))
        return {8000, 11025, 16000, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    if (encoder->supported_samplerates) {
        std::vector<int32_t> rates;
        for (const int* r = encoder->supported_samplerates; *r; ++r) rates.push_back(*r);
        return rates;
    }
    return {8000, 11025, 16000, 22050, 44100, 48000, 88200, 96000};
}

// chosen starts at the highest rate and moves down only to rates at or above wanted. With rates
// {48000, 44100, 96000}, wanting 44100 gives 44100, 46000 gives 48000, and 200000 gives 96000.
int32_t PickSampleRate(const std::vector<int32_t>& rates, int32_t wanted) {
    if (rates.empty()) return wanted;
    const int32_t highest = *std::max_element(rates.begin(), rates.end());
    int32_t chosen = highest;
    for (int32_t r : rates)
        if (r >= wanted && r < chosen) chosen = r;
    return chosen >= wanted ? chosen : highest;
}

std::vector<int32_t> GetEncoderChannelCounts(const AVCodec* encoder) {
    if (!encoder) return {};
    if (NameIs(encoder, "libopencore_amrnb")) return {1};
    if (NameIs(encoder, "libopus")) return {1, 2};
    if (IsPcmOrFlac(encoder->id)) return {1, 2, 3, 4, 5, 6, 7, 8};
    // The layout array ends at an entry with zero channels. Counts outside 1 to 8 are dropped, and
    // the set sorts and dedupes, so several stereo layouts yield a single 2.
    if (encoder->ch_layouts && encoder->ch_layouts[0].nb_channels) {
        std::set<int32_t> counts;
        for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l)
            if (l->nb_channels >= 1 && l->nb_channels <= 8) counts.insert(l->nb_channels);
        return {counts.begin(), counts.end()};
    }
    return {1, 2};
}

// Null pointers leave everything as is, and codecs not handled below are left unchanged.
void AdjustAudioEncoderParams(int codecId, int64_t* bitRate, int32_t* sampleRate, int32_t* channels) {
    if (!bitRate || !sampleRate || !channels) return;
    switch (codecId) {
    case AV_CODEC_ID_AMR_NB:
        *channels = 1;
        *sampleRate = 8000;
        break;
    case AV_CODEC_ID_MP2: {
        // Bit rates in kbit/s, fourteen in each list: kNormal applies at 32000 Hz and above, kLow
        // below that.
        static const int64_t kLow[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
        static const int64_t kNormal[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
        if (*bitRate > 384000) *bitRate = 384000;
        // k truncates, so 128500 is looked up as 128.
        int64_t k = *bitRate / 1000;
        bool normal = *sampleRate >= 32000;
        auto contains = [k](const int64_t* list) { return std::find(list, list + 14, k) != list + 14; };
        // If the rate's own list lacks k, the other list is tried and the rate range switches with
        // it. Only when neither list has k is it raised to the next listed value, or to the list's
        // last one. For example, 200000 at 44100 becomes 160000 at 24000, while 8000 at 44100
        // keeps its bit rate and drops to 24000.
        if (!contains(normal ? kNormal : kLow)) {
            normal = !normal;
            const int64_t* list = normal ? kNormal : kLow;
            if (!contains(list)) {
                const int64_t* it = std::find_if(list, list + 14, [k](int64_t v) { return v >= k; });
                *bitRate = 1000 * (it == list + 14 ? list[13] : *it);
            }
        }
        // A rate outside the chosen range goes to its top, so 22050 with kNormal becomes 48000.
        int32_t low = normal ? 32000 : 16000;
        int32_t high = normal ? 48000 : 24000;
        if (*sampleRate < low || *sampleRate > high) *sampleRate = high;
        break;
    }
    case AV_CODEC_ID_MP3:
        // Caps or floors the rate by bit rate band; exactly 64000 leaves it alone.
        if (*bitRate == 144000) {
            *sampleRate = std::min(*sampleRate, 24000);
        } else if (*bitRate < 32000) {
            *sampleRate = std::min(*sampleRate, 8000);
        } else if (*bitRate < 64000) {
            *sampleRate = std::min(*sampleRate, 32000);
        } else if (*bitRate > 64000) {
            *sampleRate = std::max(*sampleRate, 32000);
        }
        break;
    case AV_CODEC_ID_AC3:
        // When the bit rate is no larger than the sample rate, the rate becomes the first entry of
        // the ac3 list, which is 32000. It is also 32000 when no such encoder is found.
        if (*bitRate <= *sampleRate) {
            std::vector<int32_t> rates = GetEncoderSampleRates(avcodec_find_encoder_by_name("ac3"));
            *sampleRate = rates.empty() ? 32000 : rates.front();
        }
        if (*bitRate <= 32000) *channels = std::min(*channels, 4);
        break;
    default:
        break;
    }
}

bool IsAmfVersionUsable(int major, int minor, int patch) { return major >= 1 && minor >= 4 && patch >= 4; }

// Reads the text after the last occurrence of the prefix as dot-separated numbers, and only the
// first three count. So "libamfrt64.so.1.4.29.1" gives 1, 4, 29, while fewer parts, an empty part
// or a non-digit part give false with the outputs untouched.
bool ParseAmfRuntimeVersion(const std::string& fileName, int* major, int* minor, int* patch) {
    static const std::string kPrefix = "libamfrt64.so.";
    size_t pos = fileName.rfind(kPrefix);
    if (pos == std::string::npos) return false;
    std::string rest = fileName.substr(pos + kPrefix.size());
    int parts[3] = {0, 0, 0};
    std::istringstream in(rest);
    std::string piece;
    int n = 0;
    while (n < 3 && std::getline(in, piece, '.')) {
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos) return false;
        parts[n++] = std::atoi(piece.c_str());
    }
    if (n < 3) return false;
    *major = parts[0];
    *minor = parts[1];
    *patch = parts[2];
    return true;
}

bool IsAmfRuntimeUsable() {
    // The runtime's version is the one in its file name
    // (libamfrt64.so.MAJOR.MINOR.PATCH).
    std::vector<std::string> dirs;
    // Directories named in LD_LIBRARY_PATH are searched first, skipping empty entries, then a
    // fixed list of common locations.
    if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
        std::istringstream in(env);
        std::string dir;
        while (std::getline(in, dir, ':'))
            if (!dir.empty()) dirs.push_back(dir);
    }
    for (const char* dir : {"/opt/amdgpu-pro/lib64", "/opt/amdgpu-pro/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                            "/usr/lib64", "/usr/lib", "/usr/local/lib"})
        dirs.emplace_back(dir);
    // Directories that can't be opened are skipped. Each open one is closed before the next is
    // tried or the answer returned, and the search stops at the first usable file.
    for (const std::string& dir : dirs) {
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        bool usable = false;
        while (dirent* entry = readdir(d)) {
            int a = 0, b = 0, c = 0;
            if (ParseAmfRuntimeVersion(entry->d_name, &a, &b, &c) && IsAmfVersionUsable(a, b, c)) {
                usable = true;
                break;
            }
        }
        closedir(d);
        if (usable) return true;
    }
    return false;
}

std::vector<std::string> GetHardwareEncoderNames(int codecId) {
    // The directory scan runs on every call, whatever the codec.
    const bool amf = IsAmfRuntimeUsable();
    std::vector<std::string> names;
    switch (codecId) {
    // Names come in a fixed order, NVENC before AMF before QSV, with AMF only when a usable
    // runtime was found; other codecs get an empty list.
    case AV_CODEC_ID_H264:
        names.push_back("h264_nvenc");
        if (amf) names.push_back("h264_amf");
        names.push_back("h264_qsv");
        break;
    case AV_CODEC_ID_HEVC:
        names.push_back("hevc_nvenc");
        if (amf) names.push_back("hevc_amf");
        names.push_back("hevc_qsv");
        break;
    case AV_CODEC_ID_VP9:
        names.push_back("vp9_qsv");
        break;
    default:
        break;
    }
    return names;
}

// Matching ignores case and the result is lowercase; extensions not listed here come back
// unchanged.
std::string FormatNameFromExtension(const std::string& extension) {
    std::string ext = extension;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "mpeg") return "mpg";
    if (ext == "asf" || ext == "wma") return "wmv";
    if (ext == "ts" || ext == "m2t" || ext == "m2ts" || ext == "mts") return "mpegts";
    return ext;
}

std::string GetFileExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    size_t sep = path.rfind('/');
    // A dot inside a directory name doesn't count, so "out.d/file" gives an empty string, as does
    // a path ending in a dot.
    if (sep != std::string::npos && sep > dot) return {};
    return path.substr(dot + 1);
}

// b and c are the guessed rate and the stream's r_frame_rate as numbers, 0 when undefined. When
// they don't lie on the same side of 1, the guess is flipped, so a guessed 1/25 against 25/1
// becomes 25/1. A guess above 240 per second becomes 30/1, judged on the guess before any flip.
AVRational NormalizeFrameRate(const AVStream* stream, AVRational guessed) {
    double b = guessed.den ? av_q2d(guessed) : 0.0;
    double c = stream && stream->r_frame_rate.den ? av_q2d(stream->r_frame_rate) : 0.0;
    AVRational result = guessed;
    bool sameSide = (b < 1 && c < 1) || (b > 1 && c > 1);
    if (!sameSide) result = AVRational{guessed.den, guessed.num};
    if (b > 240) result = AVRational{30, 1};
    return result;
}

double GetStreamRotation(const AVStream* stream) {
    double theta = 0;
    if (stream) {
        // The display matrix's angle is negated before use, and a NaN angle counts as none.
        const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
        if (matrix) theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    }
    if (std::isnan(theta)) theta = 0;
    // Wraps the angle into [-0.9, 359.1): -90 becomes 270 and 359.5 becomes -0.5, so near-zero
    // values aren't pushed up to almost 360.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    // Angles more than 2 degrees from a multiple of 90 are logged but still returned.
    if (std::fabs(theta - 90 * std::round(theta / 90)) > 2)
        av_log(nullptr, AV_LOG_WARNING, "Odd rotation angle: %f degrees\n", theta);
    return theta;
}

void CopyCodecParamsToStream(AVStream* stream, const AVCodecContext* context) {
    if (!stream || !context) return;
    // Coded side data is copied before the parameters, and copying stops at the first entry that
    // can't be allocated.
    for (int i = 0; i < context->nb_coded_side_data; ++i) {
        const AVPacketSideData& sd = context->coded_side_data[i];
        uint8_t* dst = av_stream_new_side_data(stream, sd.type, sd.size);
        if (!dst) break;
        std::memcpy(dst, sd.data, sd.size);
    }
    avcodec_parameters_from_context(stream->codecpar, context);
    stream->time_base = context->time_base;
    // For video the frame rate is the inverse of the time base, so 1/30 gives 30/1.
    if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
        stream->avg_frame_rate = av_inv_q(context->time_base);
        stream->r_frame_rate = stream->avg_frame_rate;
    }
}

}  // namespace mc
