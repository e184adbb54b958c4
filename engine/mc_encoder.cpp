/*
 * Opens libavcodec encoders and turns frames and subtitles into packets. SetupOptions adjusts the
 * context and the option dictionary per codec before avcodec_open2: GOP length, rates, quantiser
 * limits from "crf", and the pixel and sample formats the encoder lists. SendFrame passes frames
 * on and drops any whose time does not rise; EnCodeFrame collects the packets. A subtitle is held
 * in pendingSubtitle and encoded in one pass, or two for DVB. MCEnCoderHw tries the hardware
 * encoder names for a codec in order, silences their logging while each opens, and records each
 * one that fails in a process-wide set guarded by gBrokenMutex. It then falls back to the software
 * path. MCEnCoderStreamCopy opens an encoder from the parameters alone, with no tuning.
 */
#include "engine/mc_encoder.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "engine/mc_codec_caps.h"
#include "engine/mc_layout.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

// Hardware attempts print their own complaints; a failed candidate is expected here, so its
// lines are dropped while this thread tries one. Everything else goes to FFmpeg's printer.
thread_local bool tSilenceLog = false;

void FilteredLog(void* avcl, int level, const char* fmt, va_list vl) {
    // While a hardware open runs on this thread, only messages at AV_LOG_PANIC or more severe get
    // through.
    if (tSilenceLog && level > AV_LOG_PANIC) return;
    av_log_default_callback(avcl, level, fmt, vl);
}

// The callback is installed once per process and replaces the global log printer for every thread.
void InstallLogFilter() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(FilteredLog); });
}

std::mutex gBrokenMutex;
// The set holds the hardware encoder names whose open failed. It must only be read or changed
// under gBrokenMutex.
std::set<std::string>& BrokenSet() {
    static std::set<std::string> names;
    return names;
}

bool EndsWith(const char* text, const char* tail) {
    size_t a = std::strlen(text), b = std::strlen(tail);
    return a >= b && std::strcmp(text + a - b, tail) == 0;
}

bool IsPlanarFloat(int format) { return format == AV_SAMPLE_FMT_FLTP; }
bool IsPackedFloat(int format) { return format == AV_SAMPLE_FMT_FLT; }

// NaN and infinity become 0, and anything else is clamped to [-1, 1]. Example: 1.5 becomes 1 and
// -inf becomes 0.
void Sanitize(float* data, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        float v = data[i];
        if (std::isnan(v) || std::isinf(v))
            data[i] = 0.0f;
        else if (v < -1.0f)
            data[i] = -1.0f;
        else if (v > 1.0f)
            data[i] = 1.0f;
    }
}

// One row maps a software preset name to the NVENC, AMF and QSV preset names and to a
// reference-frame count.
struct HwPreset {
    const char* software;
    const char* nvenc;
    const char* amf;
    const char* qsv;
    const char* refs;
};

constexpr HwPreset kHwPresets[] = {
    {"ultrafast", "losslesshp", "speed", "veryfast", "1"}, {"superfast", "lossless", "speed", "veryfast", "1"},
    {"veryfast", "fast", "speed", "veryfast", "1"},        {"faster", "fast", "speed", "faster", "2"},
    {"fast", "fast", "speed", "fast", "2"},                {"medium", "medium", "balanced", "medium", "2"},
    {"slow", "medium", "balanced", "slow", "5"},           {"slower", "medium", "balanced", "slower", "8"},
    {"veryslow", "slow", "quality", "veryslow", "16"},     {"placebo", "slow", "quality", "veryslow", "16"},
};

}  // namespace

namespace mc {
bool IsHardwareEncoderKnownBroken(const char* name) {
    std::lock_guard<std::mutex> lock(gBrokenMutex);
    return BrokenSet().count(name) != 0;
}
// After this call, every hardware encoder name is tried again by MCEnCoderHw.
void ForgetBrokenHardwareEncoders() {
    std::lock_guard<std::mutex> lock(gBrokenMutex);
    BrokenSet().clear();
}
}  // namespace mc

MCEnCoderBase::MCEnCoderBase() = default;

// Any held subtitle is freed, along with the shared encode buffer.
MCEnCoderBase::~MCEnCoderBase() {
    ReleasePendingSubtitle();
    av_freep(&subtitleBuffer);
}

void MCEnCoderBase::ReleasePendingSubtitle() {
    if (holdingSubtitle) avsubtitle_free(&pendingSubtitle);
    holdingSubtitle = false;
}

