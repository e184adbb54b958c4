/*
 * Turns decoded audio frames into frames of the encoder's fixed size by pushing them into an
 * effect linker and pulling fixed-size output back. Init, and any first frame of a new format,
 * rebuild the linker through ConfigureFilter. SendFrameConvert can fill timestamp gaps with
 * silence, and it cuts over-long frames into pieces that are held for later. GetFrameConvert feeds
 * those held pieces in as the linker drains, then pulls frames. Flush pushes what is still held
 * and stops the linker, after which GetFrameConvert drains the rest and then returns AVERROR_EOF.
 * nextPts and timestampBase count samples at the current input rate and are rescaled whenever that
 * rate changes.
 */
#include "engine/mc_audio_convert.h"

#include <algorithm>

#include "engine/mc_layout.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

// Only native-order layouts carry a bit mask; any other order yields 0, which the class treats as
// no known layout.
uint64_t LayoutMask(const AVChannelLayout& layout) {
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

}  // namespace

// Every effect argument is duplicated so each object releases only its own list in its destructor.
MCAudioMixParams::MCAudioMixParams(const MCAudioMixParams& other)
    : mixFile(other.mixFile),
      speed(other.speed),
      mixStart(other.mixStart),
      mixEnd(other.mixEnd),
      volume(other.volume),
      mixVolume(other.mixVolume),
      effects(CopyAudioEffects(other.effects)) {}

MCAudioMixParams& MCAudioMixParams::operator=(const MCAudioMixParams& other) {
    // Without this check the release below would free the very list that is about to be copied.
    if (this == &other) return *this;
    mixFile = other.mixFile;
    speed = other.speed;
    mixStart = other.mixStart;
    mixEnd = other.mixEnd;
    volume = other.volume;
    mixVolume = other.mixVolume;
    ReleaseAudioEffects(effects);
    effects = CopyAudioEffects(other.effects);
    return *this;
}

MCAudioConvertBase::MCAudioConvertBase() : filter(std::make_shared<MCAudioFilter>()) {}

