/*
 * Wraps libavformat's output side for one conversion. InitOutputFmt makes the output context from
 * a format name or the path's extension. AddStream adds each stream and bends its parameters to
 * what the container takes. WriteHead opens the file and writes the header, WritePacket writes
 * interleaved packets and checks the size bound, and WriteTrailer finishes. Calls go in that
 * order: streams need the context, and packets need the header. Every failure is both recorded in
 * error, with the method's name, and returned; GetDefaultCodecs reports the chosen format's codecs
 * with the engine's own choices laid over them.
 */
#include "engine/mc_muxer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/ff_ptr.h"
#include "engine/mc_codec_caps.h"

namespace {

// Compares the muxer's short name exactly. A null context, format or name gives false, so the
// container adjustments below are simply skipped when no format is set.
bool FormatIs(const AVFormatContext* ctx, const char* name) {
    return ctx && ctx->oformat && ctx->oformat->name && std::strcmp(ctx->oformat->name, name) == 0;
}

// Goes through unsigned char because std::tolower on a negative char is undefined. The extension
// checks below use it, so "MP4" and "mp4" match alike.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

const AVOutputFormat* GuessOutputFormat(const std::string& path) {
    // libavformat lists "3gp" only; a .3gpp file is the same container.
    if (Lower(mc::GetFileExtension(path)) == "3gpp") return av_guess_format("3gp", nullptr, nullptr);
    // Every other path takes libavformat's own guess from the file name, which is null when no
    // muxer is known for the extension.
    return av_guess_format(nullptr, path.c_str(), nullptr);
}

MCMuxerBase::~MCMuxerBase() {
    if (outputContext) ff::OutputContextDeleter()(outputContext);
}

int MCMuxerBase::InitOutputFmt(const char* path, const char* formatName) {
    if (!path) {
        error.Set(AVERROR(EINVAL), "MCMuxerBase::InitOutputFmt");
        return AVERROR(EINVAL);
    }
    AVFormatContext* ctx = nullptr;
    // A named format wins. Otherwise the guess is passed in as the format so the .3gpp mapping
    // applies; when the guess is null, avformat_alloc_output_context2 works from the path itself.
    const AVOutputFormat* guessed = formatName ? nullptr : GuessOutputFormat(path);
    int rc = avformat_alloc_output_context2(&ctx, guessed, formatName, path);
    if (rc < 0 || !ctx) {
        // A success code with no context still counts as failure, reported as no muxer found, so
        // the caller never gets 0 while outputContext is unset.
        if (rc >= 0) rc = AVERROR_MUXER_NOT_FOUND;
        error.Set(rc, "MCMuxerBase::InitOutputFmt");
        return rc;
    }
    // The context's url is swapped for openPath so that anything libavformat opens by url goes
    // where WriteHead opens. If the copy fails, only the new context is freed.
    if (!openPath.empty()) {
        av_freep(&ctx->url);
        ctx->url = av_strdup(openPath.c_str());
        if (!ctx->url) {
            ff::OutputContextDeleter()(ctx);
            error.Set(AVERROR(ENOMEM), "MCMuxerBase::InitOutputFmt");
            return AVERROR(ENOMEM);
        }
    }
    // The old context is released only once the new one is complete, so a failed call leaves
    // outputContext and outputPath as they were.
    if (outputContext) ff::OutputContextDeleter()(outputContext);
    outputContext = ctx;
    outputPath = path;
    return 0;
}

int MCMuxerBase::AddStream(AVCodecParameters* parameters, AVRational* timeBase) {
    constexpr const char* kPlace = "MCMuxerBase::AddStream";
    if (!outputContext || !parameters || !timeBase) {
        error.Set(AVERROR(EINVAL), kPlace);
        return AVERROR(EINVAL);
    }
    AVStream* stream = avformat_new_stream(outputContext, avcodec_find_encoder(parameters->codec_id));
    if (!stream) {
        error.Set(AVERROR(ENOMEM), kPlace);
        return AVERROR(ENOMEM);
    }
    // The codec tag the new stream starts with is saved, because the copy below would bring in the
    // source's tag, and it is put back after.
    uint32_t ownTag = stream->codecpar->codec_tag;
    int rc = avcodec_parameters_copy(stream->codecpar, parameters);
    if (rc < 0) {
        error.Set(rc, kPlace);
        return rc;
    }
    stream->codecpar->codec_tag = ownTag;
    stream->time_base = *timeBase;

    AVCodecParameters* par = stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        int rate = par->sample_rate;
        int channels = par->ch_layout.nb_channels;
        if (FormatIs(outputContext, "flv") || FormatIs(outputContext, "swf")) {
            // FLV and SWF audio is held to these three rates and at most stereo: 48000 Hz with 6
            // channels becomes 44100 Hz stereo.
            if (rate != 11025 && rate != 22050 && rate != 44100) rate = 44100;
            if (channels > 2) channels = 2;
        } else if (FormatIs(outputContext, "mxf")) {
            // MXF audio is always set to 48000 Hz, and WTV audio below 44100 Hz is raised to
            // 44100.
            rate = 48000;
        } else if (FormatIs(outputContext, "wtv")) {
            if (rate < 44100) rate = 44100;
        }
        par->sample_rate = rate;
        // The layout is rebuilt only when the count changed, so that the old layout cannot name
        // channels that are no longer there.
        if (channels != par->ch_layout.nb_channels) {
            av_channel_layout_uninit(&par->ch_layout);
            av_channel_layout_default(&par->ch_layout, channels);
            // The legacy fields would otherwise reopen an encoder with the old count.
#if FF_API_OLD_CHANNEL_LAYOUT
            _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
            par->channels = channels;
            par->channel_layout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
            _Pragma("GCC diagnostic pop")
#endif
        }
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        AVRational& tb = stream->time_base;
        if (FormatIs(outputContext, "mxf")) {
            // r is whole ticks per second. A time base of 1/25 gives 25 and becomes 1/30,
            // 1001/30000 gives 29 and becomes 1/30, and 1/50 becomes 1/60. A zero numerator gives
            // 0, hence 1/30.
            int r = tb.num ? tb.den / tb.num : 0;
            tb = r <= 30 ? AVRational{1, 30} : AVRational{1, 60};
        } else if (FormatIs(outputContext, "mp3") || FormatIs(outputContext, "flac")) {
            // A video stream in MP3 or FLAC output, or in ASF written as .wma, is marked as an
            // attached picture (cover art).
            stream->disposition |= AV_DISPOSITION_ATTACHED_PIC;
        } else if (FormatIs(outputContext, "asf") && Lower(mc::GetFileExtension(outputPath)) == "wma") {
            stream->disposition |= AV_DISPOSITION_ATTACHED_PIC;
        } else if (FormatIs(outputContext, "gif")) {
            // The GIF time base is rounded down to whole ticks per second and capped at 100, the
            // hundredths in which GIF counts its delays: 1/25 stays, and 1/1000 becomes 1/100.
            if (tb.num != 0) tb = AVRational{1, std::min(tb.den / tb.num, 100)};
        }
    }

