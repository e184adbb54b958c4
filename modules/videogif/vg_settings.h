#pragma once
// The GIF and video modules' settings: config.ini [PUBLIC] in module-gif/ and module-video/
// of the data folder, and the range check applied to loaded values.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/file_ini.h"

// One row of a range table: the member it checks (by address), its type (0 int32, 1 int64,
// 2 double, 3 float), its default and its bounds. Out-of-range values become the default;
// a value on a bound stays; NaN stays.
struct CSettingRange {
  const wchar_t* key;  // for reference only
  int type;
  void* member;
  double defaultValue;
  double minimum;
  double maximum;
};
void ClampLoadedSettings(const std::vector<CSettingRange>& table);

std::wstring GetGifModuleFolder();    // data folder + "module-gif/"
std::wstring GetVideoModuleFolder();  // data folder + "module-video/"
void CreateGifModuleFolder();
void CreateVideoModuleFolder();

class CGGifOutParam : public CFileIni {
 public:
  // Defaults, the module folder, config.ini opened (created when missing) and loaded.
  CGGifOutParam();
  ~CGGifOutParam() override;
  void Load();
  void Save();

  std::wstring outdir;
  std::int32_t outputType = 0;
  std::int32_t compresslevel = 1;
  std::int32_t pixratio = 50;
};

class CVVideoOutParam : public CFileIni {
 public:
  // Defaults, the module folder and config.ini opened; the page calls Load.
  CVVideoOutParam();
  ~CVVideoOutParam() override;
  void Load();
  void Save();

  std::wstring outdir;
  std::int32_t outputType = 0;
  std::int32_t compresslevel = 1;
  std::int32_t compresspercent = 60;
  std::int32_t OutputFormat = 2;
};
