#pragma once
// The audio pool tasks: the compress task (one listed file through the media engine, special
// sources through their analyser first) and the information task with the probe both share.
// Start and end of a compress task reach the notification window as 2053 and 2054.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/mc_convert_params.h"
#include "engine/mc_error_info.h"
#include "engine/mc_media_converter.h"
#include "foundation/task_pool.h"
#include "modules/audio/audio_item.h"
#include "modules/audio/audio_settings.h"

class ISAAnalysis;
class CaModuleManager;

inline constexpr UINT WM_AUDIO_INFO_PROBED = 1127;    // wParam: new[] path, lParam: +1 / -1
inline constexpr UINT WM_AUDIO_TASK_STARTED = 2053;   // wParam: CaTaskNotify*
inline constexpr UINT WM_AUDIO_TASK_FINISHED = 2054;  // wParam: CaTaskNotify*
// Posted by the business object to its window once the compress pool is idle: every 2054 of
// the batch is queued before it.
inline constexpr UINT WM_AUDIO_BATCH_END_CHECK = 2056;

// Posted with 2053 and 2054; the receiver deletes it.
struct CaTaskNotify {
    SStringW key;
    SStringW outputPath;
    int32_t stopped = 0;
    int32_t result = 0;
    SStringW message;
};

class ICaTaskBase : public ITask {
public:
    ICaTaskBase() = default;
    ~ICaTaskBase() override;

    // Stops the analyser a probe is running, if any, and any later one.
    void StopAnalyser();
    // The probe registers the analyser it runs, so that Stop reaches it; null when done.
    void SetActiveAnalyser(ISAAnalysis* analyser);
    bool IsStopped() const { return stopped.load() != 0; }

    MCConvertParams params;
    MCMediaConverter converter;
    IProgressHandler* progressSink = nullptr;
    CaConvertSettings settings{CaConvertSettings::Unset{}};  // the batch's, assigned when queued
    CaAudioItemStore* itemStore = nullptr;
    SStringW key;
    HWND notifyWindow = nullptr;
    std::atomic<int32_t> stopped{0};
    std::wstring message;

protected:
    std::mutex analyserMutex_;
    ISAAnalysis* activeAnalyser_ = nullptr;
};

// What the compress task chose for one item.
struct CaOutputChoice {
    int channels = 0;
    int sampleRate = 0;
    double bitRate = 0.0;  // kbps, or the OGG quality / FLAC level
    int formatType = 0;
};

class CaTaskCompress : public ICaTaskBase {
public:
    void Run() override;
    void Stop() override;

    // Channels, rate and bit rate come in as the source's and go out as chosen.
    static void ChooseAudioOutputParams(const CaAudioItem& item, const CaConvertSettings& settings, int& channels,
                                        int& sampleRate, double& bitRate, int& formatType);
    int Encode(const SStringW& input, const SStringW& output);
    void PostFinished(const SStringW& output, int result);

    SStringW outputPath;

private:
    // 0 before Run and Stop, 1 once Run began, 2 once Stop came first. The first of the two to
    // move it decides which of them reports the task's one 2054.
    std::atomic<int> phase_{0};
    std::wstring engineMessage_;
};

class CaTaskGetAudioInfo : public ICaTaskBase {
public:
    void Run() override { RunProbe(true); }
    void Stop() override;
    bool RunProbe(bool notify);

    SStringW itemKey;
    CaModuleManager* manager = nullptr;
    std::atomic<bool> running{true};
};

// Probes the row's source (a special source through a WAV its analyser writes at wavPath) and
// stores the result in the row. madeWav (optional) tells whether the WAV was written; refused
// (optional) whether the analyser refused the source (ProbeAudioSource).
bool ProbeAudioFile(ICaTaskBase* task, CaAudioItem& row, const SStringW& wavPath, bool* madeWav = nullptr,
                    bool* refused = nullptr);
// The probe alone, on any thread: the engine's record of a source with sound, or null
// (overLimit, optional: because MediaInfo ran past its time or memory limit; refused, optional:
// because its analyser found more sound stated than the file can hold, and then nothing else
// reads it). task (optional) lets a stop reach the analyser, as does stop (optional) once it is
// nonzero; a special source whose decode a stop ended is not probed any other way.
std::unique_ptr<MCMediaInfo> ProbeAudioSource(ICaTaskBase* task, const CaAudioItem& row, const SStringW& wavPath,
                                              bool* madeWav, bool* overLimit, bool* refused = nullptr,
                                              const std::atomic<int>* stop = nullptr);
// Stores a probe's record in the row (null, or a first record whose rate no sound has: the row
// is erased); false when the row is gone.
bool StoreAudioProbe(CaAudioItemStore& store, CaAudioItem& row, std::unique_ptr<MCMediaInfo> info);

// The lowest sample rate a source may state, the engine's own floor (its ceiling is
// kMCHighestSampleRate): the page refuses a file outside them when it is added, before the
// engine would.
inline constexpr int kLowestSourceSampleRate = kMCLowestSampleRate;
// Whether a stated rate is outside those bounds; 0 (none stated) is left to the decoder.
inline bool IsUnrealSampleRate(int rate) { return MCIsUnrealStatedRate(rate); }