// Returns null on failure and writes the error code through rc.
ff::CodecContextPtr MCEnCoderBase::MakeContext(const AVCodec* codec, const AVCodecParameters* parameters,
                                               AVRational timeBase, const AVCodecContext* decoderContext, int* rc) {
    ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        *rc = AVERROR(ENOMEM);
        return nullptr;
    }
    *rc = avcodec_parameters_to_context(ctx.get(), parameters);
    if (*rc < 0) return nullptr;
    // The frame rate is the inverse of the time base. Example: 1/25 gives 25/1.
    ctx->framerate = av_inv_q(timeBase);
    ctx->time_base = timeBase;
    if (decoderContext) {
        ctx->chroma_sample_location = decoderContext->chroma_sample_location;
        if (codec->type == AVMEDIA_TYPE_SUBTITLE && decoderContext->subtitle_header &&
            decoderContext->subtitle_header_size > 0) {
            // The header gets one extra zeroed byte, so the copy always ends with a NUL.
            ctx->subtitle_header = static_cast<uint8_t*>(av_mallocz(decoderContext->subtitle_header_size + 1));
            if (!ctx->subtitle_header) {
                *rc = AVERROR(ENOMEM);
                return nullptr;
            }
            std::memcpy(ctx->subtitle_header, decoderContext->subtitle_header, decoderContext->subtitle_header_size);
            ctx->subtitle_header_size = decoderContext->subtitle_header_size;
        }
    }
    return ctx;
}

int MCEnCoderBase::InitEnCoder(const AVCodecParameters* parameters, AVRational timeBase, AVDictionary** options,
                               const AVCodecContext* decoderContext) {
    constexpr const char* kPlace = "MCEnCoderBase::InitEnCoder";
    if (!parameters) {
        error.Set(AVERROR(EINVAL), kPlace);
        return AVERROR(EINVAL);
    }
    // MPEG-4 Part 2 is encoded only by the encoder named libxvid. When that encoder is absent, the
    // result is AVERROR_ENCODER_NOT_FOUND.
    const AVCodec* codec = parameters->codec_id == AV_CODEC_ID_MPEG4 ? avcodec_find_encoder_by_name("libxvid")
                                                                      : avcodec_find_encoder(parameters->codec_id);
    if (parameters->codec_type == AVMEDIA_TYPE_SUBTITLE && !subtitleBuffer) {
        // The 1 MiB subtitle buffer is allocated once and kept across later inits. EnCodeFrame
        // encodes into it.
        subtitleBuffer = static_cast<uint8_t*>(av_malloc(1048576));
        if (!subtitleBuffer) {
            error.Set(AVERROR(ENOMEM), kPlace);
            return AVERROR(ENOMEM);
        }
        subtitleBufferSize = 1048576;
    }
    if (!codec) {
        error.Set(AVERROR_ENCODER_NOT_FOUND, kPlace);
        return AVERROR_ENCODER_NOT_FOUND;
    }
    int rc = 0;
    ff::CodecContextPtr ctx = MakeContext(codec, parameters, timeBase, decoderContext, &rc);
    if (!ctx) {
        error.Set(rc, kPlace);
        return rc;
    }
    ff::Dictionary local;
    // options may be null. Entries the encoder does not use stay in the caller's dictionary after
    // avcodec_open2.
    AVDictionary** opts = options ? options : local.Address();
    SetupOptions(ctx.get(), opts);
    savedOptions = ff::Dictionary();
    // savedOptions records the options as SetupOptions left them.
    av_dict_copy(savedOptions.Address(), *opts, 0);
    rc = avcodec_open2(ctx.get(), codec, opts);
    if (rc < 0) {
        error.Set(rc, kPlace);
        return rc;
    }
    context = std::move(ctx);
    return 0;
}

