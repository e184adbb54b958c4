#pragma once
// The APE decoder the APE analyser calls: FFmpeg's bit-exact APE decoder, with the call shape of
// a decompression SDK (a progress interface whose kill flag the decoder reads between frames).
namespace APE {

class IAPEProgressCallback {
public:
    virtual ~IAPEProgressCallback() = default;
    virtual void Progress(int percentDone) = 0;
    // 0 go on; anything else ends the decode (the output stays as far as it was written).
    virtual int GetKillFlag() = 0;
    virtual void SetSourceType(const char* type) = 0;
};

enum { kApeSuccess = 0, kApeErrorOpen = 1000, kApeErrorNotApe = 1001, kApeErrorCreate = 1002,
       kApeErrorDecode = 1003, kApeErrorKilled = 1004 };

// Decodes the APE file at input into a PCM WAV at output (the source's bits per sample, rate and
// channels). Paths are UTF-8. Refuses files that FFmpeg opens but that are not APE streams.
int DecompressFileW2(const char* input, const char* output, IAPEProgressCallback* progress);

}  // namespace APE
