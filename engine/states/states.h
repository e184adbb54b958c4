#pragma once
// The states of a conversion, one small file each.
#include <cstdint>

#include "engine/mc_state_machine.h"

class StateInit : public StateBase {
public:
    int StateHandle(MCStateMachine& machine) override;
    int StateId() const override { return kStateInit; }
};

class StateDeMux : public StateBase {
public:
    int StateHandle(MCStateMachine& machine) override;
    int StateId() const override { return kStateDeMux; }

    // Consecutive failures to read a packet from data the reader delivered, after which the
    // input counts as ended.
    static constexpr int kMaxReadFailures = 64;

    int64_t lastPtsUs[kMCMediaTypeSlots] = {};
    int64_t lastSlotDtsUs[kMCMediaTypeSlots] = {};
    int64_t nextDtsUs[kMCMediaTypeSlots] = {};
    bool offsetKnown = false;
    int64_t tsOffsetUs = 0;
    int32_t attachedPicMode = -1;
    int32_t readFailures = 0;
    bool packetRead = false;
    // The furthest end time read so far (source time, microseconds), for the shortfall check.
    int64_t furthestEndUs = AV_NOPTS_VALUE;

private:
    void RepairTimestamps(MCStateMachine& machine, int slot, AVStream* stream);
    void NoteFurthestEnd(const AVPacket* packet, AVStream* stream);
    bool EndsFarShort(const MCStateMachine& machine) const;
};

class StateDeCode : public StateBase {
public:
    int StateHandle(MCStateMachine& machine) override;
    int StateId() const override { return kStateDeCode; }

    // Failures in a row while a decoder is drained before its stream counts as ended.
    static constexpr int kMaxDrainFailures = 16;
    int32_t drainFailures = 0;
};

class StateConvert : public StateBase {
public:
    int StateHandle(MCStateMachine& machine) override;
    int StateId() const override { return kStateConvert; }
};

class StateEnCode : public StateBase {
public:
    int StateHandle(MCStateMachine& machine) override;
    int StateId() const override { return kStateEnCode; }
};

class StateMux : public StateBase {
public:
    int StateHandle(MCStateMachine& machine) override;
    int StateId() const override { return kStateMux; }
};

class StateFlush : public StateBase {
public:
    int StateHandle(MCStateMachine& machine) override;
    int StateId() const override { return kStateFlush; }
    int32_t flushIndex = -1;

private:
    int Drain(MCStateMachine& machine);
};

class StateError : public StateBase {
public:
    int StateHandle(MCStateMachine& machine) override;
    int NextState() override { return kStateFinished; }
    int StateId() const override { return kStateError; }
};

// The set-up of a run (used by StateInit).
struct MCSetupRecord;
