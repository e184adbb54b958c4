/*
 * Prepares a conversion run on an MCStateMachine in steps that depend on each other. SetupStreams
 * opens the input and the output format and picks one video, one audio and one subtitle stream.
 * For each kept stream it either copies the input parameters straight to the output or builds a
 * decoder and an encoder. FixAmvAudioFrameSize then adjusts audio framing on the output streams
 * and audio encoder that SetupStreams made. SetupConverters reads the coders, output streams and
 * copy flags SetupStreams stored, so it runs after it. MCSetupRecord carries the caller's effect
 * settings in and the learned stream rotation and subtitle source out, and BuildAudioEffectArgs
 * splits it into the video and audio parameter sets.
 */
#include "engine/mc_stream_setup.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "engine/mc_codec_caps.h"
#include "engine/mc_demuxer.h"
#include "engine/mc_error_info.h"
#include "engine/mc_output_params.h"
#include "engine/mc_state_machine.h"

namespace {

// True only when a muxer with an output context exists and its format wants global codec headers;
// this decides both the copy path and the +global_header encoder flag.
bool FormatNeedsGlobalHeader(const MCStateMachine& m) {
    return m.muxer && m.muxer->outputContext && (m.muxer->outputContext->oformat->flags & AVFMT_GLOBALHEADER);
}

// Byte size from stat, or 0 when stat fails, so a missing or unreadable input reports size 0
// instead of an error.
int64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Opens and closes a decoder for the stream: a stream that cannot be decoded is left out.
bool CanDecode(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return false;
    ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return false;
    if (avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return false;
    ff::Dictionary opts;
    // Subtitle decoders are asked for ASS text output; all other decoders get the
    // refcounted_frames option instead.
    if (codec->type == AVMEDIA_TYPE_SUBTITLE)
        av_dict_set(opts.Address(), "sub_text_format", "ass", 0);
    else
        av_dict_set(opts.Address(), "refcounted_frames", "1", 0);
    ctx->pkt_timebase = stream->time_base;
    // Only a zero return from avcodec_open2 counts as decodable.
    return avcodec_open2(ctx.get(), codec, opts.Address()) == 0;
}

// True when every effect in the record is at its neutral value: speed 1, no contrast, brightness,
// saturation or colour-balance change, cropX -1 for no crop, no rotation and no subtitles to burn.
// A copied video stream requires this, since copying bypasses every filter.
bool VideoUnchanged(const MCSetupRecord& r) {
    return r.speed == 1.0 && r.contrast == 1.0 && r.brightness == 0 && r.saturation == 1.0 && r.colorBalance[0] == 0 &&
           r.colorBalance[1] == 0 && r.colorBalance[2] == 0 && r.cropX == -1 && r.rotation == 0 &&
           r.subtitleSource.empty() && r.subtitleFile.empty();
}

}  // namespace

// Display size of a picture after rotation. The sample aspect is folded into the width only:
// w·sar.num : h·sar.den is reduced, and the display width is h times that ratio; then the rotated
// bounding box is taken. Example: 720×576 with SAR 16/15 reduces to 4/3, so the display width is
// 576·4/3 = 768. At 0 degrees the result is 768×576; at 90 degrees it is 576 wide and 768 high. A
// SAR with a non-positive part counts as 1/1.
void ComputeOutputSize(int w, int h, AVRational sar, double rotationDegrees, int* width, int* height) {
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
    AVRational r{0, 1};
    av_reduce(&r.num, &r.den, static_cast<int64_t>(w) * sar.num, static_cast<int64_t>(h) * sar.den, INT32_MAX);
    // If the reduction gives a zero denominator, the stored width is used unchanged.
    const int64_t dw = r.den ? static_cast<int64_t>(h) * r.num / r.den : w;
    // Sine and cosine are taken in absolute value, so any angle, negative ones included, gives the
    // box the rotated picture fills; the int casts truncate the result.
    const double theta = rotationDegrees * M_PI / 180.0;
    *height = static_cast<int>(std::fabs(std::sin(theta) * dw) + std::fabs(std::cos(theta) * h));
    *width = static_cast<int>(std::fabs(std::sin(theta) * h) + std::fabs(std::cos(theta) * dw));
}

// Returns 0 or the first negative error; most failures are also recorded on the demuxer, the muxer
// or the machine. The input is opened before the output format because the stream choice reads
// both. Streams are handled in video, audio, subtitle order, and m.startTimeUs is lowered to the
// smallest start time among the kept streams.
int SetupStreams(MCStateMachine& m, MCSetupRecord& record) {
    MCConvertParams& p = m.params;
    int rc = m.demuxer->InitDeMuxer(m.inputPath.c_str(), nullptr);
    if (rc < 0) return rc;
    m.inputFileSize = FileSize(m.inputPath);
    m.muxer->openPath = p.outputFile;
    rc = m.muxer->InitOutputFmt(m.outputPath.c_str(), p.muxerName.empty() ? nullptr : p.muxerName.c_str());
    if (rc < 0) return rc;
    // Indexed by media type; a 0 entry means the output format has no default codec for that type,
    // and the stream is left out below. The subtitle entry stays 0 unless the subtitle block sets
    // it.
    int defaults[kMCMediaTypeSlots] = {};
    int textSub = 0, bitmapSub = 0;
    m.muxer->GetDefaultCodecs(&defaults[AVMEDIA_TYPE_VIDEO], &defaults[AVMEDIA_TYPE_AUDIO], &textSub, &bitmapSub);

    AVFormatContext* ic = m.demuxer->inputContext;
    // These are the demuxer's own choices, used for any slot the caller left negative.
    const int best[3] = {m.demuxer->videoStreamIndex, m.demuxer->audioStreamIndex, m.demuxer->subtitleStreamIndex};
    const int slots[3] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
    for (int i = 0; i < 3; ++i) {
        const int slot = slots[i];
        if (p.streamIndexes[slot] < 0) p.streamIndexes[slot] = best[i];
        const int index = p.streamIndexes[slot];
        // An index outside the input's stream range leaves the slot null, so that media type is
        // skipped.
        m.inputStreams[slot] = index >= 0 && index < static_cast<int>(ic->nb_streams) ? ic->streams[index] : nullptr;
    }
    // An audio stream is refused before anything is decoded when its stated rate is no sound's,
    // or its frames are longer than any encoder of its format writes.
    if (const AVStream* a = m.inputStreams[AVMEDIA_TYPE_AUDIO];
        a && p.keepAudio &&
        (MCIsUnrealStatedRate(a->codecpar->sample_rate) || MCStatesFramesNoEncoderWrites(a->codecpar))) {
        m.demuxer->error.Set(kMCErrorUnrealSampleRate, "SetupStreams::AudioSampleRate");
        return kMCErrorUnrealSampleRate;
    }
    // Burning subtitles into the picture means no subtitle stream goes to the output, so both
    // subtitle targets are cleared.
    if (p.burnSubtitles) textSub = bitmapSub = 0;
    if (AVStream* sub = m.inputStreams[AVMEDIA_TYPE_SUBTITLE]; sub && p.keepSubtitles) {
        const AVCodecDescriptor* desc = avcodec_descriptor_get(sub->codecpar->codec_id);
        int target = desc && (desc->props & AV_CODEC_PROP_TEXT_SUB) ? textSub : bitmapSub;
        // A rotated or cropped picture, or an output with no codec for this subtitle kind, gets
        // the subtitles burned in from the input file instead. Target 0 then keeps the subtitle
        // stream out of the output.
        if (record.rotation != 0 || record.cropX != -1 || target == 0) {
            record.subtitleSource = m.inputPath;
            target = 0;
        }
        defaults[AVMEDIA_TYPE_SUBTITLE] = target;
    }
    // The container's start time seeds the minimum that the kept streams can lower at the end of
    // the loop.
    if (ic->start_time != AV_NOPTS_VALUE) m.startTimeUs = ic->start_time;

    const bool globalHeader = FormatNeedsGlobalHeader(m);
    for (int slot : slots) {
        AVStream* in = m.inputStreams[slot];
        if (!in || defaults[slot] == 0) continue;
        const bool keep = slot == AVMEDIA_TYPE_VIDEO   ? p.keepVideo
                          : slot == AVMEDIA_TYPE_AUDIO ? p.keepAudio
                                                       : p.keepSubtitles;
        if (!keep) continue;
        if (slot == AVMEDIA_TYPE_VIDEO) {
            AVRational guessed = av_guess_frame_rate(ic, in, nullptr);
            // A frame rate that cannot be guessed, or one under one frame per second, turns off
            // zero-based timestamps for the whole run.
            if (guessed.den == 0 || av_q2d(guessed) < 1) p.zeroBasedTimestamps = false;
        }
        // A stream whose codec already equals the requested one skips the trial decode, since it
        // may be copied. Every other stream must open a decoder or is dropped without an error.
        if (!(p.copyWhenCodecMatches && in->codecpar->codec_id == p.codecIds[slot]) && !CanDecode(in)) continue;
        if (slot == AVMEDIA_TYPE_VIDEO) {
            // A video stream with an unknown width or height is dropped.
            if (in->codecpar->width == 0 || in->codecpar->height == 0) continue;
            // The rotation stored in the stream is rounded to whole degrees and added to the
            // requested rotation when the output size is derived.
            record.streamRotation = static_cast<int32_t>(std::lround(mc::GetStreamRotation(in)));
            // The output size is derived only when the caller gave none.
            if (p.width <= 0 || p.height <= 0) {
                // The stream-level sample aspect takes priority over the codec's when it is set.
                AVRational sar = in->sample_aspect_ratio.num ? in->sample_aspect_ratio : in->codecpar->sample_aspect_ratio;
                ComputeOutputSize(in->codecpar->width, in->codecpar->height, sar,
                                  record.rotation + record.streamRotation, &p.width, &p.height);
            }
        }
        AVCodecParameters* rawPar = nullptr;
        ff::Dictionary options;
        AVRational timeBase{0, 1};
        rc = MakeOutputCodecParams(p, defaults[slot], in, &rawPar, options.Address(), &timeBase);
        if (rc < 0) {
            // The target codec is the requested one, or the format default when none was
            // requested.
            int target = p.codecIds[slot] ? p.codecIds[slot] : defaults[slot];
            // EINVAL together with no encoder for the target codec is reported as a missing
            // encoder.
            if (rc == AVERROR(EINVAL) && !avcodec_find_encoder(static_cast<AVCodecID>(target))) {
                // The output needs a codec this system cannot write: say so, not "invalid argument".
                m.muxer->error.Set(AVERROR_ENCODER_NOT_FOUND, "MakeOutputCodecParams::FindEncoder");
                return AVERROR_ENCODER_NOT_FOUND;
            }
            m.NoteFailure(rc, "MakeOutputCodecParams::MakeOutputCodecParams");
            return rc;
        }
        ff::CodecParametersPtr par(rawPar);
        int outIndex = m.muxer->AddStream(par.get(), &timeBase);
        // If the muxer refuses the stream, the loop stops without an error. Later slots get no
        // output, and the empty-output check below can still fail the call.
        if (outIndex < 0) break;
        bool copy = false;
        // Copying needs the output to match the input exactly. For example, an H.264 1920×1080
        // input with a normalized rate of 25 fps copies only when the output is H.264 1920×1080
        // with time base 1/25 and VideoUnchanged holds. Audio needs the same codec, rate and
        // channel layout, no mix file and volume 1. Subtitle streams always get copy false.
        if (p.copyWhenCodecMatches) {
            if (slot == AVMEDIA_TYPE_VIDEO) {
                AVRational rate = mc::NormalizeFrameRate(in, av_guess_frame_rate(ic, in, nullptr));
                copy = par->codec_id == in->codecpar->codec_id && par->width == in->codecpar->width &&
                       par->height == in->codecpar->height && av_cmp_q(timeBase, av_inv_q(rate)) == 0 &&
                       VideoUnchanged(record);
            } else if (slot == AVMEDIA_TYPE_AUDIO) {
                copy = par->codec_id == in->codecpar->codec_id && par->sample_rate == in->codecpar->sample_rate &&
                       av_channel_layout_compare(&par->ch_layout, &in->codecpar->ch_layout) == 0 &&
                       par->ch_layout.nb_channels == in->codecpar->ch_layout.nb_channels && record.mixFile.empty() &&
                       record.volume == 1.0;
            }
        }
        m.streamCopy[slot] = copy;
        AVStream* out = m.muxer->outputContext->streams[outIndex];
        m.outputStreams[slot] = out;
        // H.264 and HEVC copied into a format without global headers still go through the coder
        // branch with a stream-copy encoder. SetupConverters adds the annex-B bitstream filter for
        // exactly this case.
        const bool h26x = in->codecpar->codec_id == AV_CODEC_ID_H264 || in->codecpar->codec_id == AV_CODEC_ID_HEVC;
        if (copy && (globalHeader || !h26x)) {
            // The parameters pass through a blank codec context so the output keeps the input's
            // codec settings with the output stream's time base.
            ff::CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
            if (!ctx) {
                m.NoteFailure(AVERROR(ENOMEM), "SetupStreams::CopyStream");
                return AVERROR(ENOMEM);
            }
            avcodec_parameters_to_context(ctx.get(), in->codecpar);
            ctx->time_base = out->time_base;
            avcodec_parameters_from_context(out->codecpar, ctx.get());
            // For MP3 with block_align 1, 1152 or 576, and for any AC3, block_align is cleared on
            // the output.
            if ((out->codecpar->codec_id == AV_CODEC_ID_MP3 &&
                 (out->codecpar->block_align == 1 || out->codecpar->block_align == 1152 ||
                  out->codecpar->block_align == 576)) ||
                out->codecpar->codec_id == AV_CODEC_ID_AC3)
                out->codecpar->block_align = 0;
            // A zero codec tag lets the output muxer pick its own tag instead of keeping the input
            // container's.
            out->codecpar->codec_tag = 0;
        } else {
            // The decoder is stored in the machine before its result is checked, so a failed one
            // is still held there.
            auto decoder = std::make_unique<MCDeCoderBase>();
            rc = decoder->InitDeCoder(in->codecpar, in->time_base, nullptr);
            m.decoders[slot] = std::move(decoder);
            if (rc < 0) return rc;
            if (slot == AVMEDIA_TYPE_VIDEO)
                m.decoders[slot]->context->framerate = mc::NormalizeFrameRate(in, av_guess_frame_rate(ic, in, nullptr));
            std::unique_ptr<MCEnCoderBase> encoder;
            // A stream-copy encoder is used for copied H.264 or HEVC without global headers;
            // otherwise the hardware or software encoder is chosen.
            if (copy)
                encoder = std::make_unique<MCEnCoderStreamCopy>();
            else if (p.useHardwareEncoder)
                encoder = std::make_unique<MCEnCoderHw>();
            else
                encoder = std::make_unique<MCEnCoderBase>();
            // Formats that need global headers request them through the flags option, appended to
            // any flags MakeOutputCodecParams set.
            if (globalHeader) av_dict_set(options.Address(), "flags", "+global_header", AV_DICT_APPEND);
            rc = encoder->InitEnCoder(par.get(), timeBase, options.Address(), m.decoders[slot]->context.get());
            m.encoders[slot] = std::move(encoder);
            if (rc < 0) return rc;
            // The output stream's parameters are taken from the opened encoder, not from par.
            mc::CopyCodecParamsToStream(out, m.encoders[slot]->context.get());
        }
        // A stream without a start time is treated as starting at 0. This pulls the run's start
        // time down to 0 when the container start was later, and the input stream is modified.
        if (in->start_time == AV_NOPTS_VALUE) in->start_time = 0;
        const int64_t startUs = av_rescale_q(in->start_time, in->time_base, AV_TIME_BASE_Q);
        if (startUs < m.startTimeUs) m.startTimeUs = startUs;
    }
    // This fails only when the input had a video or audio stream; an input with neither may end
    // with no output streams.
    if (m.muxer->outputContext->nb_streams == 0 &&
        (m.inputStreams[AVMEDIA_TYPE_VIDEO] || m.inputStreams[AVMEDIA_TYPE_AUDIO])) {
        // Every picture and sound stream was left out: an output without streams is no result.
        m.muxer->error.Set(AVERROR_STREAM_NOT_FOUND, "SetupStreams::NoOutputStream");
        return AVERROR_STREAM_NOT_FOUND;
    }
    // For copied video, the input's display matrix is copied to the output stream so its rotation
    // is kept; a failed allocation simply drops it.
    if (m.streamCopy[AVMEDIA_TYPE_VIDEO] && m.outputStreams[AVMEDIA_TYPE_VIDEO]) {
        AVStream* in = m.inputStreams[AVMEDIA_TYPE_VIDEO];
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix && size) {
            uint8_t* dst = av_stream_new_side_data(m.outputStreams[AVMEDIA_TYPE_VIDEO], AV_PKT_DATA_DISPLAYMATRIX, size);
            if (dst) std::memcpy(dst, matrix, size);
        }
    }
    // Metadata copying is the last step, and its result is the call's result.
    return CopyOutputMetadata(p, m.demuxer.get(), m.muxer.get());
}

