/*
 * Holds the picture conversion settings, reads and writes them, and turns them into the parameters
 * for one conversion. CiImgParam starts from JPG and the desktop folder. CiFileArgCmps loads and
 * saves it under the IMGPARAM section, keeping the ratio as a whole percent and falling back to
 * JPG when the stored extension matches no output-capable format. CiImgSettings keeps the current
 * values, hands every accepted change to its ini member, and builds a CImgConvertParam from them.
 */
#include "modules/image/img_settings.h"

#include <cmath>
#include <cwchar>

#include "picture_support.h"

// Rounds to the nearest whole percent, so 0.456 gives 46.
std::int32_t RatioPercent(double ratio) { return static_cast<std::int32_t>(std::lround(ratio * 100.0)); }

CiImgParam::CiImgParam() : outputFolder(cipic::GetDesktopDir() + L"/") {
  // The default row comes from the option table; an id the table lacks gives back a row whose id
  // is kFormatIdNone.
  formatRow = CiOptionTable::Instance()->GetFormat(kFormatIdJpg);
  formatName = formatRow.formatName;
  formatExt = formatRow.extension;
  formatId = formatRow.formatId;
}

void CiImgParam::SetOutputFormat(const SStringW& name) {
  SStringW n = name;
  n.MakeLower();
  // Only "bmp" and "png", in any case, pick their own formats; every other name, "jpeg" and empty
  // text included, picks JPG.
  std::int32_t id = n == L"bmp" ? kFormatIdBmp : n == L"png" ? kFormatIdPng : kFormatIdJpg;
  formatRow = CiOptionTable::Instance()->GetFormat(id);
  formatId = formatRow.formatId;
  formatExt = formatRow.extension;
  formatName = formatRow.formatName;
}

void CiFileArgCmps::Load() {
  // Starts from the defaults, so each key missing from the file keeps its default value.
  saved = CiImgParam();
  m_section = L"IMGPARAM";
  CiImgParam& p = saved;
  p.outputFolder = GetSStringW(L"dir", p.outputFolder);
  p.outputType = GetInt(L"outputType", p.outputType);
  p.formatExt = GetSStringW(L"format", p.formatExt);
  p.mode = GetInt(L"mode", p.mode);
  p.fastQuality = GetInt(L"fast_quality", p.fastQuality);
  p.ratioQuality = GetInt(L"ratio_quality", p.ratioQuality);
  // The file holds a whole percent, so a stored 75 loads as 0.75; the default is turned into a
  // percent first, so a missing key gives the default rounded to a percent.
  p.ratioSize = GetInt(L"ratio_size", RatioPercent(p.ratioSize)) / 100.0;
  p.pixelWidth = GetInt(L"pixel_width", p.pixelWidth);
  p.pixelHeight = GetInt(L"pixel_height", p.pixelHeight);
  // The size is read as text and parsed in base 10; empty or missing text keeps the default.
  SStringW size = GetSStringW(L"filesize", SStringW());
  if (!size.IsEmpty()) p.fileSize = static_cast<std::uint32_t>(std::wcstoll(size.c_str(), nullptr, 10));

  bool matched = false;
  // Only output-capable rows are searched, and the extension must match exactly; the table's
  // extensions are all lower case.
  for (const PictureFormatRow& row : CiOptionTable::Instance()->GetOutputFormats()) {
    if (row.extension == p.formatExt) {
      p.formatId = row.formatId;
      p.formatName = row.formatName;
      p.formatRow = row;
      matched = true;
      break;
    }
  }
  // Without a match the stored extension is replaced as well, so the next Save writes "jpg".
  if (!matched) {
    p.formatId = kFormatIdJpg;
    p.formatExt = L"jpg";
    p.formatName = L"JPG";
    p.formatRow = {kFormatIdJpg, L"jpg", L"JPG", 1, 1};
  }
}

bool CiFileArgCmps::Save() {
  // Nothing is written without a file path, and false tells the caller so.
  if (m_filePath.empty()) return false;
  m_section = L"IMGPARAM";
  const CiImgParam& p = saved;
  WriteString(L"dir", p.outputFolder.c_str());
  WriteInt(L"outputType", p.outputType);
  WriteString(L"format", p.formatExt.c_str());
  WriteInt(L"mode", p.mode);
  WriteInt(L"fast_quality", p.fastQuality);
  WriteInt(L"ratio_quality", p.ratioQuality);
  WriteInt(L"ratio_size", RatioPercent(p.ratioSize));
  WriteInt(L"pixel_width", p.pixelWidth);
  WriteInt(L"pixel_height", p.pixelHeight);
  WriteInt(L"filesize", static_cast<std::int32_t>(p.fileSize));
  return true;
}

// Only one group of size fields is filled, chosen by mode: 1 is the ratio as a percent, 2 the
// pixel box, 3 the target bytes, and any other mode uses the fast quality.
CImgConvertParam CiImgSettings::ToConvertParam() const {
  CImgConvertParam c;
  c.formatName = current.formatName;
  c.formatId = current.formatId;
  double f = 0.5;
  switch (current.mode) {
    case 1: c.scalePercent = RatioPercent(current.ratioSize); break;
    case 2: c.width = current.pixelWidth; c.height = current.pixelHeight; break;
    case 3: c.targetFileSize = static_cast<std::int32_t>(current.fileSize); break;
    default: f = current.fastQuality == 1 ? 0.3 : current.fastQuality == 2 ? 0.7 : 0.5; break;
  }
  // Quality is f times 70, truncated: fast quality 1 gives 21, 2 gives 49, and anything else gives
  // 35; modes 1 to 3 keep f at 0.5, which gives 35.
  c.quality = static_cast<std::int32_t>(f * 70.0);
  c.outputFolder = current.outputFolder;
  // Any non-zero output type becomes 2, and zero becomes 1.
  c.outputType = current.outputType != 0 ? 2 : 1;
  // Whether a subfolder is made follows the program-wide doneCreatDir switch, not a stored picture
  // setting.
  c.createSubFolder = cipic::DoneCreatDir();
  return c;
}

// Each setter returns true when the value is unchanged and then writes nothing; false means the
// new value was stored and given to ini.
bool CiImgSettings::SetRatioQuality(int value) {
  if (current.ratioQuality == value) return true;
  current.ratioQuality = value;
  ini.SetParam(current);
  return false;
}

bool CiImgSettings::SetRatioSize(double value) {
  // Compared at percent resolution: 0.751 and 0.749 both round to 75, so the change is ignored.
  if (RatioPercent(current.ratioSize) == RatioPercent(value)) return true;
  current.ratioSize = value;
  ini.SetParam(current);
  return false;
}

bool CiImgSettings::SetPixelWidth(int value) {
  if (current.pixelWidth == value) return true;
  current.pixelWidth = value;
  ini.SetParam(current);
  return false;
}

bool CiImgSettings::SetPixelHeight(int value) {
  if (current.pixelHeight == value) return true;
  current.pixelHeight = value;
  ini.SetParam(current);
  return false;
}

bool CiImgSettings::SetFileSize(int value) {
  if (current.fileSize == static_cast<std::uint32_t>(value)) return true;
  current.fileSize = static_cast<std::uint32_t>(value);
  ini.SetParam(current);
  return false;
}

// Always stores the format and returns false, even when the format is the same as before.
bool CiImgSettings::SetOutputFormat(SStringW name) {
  current.SetOutputFormat(name);
  ini.SetParam(current);
  return false;
}
