#pragma once
// The picture page's choices, their INI file config_img.ini [IMGPARAM] and the pair of
// saved and current records the business object keeps.
#include <cstdint>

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

// The module's settings file with the saved record.
class CiFileArgCmps {
 public:
  CiFileArgCmps() = default;
  virtual ~CiFileArgCmps() = default;

  // Remembers the path and creates an empty UTF-16LE file when none exists.
  bool Open(const SStringW& path);
  void Load();
  bool Save();
  void SetParam(CiImgParam param) { saved = param; }

  SStringW filePath;
  SStringW sectionName;
  CiImgParam saved;

 private:
  SStringW GetString(const wchar_t* key, const SStringW& def) const;
  std::int32_t GetInt(const wchar_t* key, std::int32_t def) const;
  void WriteString(const wchar_t* key, const SStringW& value) const;
  void WriteInt(const wchar_t* key, std::int32_t value) const;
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
