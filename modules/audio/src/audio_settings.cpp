/*
 * Gives the module's data, cache and settings paths and keeps the convert settings. A
 * CaFileArgConvert loads the ini into a saved copy and edits a working copy. On destruction it
 * writes the working copy back.
 */
#include "modules/audio/audio_settings.h"

#include <cwchar>

#include "foundation/data_folder.h"
#include "foundation/process_folder.h"

SStringW GetAudioModuleDir() { return GetAppDataDir() + L"module-audio/"; }
SStringW GetAudioCacheRoot() { return GetAudioModuleDir() + L"cache/"; }
// One folder per process: another instance using the same data folder never empties it.
SStringW GetAudioCacheDir() { return SStringW(OwnWorkFolder(GetAudioCacheRoot().str()).c_str()); }

// Defaults to MP3, written to the desktop folder with a trailing slash.
CaConvertSettings::CaConvertSettings() : format(FindAudioFormat(kAudioTypeMp3)), outputDir(GetDesktopDir() + L"/") {}

// A same-as-source choice takes the item's own format. Any format that cannot be written becomes
// MP3, e.g. an AIFF item, since AIFF is input-only.
CaAudioFormat CaConvertSettings::FormatFor(int itemFormatType) const {
    CaAudioFormat row = format.type == kAudioTypeSameAsSource ? FindAudioFormat(itemFormatType) : format;
    if (!row.isOutput || row.type == kAudioTypeSameAsSource) row = FindAudioFormat(kAudioTypeMp3);
    return row;
}

// An empty path uses convert_params.ini in the module folder. The working copy starts equal to
// what was loaded.
CaFileArgConvert::CaFileArgConvert(const SStringW& path) {
    const SStringW file = path.IsEmpty() ? GetAudioModuleDir() + L"convert_params.ini" : path;
    Open(file.c_str());
    Load();
    workingSettings = savedSettings;
}

CaFileArgConvert::~CaFileArgConvert() {
    savedSettings = workingSettings;
    Save();
}

// The section is set before each group of keys. A missing quality reads as 256, and a missing size
// index as 8.
void CaFileArgConvert::Load() {
    CaConvertSettings s;
    m_section = L"COMPRESS";
    s.format = FindAudioFormat(GetInt(L"format", 0));
    m_section = L"OUT";
    s.outputDir = GetSStringW(L"dir", s.outputDir);
    s.outputDirMode = GetInt(L"outputType", 0);
    s.mode = GetInt(L"type", 0);
    s.shutdown = GetBool(L"shutdown", 0);
    const std::wstring quality = GetString(L"quality_audio", L"");
    s.audioQuality = quality.empty() ? 256.0 : std::wcstod(quality.c_str(), nullptr);
    s.level = GetInt(L"type_compress_level", 0);
    s.sizeIndex = GetInt(L"type_compress_size", 8);
    savedSettings = s;
}

// False only when no file path is open.
bool CaFileArgConvert::Save() {
    if (m_filePath.empty()) return false;
    const CaConvertSettings& s = savedSettings;
    m_section = L"COMPRESS";
    WriteInt(L"format", s.format.type);
    WriteString(L"describe", s.format.displayName.c_str());
    WriteString(L"format_name", s.format.extension.c_str());
    m_section = L"OUT";
    WriteString(L"dir", s.outputDir.c_str());
    WriteInt(L"outputType", s.outputDirMode);
    WriteInt(L"type", s.mode);
    WriteInt(L"shutdown", s.shutdown);
    wchar_t quality[64];
    // "%f" writes six decimals, e.g. 256 as "256.000000", which wcstod reads back in Load.
    std::swprintf(quality, 64, L"%f", s.audioQuality);
    WriteString(L"quality_audio", quality);
    WriteInt(L"type_compress_level", s.level);
    WriteInt(L"type_compress_size", s.sizeIndex);
    return true;
}

// An unknown type returns kAudioTypeNone and leaves both copies unchanged. A known one updates
// both in memory; the file is written only on Save.
int CaFileArgConvert::SetOutputFormat(int type) {
    const CaAudioFormat row = FindAudioFormat(type);
    if (row.type == kAudioTypeNone) return kAudioTypeNone;
    workingSettings.format = row;
    savedSettings = workingSettings;
    return row.type;
}
