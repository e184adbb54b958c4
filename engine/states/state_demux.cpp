#include <algorithm>
#include <cstdlib>

#include "engine/states/states.h"

namespace {

constexpr int64_t kNoTs = AV_NOPTS_VALUE;

int64_t ToUs(int64_t ts, AVRational tb) {
    if (ts == kNoTs) return kNoTs;
    return av_rescale_q_rnd(ts, tb, AV_TIME_BASE_Q,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace

void StateDeMux::RepairTimestamps(MCStateMachine& m, int slot, AVStream* stream) {
    AVPacket* pkt = m.packet.get();
    const AVRational tb = stream->time_base;
    const bool av = slot == AVMEDIA_TYPE_VIDEO || slot == AVMEDIA_TYPE_AUDIO;
    const bool discontinuous = m.demuxer->inputContext->iformat &&
                               (m.demuxer->inputContext->iformat->flags & AVFMT_TS_DISCONT);
    const int64_t dtsUs = ToUs(pkt->dts, tb);
    auto correct = [&](int64_t delta) {
        tsOffsetUs -= delta;
        const int64_t shift = av_rescale_q(delta, AV_TIME_BASE_Q, tb);
        pkt->dts -= shift;
        if (pkt->pts != kNoTs) pkt->pts -= shift;
    };
    if (av) {
        if (pkt->dts != kNoTs && nextDtsUs[slot] == kNoTs && discontinuous && m.lastDtsUs != kNoTs) {
            const int64_t delta = dtsUs - m.lastDtsUs;
            if (std::llabs(delta) > 10LL * AV_TIME_BASE) correct(delta);
        } else if (pkt->dts != kNoTs && nextDtsUs[slot] != kNoTs) {
            const int64_t delta = dtsUs - nextDtsUs[slot];
            if (discontinuous) {
                if (std::llabs(delta) > 10LL * AV_TIME_BASE ||
                    dtsUs + AV_TIME_BASE / 10 < std::max(lastPtsUs[slot], lastSlotDtsUs[slot]))
                    correct(delta);
            } else if (std::llabs(delta) > 108000LL * AV_TIME_BASE) {
                const int64_t expected = nextDtsUs[slot];
                pkt->dts = kNoTs;
                if (pkt->pts != kNoTs && std::llabs(ToUs(pkt->pts, tb) - expected) > 108000LL * AV_TIME_BASE)
                    pkt->pts = kNoTs;
            }
        }
    }
    if (pkt->dts != kNoTs)
        nextDtsUs[slot] = ToUs(pkt->dts, tb);
    else if (nextDtsUs[slot] != kNoTs)
        pkt->dts = av_rescale_q(nextDtsUs[slot], AV_TIME_BASE_Q, tb);
    if (av) {
        if (pkt->duration > 0 && nextDtsUs[slot] != kNoTs)
            nextDtsUs[slot] += av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
        else
            nextDtsUs[slot] = kNoTs;
    }
}

void StateDeMux::NoteFurthestEnd(const AVPacket* pkt, AVStream* stream) {
    const int64_t at = pkt->pts != kNoTs ? pkt->pts : pkt->dts;
    if (at == kNoTs) return;
    const int64_t end = ToUs(at + std::max<int64_t>(pkt->duration, 0), stream->time_base);
    if (furthestEndUs == kNoTs || end > furthestEndUs) furthestEndUs = end;
}

// A cut file reads to its end without an error, its header still announcing the whole
// length: data that ends well before the announced duration is a damaged source, not a
// shorter conversion, and an announced length of which not one packet is there is all cut.
// Durations guessed from the bit rate, and formats whose clocks may jump, are not trusted
// for this.
bool StateDeMux::EndsFarShort(const MCStateMachine& m) const {
    if (!m.demuxer || !m.demuxer->inputContext) return false;
    const AVFormatContext* ic = m.demuxer->inputContext;
    if (ic->duration == kNoTs || ic->duration <= 0) return false;
    if (ic->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return false;
    if (ic->iformat && (ic->iformat->flags & AVFMT_TS_DISCONT)) return false;
    if (!packetRead) return true;
    if (furthestEndUs == kNoTs) return false;
    const int64_t start = ic->start_time == kNoTs ? 0 : ic->start_time;
    const int64_t shortfall = start + ic->duration - furthestEndUs;
    return shortfall > std::max<int64_t>(AV_TIME_BASE, ic->duration / 5);
}

int StateDeMux::StateHandle(MCStateMachine& m) {
    if (attachedPicMode < 0) {
        AVStream* v = m.outputStreams[AVMEDIA_TYPE_VIDEO];
        attachedPicMode = v && (v->disposition & AV_DISPOSITION_ATTACHED_PIC) ? 1 : 0;
    }
    next = kStateDeMux;
    int rc = m.demuxer->GetStreamPacket(m.packet.get());
    if (rc < 0) {
        // A disk that cannot read the source fails the run, however much was read before the
        // fault or after it: what the reader lost would be missing from a result.
        if (m.demuxer->ReaderFailed()) {
            next = kStateError;
            return rc;
        }
        // Data that keeps failing to parse ends its input, as the command line treats it.
        const bool ended = rc == AVERROR_EOF || (rc != AVERROR(EAGAIN) && ++readFailures >= kMaxReadFailures);
        if (ended && EndsFarShort(m)) {
            // Only an input that reached the end of its file is cut; one whose data kept
            // failing keeps its own reason.
            m.sourceCut = rc == AVERROR_EOF || m.demuxer->ReachedEndOfFile();
            m.NoteFailure(AVERROR_INVALIDDATA, "StateDeMux::StateHandle");
            next = kStateError;
            return AVERROR_INVALIDDATA;
        }
        if (ended) next = kStateFlush;
        return rc;
    }
    readFailures = 0;
    packetRead = true;
    m.bytesRead += m.packet->size;
    // Every stream counts, converted or not: a track that ends early in a whole file is no cut.
    const AVFormatContext* ic = m.demuxer->inputContext;
    if (m.packet->stream_index >= 0 && static_cast<unsigned>(m.packet->stream_index) < ic->nb_streams)
        NoteFurthestEnd(m.packet.get(), ic->streams[m.packet->stream_index]);
    int slot = -1;
    for (int s = 0; s < kMCMediaTypeSlots; ++s)
        if (m.inputStreams[s] && m.inputStreams[s]->index == m.packet->stream_index) slot = s;
    if (slot < 0) return 0;
    AVStream* in = m.inputStreams[slot];
    AVStream* out = m.outputStreams[slot];
    if (!out || (in->disposition & AV_DISPOSITION_ATTACHED_PIC)) return 0;
    next = kStateDeCode;
    if (m.params.zeroBasedTimestamps) {
        if (!offsetKnown) {
            tsOffsetUs = -m.startTimeUs;
            offsetKnown = true;
        }
        const int64_t shift = av_rescale_q(tsOffsetUs, AV_TIME_BASE_Q, in->time_base);
        if (m.packet->pts != kNoTs) m.packet->pts += shift;
        if (m.packet->dts != kNoTs) m.packet->dts += shift;
        RepairTimestamps(m, slot, in);
    }
    lastPtsUs[slot] = ToUs(m.packet->pts, in->time_base);
    lastSlotDtsUs[slot] = ToUs(m.packet->dts, in->time_base);
    if (lastSlotDtsUs[slot] != kNoTs) m.lastDtsUs = lastSlotDtsUs[slot];
    if (m.streamCopy[slot]) {
        av_packet_rescale_ts(m.packet.get(), in->time_base, out->time_base);
        m.currentStream = slot;
        next = kStateMux;
        return 0;
    }
    if (attachedPicMode == 1 && slot == AVMEDIA_TYPE_VIDEO && out->attached_pic.data) {
        next = kStateDeMux;
        return 0;
    }
    m.currentStream = slot;
    return 0;
}
