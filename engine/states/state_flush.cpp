#include "engine/states/states.h"

int StateFlush::Drain(MCStateMachine& m) {
    const int slot = m.currentStream;
    int rc = 0;
    if (slot == AVMEDIA_TYPE_AUDIO && m.audioConverter) {
        if (m.previousState == kStateDeCode) {
            m.audioConverter->Flush();
            next = kStateConvert;
            return 0;
        }
        rc = m.encoders[slot] ? m.encoders[slot]->SendFrame(nullptr, nullptr) : 0;
        next = kStateEnCode;
    } else {
        rc = m.encoders[slot] ? m.encoders[slot]->SendFrame(nullptr, nullptr) : 0;
        next = kStateEnCode;
    }
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) {
        m.NoteFailure(rc, "StateFlush::StateHandle");
        next = kStateError;
    }
    return rc;
}

int StateFlush::StateHandle(MCStateMachine& m) {
    if (m.previousState == kStateDeMux || m.previousState == kStateEnCode) {
        m.currentStream = -1;
        // Subtitles only hand out their last held subtitle: their decoder gets the empty packet
        // too (the last subtitle of a file would otherwise be lost), their encoder is not drained.
        while (++flushIndex <= AVMEDIA_TYPE_SUBTITLE) {
            if (flushIndex == AVMEDIA_TYPE_SUBTITLE && !m.decoders[flushIndex]) continue;
            if (m.outputStreams[flushIndex] && !m.streamCopy[flushIndex]) break;
        }
        if (flushIndex <= AVMEDIA_TYPE_SUBTITLE) {
            const int slot = flushIndex;
            m.currentStream = slot;
            av_packet_unref(m.packet.get());
            AVStream* in = m.inputStreams[slot];
            AVStream* out = m.outputStreams[slot];
            if (in) {
                m.packet->stream_index = in->index;
                if (slot == AVMEDIA_TYPE_VIDEO && (in->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                    !out->attached_pic.data) {
                    m.demuxer->GetAttachedPic(m.packet.get());
                    m.packet->pts = 0;
                    m.packet->dts = 0;
                }
                next = kStateDeCode;
                return 0;
            }
            m.previousState = kStateDeCode;
            return Drain(m);
        }
        // The resampler can swallow all of a source's sound (a rate it cannot follow): an
        // output without it is a failure, not a silent success.
        if (m.audioConverter && m.audioConverter->samplesIn > 0 && m.audioConverter->samplesOut == 0) {
            m.NoteFailure(AVERROR_INVALIDDATA, "StateFlush::NoAudioSamples");
            next = kStateError;
            return AVERROR_INVALIDDATA;
        }
        // Nor is an output into which the encoders wrote nothing: a source whose packets decode
        // to no sample at all would leave a file of headers and tags.
        if (m.muxer->packetsWritten == 0) {
            m.NoteFailure(AVERROR_INVALIDDATA, "StateFlush::NothingEncoded");
            next = kStateError;
            return AVERROR_INVALIDDATA;
        }
        int rc = m.muxer->WriteTrailer();
        if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) {
            next = kStateError;
            return rc;
        }
        m.trailerWritten = true;
        next = kStateFinished;
        return 0;
    }
    if (m.currentStream < 0) {
        next = kStateError;
        m.NoteFailure(AVERROR_BUG, "StateFlush::StateHandle");
        return AVERROR_BUG;
    }
    return Drain(m);
}
