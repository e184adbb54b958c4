#include "engine/states/states.h"

int StateDeCode::StateHandle(MCStateMachine& m) {
    const int slot = m.currentStream;
    MCDeCoderBase* decoder = slot >= 0 ? m.decoders[slot].get() : nullptr;
    if (!decoder) {
        next = kStateDeMux;
        return AVERROR(EAGAIN);
    }
    if (m.previousState == kStateDeMux || m.previousState == kStateFlush) {
        const bool picture = m.previousState == kStateFlush && m.packet->size > 0;
        decoder->SendPacket(m.packet.get());
        // A cover picture sent at the end is drained at once: a threaded decoder would keep it.
        if (picture) decoder->SendPacket(nullptr);
        drainFailures = 0;
    }
    m.subtitle.Reset();
    int rc = decoder->ReceiveFrame(m.frame.get(), m.subtitle.Get());
    if (rc == 0) {
        next = kStateConvert;
    } else if (rc == AVERROR_EOF) {
        next = slot == AVMEDIA_TYPE_SUBTITLE ? kStateDeMux : kStateFlush;
    } else if (decoder->endOfInput && slot != AVMEDIA_TYPE_SUBTITLE) {
        // Draining at the end of input: a damaged last packet must not skip the drain of the
        // encoders (their buffered pictures would be lost), so receive on, then end the stream.
        next = (rc != AVERROR(EAGAIN) && ++drainFailures < kMaxDrainFailures) ? kStateDeCode : kStateFlush;
        if (next == kStateFlush) decoder->Flush();
    } else {
        next = kStateDeMux;  // try again, or a damaged packet: read on
    }
    return rc;
}
