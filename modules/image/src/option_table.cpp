/*
 * A process-wide table of picture formats and of preset and mode names. The format rows are built
 * from the fixed kRows list on first use and cached in formatRows. Each lookup (by id, by input or
 * output ability, or by input extension) walks that cache. A format's display name is its
 * extension in upper case.
 */
#include "modules/image/option_table.h"

#include "soui/app.h"

namespace {

// One fixed row: the id, the lower-case extension, and the input and output flags (1 means
// capable, 0 not).
struct RowSpec {
  std::int32_t id;
  const wchar_t* ext;
  std::int32_t in;
  std::int32_t out;
};

// 83 rows in ascending id order; 4, 12, 19, 27, 31, 38, 45, 49 and 54 have none.
constexpr RowSpec kRows[] = {
    {0, L"aai", 1, 1},   {1, L"art", 1, 1},    {2, L"arw", 1, 0},    {3, L"avs", 1, 0},   {5, L"bpg", 1, 0},
    {6, L"bmp", 1, 1},   {7, L"brf", 0, 1},    {8, L"cals", 1, 0},   {9, L"cin", 1, 1},   {10, L"crw", 1, 0},
    {11, L"cr2", 1, 0},  {13, L"cur", 1, 0},   {14, L"dcx", 1, 1},   {15, L"dds", 1, 1},  {16, L"dib", 1, 1},
    {17, L"dng", 1, 0},  {18, L"dpx", 1, 1},   {20, L"exr", 1, 1},   {21, L"emf", 1, 0},  {22, L"fax", 1, 1},
    {23, L"fits", 1, 1}, {24, L"flif", 1, 1},  {25, L"gif", 0, 0},   {26, L"hdr", 1, 1},  {28, L"hrz", 1, 1},
    {29, L"heic", 1, 0}, {30, L"ico", 1, 0},   {32, L"jpg", 1, 1},   {33, L"jpeg", 1, 1}, {34, L"jng", 1, 1},
    {35, L"jp2", 1, 1},  {36, L"j2c", 1, 1},   {37, L"j2k", 1, 1},   {39, L"mat", 1, 1},  {40, L"miff", 1, 1},
    {41, L"mng", 1, 1},  {42, L"mpc", 1, 1},   {43, L"mrw", 1, 0},   {44, L"mtv", 1, 1},  {46, L"orf", 1, 0},
    {47, L"otb", 1, 1},  {48, L"pam", 1, 1},   {50, L"pbm", 1, 1},   {51, L"pcd", 1, 1},  {52, L"pcds", 1, 1},
    {53, L"pcx", 1, 1},  {55, L"pef", 1, 0},   {56, L"pes", 1, 0},   {57, L"pfa", 1, 0},  {58, L"pfb", 1, 0},
    {59, L"pgm", 1, 1},  {60, L"pict", 1, 1},  {61, L"pix", 1, 0},   {62, L"png", 1, 1},  {63, L"png8", 1, 1},
    {64, L"png24", 1, 1}, {65, L"png32", 1, 1}, {66, L"png48", 1, 1}, {67, L"png64", 1, 1}, {68, L"pnm", 1, 1},
    {69, L"ppm", 1, 1},  {70, L"psb", 1, 1},   {71, L"psd", 1, 1},   {72, L"ptif", 1, 1}, {73, L"pwp", 1, 0},
    {74, L"rla", 1, 0},  {75, L"sct", 1, 0},   {76, L"sgi", 1, 1},   {77, L"sun", 1, 1},  {78, L"svg", 1, 0},
    {79, L"tga", 1, 1},  {80, L"tif", 1, 1},   {81, L"tiff", 1, 1},  {82, L"tim", 1, 0},  {83, L"vicar", 1, 1},
    {84, L"viff", 1, 1}, {85, L"wbmp", 1, 1},  {86, L"webp", 1, 1},  {87, L"wmf", 1, 0},  {88, L"wpg", 1, 0},
    {89, L"xbm", 1, 1},  {90, L"xcf", 1, 0},   {91, L"xpm", 1, 1},
};
// Keeps the row count in step with the comment above the list when rows are edited.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 83);

}  // namespace

// Created on the first call and never deleted, so the pointer stays valid for the life of the
// process; the language makes that first creation happen only once.
CiOptionTable* CiOptionTable::Instance() {
  static CiOptionTable* table = new CiOptionTable();
  return table;
}

CiOptionTable::CiOptionTable() {
  // Only the first preset name is translated here; the page translates what it shows.
  SStringW normal = L"普通压缩";
  // Translated only when an application object exists; otherwise the source text stays.
  if (SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr()) normal = app->tr(normal, L"text");
  presetNames = {{0, normal}, {1, L"极限压缩"}, {2, L"保证画质"}};
  modeNames = {{0, L"快速压缩"}, {1, L"按比例压缩"}, {2, L"指定像素(报考专用)"}, {3, L"指定大小(报考专用)"}};
}

// operator[] inserts an empty name for an unknown key, so asking for a missing key grows the map
// and returns empty text.
SStringW CiOptionTable::NameOf(std::map<std::int32_t, SStringW>& map, std::int32_t key) { return map[key]; }

// Built only while the cache is empty, so later calls reuse the same rows; the returned reference
// is the cache itself.
std::vector<PictureFormatRow>& CiOptionTable::BuildInputFormatMap() {
  if (formatRows.empty()) {
    for (const RowSpec& r : kRows) {
      PictureFormatRow row;
      row.formatId = r.id;
      row.extension = r.ext;
      // The display name is the extension upper-cased: "png24" becomes "PNG24".
      row.formatName = SStringW(r.ext);
      row.formatName.MakeUpper();
      row.inputCapable = r.in;
      row.outputCapable = r.out;
      formatRows.push_back(row);
    }
  }
  return formatRows;
}

// Walks every row and keeps the last match; an unknown id gives a default row whose id is
// kFormatIdNone.
PictureFormatRow CiOptionTable::GetFormat(std::int32_t id) {
  PictureFormatRow found;
  found.formatId = kFormatIdNone;
  for (const PictureFormatRow& r : BuildInputFormatMap())
    if (r.formatId == id) found = r;
  return found;
}

// Rows come back in the list's ascending id order; gif has both flags 0, so it appears in neither
// list.
std::vector<PictureFormatRow> CiOptionTable::GetInputFormats() {
  std::vector<PictureFormatRow> out;
  for (const PictureFormatRow& r : BuildInputFormatMap())
    if (r.inputCapable) out.push_back(r);
  return out;
}

std::vector<PictureFormatRow> CiOptionTable::GetOutputFormats() {
  std::vector<PictureFormatRow> out;
  for (const PictureFormatRow& r : BuildInputFormatMap())
    if (r.outputCapable) out.push_back(r);
  return out;
}

// Lower-case extensions such as both "tif" and "tiff", used to check whether a file's extension
// can be read.
std::set<SStringW> CiOptionTable::GetInputExtensions() {
  std::set<SStringW> out;
  for (const PictureFormatRow& r : GetInputFormats()) out.insert(r.extension);
  return out;
}
