#pragma once
// Opens a file through the engine's demuxer and reads what it holds.
#include <atomic>
#include <memory>
#include <string>

#include "engine/mc_demuxer.h"
#include "engine/mc_media_info.h"

class MCMediaProbe {
public:
    MCMediaProbe() = default;
    ~MCMediaProbe() { Close(); }
    MCMediaProbe(const MCMediaProbe&) = delete;
    MCMediaProbe& operator=(const MCMediaProbe&) = delete;

    // A new record the caller owns, or null; the reason then stays in the demuxer's error record.
    MCMediaInfo* Open(const char* path);
    MCMediaInfo* ReadInfo();
    void Close();

    // Cleared by another thread to abort a slow open.
    std::atomic<bool> keepRunning{true};

    MCDeMuxerBase* Demuxer() const { return demuxer.get(); }
    const MCErrorInfo* Error() const { return demuxer ? &demuxer->error : nullptr; }
    // The last Open gave null because MediaInfo ran past its time or memory limit on the file.
    bool MediaInfoOverLimit() const { return mediaInfoOverLimit_; }

private:
    std::unique_ptr<MCDeMuxerBase> demuxer;
    std::wstring path;
    bool mediaInfoOverLimit_ = false;
};
