#pragma once
// Records that carry one picture job across threads: its parameters and its result.
#include <cstdint>

#include "soui/sstring.h"

using SOUI::SStringW;

// The product sub-folder results go into when the setting asks for it.
inline constexpr const wchar_t* kPictureSubFolder = L"Corvina图片压缩软件";

class CImgConvertParam {
 public:
  CImgConvertParam();
  CImgConvertParam(const CImgConvertParam&) = default;
  CImgConvertParam& operator=(const CImgConvertParam&) = default;

  // The folder a pool task writes into when outputType is 2 (never with a trailing '/').
  SStringW GetOutputFolder() const;

  SStringW formatName = L"JPG";
  std::int32_t formatId = 32;
  std::int32_t width = -1;
  std::int32_t height = -1;
  std::int32_t scalePercent = 100;
  std::int32_t quality = 100;
  std::int32_t targetFileSize = 0;
  SStringW outputFolder;
  std::int32_t outputType = 2;
  bool createSubFolder = true;
  bool afterOpen = true;
};

// Outcome of one analysis (codes 0, 1) or conversion (2 converted, 3 not).
class CImgTaskResult {
 public:
  CImgTaskResult() = default;
  virtual ~CImgTaskResult() = default;

  SStringW sourcePath;
  SStringW outputPath;
  std::int32_t cancelled = 0;
  std::int32_t resultCode = 3;
  std::int64_t width = 0;
  std::int64_t height = 0;
  SStringW sizeText;
  SStringW dimensionText;
  SStringW errorText;
};

constexpr std::int32_t kImgResultRead = 0;
constexpr std::int32_t kImgResultReadFailed = 1;
constexpr std::int32_t kImgResultConverted = 2;
constexpr std::int32_t kImgResultNotConverted = 3;
