/*
 * Declares the APE analyser, which passes its path to APE::DecompressFileW2 and is itself that
 * decoder's progress callback. The decoder polls GetKillFlag, and Convert keeps whether the
 * decoder refused the source, for Refused.
 */
#pragma once
// APE analyser: restores a Monkey's Audio file into a PCM WAV.
#include <atomic>
#include <string>

#include "modules/audio/analysers/analysis.h"
#include "modules/audio/analysers/ape_decoder.h"

class CAnalysisApe : public ISAAnalysis, public APE::IAPEProgressCallback {
public:
    int Open(const char* p) override;
    int GetType() override { return kAnalyserApe; }
    int SetAuxPath(const char*) override { return 0; }
    int Probe() override { return 0; }
    bool Convert(const char* outPath) override;
    const char* GetError() override { return ""; }
    int Stop(bool stop) override;
    void SetStopFlag(const std::atomic<int>* flag) override { stopFlag = flag; }
    bool Refused() override { return refused; }

    void Progress(int) override {}
    // Returns -1 (stop) once Stop(true) cleared running or the external flag reads nonzero.
    // Convert checks it again after decoding to reject a stopped result.
    int GetKillFlag() override { return running && !(stopFlag && stopFlag->load() != 0) ? 0 : -1; }
    void SetSourceType(const char*) override {}

    std::string path;
    std::atomic<bool> running{true};
    const std::atomic<int>* stopFlag = nullptr;
    bool refused = false;
};