// For the amv muxer only, sets each audio frame to exactly one video frame's worth of samples.
// Example: time base 1/25 gives 40000 µs per frame. At 22050 Hz that is 882 samples, and
// block_align becomes ((882+1)&~1)/2+8 = 449, that is, the sample count rounded up to even,
// halved, plus 8. The audio encoder context gets the same two values when it exists. For other
// formats, or when a stream is missing, it returns 0 without changes.
int FixAmvAudioFrameSize(MCStateMachine& m) {
    if (!m.muxer || !m.muxer->outputContext || std::strcmp(m.muxer->outputContext->oformat->name, "amv") != 0)
        return 0;
    AVStream* video = m.outputStreams[AVMEDIA_TYPE_VIDEO];
    AVStream* audio = m.outputStreams[AVMEDIA_TYPE_AUDIO];
    if (!video || !audio) return 0;
    const int64_t frameUs = av_rescale_q(1, video->time_base, AV_TIME_BASE_Q);
    const int n = static_cast<int>(audio->codecpar->sample_rate * frameUs / 1000000);
    audio->codecpar->frame_size = n;
    audio->codecpar->block_align = ((n + 1) & ~1) / 2 + 8;
    if (m.encoders[AVMEDIA_TYPE_AUDIO] && m.encoders[AVMEDIA_TYPE_AUDIO]->context) {
        m.encoders[AVMEDIA_TYPE_AUDIO]->context->frame_size = n;
        m.encoders[AVMEDIA_TYPE_AUDIO]->context->block_align = audio->codecpar->block_align;
    }
    return 0;
}

