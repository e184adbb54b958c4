/*
 * Writes one packet to its output stream, first through the slot's bitstream filter when the data
 * needs it. Encoded packets are rescaled into the stream's time base, and the first packet of a
 * cover picture stream is kept as its attached picture. Copied streams then read on, while encoded
 * ones return for more packets.
 */
#include <cstring>

#include "engine/states/states.h"

int StateMux::StateHandle(MCStateMachine& m) {
    const int slot = m.currentStream;
    AVStream* out = slot >= 0 ? m.outputStreams[slot] : nullptr;
    AVPacket* pkt = m.packet.get();
    if (!out) {
        next = kStateDeMux;
        return AVERROR(EINVAL);
    }
    pkt->stream_index = out->index;
    int rc = 0;
    if (AVBSFContext* bsf = m.bitstreamFilters[slot].get(); bsf && pkt->size >= 5) {
        // The first four bytes, read big-endian: 1 means the packet opens with 00 00 00 01.
        const uint32_t v = (uint32_t(pkt->data[0]) << 24) | (uint32_t(pkt->data[1]) << 16) |
                           (uint32_t(pkt->data[2]) << 8) | uint32_t(pkt->data[3]);
        // Re-checked on each packet until the filter turns on; once on it stays on.
        if (!m.annexbActive[slot]) {
            m.annexbActive[slot] = v != 1;
            if ((v >> 8) == 1)
                m.annexbActive[slot] =
                    out->codecpar->extradata && out->codecpar->extradata_size > 0 && out->codecpar->extradata[0] == 1;
        }
        if (m.annexbActive[slot]) {
            rc = av_bsf_send_packet(bsf, pkt);
            if (rc == 0) rc = av_bsf_receive_packet(bsf, pkt);
            // The filtered packet may carry another stream index, so it is set again.
            if (rc == 0) pkt->stream_index = out->index;
        }
    }
    if (rc == 0 && !m.streamCopy[slot] && m.encoders[slot])
        av_packet_rescale_ts(pkt, m.encoders[slot]->context->time_base, out->time_base);
    if (rc == 0 && slot == AVMEDIA_TYPE_VIDEO && (out->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
        !out->attached_pic.data) {
        // Only the first packet is kept, since attached_pic.data is set afterwards.
        av_packet_ref(&out->attached_pic, pkt);
        out->attached_pic.stream_index = out->index;
    }
    if (rc == 0) {
        rc = m.muxer->WritePacket(pkt);
        // Write failures of copied streams are ignored unless the parameters say otherwise, but a
        // full disk or an output past its bound still stops the run.
        if (rc != 0 && !m.params.stopOnCopyWriteError && m.streamCopy[slot] && rc != AVERROR(ENOSPC) &&
            rc != kMCErrorOutputOverBound)
            rc = 0;
    }
    if (rc != 0) {
        m.error.Set(rc, "StateMux::StateHandle");
        next = kStateError;
        return rc;
    }
    next = m.streamCopy[slot] ? kStateDeMux : kStateEnCode;
    return 0;
}
