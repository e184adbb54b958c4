#pragma once
// One conversion: a loop over eight small states (set up, read, decode, convert, encode,
// write, flush, error), with a hook called before every step.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/ff_ptr.h"
#include "engine/mc_audio_convert.h"
#include "engine/mc_convert_params.h"
#include "engine/mc_decoder.h"
#include "engine/mc_demuxer.h"
#include "engine/mc_encoder.h"
#include "engine/mc_error_info.h"
#include "engine/mc_image_convert.h"
#include "engine/mc_muxer.h"

class MCStateMachine;

// State ids.
enum MCStateId : int32_t {
    kStateInit = 0,
    kStateDeMux = 1,
    kStateDeCode = 2,
    kStateConvert = 3,
    kStateEnCode = 4,
    kStateMux = 5,
    kStateFlush = 6,
    kStateFinished = 7,
    kStateError = 8,
};

class StateBase {
public:
    virtual ~StateBase() = default;
    virtual int StateHandle(MCStateMachine& machine) = 0;
    virtual int NextState() { return next; }
    virtual int StateId() const = 0;

protected:
    int32_t next = 0;
};

class IStateMachineHook {
public:
    virtual ~IStateMachineHook() = default;
    virtual int OnState(MCStateMachine& machine) = 0;
};

class MCStateMachine {
public:
    MCStateMachine(MCConvertParams params, std::string inputPath, std::string outputPath);
    ~MCStateMachine();
    MCStateMachine(const MCStateMachine&) = delete;
    MCStateMachine& operator=(const MCStateMachine&) = delete;

    int Run();
    void Stop();

    // A step failed with a code that no component recorded; the error state uses it when it
    // finds nothing else, so a failed run never returns 0.
    void NoteFailure(int code, const char* place);

    std::unique_ptr<MCDeMuxerBase> demuxer;
    std::unique_ptr<MCMuxerBase> muxer;
    AVStream* inputStreams[kMCMediaTypeSlots] = {};
    AVStream* outputStreams[kMCMediaTypeSlots] = {};
    std::unique_ptr<MCEnCoderBase> encoders[kMCMediaTypeSlots];
    std::unique_ptr<MCDeCoderBase> decoders[kMCMediaTypeSlots];
    ff::BsfPtr bitstreamFilters[kMCMediaTypeSlots];
    bool annexbActive[kMCMediaTypeSlots] = {};
    bool streamCopy[kMCMediaTypeSlots] = {};
    std::unique_ptr<MCImageConvertBase> imageConverter;
    std::unique_ptr<MCAudioConvertBase> audioConverter;
    MCConvertParams params;
    int32_t currentStream = -1;
    int32_t previousState = kStateError;
    int32_t currentState = kStateInit;
    ff::PacketPtr packet;
    ff::FramePtr frame;
    ff::Subtitle subtitle;
    std::string inputPath;
    std::string outputPath;
    MCErrorInfo error;
    int64_t startTimeUs = 0;
    int64_t lastDtsUs = 0;
    int64_t bytesRead = 0;
    int64_t inputFileSize = 0;
    bool running = true;
    IStateMachineHook* hook = nullptr;
    std::map<int32_t, std::unique_ptr<StateBase>> states;

    // The owner's run flag: a blocking open or read of the input gives up when it reads false.
    const std::atomic<bool>* keepRunning = nullptr;
    int32_t noteCode = 0;
    std::string notePlace;
    // The input came to the end of its file well short of the length its header announces: the
    // file is cut (StateDeMux notes it as invalid data). A reader that fails ends the input with
    // its own error, never with the end of the file, so a disk fault is no cut.
    bool sourceCut = false;
    bool trailerWritten = false;
};

// Slot of a media type, or -1.
inline int MediaSlot(int type) { return type >= 0 && type < kMCMediaTypeSlots ? type : -1; }
