/*
 * Repairs the durations FFmpeg gives for AAC and SWF inputs. For AAC, WalkAdtsFile reopens the
 * file, finds the first ADTS sync word and steps from header to header, counting frames; the frame
 * count times the frame length gives the duration. For SWF, the duration comes from the media-info
 * library instead. A registry maps format names to factories, and CreateFmtBugfixer builds the
 * fixer whose Fix rewrites the duration of an opened context and of its streams.
 */
#include "engine/mc_fmt_bugfixer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/mc_mediainfo.h"
#include "engine/mc_text.h"
#include "win32/regular_file.h"

namespace {

// Closes the raw file on every exit.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr int kAdtsHeaderSize = 7;

// Matches the 12-bit ADTS sync with the layer field zero; the MPEG-version and protection bits are
// ignored.
bool IsSync(uint8_t a, uint8_t b) { return a == 0xFF && (b & 0xF6) == 0xF0; }

// Returns the file offset of the first sync word, or -1 when the file ends without one. Example:
// after the first 1024 bytes, block[0] holds offset 1023 and blockStart is 1024, so a hit at i = 0
// returns 1024 - 1 + 0 = 1023.
int64_t FindAdtsStart(std::FILE* file) {
    uint8_t block[1025];
    size_t kept = 0;
    int64_t blockStart = 0;  // file offset of block[kept]
    while (true) {
        size_t got = std::fread(block + kept, 1, 1024, file);
        if (got == 0) return -1;
        size_t total = kept + got;
        for (size_t i = 0; i + 1 < total; ++i)
            if (IsSync(block[i], block[i + 1])) return blockStart - static_cast<int64_t>(kept) + static_cast<int64_t>(i);
        // The last byte stays in front, so a sync word across two blocks is seen.
        block[0] = block[total - 1];
        kept = 1;
        blockStart += static_cast<int64_t>(got);
    }
}

}  // namespace

namespace mc {

AdtsWalk WalkAdtsFile(const std::string& path) {
    static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    AdtsWalk walk;
    FilePtr file(win32::OpenRegularFileStream(path.c_str()));
    if (!file) return walk;
    walk.start = FindAdtsStart(file.get());
    if (walk.start < 0) return walk;
    int64_t position = walk.start;
    bool anyHeader = false;
    while (fseeko(file.get(), position, SEEK_SET) == 0) {
        uint8_t h[kAdtsHeaderSize];
        if (std::fread(h, 1, kAdtsHeaderSize, file.get()) != kAdtsHeaderSize || !IsSync(h[0], h[1])) break;
        // This is the 13-bit frame length, header included, spread over bytes 3 to 5. The walk
        // stops at the first read failure, lost sync or bad length.
        int length = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
        // A frame shorter than its own header is damage; stepping by it would never end.
        if (length < kAdtsHeaderSize) break;
        anyHeader = true;
        // Reserved index values map to 0, and only the rate of the last header read is kept.
        walk.sampleRate = kRates[(h[2] >> 2) & 0x0F];
        ++walk.frames;
        position += length;
    }
    if (!anyHeader || walk.sampleRate == 0) return walk;
    // Each ADTS frame holds 1024 samples; the length is rounded up. At 44100 Hz, 1024000000 /
    // 44100 = 23219.95, which gives 23220 µs, so 100 frames make 2 322 000 µs.
    int64_t frameUs = (1024000000LL + walk.sampleRate - 1) / walk.sampleRate;
    walk.durationUs = walk.frames * frameUs;
    return walk;
}

}  // namespace mc

bool MCaacFmtBugfixer::Fix(AVFormatContext* context) {
    if (!context || !context->iformat || !context->url) return false;
    mc::AdtsWalk walk = mc::WalkAdtsFile(context->url);
    // A negative duration means the walk found no usable frame, and FFmpeg's values are left as
    // they are.
    if (walk.durationUs < 0) return false;
    context->duration = walk.durationUs;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            stream->duration = av_rescale_q(walk.durationUs, AV_TIME_BASE_Q, stream->time_base);
    }
    return true;
}

bool MCswfFmtBugfixer::Fix(AVFormatContext* context) {
    if (!context || !context->iformat) return false;
    double seconds = mc::GetMediaInfoDuration(mc::Utf8ToWide(context->url ? context->url : ""));
    // Whole seconds only: a duration of 12.7 s becomes 12 000 000 µs.
    int64_t duration = static_cast<int64_t>(seconds) * AV_TIME_BASE;
    context->duration = duration;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        stream->duration = av_rescale_q(duration, AV_TIME_BASE_Q, stream->time_base);
    }
    return true;
}

FmtBugfixerRegistry MakeFmtBugfixerRegistry() {
    FmtBugfixerRegistry registry;
    registry["aac"] = [] { return static_cast<IFmtBugfixer*>(new MCaacFmtBugfixer()); };
    registry["swf"] = [] { return static_cast<IFmtBugfixer*>(new MCswfFmtBugfixer()); };
    return registry;
}

// Returns null for a name with no factory; otherwise the shared pointer owns the object the
// factory creates.
std::shared_ptr<IFmtBugfixer> CreateFmtBugfixer(const FmtBugfixerRegistry& registry, const std::string& name) {
    auto it = registry.find(name);
    if (it == registry.end()) return nullptr;
    return std::shared_ptr<IFmtBugfixer>(it->second());
}
