#pragma once
// One listed audio file (CaAudioItem) and the module's keyed, mutex-guarded list of them
// (CaAudioItemStore). Several keys may name one item: a special source is also reachable
// under its temporary WAV path. Every operation returns copies.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/mc_media_info.h"
#include "foundation/jn_vector.h"
#include "modules/audio/audio_formats.h"

// Row status.
inline constexpr int32_t kAudioPending = 0;
inline constexpr int32_t kAudioRunning = -2;  // queued or converting
inline constexpr int32_t kAudioDone = -1;
inline constexpr int32_t kAudioFailed = 1;
// Row start button.
inline constexpr int32_t kAudioButtonStart = 1;
inline constexpr int32_t kAudioButtonCancel = 0;
inline constexpr int32_t kAudioButtonRedo = -1;

inline constexpr const wchar_t* kAudioNoResult = L" --";

// The item holds no open descriptor for its source: ten thousand rows must not use up the
// process's file limit.
struct CaAudioItem {
    CaAudioItem() = default;
    // Builds the record of a newly added path: format row by extension, a reserved temporary WAV
    // in the cache folder when an analyser must decode the source first, the file name.
    explicit CaAudioItem(const SStringW& path);

    MCMediaInfo mediaInfo;  // path = the source path and the store key
    SStringW key;
    SStringW fileName;
    SStringW durationText;
    SStringW sizeText;
    SStringW resultText = kAudioNoResult;
    double progress = 0.0;
    int32_t status = kAudioPending;
    int32_t buttonState = kAudioButtonStart;
    int32_t errorCode = 0;
    std::wstring errorMessage;
    std::wstring outputPath;
    int32_t probed = 0;
    int32_t formatType = kAudioTypeNone;
    SStringW formatName;
    int32_t isSpecialSource = 0;
    SStringW tempWavPath;

    SStringW SourcePath() const { return mediaInfo.path.c_str(); }
};

// Deletes a file of ours (a temporary WAV, a partial output) when the path is set; a missing
// file is no error.
void DeleteQuietly(const SStringW& path);

// Input types whose files may be handed to an analyser (only APE gets one).
bool IsSpecialSourceCandidate(int type);

// What the page's total counts, kept by the store as rows change: rows that are not pending,
// how many of them have ended, and their whole percents (a failed row counts 100).
struct CaStoreTotals {
    int rows = 0;
    int done = 0;
    long long percentSum = 0;
};

class CaAudioItemStore {
public:
    CaAudioItemStore() = default;
    CaAudioItemStore(const CaAudioItemStore&) = delete;
    CaAudioItemStore& operator=(const CaAudioItemStore&) = delete;

    size_t Count();
    int IndexOf(const SStringW& key);
    // Keyed by the item's source path; replaces an item of the same path.
    void Put(CaAudioItem item);
    void AddKey(const SStringW& existing, const SStringW& newKey);
    CaAudioItem At(size_t index);
    // The row's status without a copy of the row; pending when out of range.
    int32_t StatusAt(size_t index);
    CaAudioItem Get(const SStringW& key);
    bool Set(const SStringW& key, const CaAudioItem& item);
    double SetProgress(const SStringW& key, double progress);  // previous, -1.0 when missing
    double SetProgressAt(size_t index, double progress);
    int32_t SetStatus(const SStringW& key, int32_t status);    // previous, 0 when missing
    int32_t ResetStatusAt(size_t index);                        // to running; previous, -2 out of range
    int32_t SetButtonState(const SStringW& key, int32_t state);  // previous, -2 when missing
    int32_t SetButtonStateAt(size_t index, int32_t state);
    SStringW ExchangeResultText(const SStringW& key, const SStringW& text);
    SStringW ExchangeResultTextAt(size_t index, const SStringW& text);
    // Every row queued for a run (progress 0, running, cancel button, no result), in one pass
    // under the lock, up to the first row without a source; the source paths of those rows.
    std::vector<SStringW> ResetAllForRun();
    void SetAllButtonStates(int32_t state);
    // Delete the item's temporary WAV, then remove it with all its keys.
    bool Erase(const SStringW& key);
    void EraseAt(size_t index);
    void ClearAll();
    // Read in constant time, whatever the list's length.
    CaStoreTotals Totals();

    // The mapped element without the mutex: callers hold `Mutex()` and tested the key, and
    // change neither status nor progress through it (the totals would not see it).
    CaAudioItem& Ref(const SStringW& key) { return items_.Get(key); }
    std::mutex& Mutex() { return items_.lock; }

private:
    // The lock held: a row leaves the totals before it changes and joins them again after.
    void Leave(const CaAudioItem& row) { Count(row, -1); }
    void Join(const CaAudioItem& row) { Count(row, +1); }
    void Count(const CaAudioItem& row, int sign);
    template <typename Pos, typename Field, typename Value>
    Field Exchange(Pos pos, Field CaAudioItem::*field, const Value& value, const Field& missing);

    JNVector<SStringW, CaAudioItem> items_;
    CaStoreTotals totals_;
};
