#include "modules/audio/audio_tasks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cwctype>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/mc_codec_caps.h"
#include "engine/mc_demuxer.h"
#include "engine/mc_media_probe.h"
#include "foundation/file_ops.h"
#include "foundation/global_setting.h"
#include "foundation/text_conv.h"
#include "foundation/unique_names.h"
#include "modules/audio/analysers/analysis.h"
#include "modules/audio/module_manager.h"
#include "modules/image/bll_main.h"
#include "foundation/result_file.h"
#include "foundation/source_check.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/text.h"
#include "win32/window.h"

namespace {

std::string Utf8(const SStringW& s) { return SStringWToUtf8(s).c_str(); }

// A folder the user may not write is named as such; any other failure to place the result is
// the path text.
SStringW OutputFailureText(int err) {
    if (err == EACCES || err == EPERM || err == EROFS)
        return ImgTr(L"写入输出文件失败：") + SStringW(win32::Utf8ToWideStr(win32::ErrnoText(err)).c_str());
    return ImgTr(L"输出路径错误");
}

// The sample rate the file states for the stream the engine would convert, read by FFmpeg
// alone; 0 when it does not open or holds no sound (the engine then says why).
int StatedSampleRate(const SStringW& path, const std::atomic<bool>* keepRunning) {
    MCDeMuxerBase demuxer(keepRunning);
    if (demuxer.InitDeMuxer(Utf8(path).c_str(), nullptr) != 0 || demuxer.audioStreamIndex < 0) return 0;
    return demuxer.inputContext->streams[demuxer.audioStreamIndex]->codecpar->sample_rate;
}

SStringW LowerExt(const SStringW& path) {
    SStringW e = GetExtPart(path);
    e.MakeLower();
    return e;
}

// The strength as a fraction of the source: quick mode by level, by-size mode by size index.
double StrengthRatio(const CaConvertSettings& s) {
    if (s.mode == 0) {
        switch (s.level) {
            case 0: return 0.6;
            case 1: return 0.3;
            case 2: return 0.0;
            default: return 1.0;
        }
    }
    if (s.mode == 1 && s.sizeIndex >= 0 && s.sizeIndex <= 8) return 0.1 * (s.sizeIndex + 1);
    return 1.0;
}

// Index of the first entry not below value; the last index when none.
template <typename T>
int FirstNotBelow(const std::vector<T>& list, double value) {
    for (size_t i = 0; i < list.size(); ++i)
        if (double(list[i]) >= value) return int(i);
    return int(list.size()) - 1;
}

// A rate the encoder takes: the chosen one when listed, else the first listed above it, else
// the highest. An empty list (the encoder takes any) keeps the rate.
int AcceptedRate(const std::vector<int32_t>& rates, int rate) {
    if (rates.empty() || std::find(rates.begin(), rates.end(), rate) != rates.end()) return rate;
    for (int r : rates)
        if (r >= rate) return r;
    return rates.back();
}

int AcceptedChannels(const std::vector<int32_t>& counts, int channels) {
    if (counts.empty() || std::find(counts.begin(), counts.end(), channels) != counts.end()) return channels;
    int best = counts.front();
    for (int c : counts)
        if (c <= channels) best = c;
    return best;
}

// What the encoder accepts, ascending (the encoders' own lists are in no fixed order).
std::vector<int32_t> Sorted(std::vector<int32_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

}  // namespace

// ---- Base ------------------------------------------------------------------------------------

ICaTaskBase::~ICaTaskBase() { converter.Reset(); }

void ICaTaskBase::SetActiveAnalyser(ISAAnalysis* analyser) {
    std::lock_guard<std::mutex> lock(analyserMutex_);
    activeAnalyser_ = analyser;
    if (analyser && IsStopped()) analyser->Stop(true);
}

void ICaTaskBase::StopAnalyser() {
    std::lock_guard<std::mutex> lock(analyserMutex_);
    if (activeAnalyser_) activeAnalyser_->Stop(true);
}

// ---- Compress task ---------------------------------------------------------------------------

void CaTaskCompress::ChooseAudioOutputParams(const CaAudioItem& item, const CaConvertSettings& settings, int& channels,
                                             int& sampleRate, double& bitRate, int& formatType) {
    const double r = StrengthRatio(settings);
    const CaAudioFormat row = settings.FormatFor(item.formatType);
    const int type = row.type;
    formatType = type;
    const AVCodec* encoder =
        type >= 0 && type <= 10 ? avcodec_find_encoder_by_name(AudioCodecNameForType("", type).c_str()) : nullptr;
    const std::vector<int32_t> rates = Sorted(mc::GetEncoderSampleRates(encoder));
    const std::vector<int32_t> acceptedCounts = Sorted(mc::GetEncoderChannelCounts(encoder));
    std::vector<int32_t> counts = acceptedCounts;
    const std::vector<double> values = GetFormatOptionValues(row);
    const int srcRate = sampleRate, srcChannels = channels;
    const double srcBitRate = bitRate;
    const bool lossless = type == 1 || type == 2 || type == 3;

    if (settings.mode == 0 && lossless) {
        if (type == 2 && !values.empty()) bitRate = values.front();
        if (type == 3 && !values.empty()) bitRate = values.back();
        if (settings.level != 0 || type == 1) {
            // An encoder that lists no rates takes the source's.
            const int m = rates.empty() ? 0 : FirstNotBelow(rates, srcRate);
            const int i = int(std::max(0.0, m * r));
            if (!rates.empty()) sampleRate = rates[size_t(i)];
            if (settings.level == 2 || i == 0) {
                channels = 1;
                if (!rates.empty()) sampleRate = rates.front();
            }
        }
    } else if (settings.mode == 0) {
        if (!values.empty()) {
            const int m = FirstNotBelow(values, srcBitRate);
            bitRate = values[size_t(std::max(0.0, m * r))];
        }
    } else if (settings.mode == 1 && lossless) {
        if (type == 2 && !values.empty()) bitRate = double(int(values.front()));
        if (type == 3 && !values.empty()) bitRate = double(int(values.back()));
        if (settings.sizeIndex != 8 || type == 1) {
            // Encoders that list nothing take any count and keep the source's rate.
            if (counts.empty())
                for (int c = 1; c <= std::max(1, srcChannels); ++c) counts.push_back(c);
            const std::vector<int32_t> candidates = rates.empty() ? std::vector<int32_t>{srcRate} : rates;
            sampleRate = candidates.front();
            channels = counts.front();
            double best = 0.0;
            const double whole = double(srcRate) * double(srcChannels);
            for (int c : counts) {
                if (c > srcChannels) continue;
                for (int s : candidates) {
                    if (s > srcRate || whole <= 0) continue;
                    const double u = double(s) * c / whole;
                    if (u <= r && u > best) {
                        sampleRate = s;
                        channels = c;
                        best = u;
                    }
                }
            }
        }
    } else if (settings.mode == 1) {
        if (!values.empty()) {
            bitRate = values.front();
            for (auto it = values.rbegin(); it != values.rend(); ++it)
                if (*it <= srcBitRate && srcBitRate > 0 && *it / srcBitRate <= r) {
                    bitRate = *it;
                    break;
                }
        }
    }
    // Whatever was chosen, the encoder must take it (AMR: 8000 Hz mono; AC-3: 32/44.1/48 kHz).
    if (sampleRate > 0) sampleRate = AcceptedRate(rates, sampleRate);
    if (channels > 0) channels = AcceptedChannels(acceptedCounts, channels);
}

int CaTaskCompress::Encode(const SStringW& input, const SStringW& output) {
    converter.progressHandler = progressSink;
    const int result = converter.Convert(Utf8(input).c_str(), Utf8(output).c_str(), params);
    // A run stopped at its bound did not fail: Run decides as for a whole result.
    if (result != 0 && result != kMCErrorOutputOverBound)
        if (const MCErrorInfo* e = converter.LastError())
            // A source that is no longer a regular file is told as it would be when added.
            engineMessage_ = e->code == kMCErrorSourceNotRegularFile ? kSourceNotRegularFile : Utf8ToWide(e->message);
    converter.Reset();
    return result;
}

void CaTaskCompress::PostFinished(const SStringW& output, int result) {
    auto* n = new CaTaskNotify;
    n->key = key;
    n->outputPath = output;
    n->stopped = stopped.load();
    n->result = result;
    n->message = message.c_str();
    if (!PostMessageW(notifyWindow, WM_AUDIO_TASK_FINISHED, reinterpret_cast<WPARAM>(n), 0)) delete n;
}

void CaTaskCompress::Stop() {
    converter.enabled = false;
    stopped = 1;
    StopAnalyser();
    int expected = 0;
    if (!phase_.compare_exchange_strong(expected, 2)) return;
    // Stopped before it ran: this is the task's only report.
    auto* n = new CaTaskNotify;
    n->key = key;
    n->stopped = 1;
    n->message = message.c_str();
    if (!PostMessageW(notifyWindow, WM_AUDIO_TASK_FINISHED, reinterpret_cast<WPARAM>(n), 0)) delete n;
}

void CaTaskCompress::Run() {
    int expected = 0;
    if (!phase_.compare_exchange_strong(expected, 1)) return;  // Stop came first and reported
    CaAudioItem item = itemStore ? itemStore->Get(key) : CaAudioItem();
    int result = 0;

    int channels = item.mediaInfo.audio.channels;
    int rate = item.mediaInfo.audio.sampleRate;
    double bitRate = item.mediaInfo.audio.bitRateKbps;
    // A stream that states no bit rate (FLAC, WAV in some containers) is measured by its file.
    if (bitRate <= 0 && item.mediaInfo.durationSec > 0 && item.mediaInfo.fileSize > 0)
        bitRate = double(item.mediaInfo.fileSize) * 8.0 / item.mediaInfo.durationSec / 1000.0;
    int type = item.formatType;
    ChooseAudioOutputParams(item, settings, channels, rate, bitRate, type);
    const CaAudioFormat row = FindAudioFormat(type);

    params.copyWhenCodecMatches = false;
    params.keepVideo = false;
    params.channels = channels > 0 ? channels : -1;
    params.sampleRate = rate > 0 ? rate : -1;
    params.muxerName = type == kAudioTypeM4r ? "ipod" : "";
    // A result larger than the source is never kept (below): the run stops as soon as its
    // output is, whatever length the source's frames claim.
    params.maxOutputBytes = std::max<int64_t>(0, item.mediaInfo.fileSize);
    if (const AVCodec* enc = avcodec_find_encoder_by_name(AudioCodecNameForType("", type).c_str()))
        params.codecIds[AVMEDIA_TYPE_AUDIO] = enc->id;
    switch (type) {
        case kAudioTypeWav: break;
        case kAudioTypeOgg: params.vorbisQuality = int(bitRate); break;
        case kAudioTypeFlac: params.flacCompressionLevel = int(bitRate); break;
        default: params.audioBitRateKbps = bitRate; break;
    }

    SStringW input = item.SourcePath();
    bool madeWav = false, refused = false;
    if (input.IsEmpty()) {
        result = -1;
    } else if (item.isSpecialSource && !ProbeAudioFile(this, item, item.tempWavPath, &madeWav, &refused)) {
        result = -1;
        if (SourceRefusalReason(input.c_str()) == kSourceNotRegularFile) message = kSourceNotRegularFile;
        // Replaced since it was listed by one its analyser refuses: told as when it is added.
        else if (refused) message = ImgTr(L"不支持该文件格式").c_str();
    } else if (IsStopped()) {
        result = MCMediaConverter::kCancelled;
    } else if (IsUnrealSampleRate(StatedSampleRate(madeWav ? item.tempWavPath : input, &converter.enabled))) {
        // The file may have been replaced since it was listed: what the engine is about to read
        // is checked again, before anything is written.
        message = ImgTr(L"不支持该文件格式").c_str();
        result = -1;
    } else {
        // A source its analyser could not decode is converted as it is, when the engine reads it.
        if (madeWav) input = item.tempWavPath;
        auto* started = new CaTaskNotify;
        started->key = input;
        if (!PostMessageW(notifyWindow, WM_AUDIO_TASK_STARTED, reinterpret_cast<WPARAM>(started), 0)) delete started;

        SStringW folder = settings.outputDirMode != 0 ? settings.outputDir : GetFolderPart(key);
        if (!folder.IsEmpty() && (folder[folder.GetLength() - 1] == L'/' || folder[folder.GetLength() - 1] == L'\\'))
            folder = folder.Left(folder.GetLength() - 1);
        folder += L"/";
        if (GlobalSetting::Instance().doneCreatDir) folder += SStringW(kProductSubFolder) + L"/";
        const bool folderMade = CreateFolderPathStd(folder.c_str());
        const int folderError = errno;
        // The result is written under a hidden work name and takes its final name only when
        // whole: a kill leaves no cut file under a name a finished result would have.
        CResultFile work;
        if (!work.Begin(folder.c_str(), GetFileTitlePart(item.SourcePath()).c_str(), row.extension.c_str())) {
            message = OutputFailureText(folderMade ? errno : folderError).c_str();
            result = -1;
        } else {
            const SStringW workPath = work.WorkPath().c_str();
            // The engine writes through the descriptor of the file made, never by its name.
            params.outputFile = Utf8(work.WritePath().c_str());
            result = Encode(input, workPath);
            // Stopped past the source's size, the run ends as its whole result would have.
            if (result == kMCErrorOutputOverBound || (result == 0 && work.Size() > item.mediaInfo.fileSize)) {
                result = 0;
                if (LowerExt(key) == LowerExt(workPath)) {
                    // Not smaller: the source itself is the result, copied whole before it is named.
                    if (work.CopyFrom(item.SourcePath().c_str()) != 0) result = -1;
                } else {
                    message = ImgTr(L"文件已无压缩空间").c_str();
                    result = -1;
                }
            }
            if (result == 0 && !IsStopped()) {
                outputPath = work.Commit().c_str();
                if (outputPath.IsEmpty()) {
                    message = OutputFailureText(errno).c_str();
                    result = -1;
                }
            } else if (result == 0) {
                result = MCMediaConverter::kCancelled;
            }
            if (result != 0 && message.empty()) message = engineMessage_;
        }  // an uncommitted work file goes with `work`
    }

    DeleteQuietly(item.tempWavPath);
    PostFinished(result != 0 ? SStringW() : outputPath, result);
}

// ---- Information task and probe --------------------------------------------------------------

void CaTaskGetAudioInfo::Stop() {
    running = false;
    stopped = 1;
    StopAnalyser();
}

bool CaTaskGetAudioInfo::RunProbe(bool notify) {
    CaAudioItem row = manager ? manager->GetItem(itemKey) : CaAudioItem();
    if (row.SourcePath().IsEmpty() || !running) return false;
    SStringW wav;
    if (row.isSpecialSource)
        wav = ReserveUniqueFilePath(GetFolderPart(row.tempWavPath) + NextTempFileNumber() + L"." +
                                    GetExtPart(row.tempWavPath));
    const bool ok = ProbeAudioFile(this, row, wav);
    if (row.isSpecialSource) DeleteQuietly(wav);
    if (notify) {
        // Sized to the path: a long path is never cut.
        const std::wstring path = row.SourcePath().c_str();
        auto* buffer = new wchar_t[std::max<size_t>(260, path.size() + 1)]();
        std::copy(path.begin(), path.end(), buffer);
        // Nothing waits for the answer: posted, and freed here when no window takes it.
        if (!PostMessageW(notifyWindow, WM_AUDIO_INFO_PROBED, reinterpret_cast<WPARAM>(buffer), ok ? 1 : -1))
            delete[] buffer;
    }
    return ok;
}

std::unique_ptr<MCMediaInfo> ProbeAudioSource(ICaTaskBase* task, const CaAudioItem& row, const SStringW& wavPath,
                                              bool* madeWav, bool* overLimit, bool* refused,
                                              const std::atomic<int>* stop) {
    if (madeWav) *madeWav = false;
    if (overLimit) *overLimit = false;
    if (refused) *refused = false;
    const SStringW source = row.SourcePath();
    SStringW input = source;
    if (row.isSpecialSource && IsSpecialSourceCandidate(row.formatType)) {
        std::unique_ptr<ISAAnalysis> analyser(CreateAnalyserForFile(Utf8(source).c_str()));
        if (analyser) {
            if (task) task->SetActiveAnalyser(analyser.get());
            analyser->SetStopFlag(stop);
            const bool converted = analyser->Convert(Utf8(wavPath).c_str());
            if (task) task->SetActiveAnalyser(nullptr);
            // A file stating more sound than it holds is no file of its kind, whoever reads it;
            // a stopped loading reads nothing more.
            if (analyser->Refused()) {
                if (refused) *refused = true;
                return nullptr;
            }
            if (!converted && stop && stop->load() != 0) return nullptr;
            if (converted) {
                input = wavPath;
                if (madeWav) *madeWav = true;
            }
        }
    }
    MCMediaProbe probe;
    std::unique_ptr<MCMediaInfo> info(probe.Open(Utf8(input).c_str()));
    if (overLimit) *overLimit = probe.MediaInfoOverLimit();
    if (!info || !info->hasAudio) return nullptr;
    return info;
}

bool StoreAudioProbe(CaAudioItemStore& store, CaAudioItem& row, std::unique_ptr<MCMediaInfo> info) {
    const SStringW source = row.SourcePath();
    if (!info) {
        store.Erase(source);
        return false;
    }
    if (row.probed) return true;
    if (IsUnrealSampleRate(info->audio.sampleRate)) {
        store.Erase(row.key);
        return false;
    }
    CaAudioItem fresh = store.Get(row.key);
    info->path = source.c_str();
    fresh.mediaInfo = *info;
    fresh.probed = 1;
    fresh.mediaInfo.fileSize = int64_t(GetFileSize64(source));
    fresh.durationText = FormatDuration(info->durationSec < 0 ? -1 : int(info->durationSec));
    fresh.sizeText = FormatFileSize(uint64_t(fresh.mediaInfo.fileSize));
    if (store.Set(row.key, fresh)) {
        row = store.Get(row.key);
        return true;
    }
    store.Erase(row.key);
    return false;
}

bool ProbeAudioFile(ICaTaskBase* task, CaAudioItem& row, const SStringW& wavPath, bool* madeWav, bool* refused) {
    if (madeWav) *madeWav = false;
    if (refused) *refused = false;
    if (!task || !task->itemStore) return false;
    return StoreAudioProbe(*task->itemStore, row, ProbeAudioSource(task, row, wavPath, madeWav, nullptr, refused));
}