void MCEnCoderBase::SetupOptions(AVCodecContext* ctx, AVDictionary** options) {
    const AVCodec* codec = ctx->codec ? ctx->codec : avcodec_find_encoder(ctx->codec_id);
    if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        // The keyframe interval is about 1 GiB divided by the bytes of one frame, capped at 250.
        // Example: 3840x2160 YUV420P is 12,441,600 bytes, giving 86. At 1920x1080, 3,110,400 bytes
        // gives 345, capped to 250.
        int frameBytes = av_image_get_buffer_size(ctx->pix_fmt, ctx->width, ctx->height, 32);
        if (frameBytes <= 0) frameBytes = 1;
        int gop = 1073741824 / frameBytes;
        if (gop <= 0) gop = 60;
        if (gop > 250) gop = 250;
        ctx->gop_size = gop;
        AVRational rate = av_inv_q(ctx->time_base);
        // With no bit rate given, 12 bits per pixel are used. Example: 1920x1080 gives 24,883,200.
        if (ctx->bit_rate == 0) ctx->bit_rate = static_cast<int64_t>(ctx->width) * ctx->height * 12;
        const AVDictionaryEntry* crfEntry = av_dict_get(*options, "crf", nullptr, 0);
        const bool hasCrf = crfEntry != nullptr;
        const int crf = hasCrf ? std::atoi(crfEntry->value) : 0;
        bool crfUsed = false;
        // Reduces the time base to terms of at most 65535, and raises any rate below 24 fps to
        // 1/24. Example: 1/15 becomes 1/24, while 1001/30000 stays.
        auto lowRateFloor = [&] {
            int num = 0, den = 0;
            av_reduce(&num, &den, ctx->time_base.num, ctx->time_base.den, 65535);
            ctx->time_base = AVRational{num, den};
            if (num == 0 || den / num < 24) ctx->time_base = AVRational{1, 24};
            rate = av_inv_q(ctx->time_base);
        };
        switch (ctx->codec_id) {
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
            lowRateFloor();
            ctx->rc_min_rate = 0;
            ctx->rc_max_rate = ctx->bit_rate;
            // The rate control uses the bit rate as both its ceiling and its buffer size.
            ctx->rc_buffer_size = static_cast<int>(ctx->bit_rate);
            ctx->max_b_frames = 0;
            ctx->has_b_frames = 0;
            ctx->mb_decision = 2;
            ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;
            // A very high scene-change threshold, together with the closed GOP and no B-frames.
            av_dict_set(options, "sc_threshold", "1000000000", 0);
            if (hasCrf) {
                // crf becomes a quantiser range. Example: crf 23 gives qmin 8 and qmax 21.
                ctx->qmin = crf - 15;
                ctx->qmax = crf - 2;
                crfUsed = true;
            }
            break;
        case AV_CODEC_ID_H263:
        case AV_CODEC_ID_RV20:
        case AV_CODEC_ID_FLV1:
            if (hasCrf) {
                ctx->qmin = crf - 15;
                ctx->qmax = crf - 2;
                crfUsed = true;
            }
            break;
        case AV_CODEC_ID_MPEG4:
            if (hasCrf) {
                // Example: crf 23 gives qmin 11 and qmax 21.
                ctx->qmin = crf - 12;
                ctx->qmax = crf - 2;
                crfUsed = true;
            }
            lowRateFloor();
            break;
        case AV_CODEC_ID_H264:
            ctx->max_b_frames = 2;
            ctx->has_b_frames = 1;
            ctx->qcompress = 0.5f;
            break;
        case AV_CODEC_ID_THEORA:
            if (hasCrf) {
                ctx->flags |= AV_CODEC_FLAG_QSCALE;
                // Example: crf 23 gives (51 - 23) * 118 / 5.1 = 647.
                ctx->global_quality = static_cast<int>((51 - crf) * 118 / 5.1);
                crfUsed = true;
            }
            break;
        case AV_CODEC_ID_GIF:
            // "pal8select" is removed before the open. The value "1" selects PAL8 output.
            if (const AVDictionaryEntry* e = av_dict_get(*options, "pal8select", nullptr, 0)) {
                const bool pal8 = e->value[0] == '1';
                av_dict_set(options, "pal8select", nullptr, 0);
                if (pal8) ctx->pix_fmt = AV_PIX_FMT_PAL8;
            }
            break;
        case AV_CODEC_ID_VP8:
        case AV_CODEC_ID_VP9:
            av_dict_set(options, "tune", nullptr, 0);
            break;
        default:
            break;
        }
        // crf is removed only where it was turned into other settings. Codecs that read it
        // themselves still receive it.
        if (crfUsed) av_dict_set(options, "crf", nullptr, 0);

        static const AVPixelFormat kMjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                                      AV_PIX_FMT_NONE};
        const AVPixelFormat* formats = codec ? codec->pix_fmts : nullptr;
        // mjpeg is limited to the three full-range YUVJ formats, whatever its own list says.
        if (codec && std::strcmp(codec->name, "mjpeg") == 0) formats = kMjpegFormats;
        if (formats) {
            if (formats[0] == AV_PIX_FMT_NONE) {
                ctx->pix_fmt = AV_PIX_FMT_NONE;
            } else {
                bool found = false;
                for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
                    if (*f == ctx->pix_fmt) found = true;
                // A pixel format the encoder does not list is replaced by the first one it lists.
                if (!found) ctx->pix_fmt = formats[0];
            }
        }
        if (codec && codec->supported_framerates) {
            const AVRational* list = codec->supported_framerates;
            // A list that starts with {0, 0} sets the rate to 0/1.
            if (list[0].num == 0 && list[0].den == 0) {
                rate = AVRational{0, 1};
            } else {
                bool exact = false;
                const AVRational* above = nullptr;
                const AVRational* below = nullptr;
                // Chooses the nearest listed rate, and a tie goes to the higher one. Example: with
                // 24, 25 and 30 listed, 27.5 is 2.5 from both 25 and 30 and becomes 30.
                for (const AVRational* r = list; r->num || r->den; ++r) {
                    int cmp = av_cmp_q(*r, rate);
                    if (cmp == 0) exact = true;
                    if (cmp > 0 && (!above || av_cmp_q(*r, *above) < 0)) above = r;
                    if (cmp < 0 && (!below || av_cmp_q(*r, *below) > 0)) below = r;
                }
                if (!exact) {
                    if (above && below) {
                        double da = av_q2d(*above) - av_q2d(rate), db = av_q2d(rate) - av_q2d(*below);
                        rate = da <= db ? *above : *below;
                    } else if (above) {
                        rate = *above;
                    } else if (below) {
                        rate = *below;
                    }
                }
            }
        }
        ctx->framerate = rate;
        ctx->time_base = av_inv_q(rate);
        // Threads as the command line uses them, unless the caller chose.
        if (!av_dict_get(*options, "threads", nullptr, 0)) av_dict_set(options, "threads", "auto", 0);
    } else if (ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        // A missing sample rate defaults to 44100.
        if (ctx->sample_rate <= 0) ctx->sample_rate = 44100;
        int channels = ctx->ch_layout.nb_channels;
        if (codec && codec->ch_layouts) {
            // A layout list that starts with a zero-channel entry sets channels to 0. An unlisted
            // layout takes the first listed layout's channel count.
            if (codec->ch_layouts[0].nb_channels == 0) {
                channels = 0;
            } else {
                bool found = false;
                for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
                    if (av_channel_layout_compare(l, &ctx->ch_layout) == 0) found = true;
                if (!found) channels = codec->ch_layouts[0].nb_channels;
            }
        }
        if (codec && codec->sample_fmts) {
            bool found = false;
            for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                if (*f == ctx->sample_fmt) found = true;
            // A sample format the encoder does not list is replaced by the first one it lists.
            if (!found) ctx->sample_fmt = codec->sample_fmts[0];
        }
        if (codec && codec->supported_samplerates) {
            bool found = false;
            for (const int* r = codec->supported_samplerates; *r; ++r)
                if (*r == ctx->sample_rate) found = true;
            if (!found) ctx->sample_rate = codec->supported_samplerates[0];
        }
        // Encoders list their rates in no particular order (LAME starts with 44100), so the
        // nearest rate at or above is searched, not the first listed: the low rate a low MP3
        // bit rate needs must not turn into 44.1 kHz.
        ctx->sample_rate = mc::PickSampleRate(mc::GetEncoderSampleRates(codec), ctx->sample_rate);
        // Takes the first listed count that holds all the channels, or the last listed count when
        // none does. Example: counts {1, 2} with 6 channels gives 2.
        std::vector<int32_t> counts = mc::GetEncoderChannelCounts(codec);
        if (!counts.empty()) {
            int32_t chosen = counts.back();
            for (int32_t c : counts)
                if (c >= channels) {
                    chosen = c;
                    break;
                }
            channels = chosen;
        }
        mc::SetDefaultLayout(ctx, channels);
        // AMR-NB is always set to S16 at 8000 Hz, whatever was chosen above.
        if (ctx->codec_id == AV_CODEC_ID_AMR_NB) {
            ctx->sample_fmt = AV_SAMPLE_FMT_S16;
            ctx->sample_rate = 8000;
        }
        int second = av_samples_get_buffer_size(nullptr, ctx->ch_layout.nb_channels, ctx->sample_rate,
                                                ctx->sample_fmt, 1);
        // The bit rate is capped at the rate of the raw samples. Example: 2 channels at 44100 Hz
        // in S16 is 176,400 bytes per second, a cap of 1,411,200 bits.
        if (second > 0 && ctx->bit_rate / 8 > second) ctx->bit_rate = static_cast<int64_t>(second) * 8;
        ctx->time_base = AVRational{1, ctx->sample_rate};
    } else if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        // DVB subtitles take two passes in EnCodeFrame, and other subtitle codecs take one.
        subtitlePasses = ctx->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
    }
}

