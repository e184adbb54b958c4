/*
 * Probes a media file. Open builds a fresh demuxer on the path and calls ReadInfo, which turns the
 * opened container into a heap-allocated MCMediaInfo owned by the caller. ReadInfo walks every
 * stream once and fills per-stream records. One FileTagReader's byte budget is shared by the
 * container's tags and every stream's tags. Afterwards MediaInfo is queried at most once, for bit
 * rates or a duration that FFmpeg left missing or implausible. The file is refused when that query
 * runs over its limits, or when no stream has usable audio format, picture size or subtitles.
 */
#include "engine/mc_media_probe.h"

#include <cstdio>
#include <cwctype>

#include "engine/mc_codec_caps.h"
#include "engine/mc_mediainfo.h"
#include "engine/mc_text.h"

namespace {

// A later duplicate key overwrites an earlier one.
std::map<std::string, std::string> TagsOf(const mc::TagList& list) {
    std::map<std::string, std::string> tags;
    for (const auto& [key, value] : list) tags[std::string(key)] = value;
    return tags;
}

// Rescaling to milliseconds truncates finer remainders: 90000 ticks at time base 1/90000 gives
// 1000 ms, so 1.0 s.
double StreamDurationSec(const AVStream* stream) {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0) return 0;
    int64_t ms = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    return ms < 0 ? 0 : ms / 1000.0;
}

}  // namespace

MCMediaInfo* MCMediaProbe::Open(const char* utf8Path) {
    // The old demuxer is replaced before the path is checked, so a null path still drops it.
    demuxer = std::make_unique<MCDeMuxerBase>(&keepRunning);
    // Cleared so MediaInfoOverLimit describes only this Open.
    mediaInfoOverLimit_ = false;
    if (!utf8Path) return nullptr;
    path = mc::Utf8ToWide(utf8Path);
    if (demuxer->InitDeMuxer(utf8Path, nullptr) != 0) return nullptr;
    return ReadInfo();
}

void MCMediaProbe::Close() {
    demuxer.reset();
    path.clear();
    mediaInfoOverLimit_ = false;
}

