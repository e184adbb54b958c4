#pragma once
// The audio conversion settings (format, mode and strength, output folder) and their file,
// convert_params.ini (UTF-16LE) in the module's folder. Also the module's two folders.
#include "foundation/file_ini.h"
#include "modules/audio/audio_formats.h"

// <data folder>module-audio/, its cache/ sub-folder, and this process's folder in that
// (cache/<pid>-<start ticks>/, the temporary WAVs); all end in '/'.
SStringW GetAudioModuleDir();
SStringW GetAudioCacheRoot();
SStringW GetAudioCacheDir();

struct CaConvertSettings {
    CaConvertSettings();
    // The fields' own initial values (no format row, no folder) for a record that is assigned
    // before use, as each task's copy of its batch's settings: the defaults above read the
    // format table and the desktop folder's name, ten thousand times for as many tasks.
    struct Unset {};
    explicit CaConvertSettings(Unset) {}

    int mode = 0;        // 0 quick (by level), 1 by size (by size index)
    CaAudioFormat format;  // type 67: the source's own format
    SStringW outputDir;  // the desktop + '/'
    int outputDirMode = 0;  // 0 next to the source, other: into outputDir
    int shutdown = 0;
    double audioQuality = 256.0;
    int level = 0;      // 0 "保证音质", 1 "普通压缩", 2 "极限压缩"
    int sizeIndex = 8;  // 0..8 = "原大小10%".."原大小90%"

    // The output row for an item of the given input type: the item's own row for type 67, and
    // MP3 whenever the row is not an output format.
    CaAudioFormat FormatFor(int itemFormatType) const;
};

class CaFileArgConvert : public CFileIni {
public:
    // path empty: the module folder's convert_params.ini.
    explicit CaFileArgConvert(const SStringW& path = SStringW());
    ~CaFileArgConvert() override;
    CaFileArgConvert(const CaFileArgConvert&) = delete;
    CaFileArgConvert& operator=(const CaFileArgConvert&) = delete;

    void Load();
    bool Save();
    // Puts the row of the type into the working record and copies that over the saved one;
    // 68 (and nothing changes) when the table has no such row.
    int SetOutputFormat(int type);

    CaConvertSettings savedSettings;
    CaConvertSettings workingSettings;
};
