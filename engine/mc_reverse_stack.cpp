/*
 * Reverses frames for backward playback. Frames are pushed in decode order, and each audio frame's
 * samples are turned round as it is pushed. Pop hands the frames back newest first, with
 * timestamps mirrored around the highest pts seen. Only formats of plain 8-, 16- or 32-bit integer
 * or float/double samples are reversed; others keep their sample order.
 */
#include "engine/mc_reverse_stack.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

bool Reversible(AVSampleFormat format) {
    // The packed form is checked, so planar and packed variants of a type are treated alike.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
        return true;
    default:
        return false;
    }
}

// Exchanges whole samples of `size` bytes end for end.
void ReverseBlocks(uint8_t* data, int count, int size) {
    // A packed sample of many channels can be larger than tmp, so each pair is swapped in chunks
    // of at most 64 bytes.
    uint8_t tmp[64];
    for (int i = 0, j = count - 1; i < j; ++i, --j) {
        uint8_t* a = data + static_cast<size_t>(i) * size;
        uint8_t* b = data + static_cast<size_t>(j) * size;
        for (int done = 0; done < size; done += static_cast<int>(sizeof(tmp))) {
            const int n = std::min<int>(sizeof(tmp), size - done);
            std::memcpy(tmp, a + done, n);
            std::memcpy(a + done, b + done, n);
            std::memcpy(b + done, tmp, n);
        }
    }
}

}  // namespace

void ReversePackedSamples(AVFrame* frame) {
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    if (av_sample_fmt_is_planar(format) || !Reversible(format) || !frame->extended_data) return;
    // One block is one sample across all channels, so the channel order inside each sample is
    // kept.
    const int size = av_get_bytes_per_sample(format) * frame->ch_layout.nb_channels;
    if (size <= 0) return;
    ReverseBlocks(frame->extended_data[0], frame->nb_samples, size);
}

void ReversePlanarSamples(AVFrame* frame) {
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    if (!av_sample_fmt_is_planar(format) || !Reversible(format) || !frame->extended_data) return;
    const int size = av_get_bytes_per_sample(format);
    for (int c = 0; c < frame->ch_layout.nb_channels; ++c) ReverseBlocks(frame->extended_data[c], frame->nb_samples, size);
}

int MCReverseFrameStack::Push(AVFrame* frame) {
    ff::FramePtr held = ff::MakeFrame();
    if (!held) return AVERROR(ENOMEM);
    av_frame_move_ref(held.get(), frame);
    if (held->nb_samples > 0) {
        // Shared buffers are made private before they are turned round.
        av_frame_make_writable(held.get());
        if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(held->format)))
            ReversePlanarSamples(held.get());
        else
            ReversePackedSamples(held.get());
    }
    if (held->pts != AV_NOPTS_VALUE && held->pts > highestPts) highestPts = held->pts;
    frames.push_back(std::move(held));
    return 0;
}

int MCReverseFrameStack::Pop(AVFrame* frame) {
    if (frames.empty()) return AVERROR_EOF;
    av_frame_unref(frame);
    ff::FramePtr held = std::move(frames.back());
    frames.pop_back();
    av_frame_move_ref(frame, held.get());
    // Timestamps are mirrored: with a highest pts of 1000, the frame pushed at 1000 comes out at 0
    // and the one pushed at 0 comes out at 1000.
    frame->pts = highestPts - frame->pts;
    return 0;
}

void MCReverseFrameStack::Clear() {
    frames.clear();
    // shrink_to_fit also gives back the vector's storage between windows.
    frames.shrink_to_fit();
}
