#include "modules/audio/audio_item.h"

#include <memory>

#include "foundation/file_ops.h"
#include "foundation/text_conv.h"
#include "modules/audio/analysers/analysis.h"
#include "modules/audio/module_manager.h"
#include "win32/files.h"

void DeleteQuietly(const SStringW& path) {
    if (!path.IsEmpty()) DeleteFileW(path.c_str());
}

bool IsSpecialSourceCandidate(int type) {
    return type == 0 || type == 1 || type == 3 || type == 5 || type == kAudioTypeApe;
}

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

int CaAudioItemStore::IndexOf(const SStringW& key) {
    const uint64_t i = items_.Find(key);
    return i == items_.kNotFound ? -1 : int(i);
}

void CaAudioItemStore::Put(CaAudioItem item) {
    const SStringW key = item.SourcePath();
    items_.Add(key, item);
}

void CaAudioItemStore::AddKey(const SStringW& existing, const SStringW& newKey) { items_.AddAlias(existing, newKey); }

CaAudioItem CaAudioItemStore::At(size_t index) { return items_.GetAt(index); }

CaAudioItem CaAudioItemStore::Get(const SStringW& key) {
    std::lock_guard<std::mutex> lock(items_.lock);
    const uint64_t i = items_.FindNoLock(key);
    return i == items_.kNotFound ? CaAudioItem() : items_.values[i];
}

bool CaAudioItemStore::Set(const SStringW& key, const CaAudioItem& item) {
    std::lock_guard<std::mutex> lock(items_.lock);
    const uint64_t i = items_.FindNoLock(key);
    if (i == items_.kNotFound) return false;
    items_.values[i] = item;
    return true;
}

namespace {
// One field of the keyed or indexed element exchanged under the store's lock.
template <typename Store, typename Pos, typename Field, typename Value>
Field Exchange(Store& s, Pos pos, Field CaAudioItem::*field, const Value& value, const Field& missing) {
    std::lock_guard<std::mutex> lock(s.lock);
    uint64_t i;
    if constexpr (std::is_same_v<Pos, size_t>) i = pos < s.values.size() ? pos : s.kNotFound;
    else i = s.FindNoLock(pos);
    if (i == s.kNotFound) return missing;
    Field old = s.values[i].*field;
    s.values[i].*field = value;
    return old;
}
}  // namespace

double CaAudioItemStore::SetProgress(const SStringW& key, double progress) {
    return Exchange(items_, key, &CaAudioItem::progress, progress, -1.0);
}
double CaAudioItemStore::SetProgressAt(size_t index, double progress) {
    return Exchange(items_, index, &CaAudioItem::progress, progress, -1.0);
}
int32_t CaAudioItemStore::SetStatus(const SStringW& key, int32_t status) {
    return Exchange(items_, key, &CaAudioItem::status, status, 0);
}
int32_t CaAudioItemStore::ResetStatusAt(size_t index) {
    return Exchange(items_, index, &CaAudioItem::status, kAudioRunning, kAudioRunning);
}
int32_t CaAudioItemStore::SetButtonState(const SStringW& key, int32_t state) {
    return Exchange(items_, key, &CaAudioItem::buttonState, state, -2);
}
int32_t CaAudioItemStore::SetButtonStateAt(size_t index, int32_t state) {
    return Exchange(items_, index, &CaAudioItem::buttonState, state, -2);
}
SStringW CaAudioItemStore::ExchangeResultText(const SStringW& key, const SStringW& text) {
    return Exchange(items_, key, &CaAudioItem::resultText, text, SStringW());
}
SStringW CaAudioItemStore::ExchangeResultTextAt(size_t index, const SStringW& text) {
    return Exchange(items_, index, &CaAudioItem::resultText, text, SStringW());
}

bool CaAudioItemStore::Erase(const SStringW& key) {
    std::lock_guard<std::mutex> lock(items_.lock);
    const uint64_t i = items_.FindNoLock(key);
    if (i != items_.kNotFound) {
        DeleteQuietly(items_.values[i].tempWavPath);
        items_.RemoveAtNoLock(i);
    }
    return true;
}

void CaAudioItemStore::EraseAt(size_t index) {
    std::lock_guard<std::mutex> lock(items_.lock);
    if (index >= items_.values.size()) return;
    DeleteQuietly(items_.values[index].tempWavPath);
    items_.RemoveAtNoLock(index);
}

void CaAudioItemStore::ClearAll() {
    std::lock_guard<std::mutex> lock(items_.lock);
    for (const CaAudioItem& item : items_.values) DeleteQuietly(item.tempWavPath);
    items_.ClearNoLock();
}