    *timeBase = stream->time_base;
    // The adjusted rate, layout and time base go back to the caller, so the encoder is set up the
    // way the muxer expects.
    rc = avcodec_parameters_copy(parameters, stream->codecpar);
    if (rc < 0) {
        error.Set(rc, kPlace);
        return rc;
    }
    return stream->index;
}

int MCMuxerBase::WritePacket(AVPacket* packet) {
    constexpr const char* kPlace = "MCMuxerBase::WritePacket";
    if (!outputContext || !packet) {
        error.Set(AVERROR(EINVAL), kPlace);
        return AVERROR(EINVAL);
    }
    // kMaxPacketSize is 1 GiB.
    if (packet->size > kMaxPacketSize) {
        // Refused without writing; the disk is not full, the packet is implausible.
        error.Set(AVERROR(EFBIG), kPlace);
        return AVERROR(EFBIG);
    }
    int rc = av_interleaved_write_frame(outputContext, packet);
    // The count rises on success before the bound check, so a packet that carries the file past
    // the bound still counts as written.
    if (rc == 0) ++packetsWritten;
    // Every byte before the write position is in the file or in its buffer: once that position
    // is past the bound, the whole output would be too. Reading it costs no system call.
    if (rc == 0 && sizeBound > 0 && outputContext->pb && avio_tell(outputContext->pb) > sizeBound)
        rc = kMCErrorOutputOverBound;
    // Write errors and the over-bound code are both recorded, and rc reaches the caller unchanged.
    if (rc != 0) error.Set(rc, kPlace);
    return rc;
}

