#include "engine/states/states.h"

namespace {

bool Take(MCErrorInfo& target, const MCErrorInfo& source) {
    if (!source.HasFailure()) return false;
    target = source;
    return true;
}

}  // namespace

int StateError::StateHandle(MCStateMachine& m) {
    // A frame at a rate no sound has stops the run; a read failure read past before it is
    // not the reason.
    if (m.audioConverter && m.audioConverter->error.code == kMCErrorUnrealSampleRate &&
        Take(m.error, m.audioConverter->error))
        return m.error.code;
    if (m.demuxer && Take(m.error, m.demuxer->error)) return 0;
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
