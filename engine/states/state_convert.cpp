/*
 * Passes a decoded video or audio frame through its slot's converter and picks the next state from
 * the result. A frame that just came from decoding is sent in first; later visits only fetch more
 * converted output. End of stream leads to flushing, a need for more input back to decoding, other
 * failures to the error state, and success to encoding. A slot without a converter goes on to
 * encoding with its frame unchanged.
 */
#include "engine/states/states.h"

int StateConvert::StateHandle(MCStateMachine& m) {
    const int slot = m.currentStream;
    next = kStateDeCode;
    int rc = 0;
    bool converted = false;
    if (slot == AVMEDIA_TYPE_VIDEO && m.imageConverter) {
        if (m.previousState == kStateDeCode) {
            rc = m.imageConverter->SendFrameConvert(m.frame.get());
            // An invalid frame is dropped rather than failing the run; next is already decoding.
            if (rc == AVERROR(EINVAL)) return AVERROR(EAGAIN);  // the frame is dropped
        }
        if (rc >= 0) rc = m.imageConverter->GetFrameConvert(m.frame.get());
        converted = true;
    } else if (slot == AVMEDIA_TYPE_AUDIO && m.audioConverter) {
        if (m.previousState == kStateDeCode) {
            rc = m.audioConverter->SendFrameConvert(m.frame.get());
            // The frame is released once sent, so the same AVFrame can take the converter's
            // output.
            av_frame_unref(m.frame.get());
            if (rc == AVERROR(EINVAL)) return AVERROR(EAGAIN);
        }
        if (rc >= 0) rc = m.audioConverter->GetFrameConvert(m.frame.get());
        converted = true;
    }
    if (rc == AVERROR_EOF) {
        next = kStateFlush;
        return rc;
    }
    if (rc == AVERROR(EAGAIN)) {
        next = kStateDeCode;
        return rc;
    }
    if (rc < 0) {
        m.NoteFailure(rc, "StateConvert::StateHandle");
        next = kStateError;
        return rc;
    }
    if (converted && slot == AVMEDIA_TYPE_AUDIO && m.encoders[slot] && m.frame->pts != AV_NOPTS_VALUE) {
        const AVCodecContext* enc = m.encoders[slot]->context.get();
        // Converted audio pts count samples, so 48000 at 48000 Hz becomes 1000 in a 1/1000 encoder
        // time base.
        m.frame->pts = av_rescale_q(m.frame->pts, AVRational{1, enc->sample_rate}, enc->time_base);
    }
    next = kStateEnCode;
    return 0;
}