int MCMuxerBase::WriteHead(AVDictionary* options) {
    constexpr const char* kPlace = "MCMuxerBase::WriteHead";
    ff::Dictionary opts(options);
    if (!outputContext) {
        error.Set(AVERROR(EINVAL), kPlace);
        return AVERROR(EINVAL);
    }
    // MP3 output gets ID3v2.3 tags rather than the muxer's default version.
    if (FormatIs(outputContext, "mp3")) av_dict_set(opts.Address(), "id3v2_version", "3", 0);
    // A file is opened only for formats that need one and only when no I/O context is attached
    // yet, so a pb set up beforehand is kept.
    if (!(outputContext->oformat->flags & AVFMT_NOFILE) && !outputContext->pb) {
        int rc = avio_open(&outputContext->pb, openPath.empty() ? outputPath.c_str() : openPath.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) {
            error.Set(rc, kPlace);
            return rc;
        }
    }
    int rc = avformat_write_header(outputContext, opts.Address());
    if (rc < 0) {
        error.Set(rc, kPlace);
        return rc;
    }
    return 0;
}

int MCMuxerBase::WriteTrailer() {
    if (!outputContext) {
        error.Set(AVERROR(EINVAL), "MCMuxerBase::WriteTrailer");
        return AVERROR(EINVAL);
    }
    int rc = av_write_trailer(outputContext);
    if (rc != 0) error.Set(rc, "MCMuxerBase::WriteTrailer");
    return rc;
}

void MCMuxerBase::GetDefaultCodecs(int* video, int* audio, int* textSubtitle, int* bitmapSubtitle) const {
    int v = 0, a = 0, t = 0, b = 0;
    // Without a format every output stays 0 (AV_CODEC_ID_NONE), and any of the pointers may be
    // null.
    if (outputContext && outputContext->oformat) {
        const AVOutputFormat* fmt = outputContext->oformat;
        v = fmt->video_codec;
        a = fmt->audio_codec;
        if (fmt->subtitle_codec != AV_CODEC_ID_NONE) {
            // The muxer's single subtitle codec goes to the text or bitmap slot by its
            // descriptor's text property. A codec with no descriptor counts as bitmap.
            const AVCodecDescriptor* desc = avcodec_descriptor_get(fmt->subtitle_codec);
            if (desc && (desc->props & AV_CODEC_PROP_TEXT_SUB))
                t = fmt->subtitle_codec;
            else
                b = fmt->subtitle_codec;
        }
        const std::string ext = fmt->extensions ? fmt->extensions : "";
        // The extensions string is matched whole, as libavformat lists it, so "ts,m2t,m2ts,mts" is
        // the MPEG-TS muxer. A format whose list differs matches none of these and keeps its own
        // defaults.
        if (ext == "avi" || ext == "flv" || ext == "wtv" || ext == "ts,m2t,m2ts,mts") {
            v = AV_CODEC_ID_H264;
        } else if (ext == "rm,ra") {
            v = AV_CODEC_ID_RV20;
        } else if (ext == "webm") {
            v = AV_CODEC_ID_VP8;
            a = AV_CODEC_ID_VORBIS;
            t = AV_CODEC_ID_WEBVTT;
        } else if (ext == "ogv") {
            v = AV_CODEC_ID_VP8;
        } else if (ext == "asf,wmv,wma") {
            v = AV_CODEC_ID_MPEG4;
        } else if (ext == "mp4") {
            t = AV_CODEC_ID_MOV_TEXT;
            b = AV_CODEC_ID_DVD_SUBTITLE;
        } else if (ext == "mkv") {
            a = AV_CODEC_ID_AAC;
            t = AV_CODEC_ID_ASS;
            b = AV_CODEC_ID_DVD_SUBTITLE;
        } else if (ext == "mov" || ext == "3gp") {
            t = AV_CODEC_ID_MOV_TEXT;
        }
        // The MP4 family keeps AAC: the 3GP muxer's own default is narrow-band speech
        // (AMR-NB, 8 kHz mono), which no one asks of a video.
        if (ext == "3gp" || ext == "3g2") a = AV_CODEC_ID_AAC;
    }
    if (video) *video = v;
    if (audio) *audio = a;
    if (textSubtitle) *textSubtitle = t;
    if (bitmapSubtitle) *bitmapSubtitle = b;
}
