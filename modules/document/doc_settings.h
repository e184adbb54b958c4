#pragma once
// The output settings of the document pages: COfficeOutParam (module-office/config.ini,
// sections [WORD], [EXCEL], [POWERPOINT]) and CPDFOutParam (module-pdf/config.ini [PDF]),
// with the extension tests of the Office pages.
#include <string>

#include "foundation/file_ini.h"

// Fields and the read and write of one section, shared by both settings files.
class CPDocOutParam : public CFileIni {
 public:
  std::wstring outputdir;  // the desktop followed by '/'
  int outputType = 0;      // 0 beside the source, 1 into outputdir
  int model = 0;           // 0 quick (level), 1 custom (ratio)
  int level = 1;           // 0, 1, 2
  int ratio = 50;          // 1 to 100

 protected:
  // Defaults, the module folder (one level) and its config.ini.
  explicit CPDocOutParam(const wchar_t* moduleFolderName);
  // Reads the section (missing keys keep the fields), then the range check.
  void ReadSection(const wchar_t* section);
  void WriteSection(const wchar_t* section);
  void CheckRanges();
};

class COfficeOutParam : public CPDocOutParam {
 public:
  COfficeOutParam();
  ~COfficeOutParam() override;
  // 1 Word, 2 Excel, 3 PowerPoint; any other type reads nothing.
  void Load(int type);
  // A non-zero type, or any type while none is current, becomes the current one first.
  void Save(int type);
  static std::wstring GetModuleFolder();  // ending in '/'

  int docType = 0;
};

class CPDFOutParam : public CPDocOutParam {
 public:
  CPDFOutParam();
  void Load();
  void Save();
  static std::wstring GetModuleFolder();  // ending in '/'
};

// Extension without the dot, lower-cased, is exactly docx / xlsx / pptx.
bool IsWordFile(const std::wstring& path);
bool IsExcelFile(const std::wstring& path);
bool IsPowerPointFile(const std::wstring& path);
