#pragma once
// The picture module's fixed choices: mode and preset names and the format table.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "soui/sstring.h"

using SOUI::SStringW;

struct PictureFormatRow {
  std::int32_t formatId = 92;
  SStringW extension;
  SStringW formatName;
  std::int32_t inputCapable = 0;
  std::int32_t outputCapable = 0;
};

// Ids of the rows used elsewhere in the module.
constexpr std::int32_t kFormatIdBmp = 6;
constexpr std::int32_t kFormatIdJpg = 32;
constexpr std::int32_t kFormatIdJpeg = 33;
constexpr std::int32_t kFormatIdPng = 62;
constexpr std::int32_t kFormatIdNone = 92;

class CiOptionTable {
 public:
  // The one table, created on first use and never deleted.
  static CiOptionTable* Instance();

  CiOptionTable();

  // The name under key; an absent key is inserted with an empty name.
  SStringW NameOf(std::map<std::int32_t, SStringW>& map, std::int32_t key);
  PictureFormatRow GetFormat(std::int32_t id);
  std::vector<PictureFormatRow> GetInputFormats();
  std::vector<PictureFormatRow> GetOutputFormats();
  std::set<SStringW> GetInputExtensions();
  // Fills the 83 rows on the first call; later calls return them unchanged.
  std::vector<PictureFormatRow>& BuildInputFormatMap();

  std::map<std::int32_t, SStringW> presetNames;
  std::map<std::int32_t, SStringW> modeNames;
  std::vector<PictureFormatRow> formatRows;
};