int MCEnCoderBase::SendFrame(AVFrame* frame, AVSubtitle* subtitle) {
    // A subtitle still held from the last call is freed, even if not all of its passes were
    // encoded.
    ReleasePendingSubtitle();
    if (!context) {
        if (frame) av_frame_unref(frame);
        return AVERROR(EINVAL);
    }
    const bool frameHasData = frame && (frame->data[0] || frame->buf[0]);
    // A frame whose time does not rise past the last sent time is dropped with EAGAIN. Example:
    // after 100, a frame at 100 is dropped.
    if (frameHasData && lastPts != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE && frame->pts <= lastPts) {
        av_frame_unref(frame);
        return AVERROR(EAGAIN);
    }
    // Only subtitles that have rects are checked against the last time and freed when late.
    if (subtitle && subtitle->num_rects > 0 && lastPts != AV_NOPTS_VALUE && subtitle->pts <= lastPts) {
        avsubtitle_free(subtitle);
        return AVERROR(EAGAIN);
    }
    // Each new input restarts the subtitle passes.
    subtitlePass = 0;
    int rc = 0;
    if (context->codec_type == AVMEDIA_TYPE_VIDEO || context->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (frameHasData) {
            lastPts = frame->pts;
            // The picture type is cleared, so the encoder chooses the frame types itself.
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            if (IsPackedFloat(frame->format)) {
                Sanitize(reinterpret_cast<float*>(frame->extended_data[0]),
                         static_cast<int64_t>(frame->nb_samples) * frame->ch_layout.nb_channels);
            } else if (IsPlanarFloat(frame->format)) {
                for (int c = 0; c < frame->ch_layout.nb_channels; ++c)
                    Sanitize(reinterpret_cast<float*>(frame->extended_data[c]), frame->nb_samples);
            }
            rc = avcodec_send_frame(context.get(), frame);
        } else {
            // A frame with no data, or none at all, starts the encoder's drain.
            rc = avcodec_send_frame(context.get(), nullptr);
        }
    } else if (context->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        if (subtitle) {
            // The subtitle is moved in and the caller's copy zeroed, so only this object frees its
            // rects.
            pendingSubtitle = *subtitle;
            std::memset(subtitle, 0, sizeof(*subtitle));
            holdingSubtitle = true;
            lastPts = pendingSubtitle.pts;
        }
        rc = 0;
    }
    // The caller's frame is always unreferenced, whether or not it was sent.
    if (frame) av_frame_unref(frame);
    // EAGAIN and AVERROR_EOF are normal flow control and are not recorded as errors.
    if (rc != 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) error.Set(rc, "MCEnCoderBase::SendFrame");
    return rc;
}

