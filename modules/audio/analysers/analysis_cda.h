#pragma once
// CD audio track analyser: a .cda placeholder names a track of the disc it lies on; the track's
// raw sectors are read from the drive and written as a 44100 Hz stereo 16-bit WAV.
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "modules/audio/analysers/analysis.h"

// The drive behind a .cda file.
class CCdRomDevice {
public:
    CCdRomDevice();
    ~CCdRomDevice();
    bool Open(const std::wstring& cdaPath);
    void Close();
    bool ReadToc();
    // Reads the whole track; all devices of the process read one at a time.
    bool ReadTrack(int track, std::vector<uint8_t>& buffer);

    // First sector and sector count of a track from the table of contents; false when the track
    // is not on the disc or its length is not positive.
    bool TrackExtent(int track, int64_t& start, int64_t& count) const;

    std::wstring errorText;
    std::wstring devicePath;
    std::unique_ptr<cdrom::ICdRomBackend> backend;
    std::array<uint8_t, cdrom::kTocBytes> toc{};
    std::atomic<bool> running{true};
};

class CCdaTrackReader {
public:
    // Reads the header's fields; false when the file is not open or a read of it failed.
    bool ParseHeader();
    // The file is open, was read whole and has the tags of a .cda; else false with errorText.
    bool CheckHeader();
    bool ExtractToWav(const std::wstring& outPath);
    void WriteWavHeader(CAnalysisFile& out, uint32_t dataLength);

    CAnalysisFile file;
    std::wstring errorText;
    uint32_t riffTag = 0, cddaTag = 0, fmtTag = 0;
    uint16_t version = 0, trackNumber = 0;
    uint32_t serial = 0, startSector = 0, lengthSectors = 0;
    uint8_t startFrame = 0, startSecond = 0, startMinute = 0;
    uint8_t lengthFrame = 0, lengthSecond = 0, lengthMinute = 0;
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t bytesPerSample = 2;
    CCdRomDevice device;
    std::atomic<bool> running{true};
};

class CAnalysisCda : public ISAAnalysis {
public:
    int Open(const char* path) override;
    int GetType() override { return kAnalyserCda; }
    int SetAuxPath(const char*) override { return 0; }
    int Probe() override;
    bool Convert(const char* outPath) override;
    const char* GetError() override { return errorText.c_str(); }
    int Stop(bool stop) override;

    CCdaTrackReader reader;
    std::string errorText;
};