// Needs the path and demuxer set by Open; without an input context it returns null, and the
// unique_ptr frees the empty record.
MCMediaInfo* MCMediaProbe::ReadInfo() {
    auto info = std::make_unique<MCMediaInfo>();
    info->path = path;
    info->fileSize = mc::GetFileByteSize(path);
    AVFormatContext* ctx = demuxer ? demuxer->inputContext : nullptr;
    if (!ctx) return nullptr;

    // The context duration is in microseconds, so 2500000 gives 2.5 s; unknown becomes 0, which
    // triggers the MediaInfo query below.
    info->durationSec = ctx->duration == AV_NOPTS_VALUE ? 0.0 : ctx->duration / 1000000.0;
    if (ctx->iformat && ctx->iformat->name) {
        std::wstring name = mc::Utf8ToWide(ctx->iformat->name);
        for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
        info->formatName = name;
        // FFmpeg names can be comma lists such as "mov,mp4,m4a,3gp,3g2,mj2"; each piece becomes a
        // key of containerNames.
        info->formatNames = mc::SplitWide(name, L",");
        for (const std::wstring& piece : info->formatNames) info->metadata.containerNames[piece] = L"";
    }
    // One reader for the whole file: its ceiling covers the container's and every stream's tags.
    mc::FileTagReader tagReader;
    info->metadata.AddTags(tagReader.Read(ctx->metadata), true);

    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* stream = ctx->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        const char* codecName = avcodec_get_name(par->codec_id);
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            info->hasAudio = true;
            MCAudioStreamInfo a;
            a.durationSec = StreamDurationSec(stream);
            a.sampleRate = par->sample_rate;
            a.bitsPerSample = par->bits_per_raw_sample;
            a.channels = par->ch_layout.nb_channels;
            a.bitRateKbps = par->bit_rate / 1000.0;
            a.codecId = par->codec_id;
            a.codecName = codecName;
            // Read once and used twice, for the stream map and the file metadata, because every
            // Read spends the shared budget; video and subtitle tags go only to their stream maps.
            const mc::TagList streamTags = tagReader.Read(stream->metadata);
            a.tags = TagsOf(streamTags);
            a.timeBaseNum = stream->time_base.num;
            a.timeBaseDen = stream->time_base.den;
            a.streamIndex = stream->index;
            info->metadata.AddTags(streamTags, true);
            // Copied before the move, so info->audio keeps the chosen stream.
            if (stream->index == demuxer->audioStreamIndex) info->audio = a;
            info->audioStreams.push_back(std::move(a));
        } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            info->hasVideo = true;
            MCVideoStreamInfo v;
            v.codecName = mc::Utf8ToWide(codecName);
            v.width = par->width;
            v.height = par->height;
            v.sizeText = std::to_wstring(par->width) + L"x" + std::to_wstring(par->height);
            v.sarNum = par->sample_aspect_ratio.num;
            v.sarDen = par->sample_aspect_ratio.den;
            v.durationSec = StreamDurationSec(stream);
            // Estimate: 10 s at 30000/1001 fps gives 299.7, stored as 299; a zero denominator
            // yields 0 frames.
            double realRate = stream->r_frame_rate.den ? av_q2d(stream->r_frame_rate) : 0.0;
            double frames = v.durationSec * realRate;
            v.frameCount = frames > 0 ? static_cast<uint64_t>(frames) : 0;
            AVRational guessed = mc::NormalizeFrameRate(stream, av_guess_frame_rate(ctx, stream, nullptr));
            v.frameRateNum = guessed.num;
            v.frameRateDen = guessed.den;
            // Integer kbps: 1500500 bit/s gives 1500, where audio above keeps 1500.5.
            v.bitRateKbps = par->bit_rate / 1000;
            v.tags = TagsOf(tagReader.Read(stream->metadata));
            double rotation = mc::GetStreamRotation(stream);
            if (rotation != 0) {
                char text[64];
                // A rotation of 90 is written as "90.000000".
                std::snprintf(text, sizeof(text), "%lf", rotation);
                v.tags["rotate"] = text;
            }
            v.timeBaseNum = stream->time_base.num;
            v.timeBaseDen = stream->time_base.den;
            v.codecId = par->codec_id;
            v.streamIndex = stream->index;
            if (stream->index == demuxer->videoStreamIndex) info->video = v;
            info->videoStreams.push_back(std::move(v));
        } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            info->hasSubtitle = true;
            MCSubtitleStreamInfo s;
            s.codecName = codecName;
            s.codecId = par->codec_id;
            s.streamIndex = stream->index;
            s.tags = TagsOf(tagReader.Read(stream->metadata));
            info->subtitleStreams.push_back(std::move(s));
        }
    }

    const int64_t containerBitRate = ctx->bit_rate;
    // MediaInfo is asked about a kind of stream only when FFmpeg found one: for a file
    // without it the answer is empty anyway, and most files then need no asking at all.
    const bool askAudio = info->hasAudio &&
                          (info->audio.bitRateKbps <= 0 || containerBitRate < info->audio.bitRateKbps * 1000);
    const bool askVideo = info->hasVideo &&
                          (info->video.bitRateKbps < 1 || containerBitRate < info->video.bitRateKbps * 1000);
    const bool askDuration = info->durationSec <= 0;
    // One opening of the file answers all three; a file on which MediaInfo runs past its
    // limits is refused rather than held for minutes.
    mc::MediaInfoValues asked;
    // kNoAnswer leaves every asked value 0 and the probe goes on; only kOverLimit refuses the
    // file.
    if ((askAudio || askVideo || askDuration) &&
        mc::QueryMediaInfo(path, asked) == mc::MediaInfoStatus::kOverLimit) {
        mediaInfoOverLimit_ = true;
        return nullptr;
    }
    if (askAudio) {
        // MediaInfo's audio rate is used only when positive; a negative value from FFmpeg becomes
        // 0.
        if (asked.audioKbps > 0) info->audio.bitRateKbps = asked.audioKbps;
        if (info->audio.bitRateKbps < 0) info->audio.bitRateKbps = 0;
    }
    // Taken even when 0, then replaced below by the container rate, so 2000000 bit/s gives 2000.
    if (askVideo) info->video.bitRateKbps = asked.videoKbps;
    if (info->video.bitRateKbps < 1) info->video.bitRateKbps = containerBitRate / 1000;
    // Only the file and the chosen streams get the new duration; the entries in audioStreams and
    // videoStreams keep theirs.
    if (askDuration) {
        info->durationSec = asked.durationSec;
        info->audio.durationSec = asked.durationSec;
        info->video.durationSec = asked.durationSec;
    }

    bool usable = !info->subtitleStreams.empty();
    for (const MCAudioStreamInfo& a : info->audioStreams)
        if (a.channels != 0 && a.sampleRate != 0) usable = true;
    for (const MCVideoStreamInfo& v : info->videoStreams)
        if (v.width != 0 && v.height != 0) usable = true;
    // On refusal the unique_ptr frees the record; release hands ownership to the caller.
    if (!usable) return nullptr;
    return info.release();
}
