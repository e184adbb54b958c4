#pragma once
// The picture page's choices, their INI file config_img.ini [IMGPARAM] and the pair of
// saved and current records the business object keeps.
#include <cstdint>

#include "foundation/file_ini.h"
#include "modules/image/img_task_records.h"
#include "modules/image/option_table.h"

struct CiImgParam {
  CiImgParam();
  CiImgParam(const CiImgParam&) = default;
  CiImgParam& operator=(const CiImgParam&) = default;

  // "bmp" and "png" (any case) choose their rows; any other text chooses JPG.
  void SetOutputFormat(const SStringW& name);

  std::int32_t mode = 0;
  PictureFormatRow formatRow;
  SStringW formatName;
  SStringW formatExt;
  std::int32_t formatId = kFormatIdJpg;
  std::int32_t outputType = 0;
  SStringW outputFolder;
  std::int32_t fastQuality = 0;
  std::int32_t ratioQuality = 30;
  double ratioSize = 1.0;
  std::int32_t pixelWidth = 100;
  std::int32_t pixelHeight = 100;
  std::uint32_t fileSize = 204800;
};

// A ratio as whole percents, rounded: 0.29 is 29 although 0.29 * 100 lies just below 29.
std::int32_t RatioPercent(double ratio);

// The module's settings file with the saved record.
class CiFileArgCmps : public CFileIni {
 public:
  CiFileArgCmps() = default;
  ~CiFileArgCmps() override = default;

  void Load();
  // False when the object has no file path.
  bool Save();
  void SetParam(CiImgParam param) { saved = param; }

  CiImgParam saved;
};

class CiImgSettings {
 public:
  CImgConvertParam ToConvertParam() const;

  // Each returns true when the value was already equal (nothing changes), false after
  // changing the current record and copying it into the saved one.
  bool SetRatioQuality(int value);
  bool SetRatioSize(double value);
  bool SetPixelWidth(int value);
  bool SetPixelHeight(int value);
  bool SetFileSize(int value);
  bool SetOutputFormat(SStringW name);

  CiFileArgCmps ini;
  CiImgParam current;
};
