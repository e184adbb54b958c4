#pragma once
// Hooks called before every state step: progress, frame dropping, reverse playback, cancel.
#include <cstdint>
#include <string>

#include "engine/mc_reverse_stack.h"
#include "engine/mc_state_machine.h"

class MCMediaConverter;

class ConvertHook : public IStateMachineHook {
public:
    explicit ConvertHook(MCMediaConverter* owner) : owner(owner) {}
    int OnState(MCStateMachine& machine) override;

    MCMediaConverter* owner = nullptr;
    int64_t lastFrameIndex = -1;
    std::wstring name;
    int32_t demuxCountdown = 0;
    int32_t muxCountdown = 0;
    AVRational frameDuration{0, 1};

private:
    void Report(MCStateMachine& machine, int64_t done);
};

class UpEndHook : public IStateMachineHook {
public:
    explicit UpEndHook(MCMediaConverter* owner) : owner(owner) {}
    int OnState(MCStateMachine& machine) override;
    void StatePrepare(MCStateMachine& machine);

    // Length of one window, microseconds.
    static constexpr int64_t kWindowUs = 5000000;
    static constexpr int64_t kMemoryCeiling = 6442450944LL;

    MCMediaConverter* owner = nullptr;
    int64_t lowestUs = INT64_MAX;
    int64_t windowStartUs = INT64_MAX;
    int32_t finishedStreams = 0;
    int32_t flushIndex = -1;
    bool reachedStart = false;
    bool streamFinished[kMCMediaTypeSlots] = {};
    int32_t progressCountdown = 0;
    MCReverseFrameStack videoFrames;
    MCReverseFrameStack audioFrames;
    std::wstring name;
    bool skipFirstAudio = false;
};

// Whether the hook of a run stops it now (the owner's enabled flag was cleared).
void CheckCancel(MCMediaConverter* owner, MCStateMachine& machine);
