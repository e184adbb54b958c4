#pragma once
// What each output stream should be: codec, size, rates, time base and encoder options,
// and the tags the output carries.
#include "engine/mc_convert_params.h"
#include "engine/mc_demuxer.h"
#include "engine/mc_muxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

// New parameters (the caller frees them), options added to *options, the time base. 0, -22 or -12.
int MakeOutputCodecParams(const MCConvertParams& params, int defaultCodecId, const AVStream* input,
                          AVCodecParameters** parameters, AVDictionary** options, AVRational* timeBase);
void MakeAudioCodecParams(const MCConvertParams& params, AVCodecParameters* parameters,
                          const AVCodecParameters* input, AVRational* timeBase, AVDictionary** options);
int CopyOutputMetadata(MCConvertParams& params, MCDeMuxerBase* demuxer, MCMuxerBase* muxer);

// The default MPEG audio bit rate (kbit/s) for an estimate, by version and layer; 0 for other codecs.
int MpegAudioBitRateKbps(int codecId, int sampleRate, int64_t estimateKbps);
