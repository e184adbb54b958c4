// CD track extraction: .cda header, table of contents, 20-sector raw reads.
#include "modules/audio/analysers/analysis_cda.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/text_conv.h"

namespace {
// Sectors per raw read. A 47-sector track is read as 20, 20, then the remaining 7 starting at
// start+40.
constexpr int kSectorsPerRequest = 20;
// Longer than any disc (99:59:74); a count beyond it means a broken table.
constexpr int64_t kMaxTrackSectors = 100LL * 60 * 75;

// Packs four characters in memory order, so the value equals a tag read raw from the header by
// ReadField.
uint32_t Tag(const char* t) {
    uint32_t v;
    std::memcpy(&v, t, 4);
    return v;
}

template <typename T>
void ReadField(CAnalysisFile& f, T& field) {
    f.Read(&field, sizeof(T), 1);
}
// Moves past header bytes the reader does not keep: the chunk sizes and one pad byte.
void Skip(CAnalysisFile& f, long bytes) { std::fseek(f.handle, bytes, SEEK_CUR); }
}  // namespace

CCdRomDevice::CCdRomDevice() = default;
CCdRomDevice::~CCdRomDevice() { Close(); }

void CCdRomDevice::Close() {
    if (backend) backend->Close();
    backend.reset();
}

bool CCdRomDevice::Open(const std::wstring& cdaPath) {
    // Closing first means a reopen drops the previous backend.
    Close();
    // The drive is the device mounted where the file lies.
    devicePath = cdaPath;
    backend = cdrom::CreateBackend();
    // A backend that cannot open is closed, so ReadToc then reports that the .cda must lie on a
    // CD.
    if (!backend->OpenForFile(WideToUtf8(cdaPath))) backend->Close();
    return ReadToc();
}

bool CCdRomDevice::ReadToc() {
    if (!backend || !backend->IsOpen()) {
        errorText = L"文件位置错误，cda文件必须在CD磁盘中才可进行读取！";
        return false;
    }
    // Called again by ReadTrack, so each read uses the table of the disc in the drive now.
    if (backend->ReadToc(toc.data())) return true;
    errorText = L" 读取磁盘信息失败，无法读取CD磁盘，请检查磁盘是否损坏！";
    return false;
}

bool CCdRomDevice::TrackExtent(int track, int64_t& start, int64_t& count) const {
    // Bytes 2 and 3 of the table hold the first and last track numbers.
    const int firstTrack = toc[2], lastTrack = toc[3];
    // The entries run from the first track to the last, then the lead-out.
    if (lastTrack < firstTrack || lastTrack - firstTrack + 1 > 99) return false;
    if (track < firstTrack || track > lastTrack) return false;
    auto sectorOf = [&](int index) {
        const uint8_t* e = toc.data() + 4 + index * 8;
        // Entries are 8 bytes after a 4-byte head; bytes 5..7 give minute, second and frame at 75
        // frames per second, less the 150-frame lead-in. For example, 00:02:00 gives
        // (0*60+2)*75+0-150 = 0.
        return (int64_t(e[5]) * 60 + e[6]) * 75 + e[7] - 150;
    };
    const int index = track - firstTrack;
    start = sectorOf(index);
    // For the last track, index+1 is the lead-out entry. A track at 00:02:00 followed by one at
    // 03:02:00 gives start 0 and count 13500.
    count = sectorOf(index + 1) - start;
    return start >= 0 && count > 0 && count <= kMaxTrackSectors;
}

bool CCdRomDevice::ReadTrack(int track, std::vector<uint8_t>& buffer) {
    // Static, so reads from every device object in the process run one at a time.
    static std::mutex readMutex;
    std::lock_guard<std::mutex> lock(readMutex);
    if (!ReadToc()) return false;
    int64_t start = 0, count = 0;
    if (!TrackExtent(track, start, count)) {
        errorText = L"读取该文件失败，如需帮助请联系客服！";
        return false;
    }
    // The whole track is allocated up front and zero-filled; each request writes its own slice,
    // (first-start) sectors in.
    buffer.assign(size_t(count) * cdrom::kRawSectorBytes, 0);
    auto request = [&](int64_t first, uint32_t sectors) {
        cdrom::RawReadRequest r;
        // The offset is counted in 2048-byte sectors, while each sector yields kRawSectorBytes of
        // audio.
        r.diskOffset = first * 2048;
        r.sectorCount = sectors;
        r.trackMode = cdrom::kTrackModeCdda;
        const bool ok = backend->RawRead(r, buffer.data() + size_t(first - start) * cdrom::kRawSectorBytes,
                                         size_t(sectors) * cdrom::kRawSectorBytes);
        // Checking running after each request lets Stop(true) end the read within 20 sectors,
        // reported as a failed read.
        if (!ok || !running) {
            errorText = L"读取该文件失败，如需帮助请联系客服！";
            return false;
        }
        return true;
    };
    const int64_t full = count / kSectorsPerRequest;
    for (int64_t i = 0; i < full; ++i)
        if (!request(start + i * kSectorsPerRequest, kSectorsPerRequest)) return false;
    const int64_t rest = count % kSectorsPerRequest;
    if (rest > 0 && !request(start + (count - rest), uint32_t(rest))) return false;
    return true;
}

