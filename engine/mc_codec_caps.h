#pragma once
// Fixed knowledge about codecs and containers, and small FFmpeg chores.
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace mc {

std::vector<int32_t> GetEncoderSampleRates(const AVCodec* encoder);
std::vector<int32_t> GetEncoderChannelCounts(const AVCodec* encoder);
// The rate an encoder with these rates takes for a wanted one: the lowest listed rate at or
// above it, else the highest listed. Lists come in any order (FFmpeg's own are unsorted);
// an empty list keeps the wanted rate.
int32_t PickSampleRate(const std::vector<int32_t>& rates, int32_t wanted);

// Fits an explicit audio bit rate (bits per second) to what MP2, MP3, AC-3 and AMR-NB accept.
void AdjustAudioEncoderParams(int codecId, int64_t* bitRate, int32_t* sampleRate, int32_t* channels);

std::vector<std::string> GetHardwareEncoderNames(int codecId);
bool IsAmfRuntimeUsable();
// The version rule of the AMD runtime, each part checked on its own.
bool IsAmfVersionUsable(int major, int minor, int patch);
// Version parts from a runtime file name such as "libamfrt64.so.1.4.29"; false when it has none.
bool ParseAmfRuntimeVersion(const std::string& fileName, int* major, int* minor, int* patch);

std::string FormatNameFromExtension(const std::string& extension);
// The text after the last '.', when that dot lies after the last path separator.
std::string GetFileExtension(const std::string& path);

AVRational NormalizeFrameRate(const AVStream* stream, AVRational guessed);
double GetStreamRotation(const AVStream* stream);
void CopyCodecParamsToStream(AVStream* stream, const AVCodecContext* context);

}  // namespace mc