// Splits the record into the image converter's and the audio converter's parameter sets. Effects
// already in a are released, and then the record's effect list is copied in. Extra effects are
// appended for speed (only if the list has no speed effect), for volume and for a mix file, each
// only when its value is not neutral.
void BuildAudioEffectArgs(const MCSetupRecord& r, MCVideoProcessParams& v, MCAudioMixParams& a) {
    v.speed = r.speed;
    v.contrast = r.contrast;
    v.brightness = r.brightness;
    v.saturation = r.saturation;
    for (int i = 0; i < 3; ++i) v.colorBalance[i] = r.colorBalance[i];
    v.subtitleFile = r.subtitleFile;
    v.rotation = r.rotation;
    v.streamRotation = r.streamRotation;
    v.cropX = r.cropX;
    v.cropY = r.cropY;
    v.cropWidth = r.cropWidth;
    v.cropHeight = r.cropHeight;
    v.keepAspect = r.keepAspect;
    v.gifPaletteFile = r.gifPaletteFile;
    v.gifPalette = r.gifPalette;
    v.subtitleSource = r.subtitleSource;

    a.mixFile = r.mixFile;
    a.speed = r.speed;
    a.mixStart = r.mixStart;
    a.mixEnd = r.mixEnd;
    a.volume = r.volume;
    a.mixVolume = r.mixVolume;
    ReleaseAudioEffects(a.effects);
    a.effects = CopyAudioEffects(r.effects);
    // Each built argument is copied into a fresh one that the effect list keeps, and then the
    // built one is released, so the caller's pointer is no longer usable after append.
    auto append = [&](int type, QAE::IAEArg* built) {
        QAE::IAEArg* copy = QAE::__gnrArg();
        copy->CopyFrom(built);
        a.effects.push_back(MCAudioEffect{type, copy});
        QAE::__releaseArg(&built);
    };
    bool hasSpeed = false;
    for (const MCAudioEffect& e : a.effects)
        if (e.type == QAE::AE_EFFECT_SPEED) hasSpeed = true;
    if (r.speed != 1.0 && !hasSpeed) {
        QAE::IAEArg* arg = QAE::__gnrArg();
        arg->SetFloat("sox_ratio", static_cast<float>(r.speed));
        append(QAE::AE_EFFECT_SPEED, arg);
    }
    if (r.volume != 1.0) {
        QAE::IAEArg* arg = QAE::__gnrArg();
        arg->SetFloat("volume_ratio", static_cast<float>(r.volume));
        append(QAE::AE_EFFECT_VOLUME, arg);
    }
    if (!r.mixFile.empty()) {
        QAE::IAEArg* arg = QAE::__gnrArg();
        arg->SetBool("mix_repeat", true);
        arg->SetText("mix_file_name", r.mixFile.c_str());
        arg->SetInt64("mix_start", r.mixStart);
        // The mix length is the span from start to end. mixVolume is a ratio scaled to percent and
        // truncated, so 0.5 gives 50, set against 100 for the source.
        arg->SetInt64("mix_nmb", r.mixEnd - r.mixStart);
        arg->SetInt("mix_volume_dst", static_cast<int32_t>(r.mixVolume * 100));
        arg->SetInt("mix_volume_src", 100);
        append(QAE::AE_EFFECT_MIX, arg);
    }
}