// Returns AVERROR(EINVAL) for a missing context, otherwise whatever ConfigureFilter returns.
int MCAudioConvertBase::Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t firstPts) {
    if (!decoder || !encoder) {
        error.Set(AVERROR(EINVAL), "MCAudioConvertBase::Init");
        return AVERROR(EINVAL);
    }
    // A decoder that learns its format from the first frame has none yet; the first frame
    // then reconfigures (see SendFrameConvert).
    inputFormat = decoder->sample_fmt != AV_SAMPLE_FMT_NONE ? decoder->sample_fmt : encoder->sample_fmt;
    inputLayout = LayoutMask(decoder->ch_layout);
    inputChannels = decoder->ch_layout.nb_channels;
    inputRate = decoder->sample_rate;
    const AVRational inBase{1, inputRate > 0 ? inputRate : 1};
    // On a repeated Init, nextPts carries over into the new base: 44100 in 1/44100 becomes 48000
    // in 1/48000. A firstPts other than -1 then replaces it; an unknown rate uses the base 1/1.
    if (timestampBase.num != 0) nextPts = av_rescale_q(nextPts, timestampBase, inBase);
    if (firstPts != -1) nextPts = firstPts;
    timestampBase = inBase;
    outputFormat = encoder->sample_fmt;
    outputLayout = LayoutMask(encoder->ch_layout);
    outputChannels = encoder->ch_layout.nb_channels;
    outputRate = encoder->sample_rate;
    // Encoders with no fixed frame size (frame_size 0) still get frames of 2048 samples.
    outputFrameSize = encoder->frame_size > 0 ? encoder->frame_size : 2048;
    // Only an encoder that needs whole frames gets silence after the last sample: lossless
    // outputs keep the source's length, so loops still loop.
    const int caps = encoder->codec ? encoder->codec->capabilities : 0;
    // For example, a frame_size of 1024 without either capability flag pads the last frame out to
    // 1024 samples, and frame_size 0 never pads.
    padLastFrame = encoder->frame_size > 0 &&
                   !(caps & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    return ConfigureFilter(processParams);
}

// params comes by value, so the remix entry is inserted into this copy only and processParams
// stays untouched. The copy's destructor releases that entry's argument along with the others.
int MCAudioConvertBase::ConfigureFilter(MCAudioMixParams params) {
    if (inputChannels > 8) {
        // Remix to at most eight channels first: the effects and encoders stop there.
        QAE::IAEArg* arg = QAE::__gnrArg();
        arg->SetInt("chnl_out", 8);
        arg->SetInt("smplr_out", -1);
        arg->SetInt("fmt_out", -1);
        params.effects.insert(params.effects.begin(), MCAudioEffect{QAE::AE_EFFECT_CHANNEL_FORMAT, arg});
    }
    // A new filter replaces the old one; the old linker, with anything it still buffers, goes when
    // its last shared holder does.
    filter = std::make_shared<MCAudioFilter>();
    for (const MCAudioEffect& entry : params.effects) {
        // Each effect receives its argument through a fresh copy that is released right after, so
        // the linker's effects share no argument objects with the list. An effect type the module
        // can't make is skipped without error.
        QAE::IAEArg* copy = QAE::__gnrArg();
        if (entry.arg) copy->CopyFrom(entry.arg);
        QAE::IAEEffect* effect = QAE::__gnrEffect(static_cast<QAE::AEEffectType>(entry.type));
        if (effect) {
            effect->GetArg()->CopyFrom(copy);
            filter->linker->AddEffect(effect);
        }
        QAE::__releaseArg(&copy);
    }
    // Formats are set only after all effects are added, and the linker is started last.
    filter->linker->SetFormats(QAE::__FffmtToAefmt(inputFormat), inputChannels, inputRate,
                               QAE::__FffmtToAefmt(outputFormat), outputChannels, outputRate);
    filter->frameSize = outputFrameSize;
    filter->running = true;
    if (filter->linker->SetRunning(true) != 0) {
        error.Set(AVERROR(EIO), "MCAudioConvertBase::ConfigureFilter");
        return AVERROR(EIO);
    }
    return 0;
}

// Pushes gap samples of silence in the current input format, layout and rate, in chunks of at most
// kGapChunkSamples, and advances nextPts by each chunk. A gap of 20000 goes in as 8192, 8192 and
// 3616.
int MCAudioConvertBase::FillGap(int64_t gap) {
    constexpr const char* kPlace = "MCAudioConvertBase::SendFrameConvert";
    // Silence goes in in pieces: a long jump never needs one giant frame.
    while (gap > 0) {
        const int count = static_cast<int>(std::min<int64_t>(gap, kGapChunkSamples));
        ff::FramePtr silent = ff::MakeFrame();
        if (!silent) {
            error.Set(AVERROR(ENOMEM), kPlace);
            return AVERROR(ENOMEM);
        }
        silent->format = inputFormat;
        silent->sample_rate = inputRate;
        silent->nb_samples = count;
        mc::SetDefaultLayout(silent.get(), inputChannels);
        // The stored mask replaces the default layout only when its bit count matches the channel
        // count.
        if (inputLayout && av_popcount64(inputLayout) == inputChannels) {
            av_channel_layout_uninit(&silent->ch_layout);
            av_channel_layout_from_mask(&silent->ch_layout, inputLayout);
        }
        int rc = av_frame_get_buffer(silent.get(), 0);
        if (rc < 0) {
            error.Set(rc, kPlace);
            return rc;
        }
        rc = av_samples_set_silence(silent->extended_data, 0, count, inputChannels,
                                    static_cast<AVSampleFormat>(inputFormat));
        if (rc < 0) {
            error.Set(rc, kPlace);
            return rc;
        }
        silent->pts = nextPts;
        filter->linker->PushFrame(silent.get());
        nextPts += count;
        gap -= count;
    }
    return 0;
}

int MCAudioConvertBase::SendFrameConvert(AVFrame* frame) {
    constexpr const char* kPlace = "MCAudioConvertBase::SendFrameConvert";
    if (!frame) return AVERROR(EINVAL);
    // A decoder takes each frame's rate from the frame's own header: a few frames that state
    // 1 Hz halfway through a file would each become hours of sound here.
    if (!MCIsRealSampleRate(frame->sample_rate)) {
        error.Set(kMCErrorUnrealSampleRate, kPlace);
        return kMCErrorUnrealSampleRate;
    }
    const int channels = frame->ch_layout.nb_channels;
    // The frame's layout counts as known only in native order with a mask of exactly nb_channels
    // bits; otherwise it is 0.
    uint64_t layout = 0;
    if (channels > 0 && frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE &&
        av_popcount64(frame->ch_layout.u.mask) == channels)
        layout = frame->ch_layout.u.mask;
    // The sample format is checked too: a decoder may change it (or only know it) at its first frame,
    // and the linker would otherwise read the samples in the wrong format.
    if (layout != inputLayout || frame->sample_rate != inputRate || frame->format != inputFormat) {
        inputFormat = frame->format;
        inputLayout = layout;
        inputChannels = channels;
        // nextPts moves to the new rate before the rate changes, so 22050 at 22050 Hz becomes
        // 44100 at 44100 Hz. With no earlier rate it stays as it was.
        if (inputRate > 0 && frame->sample_rate > 0)
            nextPts = av_rescale_q(nextPts, AVRational{1, inputRate}, AVRational{1, frame->sample_rate});
        inputRate = frame->sample_rate;
        timestampBase = AVRational{1, inputRate > 0 ? inputRate : 1};
        int rc = ConfigureFilter(processParams);
        if (rc < 0) {
            // EAGAIN and EOF go back to the caller without being recorded as errors.
            if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) error.Set(rc, kPlace);
            return rc;
        }
    }
    if (fillGaps && frame->pts != AV_NOPTS_VALUE) {
        const int64_t gap = frame->pts - nextPts;
        // Only gaps over a tenth of a second and up to 2147483646 samples are filled. At 44100 Hz,
        // a frame at pts 10000 with nextPts 4000 leaves a gap of 6000, more than 4410, so 6000
        // samples of silence go in first; overlaps and smaller gaps are not filled.
        if (gap >= 1 && gap > inputRate / 10 && gap <= 2147483646) {
            int rc = FillGap(gap);
            if (rc < 0) return rc;
        }
    }
    // With gap filling on, each frame's pts is rewritten to the running count, so timestamps stay
    // contiguous even across overlaps or small unfilled gaps.
    if (fillGaps) {
        frame->pts = nextPts;
        nextPts = frame->pts + frame->nb_samples;
    }
    // A long frame counts in full here at once, even while most of it is still held.
    samplesIn += frame->nb_samples;
    // A short enough frame goes straight in; a longer one is cloned and held, and only its first
    // piece goes in now.
    if (frame->nb_samples <= PieceSamples()) {
        filter->linker->PushFrame(frame);
        return 0;
    }
    heldFrame_.reset(av_frame_clone(frame));
    heldOffset_ = 0;
    if (!heldFrame_) {
        error.Set(AVERROR(ENOMEM), kPlace);
        return AVERROR(ENOMEM);
    }
    return PushNextPiece();
}

