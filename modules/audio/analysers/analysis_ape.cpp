#include "modules/audio/analysers/analysis_ape.h"

int CAnalysisApe::Open(const char* p) {
    path = p ? p : "";
    return 0;
}

int CAnalysisApe::Stop(bool stop) {
    running = !stop;
    return 0;
}

bool CAnalysisApe::Convert(const char* outPath) {
    if (!outPath) return false;
    const int code = APE::DecompressFileW2(path.c_str(), outPath, this);
    refused = code == APE::kApeErrorUnreal;
    // A stopped decode is not a result, even when part of the audio was written; nor is one
    // that ended where the disk failed.
    if (refused || code == APE::kApeErrorRead || GetKillFlag() != 0) return false;
    CAnalysisFile result;
    if (result.Open(outPath, CAnalysisFile::kBinary) != 0) return false;
    // A bare header means nothing was decoded.
    return result.size > 44;
}