int MCEnCoderBase::EnCodeFrame(AVPacket* packet) {
    if (!context || !packet) return AVERROR(EAGAIN);
    if (context->codec_type == AVMEDIA_TYPE_VIDEO || context->codec_type == AVMEDIA_TYPE_AUDIO) {
        av_packet_unref(packet);
        int rc = avcodec_receive_packet(context.get(), packet);
        if (rc != 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) error.Set(rc, "MCEnCoderBase::EnCodeFrame");
        return rc;
    }
    if (context->codec_type != AVMEDIA_TYPE_SUBTITLE) return AVERROR(EAGAIN);
    if (!holdingSubtitle || subtitlePass >= subtitlePasses) return AVERROR(EAGAIN);
    AVSubtitle& sub = pendingSubtitle;
    if (subtitlePass == 0) {
        // The first pass folds the start offset into pts and makes the end relative. Example: pts
        // 10,000,000 µs, start 200 ms and end 1200 ms become 10,200,000, 0 and 1000. An end still
        // open becomes 500 ms.
        sub.pts += av_rescale_q(sub.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
        sub.end_display_time -= sub.start_display_time;
        sub.start_display_time = 0;
        if (sub.end_display_time == UINT32_MAX) sub.end_display_time = 500;
    }
    const unsigned rects = sub.num_rects;
    // The second pass encodes with no rects, and the count is restored straight after the call.
    if (subtitlePass == 1) sub.num_rects = 0;
    int size = avcodec_encode_subtitle(context.get(), subtitleBuffer, subtitleBufferSize, &sub);
    sub.num_rects = rects;
    // An encode or allocation failure reports EAGAIN and leaves the pass count unchanged.
    if (size < 0) return AVERROR(EAGAIN);
    av_packet_unref(packet);
    int rc = av_new_packet(packet, size);
    if (rc < 0) return AVERROR(EAGAIN);
    std::memcpy(packet->data, subtitleBuffer, size);
    packet->pts = av_rescale_q(sub.pts, AV_TIME_BASE_Q, context->time_base);
    packet->duration = av_rescale_q(sub.end_display_time, AVRational{1, 1000}, context->time_base);
    // For DVB, the pass without rects is placed at the end time. start_display_time is already 0,
    // so the first pass does not move.
    if (context->codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
        packet->pts += av_rescale_q(subtitlePass == 0 ? sub.start_display_time : sub.end_display_time,
                                    AVRational{1, 1000}, context->time_base);
    }
    packet->dts = packet->pts;
    ++subtitlePass;
    return 0;
}

// Turns a crf level into a bit rate, doubling for every 6 levels below 23. The frame rate defaults
// to 25 fps, is capped at 120, and the result has a floor of 100,000. Example: crf 23 at 1920x1080
// and 25 fps gives 0.1 × 2,073,600 × 25 = 5,184,000, and crf 17 gives twice that.
int64_t HardwareTargetBitRate(int crf, int width, int height, AVRational frameRate) {
    // Bits per pixel per frame that a software encode at the same level typically needs.
    double bpp = 0.1 * std::pow(2.0, (23.0 - crf) / 6.0);
    double fps = frameRate.num > 0 && frameRate.den > 0 ? av_q2d(frameRate) : 25.0;
    if (fps > 120) fps = 120;
    double rate = bpp * width * height * fps;
    if (rate < 100000) rate = 100000;
    return static_cast<int64_t>(rate);
}

void TranslateHwEncoderOptions(AVCodecContext* ctx, AVDictionary** options) {
    if (!ctx || !options) return;
    const char* name = ctx->codec ? ctx->codec->name : "";
    std::string preset;
    if (const AVDictionaryEntry* e = av_dict_get(*options, "preset", nullptr, 0)) preset = e->value;
    bool hasCrf = false;
    int crf = 0;
    // crf is always removed, because it is turned into a bit rate below.
    if (const AVDictionaryEntry* e = av_dict_get(*options, "crf", nullptr, 0)) {
        hasCrf = true;
        crf = std::atoi(e->value);
        av_dict_set(options, "crf", nullptr, 0);
    }
    const HwPreset* row = nullptr;
    for (const HwPreset& p : kHwPresets)
        if (preset == p.software) row = &p;
    // A preset not in the table is removed along with "refs". A known preset sets "refs" from its
    // row.
    if (!row) {
        av_dict_set(options, "preset", nullptr, 0);
        av_dict_set(options, "refs", nullptr, 0);
    } else {
        av_dict_set(options, "refs", row->refs, 0);
    }
    // A quality level becomes a bit-rate target: constant-quantiser modes on these encoders
    // give far larger files than the software encoder at the same level.
    auto aimAtBitRate = [&] {
        if (!hasCrf) return;
        ctx->flags &= ~AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = 0;
        int64_t target = HardwareTargetBitRate(crf, ctx->width, ctx->height, ctx->framerate);
        ctx->bit_rate = target;
        // Example: a target of 5,184,000 gives a maximum of 7,776,000 and a buffer of 10,368,000.
        ctx->rc_max_rate = target * 3 / 2;
        ctx->rc_buffer_size = static_cast<int>(std::min<int64_t>(target * 2, INT32_MAX));
    };
    if (EndsWith(name, "qsv")) {
        if (row) av_dict_set(options, "preset", row->qsv, 0);
        aimAtBitRate();
    } else if (EndsWith(name, "nvenc")) {
        if (row) av_dict_set(options, "preset", row->nvenc, 0);
        aimAtBitRate();
        // NVENC also loses "refs" and "tune".
        av_dict_set(options, "refs", nullptr, 0);
        av_dict_set(options, "tune", nullptr, 0);
    } else {
        // Every name that ends in neither "qsv" nor "nvenc" gets the AMF preset.
        if (row) av_dict_set(options, "preset", row->amf, 0);
        aimAtBitRate();
    }
}

int MCEnCoderHw::InitEnCoder(const AVCodecParameters* parameters, AVRational timeBase, AVDictionary** options,
                             const AVCodecContext* decoderContext) {
    // Only video with at least one hardware encoder name takes the hardware path. Everything else
    // goes straight to the software init.
    if (!parameters || parameters->codec_type != AVMEDIA_TYPE_VIDEO)
        return MCEnCoderBase::InitEnCoder(parameters, timeBase, options, decoderContext);
    std::vector<std::string> names = mc::GetHardwareEncoderNames(parameters->codec_id);
    if (names.empty()) return MCEnCoderBase::InitEnCoder(parameters, timeBase, options, decoderContext);
    InstallLogFilter();
    ff::Dictionary local;
    AVDictionary** opts = options ? options : local.Address();
    for (const std::string& name : names) {
        // Names recorded as broken earlier in this process are skipped.
        if (mc::IsHardwareEncoderKnownBroken(name.c_str())) continue;
        const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
        if (!codec) continue;
        int rc = 0;
        ff::CodecContextPtr ctx = MakeContext(codec, parameters, timeBase, decoderContext, &rc);
        if (!ctx) continue;
        // A context without a pixel format is given YUV420P before SetupOptions checks it.
        if (ctx->pix_fmt == AV_PIX_FMT_NONE) ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        savedOptions = ff::Dictionary();
        // The caller's options are saved before SetupOptions and TranslateHwEncoderOptions change
        // them. Each later candidate and the software fallback start from this copy.
        av_dict_copy(savedOptions.Address(), *opts, 0);
        SetupOptions(ctx.get(), opts);
        TranslateHwEncoderOptions(ctx.get(), opts);
        // QSV encoders get no B-frames, which overrides the two that SetupOptions sets for H.264.
        if (EndsWith(codec->name, "qsv")) {
            ctx->max_b_frames = 0;
            ctx->has_b_frames = 0;
        }
        tSilenceLog = true;
        rc = avcodec_open2(ctx.get(), codec, opts);
        tSilenceLog = false;
        if (rc == 0) {
            context = std::move(ctx);
            return 0;
        }
        {
            // The device is missing or unusable; it will not appear during this process.
            std::lock_guard<std::mutex> lock(gBrokenMutex);
            // A failed open marks the name broken until ForgetBrokenHardwareEncoders runs.
            BrokenSet().insert(name);
        }
        // The options the failed candidate consumed or changed are replaced by the saved copy.
        av_dict_free(opts);
        av_dict_copy(opts, savedOptions.Get(), 0);
    }
    // When no hardware encoder opens, the software encoder is opened with the restored options.
    return MCEnCoderBase::InitEnCoder(parameters, timeBase, opts, decoderContext);
}

// The context comes from the parameters and time base alone. SetupOptions is never run, and
// options are passed to avcodec_open2 unchanged.
int MCEnCoderStreamCopy::InitEnCoder(const AVCodecParameters* parameters, AVRational timeBase,
                                     AVDictionary** options, const AVCodecContext* decoderContext) {
    constexpr const char* kPlace = "MCEnCoderStreamCopy::InitEnCoder";
    const AVCodec* codec = parameters ? avcodec_find_encoder(parameters->codec_id) : nullptr;
    if (!codec) {
        error.Set(AVERROR_ENCODER_NOT_FOUND, kPlace);
        return AVERROR_ENCODER_NOT_FOUND;
    }
    int rc = 0;
    ff::CodecContextPtr ctx = MakeContext(codec, parameters, timeBase, decoderContext, &rc);
    if (!ctx) {
        error.Set(rc, kPlace);
        return rc;
    }
    rc = avcodec_open2(ctx.get(), codec, options);
    if (rc < 0) {
        error.Set(rc, kPlace);
        return rc;
    }
    context = std::move(ctx);
    return 0;
}
