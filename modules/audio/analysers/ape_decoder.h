#pragma once
// The APE decoder the APE analyser calls: FFmpeg's bit-exact APE decoder, with the call shape of
// a decompression SDK (a progress interface whose kill flag the decoder reads between frames).
#include <cstdint>

namespace APE {

class IAPEProgressCallback {
public:
    virtual ~IAPEProgressCallback() = default;
    virtual void Progress(int percentDone) = 0;
    // 0 go on; anything else ends the decode (the output stays as far as it was written).
    virtual int GetKillFlag() = 0;
    virtual void SetSourceType(const char* type) = 0;
};

// kApeErrorUnreal: the file holds more sound than a real APE of its size could (below); nothing
// past the refusal is decoded and the output is left empty.
// kApeErrorRead: a read of the source failed (the disk, not the data): what was read is not the
// whole file, so the output is left empty as well.
enum { kApeSuccess = 0, kApeErrorOpen = 1000, kApeErrorNotApe = 1001, kApeErrorCreate = 1002,
       kApeErrorDecode = 1003, kApeErrorKilled = 1004, kApeErrorUnreal = 1005, kApeErrorRead = 1006 };

// The longest frame an encoder writes: 73728 blocks, four times that at the extra high level and
// sixteen times at the insane one. Files older than 3.98 do not state it; their frames are
// shorter still (kApeMaxBlocksPerFrame applies to them as their version sets it).
inline constexpr uint32_t kApeMaxBlocksPerFrame = 73728 * 16;
// PCM a real APE holds for each byte of its own: lossless coding spends at least about a bit on
// a sample, so sound decodes to some 1-20 times its APE (noise 2, a quiet sine 18), and a track
// that is nine tenths digital silence to some 60 times. Whole frames of silence cost a few bytes
// each, so a short file may hold more: kApePcmFloor whatever its size.
inline constexpr uint64_t kApePcmPerSourceByte = 128;
inline constexpr uint64_t kApePcmFloor = uint64_t(8) << 20;
// The most PCM a WAV's 32-bit lengths state behind the 44-byte header: the file stays below 4 GiB.
inline constexpr uint64_t kApeMaxWavData = 0xFFFFFFFFull - 44;

// The PCM bytes an APE file of sourceBytes may decode to.
uint64_t ApePcmLimit(int64_t sourceBytes);
// The most blocks a frame of this version and compression level holds.
uint32_t ApeMaxFrameBlocks(int fileVersion, int compressionLevel);

// Decodes the APE file at input into a PCM WAV at output (the source's bits per sample, rate and
// channels). Paths are UTF-8. Refuses files that FFmpeg opens but that are not APE streams, and
// (kApeErrorUnreal) a file that states more blocks than its size holds, before writing them: a
// frame longer than ApeMaxFrameBlocks, or a whole past ApePcmLimit. A failed read of the source
// is kApeErrorRead, never the end of the input; a file cut short still decodes to where it ends.
int DecompressFileW2(const char* input, const char* output, IAPEProgressCallback* progress);

}  // namespace APE
