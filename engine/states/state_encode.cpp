/*
 * Sends the converted frame, or the decoded subtitle, to the slot's encoder and takes one packet
 * out. Input is sent only on arrival from conversion; on later visits the encoder is only asked
 * for more packets.
 */
#include "engine/states/states.h"

int StateEnCode::StateHandle(MCStateMachine& m) {
    const int slot = m.currentStream;
    MCEnCoderBase* encoder = slot >= 0 ? m.encoders[slot].get() : nullptr;
    if (!encoder) {
        next = kStateDeMux;
        return AVERROR(EAGAIN);
    }
    int rc = 0;
    if (m.previousState == kStateConvert) {
        AVSubtitle* sub = slot == AVMEDIA_TYPE_SUBTITLE ? m.subtitle.Get() : nullptr;
        rc = encoder->SendFrame(slot == AVMEDIA_TYPE_SUBTITLE ? nullptr : m.frame.get(), sub);
    }
    if (rc == 0) rc = encoder->EnCodeFrame(m.packet.get());
    // When the encoder wants more input, subtitles go back to decoding because they never pass the
    // convert step.
    if (rc == 0)
        next = kStateMux;
    else if (rc == AVERROR(EAGAIN))
        next = slot == AVMEDIA_TYPE_SUBTITLE ? kStateDeCode : kStateConvert;
    else if (rc == AVERROR_EOF)
        next = kStateFlush;
    else
        next = kStateError;
    return rc;
}
