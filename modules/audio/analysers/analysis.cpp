// The parts every analyser shares: extension, stdio wrapper, WAV writer.
#include "modules/audio/analysers/analysis.h"

#include <mutex>

#include "foundation/text_conv.h"
#include "win32/regular_file.h"

const char* ISAAnalysis::GetOutputExt() { return "wav"; }

// Searching the wide form looks at characters, not bytes. A dot before the last separator gives no
// extension. For example, "a.b\file" gives an empty result, "x.tar.gz" gives "gz", and "name."
// gives an empty result.
std::string GetPathExtension(const char* path) {
    if (!path) return {};
    const std::wstring wide = Utf8ToWide(path);
    const size_t dot = wide.rfind(L'.');
    size_t sep = wide.rfind(L'\\');
    if (sep == std::wstring::npos) sep = wide.rfind(L'/');
    if (dot == std::wstring::npos) return {};
    if (sep != std::wstring::npos && dot < sep) return {};
    return WideToUtf8(wide.substr(dot + 1));
}

int CAnalysisFile::Open(const char* openPath, int32_t flags) {
    if (!openPath) return -1;
    std::string modeText = (flags & kWrite) ? "w" : "r";
    if (flags & kBinary) modeText += "b";
    if (flags & kUpdate) modeText += "+";
    // A source is read only as a regular file: a FIFO or a device under the name is refused
    // instead of holding the analyser.
    const bool readOnly = (flags & (kWrite | kUpdate)) == 0;
    FILE* f = readOnly ? win32::OpenRegularFileStream(openPath) : std::fopen(openPath, modeText.c_str());
    if (!f) return -1;
    // The previous file is closed only after the new one has opened, so a failed Open leaves the
    // current file in use.
    Close();
    handle = f;
    std::fseek(handle, 0, SEEK_END);
    size = std::ftell(handle);
    // ftell fails with -1; size then counts as 0, so ReadRest reads nothing.
    if (size < 0) size = 0;
    path = openPath;
    mode = flags;
    std::fseek(handle, 0, SEEK_SET);
    return 0;
}

void CAnalysisFile::Close() {
    mode = 0;
    if (handle) std::fclose(handle);
    handle = nullptr;
}

size_t CAnalysisFile::Read(void* buffer, size_t itemSize, size_t count) {
    if (!buffer || !handle) return 0;
    return std::fread(buffer, itemSize, count, handle);
}

bool CAnalysisFile::ReadRest(std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!handle) return false;
    const long at = std::ftell(handle);
    if (at < 0) return false;
    // Reads from the current position up to the size measured at Open, then shrinks to what fread
    // returned. A short read is not a failure; only a stream error is.
    bytes.resize(size > at ? size_t(size - at) : 0);
    bytes.resize(Read(bytes.data(), 1, bytes.size()));
    return !Failed();
}

// Without an open file this reports no failure.
bool CAnalysisFile::Failed() const { return handle && std::ferror(handle) != 0; }

size_t CAnalysisFile::Write(const void* buffer, size_t length) {
    if (!handle || !buffer) return 0;
    return std::fwrite(buffer, 1, length, handle);
}

namespace {
void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}
}  // namespace

std::vector<uint8_t> PcmWavHeader(uint16_t channels, int32_t sampleRate, uint16_t bits, uint32_t dataLength,
                                  bool withExtraField) {
    const uint32_t formatLength = withExtraField ? 18 : 16;
    const uint32_t blockAlign = uint32_t(channels) * (bits / 8u);
    std::vector<uint8_t> h;
    h.reserve(46);
    PutTag(h, "RIFF");
    // The RIFF size counts everything after its own field: 4 for WAVE, 8 for the fmt header,
    // formatLength, and 8 for the data header, hence dataLength + 20 + formatLength. With the
    // extra field the header is 46 bytes, which is the reserved size.
    PutLe(h, dataLength + 20 + formatLength, 4);
    PutTag(h, "WAVE");
    PutTag(h, "fmt ");
    PutLe(h, formatLength, 4);
    // Format tag 1 is PCM.
    PutLe(h, 1, 2);
    PutLe(h, channels, 2);
    PutLe(h, uint32_t(sampleRate), 4);
    // For example, stereo 16-bit at 44100 Hz gives blockAlign 4 and a byte rate of 176400 bytes a
    // second.
    PutLe(h, blockAlign * uint32_t(sampleRate), 4);
    PutLe(h, blockAlign, 2);
    PutLe(h, bits, 2);
    if (withExtraField) PutLe(h, 0, 2);
    PutTag(h, "data");
    PutLe(h, dataLength, 4);
    return h;
}

void WriteWavHeader(CAnalysisFile& file, uint16_t channels, int32_t sampleRate, uint32_t dataLength) {
    const std::vector<uint8_t> h = PcmWavHeader(channels, sampleRate, 16, dataLength, true);
    file.Write(h.data(), h.size());
}

bool WriteWavFile(const char* path, uint16_t channels, int32_t sampleRate, const std::vector<uint8_t>& pcm) {
    CAnalysisFile file;
    if (file.Open(path, CAnalysisFile::kWrite | CAnalysisFile::kBinary) != 0) return false;
    // The data length is known before writing, so the header goes out first and is never patched
    // afterwards.
    WriteWavHeader(file, channels, sampleRate, uint32_t(pcm.size()));
    if (!pcm.empty()) file.Write(pcm.data(), pcm.size());
    file.Close();
    return true;
}

namespace {
// Every read and write of the sound font passes through this lock. The getter returns a copy, so
// no caller holds a reference that the setter can change.
std::mutex g_soundFontMutex;
std::string g_soundFont;
}  // namespace

void SetDefaultSoundFont(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_soundFontMutex);
    g_soundFont = path;
}

std::string GetDefaultSoundFont() {
    std::lock_guard<std::mutex> lock(g_soundFontMutex);
    return g_soundFont;
}
