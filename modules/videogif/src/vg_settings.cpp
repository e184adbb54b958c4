/*
 * Keeps the GIF and video modules' output settings in a config.ini under each module's folder of
 * the data folder. Each settings object opens its file when built and writes every field back when
 * destroyed. Load and Save first select the PUBLIC section, and each read falls back to the
 * member's current value. Loaded values are then range-checked against a table of rows.
 */
#include "modules/videogif/vg_settings.h"

#include <sys/stat.h>

#include <cmath>

#include "foundation/data_folder.h"
#include "win32/text.h"

namespace {

// Default output folder: the desktop path with a trailing '/', so file names can be appended
// directly.
std::wstring DesktopWithSeparator() { return std::wstring(GetDesktopDir().c_str()) + L"/"; }

// Makes only the last folder of the path, with owner-only access (0700); the data folder above it
// must already exist.
void CreateOneLevel(const std::wstring& folder) {
  ::mkdir(win32::WideToUtf8Str(folder).c_str(), 0700);  // failures are ignored
}

}  // namespace

void ClampLoadedSettings(const std::vector<CSettingRange>& table) {
  for (const CSettingRange& row : table) {
    // A type 4 row ends the table, so rows after it are not checked.
    if (row.type == 4) break;
    double v = 0;
    switch (row.type) {
      case 0: v = *static_cast<std::int32_t*>(row.member); break;
      case 1: v = static_cast<double>(*static_cast<std::int64_t*>(row.member)); break;
      case 2: v = *static_cast<double*>(row.member); break;
      case 3: v = *static_cast<float*>(row.member); break;
      default: continue;
    }
    // Bounds are inclusive and NaN is kept. For example, pixratio 150 against 1..100 is reset to
    // its default 50, while 100 stays.
    if (std::isnan(v) || (v >= row.minimum && v <= row.maximum)) continue;
    switch (row.type) {
      case 0: *static_cast<std::int32_t*>(row.member) = static_cast<std::int32_t>(row.defaultValue); break;
      case 1: *static_cast<std::int64_t*>(row.member) = static_cast<std::int64_t>(row.defaultValue); break;
      case 2: *static_cast<double*>(row.member) = row.defaultValue; break;
      case 3: *static_cast<float*>(row.member) = static_cast<float>(row.defaultValue); break;
    }
  }
}

std::wstring GetGifModuleFolder() { return std::wstring(GetAppDataDir().c_str()) + L"module-gif/"; }
std::wstring GetVideoModuleFolder() { return std::wstring(GetAppDataDir().c_str()) + L"module-video/"; }
void CreateGifModuleFolder() { CreateOneLevel(GetGifModuleFolder()); }
void CreateVideoModuleFolder() { CreateOneLevel(GetVideoModuleFolder()); }

CGGifOutParam::CGGifOutParam() : outdir(DesktopWithSeparator()) {
  CreateGifModuleFolder();
  Open((GetGifModuleFolder() + L"config.ini").c_str());
  Load();
}

CGGifOutParam::~CGGifOutParam() { Save(); }

void CGGifOutParam::Load() {
  m_section = L"PUBLIC";
  compresslevel = GetInt(L"compresslevel", compresslevel);
  pixratio = GetInt(L"pixratio", pixratio);
  outdir = GetString(L"outdir", outdir);
  outputType = GetInt(L"outputType", outputType);
  // Runs after all reads, so fallback values and file values are checked alike: compresslevel
  // outside 0..3 becomes 1, and outputType outside 0..1 becomes 0.
  ClampLoadedSettings({{L"compresslevel", 0, &compresslevel, 1, 0, 3},
                       {L"pixratio", 0, &pixratio, 50, 1, 100},
                       {L"outputType", 0, &outputType, 0, 0, 1}});
}

void CGGifOutParam::Save() {
  m_section = L"PUBLIC";
  WriteInt(L"compresslevel", compresslevel);
  WriteInt(L"pixratio", pixratio);
  WriteString(L"outdir", outdir);
  WriteInt(L"outputType", outputType);
}

CVVideoOutParam::CVVideoOutParam() : outdir(DesktopWithSeparator()) {
  CreateVideoModuleFolder();
  // Unlike the GIF settings, nothing is loaded here; the fields keep their declared defaults until
  // Load is called.
  Open((GetVideoModuleFolder() + L"config.ini").c_str());
}

CVVideoOutParam::~CVVideoOutParam() { Save(); }

void CVVideoOutParam::Load() {
  m_section = L"PUBLIC";
  outdir = GetString(L"outdir", outdir);
  outputType = GetInt(L"outputType", outputType);
  compresslevel = GetInt(L"compresslevel", compresslevel);
  compresspercent = GetInt(L"compresspercent", compresspercent);
  OutputFormat = GetInt(L"OutputFormat", OutputFormat);
  // Only outputType and compresslevel (0..2 here) are range-checked; compresspercent and
  // OutputFormat are kept as read.
  ClampLoadedSettings({{L"outputType", 0, &outputType, 0, 0, 1}, {L"compresslevel", 0, &compresslevel, 1, 0, 2}});
}

void CVVideoOutParam::Save() {
  m_section = L"PUBLIC";
  WriteString(L"outdir", outdir);
  WriteInt(L"outputType", outputType);
  WriteInt(L"compresslevel", compresslevel);
  WriteInt(L"compresspercent", compresspercent);
  WriteInt(L"OutputFormat", OutputFormat);
}
