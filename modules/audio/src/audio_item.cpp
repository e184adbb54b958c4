/*
 * Describes one listed audio file and keeps all of them in a keyed, ordered store guarded by one
 * mutex. A new item takes its format from the file's lowered extension. For some types, when an
 * analyser exists for the file, it reserves a temporary path in the process's cache folder for a
 * converted copy. The store keeps running totals of counted rows, finished rows and summed
 * percent. Each change to a counted field takes the row out of the totals and puts it back after,
 * so the totals match the rows. Removing rows also deletes their temporary files.
 */
#include "modules/audio/audio_item.h"

#include <memory>
#include <type_traits>

#include "foundation/file_ops.h"
#include "foundation/text_conv.h"
#include "modules/audio/analysers/analysis.h"
#include "modules/audio/module_manager.h"
#include "win32/files.h"

// Empty paths are skipped; a failed delete is ignored.
void DeleteQuietly(const SStringW& path) {
    if (!path.IsEmpty()) DeleteFileW(path.c_str());
}

// Types whose files may need an analyser before the engine can read them.
bool IsSpecialSourceCandidate(int type) {
    return type == 0 || type == 1 || type == 3 || type == 5 || type == kAudioTypeApe;
}

// The extension is lowered before matching, and the empty-extension row never matches. Without a
// matching row, formatType and formatName keep their defaults. The file name keeps the extension's
// original case.
CaAudioItem::CaAudioItem(const SStringW& path) {
    key = path;
    mediaInfo.path = path.c_str();
    SStringW ext = GetExtPart(path);
    ext.MakeLower();
    int type = kAudioTypeNone;
    const CaAudioFormat* row = nullptr;
    for (const CaAudioFormat& f : AudioFormatTable())
        if (f.extension == ext && !f.extension.IsEmpty()) {
            row = &f;
            type = f.type;
            break;
        }
    if (IsSpecialSourceCandidate(type)) {
        std::unique_ptr<ISAAnalysis> analyser(CreateAnalyserForFile(SStringWToUtf8(path).c_str()));
        if (analyser) {
            const SStringW outExt = Utf8ToSStringW(analyser->GetOutputExt());
            const SStringW name = GetAudioCacheDir() + NextTempFileNumber() + L"." + outExt;
            isSpecialSource = 1;
            tempWavPath = ReserveUniqueFilePath(name);
        }
    }
    if (row) {
        formatType = row->type;
        formatName = row->extension;
    }
    fileName = GetFileTitlePart(path) + L"." + GetExtPart(path);
}

size_t CaAudioItemStore::Count() { return size_t(items_.Size()); }

// -1 when the key is not in the store.
int CaAudioItemStore::IndexOf(const SStringW& key) {
    const uint64_t i = items_.Find(key);
    return i == items_.kNotFound ? -1 : int(i);
}

// Pending rows add nothing. Otherwise rows moves by sign, done only for rows not running, and
// percentSum by 100 for failed rows or by truncated progress*100. E.g. a running row at 0.456 with
// sign 1 adds 1 row, 0 done and 45 percent. Sign -1 takes back the same amounts only while the row
// is unchanged.
void CaAudioItemStore::Count(const CaAudioItem& row, int sign) {
    if (row.status == kAudioPending) return;
    totals_.rows += sign;
    if (row.status != kAudioRunning) totals_.done += sign;
    totals_.percentSum += sign * (row.status == kAudioFailed ? 100 : int(row.progress * 100));
}

// Copied under the lock so the three totals agree with each other.
CaStoreTotals CaAudioItemStore::Totals() {
    std::lock_guard<std::mutex> lock(items_.lock);
    return totals_;
}

// The key is the source path; a row already stored under it leaves the totals before the new one
// joins.
void CaAudioItemStore::Put(CaAudioItem item) {
    const SStringW key = item.SourcePath();
    std::lock_guard<std::mutex> lock(items_.lock);
    const uint64_t i = items_.FindNoLock(key);
    if (i != items_.kNotFound) Leave(items_.values[i]);
    Join(item);
    items_.AddNoLock(key, item);
}

void CaAudioItemStore::AddKey(const SStringW& existing, const SStringW& newKey) { items_.AddAlias(existing, newKey); }

CaAudioItem CaAudioItemStore::At(size_t index) { return items_.GetAt(index); }

// An index past the end reads as pending.
int32_t CaAudioItemStore::StatusAt(size_t index) {
    std::lock_guard<std::mutex> lock(items_.lock);
    return index < items_.values.size() ? items_.values[index].status : kAudioPending;
}

CaAudioItem CaAudioItemStore::Get(const SStringW& key) {
    std::lock_guard<std::mutex> lock(items_.lock);
    const uint64_t i = items_.FindNoLock(key);
    return i == items_.kNotFound ? CaAudioItem() : items_.values[i];
}