bool CCdaTrackReader::ParseHeader() {
    if (!file.IsOpen()) return false;
    std::fseek(file.handle, 0, SEEK_SET);
    ReadField(file, riffTag);
    Skip(file, 4);
    ReadField(file, cddaTag);
    ReadField(file, fmtTag);
    Skip(file, 4);
    ReadField(file, version);
    ReadField(file, trackNumber);
    ReadField(file, serial);
    ReadField(file, startSector);
    ReadField(file, lengthSectors);
    ReadField(file, startFrame);
    ReadField(file, startSecond);
    ReadField(file, startMinute);
    Skip(file, 1);
    ReadField(file, lengthFrame);
    ReadField(file, lengthSecond);
    ReadField(file, lengthMinute);
    // A field the disk did not give is no field of this file (CheckHeader says so).
    return !file.Failed();
}

bool CCdaTrackReader::CheckHeader() {
    if (!file.IsOpen()) {
        errorText = L"文件打开失败！";
        return false;
    }
    // Checked before the tags, so a header the disk did not give is reported as a read failure,
    // not as a wrong file type.
    if (file.Failed()) {
        errorText = L"读取该文件失败，如需帮助请联系客服！";
        return false;
    }
    if (riffTag == Tag("RIFF") && cddaTag == Tag("CDDA") && fmtTag == Tag("fmt ")) return true;
    errorText = L"文件信息不正确，该文件不是CDA文件";
    return false;
}

void CCdaTrackReader::WriteWavHeader(CAnalysisFile& out, uint32_t dataLength) {
    ::WriteWavHeader(out, uint16_t(channels), sampleRate, dataLength);
}

bool CCdaTrackReader::ExtractToWav(const std::wstring& outPath) {
    if (!CheckHeader()) return false;
    const std::string out8 = WideToUtf8(outPath);
    CAnalysisFile out;
    if (out.Open(out8.c_str(), CAnalysisFile::kWrite | CAnalysisFile::kBinary) != 0 || !running) return false;
    // The drive is located from the path of the .cda placeholder itself.
    if (!device.Open(Utf8ToWide(file.path)) || !running) {
        errorText = device.errorText;
        return false;
    }
    std::vector<uint8_t> pcm;
    if (!device.ReadTrack(trackNumber, pcm)) {
        errorText = device.errorText;
        return false;
    }
    // Written after the read, so the header states the exact byte count of the track.
    WriteWavHeader(out, uint32_t(pcm.size()));
    out.Write(pcm.data(), pcm.size());
    // A stop arriving during the write removes the output instead of leaving a partial WAV.
    if (!running) {
        out.Close();
        std::remove(out8.c_str());
        return false;
    }
    out.Close();
    return true;
}

int CAnalysisCda::Open(const char* path) {
    // Only a file that cannot be opened fails here; a bad or unreadable header is left for Probe
    // to report.
    if (!path || reader.file.Open(path, CAnalysisFile::kBinary) != 0) return -1;
    reader.ParseHeader();
    return 0;
}

int CAnalysisCda::Probe() {
    if (reader.CheckHeader()) return 0;
    errorText = WideToUtf8(reader.errorText);
    return -1;
}

bool CAnalysisCda::Convert(const char* outPath) {
    if (!outPath) return false;
    const bool ok = reader.ExtractToWav(Utf8ToWide(outPath));
    if (!ok) errorText = WideToUtf8(reader.errorText);
    return ok;
}

int CAnalysisCda::Stop(bool stop) {
    // Both flags are set: the device's flag stops between raw reads, and the reader's flag stops
    // ExtractToWav at its checks.
    reader.device.running = !stop;
    reader.running = !stop;
    return 0;
}
