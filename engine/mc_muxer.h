#pragma once
// The engine's output side: creates the output by format name or file name,
// adds streams with container adjustments, writes header, packets and trailer.
#include <cstdint>
#include <string>

#include "engine/mc_error_info.h"

extern "C" {
#include <libavformat/avformat.h>
}

// The muxer the engine writes a file with this path in when no format is named: the one
// libavformat guesses from the extension, with extensions it does not know mapped to their
// container's muxer (".3gpp" is 3GP). Null when there is none.
const AVOutputFormat* GuessOutputFormat(const std::string& path);

class MCMuxerBase {
public:
    MCMuxerBase() = default;
    virtual ~MCMuxerBase();
    MCMuxerBase(const MCMuxerBase&) = delete;
    MCMuxerBase& operator=(const MCMuxerBase&) = delete;

    // formatName may be null: the format then follows the path's extension.
    virtual int InitOutputFmt(const char* path, const char* formatName);
    // Returns the new stream's index; the adjusted parameters and time base are written back.
    virtual int AddStream(AVCodecParameters* parameters, AVRational* timeBase);
    virtual int WritePacket(AVPacket* packet);
    virtual int WriteHead(AVDictionary* options);
    virtual int WriteTrailer();

    void GetDefaultCodecs(int* video, int* audio, int* textSubtitle, int* bitmapSubtitle) const;

    // Packets above this size are refused.
    static constexpr int64_t kMaxPacketSize = 1073741824;

    // When above 0, WritePacket fails with kMCErrorOutputOverBound once the output has reached
    // past this many bytes.
    int64_t sizeBound = 0;
    // Packets written so far: a run that wrote none made no media, whatever its header says.
    int64_t packetsWritten = 0;
    MCErrorInfo error;
    AVFormatContext* outputContext = nullptr;
    std::string outputPath;
    // Set before InitOutputFmt: the file is opened here instead of at outputPath (every open,
    // the second one of an MP4 moving its index to the front included).
    std::string openPath;
};