// False, with nothing changed, when the key is absent.
bool CaAudioItemStore::Set(const SStringW& key, const CaAudioItem& item) {
    std::lock_guard<std::mutex> lock(items_.lock);
    const uint64_t i = items_.FindNoLock(key);
    if (i == items_.kNotFound) return false;
    Leave(items_.values[i]);
    items_.values[i] = item;
    Join(item);
    return true;
}

// One field of the keyed or indexed element exchanged under the store's lock; a field the
// totals count moves the row out of them and back.
template <typename Pos, typename Field, typename Value>
Field CaAudioItemStore::Exchange(Pos pos, Field CaAudioItem::*field, const Value& value, const Field& missing) {
    std::lock_guard<std::mutex> lock(items_.lock);
    uint64_t i;
    if constexpr (std::is_same_v<Pos, size_t>) i = pos < items_.values.size() ? pos : items_.kNotFound;
    else i = items_.FindNoLock(pos);
    if (i == items_.kNotFound) return missing;
    CaAudioItem& row = items_.values[i];
    bool counted = false;
    // Only progress and status are in the totals; button state and result text change without
    // touching them.
    if constexpr (std::is_same_v<Field, double>) counted = field == &CaAudioItem::progress;
    else if constexpr (std::is_same_v<Field, int32_t>) counted = field == &CaAudioItem::status;
    if (counted) Leave(row);
    Field old = row.*field;
    row.*field = value;
    if (counted) Join(row);
    return old;
}

// Each setter returns the old value, or its own marker when the row is missing: -1.0 progress, 0
// status, -2 button state, an empty text.
double CaAudioItemStore::SetProgress(const SStringW& key, double progress) {
    return Exchange(key, &CaAudioItem::progress, progress, -1.0);
}
double CaAudioItemStore::SetProgressAt(size_t index, double progress) {
    return Exchange(index, &CaAudioItem::progress, progress, -1.0);
}
int32_t CaAudioItemStore::SetStatus(const SStringW& key, int32_t status) {
    return Exchange(key, &CaAudioItem::status, status, 0);
}
// A missing index also returns running, so the caller cannot tell it apart from a row that was
// running.
int32_t CaAudioItemStore::ResetStatusAt(size_t index) {
    return Exchange(index, &CaAudioItem::status, kAudioRunning, kAudioRunning);
}
int32_t CaAudioItemStore::SetButtonState(const SStringW& key, int32_t state) {
    return Exchange(key, &CaAudioItem::buttonState, state, -2);
}
int32_t CaAudioItemStore::SetButtonStateAt(size_t index, int32_t state) {
    return Exchange(index, &CaAudioItem::buttonState, state, -2);
}
SStringW CaAudioItemStore::ExchangeResultText(const SStringW& key, const SStringW& text) {
    return Exchange(key, &CaAudioItem::resultText, text, SStringW());
}
SStringW CaAudioItemStore::ExchangeResultTextAt(size_t index, const SStringW& text) {
    return Exchange(index, &CaAudioItem::resultText, text, SStringW());
}

// Every row visited is set running at zero progress with the cancel button and no result.
// Collecting sources stops at the first row with an empty source path; that row is already reset,
// and later rows are left as they were.
std::vector<SStringW> CaAudioItemStore::ResetAllForRun() {
    std::lock_guard<std::mutex> lock(items_.lock);
    std::vector<SStringW> sources;
    sources.reserve(items_.values.size());
    for (CaAudioItem& row : items_.values) {
        Leave(row);
        row.progress = 0.0;
        row.status = kAudioRunning;
        row.buttonState = kAudioButtonCancel;
        row.resultText = kAudioNoResult;
        Join(row);
        if (row.SourcePath().IsEmpty()) break;
        sources.push_back(row.SourcePath());
    }
    return sources;
}

// Button state is not counted, so the totals stay as they are.
void CaAudioItemStore::SetAllButtonStates(int32_t state) {
    std::lock_guard<std::mutex> lock(items_.lock);
    for (CaAudioItem& row : items_.values) row.buttonState = state;
}

// The temporary file goes with the row. Returns true whether or not the key was found.
bool CaAudioItemStore::Erase(const SStringW& key) {
    std::lock_guard<std::mutex> lock(items_.lock);
    const uint64_t i = items_.FindNoLock(key);
    if (i != items_.kNotFound) {
        DeleteQuietly(items_.values[i].tempWavPath);
        Leave(items_.values[i]);
        items_.RemoveAtNoLock(i);
    }
    return true;
}

void CaAudioItemStore::EraseAt(size_t index) {
    std::lock_guard<std::mutex> lock(items_.lock);
    if (index >= items_.values.size()) return;
    DeleteQuietly(items_.values[index].tempWavPath);
    Leave(items_.values[index]);
    items_.RemoveAtNoLock(index);
}

// With every row gone, the totals start again from zero.
void CaAudioItemStore::ClearAll() {
    std::lock_guard<std::mutex> lock(items_.lock);
    for (const CaAudioItem& item : items_.values) DeleteQuietly(item.tempWavPath);
    items_.ClearNoLock();
    totals_ = CaStoreTotals();
}
