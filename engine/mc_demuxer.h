#pragma once
// The engine's input side: opens one media file, repairs what is known to be wrong,
// chooses the streams and hands out packets.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/ff_ptr.h"
#include "engine/mc_error_info.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace mc {
// Video streams written with an unknown codec id but an H.264 or HEVC tag get that codec.
void RepairVideoCodecTags(AVFormatContext* context);
}  // namespace mc

// Whether a stream states frames longer than any encoder of its format writes (an ALAC cookie
// whose frame length is over kMCLongestAlacFrame): the decoder takes up to 4096 x 4096 samples
// at its word, hours of sound from a packet of a few hundred bytes, decoded and resampled whole.
bool MCStatesFramesNoEncoderWrites(const AVCodecParameters* parameters);

class MCDeMuxerBase {
public:
    // keepRunning: a flag of the creator that aborts opening and reading when it reads false.
    explicit MCDeMuxerBase(const std::atomic<bool>* keepRunning = nullptr);
    virtual ~MCDeMuxerBase();
    MCDeMuxerBase(const MCDeMuxerBase&) = delete;
    MCDeMuxerBase& operator=(const MCDeMuxerBase&) = delete;

    // Opens the file. A given dictionary is consumed.
    virtual int InitDeMuxer(const char* path, AVDictionary* options);
    virtual void RequestAbort();
    virtual int GetStreamPacket(AVPacket* packet);
    virtual int GetAttachedPic(AVPacket* packet);
    virtual void DiscardStream(int streamIndex);
    virtual int SeekStream(int streamIndex, int64_t timestamp, bool flag);

    static int InterruptCallback(void* opaque);

    // Whether reading the source itself failed (the reader's own error, such as EIO from the
    // disk), as opposed to its data being damaged or ending early.
    bool ReaderFailed() const;
    // Whether the reader met the end of the file with no failure of its own.
    bool ReachedEndOfFile() const;
    // The reader's own failure (EIO from the disk, say), or otherwise when it has none.
    static int ReaderError(const AVIOContext* reader, int otherwise);

    // Whether the file would be opened as MPEG-TS first.
    static bool ForcesMpegTs(const std::string& path);

    MCErrorInfo error;
    AVFormatContext* inputContext = nullptr;
    int videoStreamIndex = -1;
    int audioStreamIndex = -1;
    int subtitleStreamIndex = -1;
    std::string inputPath;
    std::atomic<bool> abortRequested{false};
    const std::atomic<bool>* keepRunning = nullptr;

private:
    // Opens the file into `pending_` (0) or frees the context and returns the failure.
    int OpenAndReadStreamInfo(AVFormatContext* raw, const AVInputFormat* format, const AVDictionary* options);
    ff::InputContextPtr pending_;
};
