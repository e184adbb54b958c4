/*
 * Creates the muxer and demuxer, sets up the streams, writes the output header and then the
 * converters. It also allocates the shared working frame; any failure leads to the error state,
 * and success starts reading.
 */
#include "engine/mc_stream_setup.h"
#include "engine/states/states.h"

int StateInit::StateHandle(MCStateMachine& m) {
    m.muxer = std::make_unique<MCMuxerBase>();
    m.muxer->sizeBound = m.params.maxOutputBytes;
    m.demuxer = std::make_unique<MCDeMuxerBase>(m.keepRunning);
    MCSetupRecord record;
    // Only the audio processing part of the record is filled from the run's parameters.
    static_cast<MCAudioProcessParams&>(record) = m.params.process;
    int rc = SetupStreams(m, record);
    if (rc == 0) {
        FixAmvAudioFrameSize(m);
        rc = m.muxer->WriteHead(nullptr);
        if (rc == 0) rc = SetupConverters(m, record);
    }
    // The frame is allocated even after a setup failure, and a failed allocation is reported
    // first.
    m.frame = ff::MakeFrame();
    if (!m.frame) {
        m.NoteFailure(AVERROR(ENOMEM), "StateInit::StateHandle");
        next = kStateError;
        return AVERROR(ENOMEM);
    }
    if (rc < 0) {
        m.NoteFailure(rc, "StateInit::StateHandle");
        next = kStateError;
        return rc;
    }
    next = kStateDeMux;
    return 0;
}