// Scales kLargestPieceOut back to input samples so each piece makes about that much output: 44100
// Hz in and 48000 Hz out gives 963379 input samples. The floor keeps pieces at 8192 samples or
// more, and unknown rates use kLargestPieceOut unchanged.
int64_t MCAudioConvertBase::PieceSamples() const {
    if (inputRate <= 0 || outputRate <= 0) return kLargestPieceOut;
    return std::max<int64_t>(kGapChunkSamples, av_rescale(kLargestPieceOut, inputRate, outputRate));
}

int MCAudioConvertBase::PushNextPiece() {
    constexpr const char* kPlace = "MCAudioConvertBase::PushNextPiece";
    if (!heldFrame_) return 0;
    const AVFrame* whole = heldFrame_.get();
    // The last piece takes whatever remains, so a frame of 2000000 samples at that ratio goes in
    // as 963379, 963379 and 73242.
    const int count = static_cast<int>(std::min<int64_t>(PieceSamples(), whole->nb_samples - heldOffset_));
    ff::FramePtr piece = ff::MakeFrame();
    int rc = piece ? 0 : AVERROR(ENOMEM);
    if (rc == 0) {
        piece->format = whole->format;
        piece->sample_rate = whole->sample_rate;
        piece->nb_samples = count;
        rc = av_channel_layout_copy(&piece->ch_layout, &whole->ch_layout);
    }
    if (rc == 0) rc = av_frame_get_buffer(piece.get(), 0);
    if (rc == 0)
        rc = av_samples_copy(piece->extended_data, whole->extended_data, 0, static_cast<int>(heldOffset_), count,
                             whole->ch_layout.nb_channels, static_cast<AVSampleFormat>(whole->format));
    // On any failure the held frame is dropped, so later calls don't retry the same piece.
    if (rc < 0) {
        heldFrame_.reset();
        error.Set(rc, kPlace);
        return rc;
    }
    // Each piece's pts is the whole frame's pts plus the samples already pushed, keeping the
    // pieces back to back.
    piece->pts = whole->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : whole->pts + heldOffset_;
    heldOffset_ += count;
    if (heldOffset_ >= whole->nb_samples) heldFrame_.reset();
    filter->linker->PushFrame(piece.get());
    return 0;
}

