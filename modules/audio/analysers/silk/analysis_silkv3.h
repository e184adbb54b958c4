#pragma once
// SILK v3 voice analyser: decodes a "#!SILK_V3" voice file (with or without its leading 0x02)
// to a 16 kHz mono 16-bit WAV.
#include <string>
#include <vector>

#include "modules/audio/analysers/analysis.h"
#include "modules/audio/analysers/silk/silk_file.h"

class CAnalysisSilkv3 : public ISAAnalysis {
public:
    int Open(const char* p) override;
    int GetType() override { return kAnalyserSilkv3; }
    int SetAuxPath(const char*) override { return 0; }
    // 0 when the file starts with the SILK v3 header, -1 otherwise or when it cannot be opened.
    int Probe() override;
    bool Convert(const char* outPath) override;
    const char* GetError() override { return errorText.c_str(); }
    int Stop(bool) override { return 0; }

    std::string path;
    std::string errorText;
};

// Checks the header from the start of the file and leaves it at the first length field.
bool CheckSilkHeader(CAnalysisFile& file);
// The header checked, the packets that follow it; false when the file has no SILK v3 header or a
// read of it failed (the voice would end where the disk failed).
bool ReadSilkPackets(CAnalysisFile& file, std::vector<SilkPacket>& packets);
