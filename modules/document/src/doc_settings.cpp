/*
 * Keeps per-module conversion settings (output folder, model, level, ratio, output type) in a
 * config.ini inside a module folder under the app data folder, and tells Word, Excel and
 * PowerPoint files apart by extension. The constructor defaults the output folder to the desktop,
 * makes the module folder and opens its file. Load reads a section and then resets out-of-range
 * values; Save writes a section back. Office settings pick the section from a document type of 1
 * to 3 and save again when destroyed; PDF settings always use "PDF".
 */
#include "document/doc_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cwctype>

#include "foundation/data_folder.h"
#include "foundation/file_ops.h"
#include "win32/text.h"

namespace {

// The path ends in a slash so file names can be appended, e.g. the data folder plus "module-pdf/".
std::wstring ModuleFolderOf(const wchar_t* name) { return std::wstring(GetAppDataDir().c_str()) + name + L"/"; }

// One level, as the data folder itself is made at start-up.
void EnsureModuleFolder(const std::wstring& folder) {
  struct stat st {};
  const std::string f = win32::WideToUtf8Str(folder);
  // Only the last level is made, and only when stat fails.
  if (::stat(f.c_str(), &st) != 0) ::mkdir(f.c_str(), 0700);  // the data folder is the user's alone
}

bool HasExtension(const std::wstring& path, const wchar_t* ext) {
  std::wstring e = GetExtensionNoDot(path);
  // Lowercased first so "Report.DOCX" matches "docx".
  std::transform(e.begin(), e.end(), e.begin(), [](wchar_t c) { return std::towlower(c); });
  return e == ext;
}

const wchar_t* OfficeSection(int type) {
  switch (type) {
    case 1: return L"WORD";
    case 2: return L"EXCEL";
    case 3: return L"POWERPOINT";
    default: return nullptr;
  }
}

}  // namespace

CPDocOutParam::CPDocOutParam(const wchar_t* moduleFolderName) {
  outputdir = std::wstring(GetDesktopDir().c_str()) + L"/";
  const std::wstring folder = ModuleFolderOf(moduleFolderName);
  EnsureModuleFolder(folder);
  // Opened only after the folder exists, so the file can be created there.
  Open((folder + L"config.ini").c_str());
}

void CPDocOutParam::ReadSection(const wchar_t* section) {
  m_section = section;
  outputdir = GetString(L"outputdir", outputdir);
  model = GetInt(L"model", model);
  level = GetInt(L"level", level);
  ratio = GetInt(L"ratio", ratio);
  outputType = GetInt(L"outputType", outputType);
}

void CPDocOutParam::CheckRanges() {
  struct Row {
    int* field;
    int def, low, high;
  };
  // Out-of-range values go back to the default rather than to the nearest bound: a ratio of 0 or
  // 150 becomes 50, and a level of 3 becomes 1.
  const Row rows[] = {{&model, 0, 0, 1}, {&level, 1, 0, 2}, {&ratio, 50, 1, 100}, {&outputType, 0, 0, 1}};
  for (const Row& r : rows)
    if (*r.field < r.low || *r.field > r.high) *r.field = r.def;
}

void CPDocOutParam::WriteSection(const wchar_t* section) {
  m_section = section;
  WriteInt(L"model", model);
  WriteInt(L"level", level);
  WriteInt(L"ratio", ratio);
  WriteString(L"outputdir", outputdir);
  WriteInt(L"outputType", outputType);
}

COfficeOutParam::COfficeOutParam() : CPDocOutParam(L"module-office") {}

COfficeOutParam::~COfficeOutParam() { Save(docType); }

std::wstring COfficeOutParam::GetModuleFolder() { return ModuleFolderOf(L"module-office"); }

void COfficeOutParam::Load(int type) {
  docType = type;
  // An unknown type reads nothing but still gets its current values range-checked.
  if (const wchar_t* section = OfficeSection(type)) ReadSection(section);
  CheckRanges();
}

void COfficeOutParam::Save(int type) {
  // Save(0) keeps the type from the last Load, while a nonzero type replaces it: after Load(2),
  // Save(0) writes EXCEL.
  if (docType == 0 || type != 0) docType = type;
  if (const wchar_t* section = OfficeSection(docType)) WriteSection(section);
}

CPDFOutParam::CPDFOutParam() : CPDocOutParam(L"module-pdf") {}

std::wstring CPDFOutParam::GetModuleFolder() { return ModuleFolderOf(L"module-pdf"); }

void CPDFOutParam::Load() {
  ReadSection(L"PDF");
  CheckRanges();
}

void CPDFOutParam::Save() { WriteSection(L"PDF"); }

bool IsWordFile(const std::wstring& path) { return HasExtension(path, L"docx"); }
bool IsExcelFile(const std::wstring& path) { return HasExtension(path, L"xlsx"); }
bool IsPowerPointFile(const std::wstring& path) { return HasExtension(path, L"pptx"); }
