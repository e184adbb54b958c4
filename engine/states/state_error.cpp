#include "engine/states/states.h"

namespace {

bool Take(MCErrorInfo& target, const MCErrorInfo& source) {
    if (!source.HasFailure()) return false;
    target = source;
    return true;
}

}  // namespace

int StateError::StateHandle(MCStateMachine& m) {
    // The engine's own stops, a frame at a rate no sound has or an output past its bound, are
    // the reason; a read failure read past before them is not.
    for (const MCErrorInfo* own : {m.audioConverter ? &m.audioConverter->error : nullptr,
                                   m.muxer ? &m.muxer->error : nullptr})
        if (own && MCCodeNamesReason(own->code) && Take(m.error, *own)) return m.error.code;
    // A cut file fails as every cut file does, with the read step's note: what the demuxer made
    // of the bytes at the cut is no reason of its own.
    if (m.demuxer && !m.sourceCut && Take(m.error, m.demuxer->error)) return 0;
    for (auto& d : m.decoders)
        if (d && Take(m.error, d->error)) break;
    if (m.error.code == 0) {
        bool found = false;
        for (auto& e : m.encoders)
            if (!found && e && Take(m.error, e->error)) found = true;
        if (!found && m.muxer) found = Take(m.error, m.muxer->error);
        if (!found && m.imageConverter) found = Take(m.error, m.imageConverter->error);
        if (!found && m.audioConverter) found = Take(m.error, m.audioConverter->error);
    }
    // A failure no component recorded still fails the run, with the step that saw it.
    if (m.error.code == 0) {
        if (m.noteCode != 0)
            m.error.Set(m.noteCode, m.notePlace.c_str());
        else
            m.error.Set(AVERROR_UNKNOWN, "StateError::StateHandle");
    }
    return m.error.code;
}
