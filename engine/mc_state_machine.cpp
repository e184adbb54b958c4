/*
 * Drives one conversion through a table of states. The constructor registers one handler per state
 * id. Run calls the hook, then the current handler, then moves to that handler's next state, until
 * the finished state, an id with no handler, or Stop clearing running.
 */
#include "engine/mc_state_machine.h"

#include "engine/states/states.h"

MCStateMachine::MCStateMachine(MCConvertParams runParams, std::string input, std::string output)
    : params(std::move(runParams)),
      packet(ff::MakePacket()),
      inputPath(std::move(input)),
      outputPath(std::move(output)) {
    states[kStateInit] = std::make_unique<StateInit>();
    states[kStateDeMux] = std::make_unique<StateDeMux>();
    states[kStateDeCode] = std::make_unique<StateDeCode>();
    states[kStateConvert] = std::make_unique<StateConvert>();
    states[kStateEnCode] = std::make_unique<StateEnCode>();
    states[kStateMux] = std::make_unique<StateMux>();
    states[kStateFlush] = std::make_unique<StateFlush>();
    states[kStateError] = std::make_unique<StateError>();
}

MCStateMachine::~MCStateMachine() {
    // Converters and coders go before the demuxer and muxer whose streams they refer to.
    imageConverter.reset();
    audioConverter.reset();
    for (auto& e : encoders) e.reset();
    for (auto& d : decoders) d.reset();
    for (auto& b : bitstreamFilters) b.reset();
    muxer.reset();
    demuxer.reset();
}

int MCStateMachine::Run() {
    do {
        if (hook) hook->OnState(*this);
        // The hook sees the finished state once before the loop ends.
        if (currentState == kStateFinished) break;
        auto it = states.find(currentState);
        if (it == states.end()) break;
        StateBase& state = *it->second;
        state.StateHandle(*this);
        currentState = state.NextState();
        previousState = state.StateId();
    } while (running);
    // The result is error.code.
    return error.code;
}

void MCStateMachine::Stop() {
    for (auto& d : decoders)
        if (d) d->Abort();
    running = false;
}

void MCStateMachine::NoteFailure(int code, const char* place) {
    // Successes, EAGAIN and end of file are not failures. Only the first real failure is kept;
    // later ones are ignored.
    if (code >= 0 || code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
    if (noteCode == 0) {
        noteCode = code;
        notePlace = place;
    }
}
