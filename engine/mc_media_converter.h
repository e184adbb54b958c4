#pragma once
// The engine's one entry: converts one audio or video file on the caller's thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/mc_convert_params.h"
#include "engine/mc_error_info.h"
#include "engine/mc_state_machine.h"

class IProgressHandler {
public:
    virtual ~IProgressHandler() = default;
    virtual bool OnMergeProgress(const std::wstring& name, int64_t done, int64_t total) = 0;
    virtual bool OnProgress(const std::wstring& name, int64_t done, int64_t total) = 0;
    virtual void OnMergeStep(int inputIndex, int stateId) = 0;
};

class MCMediaConverter {
public:
    // The result of a run stopped by clearing `enabled` (FFmpeg's "immediate exit requested").
    static constexpr int kCancelled = AVERROR_EXIT;

    MCMediaConverter() = default;
    ~MCMediaConverter() { Reset(); }
    MCMediaConverter(const MCMediaConverter&) = delete;
    MCMediaConverter& operator=(const MCMediaConverter&) = delete;

    // 0 when the output was written completely; otherwise the failure's code, or kCancelled
    // when `enabled` was cleared. A failed or cancelled run deletes the output file it created,
    // except one stopped by params.maxOutputBytes (kMCErrorOutputOverBound): its output stays,
    // closed and larger than the bound.
    int Convert(const char* inputPath, const char* outputPath, const MCConvertParams& params);
    void Reset();
    bool ReportProgress(std::wstring name, int64_t done, int64_t total);
    // The error record of the last run (code, place, message); null when there is no run.
    const MCErrorInfo* LastError() const { return stateMachine ? &stateMachine->error : nullptr; }

    std::atomic<bool> enabled{true};
    IProgressHandler* progressHandler = nullptr;
    std::wstring displayName;
    int64_t lastDone = 0;
    int64_t lastTotal = 1;
    std::unique_ptr<MCStateMachine> stateMachine;
    std::unique_ptr<IStateMachineHook> hook;
};
