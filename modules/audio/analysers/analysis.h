#pragma once
// Audio source analysers: sources the media engine is not handed as they are (MIDI, APE, CD
// tracks, SILK voice files) are turned into a 16-bit PCM WAV first. This header holds what all
// analysers share: the interface, the factory, the stdio file wrapper and the WAV writer.
//
// Every text crossing this interface is UTF-8 (paths and error texts).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class ISAAnalysis {
public:
    virtual ~ISAAnalysis() = default;
    // Takes the source path; 0 accepted, -1 failed.
    virtual int Open(const char* path) = 0;
    // 5 CD audio track, 6 APE, 9 MIDI, 11 SILK v3.
    virtual int GetType() = 0;
    // Names an auxiliary file (the MIDI analyser's SoundFont); 0.
    virtual int SetAuxPath(const char* path) = 0;
    // 0 when the opened file is of this analyser's kind, -1 when not.
    virtual int Probe() = 0;
    // Writes the source as a WAV at outPath (created or overwritten); true on success.
    virtual bool Convert(const char* outPath) = 0;
    virtual const char* GetOutputExt();
    // The last error text kept in the analyser; "" when there is none.
    virtual const char* GetError() = 0;
    // Sets the run flag to !stop; Stop(true) asks a running Convert to end. Any thread; 0.
    virtual int Stop(bool stop) = 0;
    // A flag that ends a running Convert as Stop(true) does once it is nonzero, for a caller
    // whose stop only sets a flag (the page's loading); null for none. Set before Convert.
    virtual void SetStopFlag(const std::atomic<int>* flag) { (void)flag; }
    // True when the last Convert refused the source for stating more sound than a real file of
    // its kind and size holds: it is then not to be read any other way either.
    virtual bool Refused() { return false; }
};

// Analyser kinds, as GetType reports them.
enum AnalyserType { kAnalyserCda = 5, kAnalyserApe = 6, kAnalyserMidi = 9, kAnalyserSilkv3 = 11 };

// Picks the analyser by the path's extension (case-blind), opens and probes it; null for an
// unknown extension, a null path or a file that fails its probe. Owned by the caller.
//
// The MIDI analyser gets the SoundFont named by SetDefaultSoundFont, or the system's
// General MIDI font when none was named (MidiSoundFontPath in analysis_midi.h).
//
// SILK hook: the SILK v3 analyser lives in analysers/silk/analysis_silkv3.h as
// `class CAnalysisSilkv3 : public ISAAnalysis` (default-constructible). The factory includes
// that header when it exists (__has_include); until then "silk", "slk", "aud" and "amr" give null.
ISAAnalysis* CreateAnalyserForFile(const char* path);

// True when this build has the SILK v3 analyser.
bool HaveSilkAnalyser();

// Extension after the last '.', empty when there is none or it lies before the last separator
// ('\' when the path has one, else '/'). UTF-8 in and out.
std::string GetPathExtension(const char* path);

// Small wrapper over a stdio file; closes on destruction.
class CAnalysisFile {
public:
    enum Flags { kWrite = 1, kBinary = 2, kUpdate = 4 };
    CAnalysisFile() = default;
    CAnalysisFile(const char* path, int32_t flags) { Open(path, flags); }
    ~CAnalysisFile() { Close(); }
    CAnalysisFile(const CAnalysisFile&) = delete;
    CAnalysisFile& operator=(const CAnalysisFile&) = delete;

    // "w" or "r", then "b" and "+" by the flags; 0, or -1 when the file cannot be opened.
    int Open(const char* path, int32_t flags);
    void Close();
    bool IsOpen() const { return handle != nullptr; }
    // Whole items; fewer at the end of the file, and fewer when a read fails (Failed).
    size_t Read(void* buffer, size_t itemSize, size_t count);
    // The file from where it is read now to the end it had when opened. False when a read failed:
    // what came before the fault is not the rest of the file. A file that ends earlier (it was
    // cut meanwhile) gives what it holds.
    bool ReadRest(std::vector<uint8_t>& bytes);
    // True once a read failed (the disk refused it); reaching the end of the file is no failure.
    bool Failed() const;
    size_t Write(const void* buffer, size_t length);

    int32_t mode = 0;
    int64_t size = 0;
    std::string path;
    FILE* handle = nullptr;
};

// The 46-byte WAV header (18-byte format chunk, PCM 16-bit) then pcm. False only when the file
// cannot be created.
bool WriteWavFile(const char* path, uint16_t channels, int32_t sampleRate, const std::vector<uint8_t>& pcm);
// A PCM WAV header: 46 bytes with the 18-byte format chunk, or the canonical 44 without it.
std::vector<uint8_t> PcmWavHeader(uint16_t channels, int32_t sampleRate, uint16_t bits, uint32_t dataLength,
                                  bool withExtraField);
// The 46-byte 16-bit header alone, for writers that stream their data after it.
void WriteWavHeader(CAnalysisFile& file, uint16_t channels, int32_t sampleRate, uint32_t dataLength);

// The SoundFont given to MIDI analysers the factory makes; empty means the system default.
void SetDefaultSoundFont(const std::string& path);
std::string GetDefaultSoundFont();