int MCAudioConvertBase::GetFrameConvert(AVFrame* frame) {
    if (!frame) return AVERROR(EINVAL);
    int64_t n = filter->linker->BufferedSamples();
    // The next piece of a long frame goes in once the encoder has taken what the last one made.
    while (heldFrame_ && n <= filter->frameSize) {
        int rc = PushNextPiece();
        if (rc < 0) return rc;
        n = filter->linker->BufferedSamples();
    }
    av_frame_unref(frame);
    AVFrame* out = nullptr;
    // While running, a frame is pulled only when more than one frame's worth is buffered, so a
    // partial frame waits for input. After Flush the remainder is pulled, the last frame padded to
    // frameSize when padLastFrame is set, and AVERROR_EOF follows once nothing is left.
    if (filter->running) {
        if (n <= filter->frameSize) return AVERROR(EAGAIN);
        out = filter->linker->PullFrame(filter->frameSize, false);
    } else {
        if (n < 1) return AVERROR_EOF;
        out = filter->linker->PullFrame(filter->frameSize, padLastFrame);
    }
    if (!out) {
        error.Set(AVERROR(EIO), "MCAudioConvertBase::GetFrameConvert");
        return AVERROR(EIO);
    }
    // owned holds the linker's frame for the rest of the call, while the caller's frame gets its
    // own reference to the same data.
    ff::FramePtr owned(out);
    int rc = av_frame_ref(frame, out);
    if (rc < 0) {
        error.Set(rc, "MCAudioConvertBase::GetFrameConvert");
        return rc;
    }
    // samplesOut counts encoder-ready samples, to be set against samplesIn.
    samplesOut += frame->nb_samples;
    return 0;
}

void MCAudioConvertBase::Flush() {
    // All held pieces are pushed before the linker stops, unless a push fails, so GetFrameConvert
    // can drain them afterwards.
    while (heldFrame_ && PushNextPiece() == 0) {
    }
    filter->running = false;
    filter->linker->SetRunning(false);
}