// Builds the per-stream processing after SetupStreams: an image converter for transcoded video, an
// annex-B bitstream filter for copied H.264/HEVC in a format without global headers, and an audio
// converter for transcoded audio. Copied audio gets nothing. Returns 0 or the first negative
// error.
int SetupConverters(MCStateMachine& m, MCSetupRecord& record) {
    MCVideoProcessParams video;
    MCAudioMixParams audio;
    BuildAudioEffectArgs(record, video, audio);
    MCConvertParams& p = m.params;
    if (AVStream* out = m.outputStreams[AVMEDIA_TYPE_VIDEO]) {
        AVStream* sub = m.inputStreams[AVMEDIA_TYPE_SUBTITLE];
        // A subtitle stream that was kept and is decodable but got no output stream is burned into
        // the picture from the input file.
        if (sub && !m.outputStreams[AVMEDIA_TYPE_SUBTITLE] && p.keepSubtitles &&
            avcodec_find_decoder(sub->codecpar->codec_id))
            video.subtitleSource = m.inputPath;
        if (!m.streamCopy[AVMEDIA_TYPE_VIDEO]) {
            // Transcoded video must have both coders; if either is missing, EINVAL is reported.
            if (!m.decoders[AVMEDIA_TYPE_VIDEO] || !m.encoders[AVMEDIA_TYPE_VIDEO]) {
                m.NoteFailure(AVERROR(EINVAL), "SetupConverters::Video");
                return AVERROR(EINVAL);
            }
            m.imageConverter = std::make_unique<MCImageConvertBase>();
            const AVCodecContext* enc = m.encoders[AVMEDIA_TYPE_VIDEO]->context.get();
            // GIF output in PAL8 turns on palette handling in the image converter.
            video.gifPalette = enc->codec_id == AV_CODEC_ID_GIF && enc->pix_fmt == AV_PIX_FMT_PAL8;
            m.imageConverter->processParams = video;
            int rc = m.imageConverter->Init(m.decoders[AVMEDIA_TYPE_VIDEO]->context.get(), enc, -1);
            if (rc < 0) return rc;
        } else if (!FormatNeedsGlobalHeader(m) && (out->codecpar->codec_id == AV_CODEC_ID_H264 ||
                                                   out->codecpar->codec_id == AV_CODEC_ID_HEVC)) {
            const char* name =
                out->codecpar->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
            // If the filter is not available, no filter is installed and packets pass through
            // unfiltered.
            if (const AVBitStreamFilter* bsf = av_bsf_get_by_name(name)) {
                AVBSFContext* raw = nullptr;
                int rc = av_bsf_alloc(bsf, &raw);
                if (rc < 0) {
                    m.NoteFailure(rc, "SetupConverters::BitstreamFilter");
                    return rc;
                }
                ff::BsfPtr ctx(raw);
                // The filter's input parameters come from the input stream, while its time base is
                // the output stream's.
                avcodec_parameters_copy(ctx->par_in, m.inputStreams[AVMEDIA_TYPE_VIDEO]->codecpar);
                ctx->time_base_in = out->time_base;
                rc = av_bsf_init(ctx.get());
                if (rc < 0) {
                    m.NoteFailure(rc, "SetupConverters::BitstreamFilter");
                    return rc;
                }
                // The filter is stored only after init succeeds.
                m.bitstreamFilters[AVMEDIA_TYPE_VIDEO] = std::move(ctx);
            }
        }
    }
    if (m.outputStreams[AVMEDIA_TYPE_AUDIO] && !m.streamCopy[AVMEDIA_TYPE_AUDIO]) {
        if (!m.decoders[AVMEDIA_TYPE_AUDIO] || !m.encoders[AVMEDIA_TYPE_AUDIO]) {
            m.NoteFailure(AVERROR(EINVAL), "SetupConverters::Audio");
            return AVERROR(EINVAL);
        }
        m.audioConverter = std::make_unique<MCAudioConvertBase>();
        m.audioConverter->processParams = audio;
        int rc = m.audioConverter->Init(m.decoders[AVMEDIA_TYPE_AUDIO]->context.get(),
                                        m.encoders[AVMEDIA_TYPE_AUDIO]->context.get(), -1);
        if (rc < 0) return rc;
        if (p.fillAudioGaps) m.audioConverter->fillGaps = true;
    }
    return 0;
}
