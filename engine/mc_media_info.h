/*
 * Plain records the probe fills for one file: container names, duration, size and tags, plus one
 * record per audio, video and subtitle stream. The audio and video members hold a copy of the
 * stream the demuxer chose, and the vectors hold every stream in container order.
 */
#pragma once
// What a media file holds: container, duration, size and per-stream records.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/mc_metadata.h"

struct MCAudioStreamInfo {
    double durationSec = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t channels = 0;
    double bitRateKbps = 0;
    int32_t codecId = 0;
    std::map<std::string, std::string> tags;
    int32_t timeBaseNum = 0;
    int32_t timeBaseDen = 0;
    // Stays -1 when no stream was copied in, for example when no audio stream matched the
    // demuxer's chosen index.
    int32_t streamIndex = -1;
    std::string codecName;
};

struct MCVideoStreamInfo {
    std::wstring codecName;
    std::wstring sizeText;
    uint64_t frameCount = 0;
    int32_t frameRateNum = 0;
    int32_t frameRateDen = 0;
    int32_t width = 0;
    int32_t height = 0;
    double durationSec = 0;
    int64_t bitRateKbps = 0;
    int32_t sarNum = 0;
    int32_t sarDen = 0;
    std::map<std::string, std::string> tags;  // plus "rotate" for a rotated stream
    int32_t timeBaseNum = 0;
    int32_t timeBaseDen = 0;
    int32_t codecId = 0;
    int32_t streamIndex = -1;
};

struct MCSubtitleStreamInfo {
    std::string codecName;
    int32_t codecId = 0;
    int32_t streamIndex = -1;
    std::map<std::string, std::string> tags;
};

struct MCMediaInfo {
    MCMetadata metadata;
    std::wstring path;
    std::wstring formatName;
    std::vector<std::wstring> formatNames;
    // The probe always overwrites this, and it ends up 0 when neither FFmpeg nor MediaInfo knows
    // the duration.
    double durationSec = -1.0;
    int64_t fileSize = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    bool hasSubtitle = false;
    MCAudioStreamInfo audio;
    MCVideoStreamInfo video;
    std::vector<MCAudioStreamInfo> audioStreams;
    std::vector<MCVideoStreamInfo> videoStreams;
    std::vector<MCSubtitleStreamInfo> subtitleStreams;

    // Destroys a record the probe allocated.
    static void Delete(MCMediaInfo* info) { delete info; }
};
