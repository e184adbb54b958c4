#pragma once
// GlobalSetting: the process-wide settings of config.ini [PUBLIC] in the data folder.
// Written on the UI thread only; worker threads read doneCreatDir and videoHw, so every
// field is an atomic.
#include <atomic>
#include <memory>

#include "foundation/file_ini.h"

// The product sub-folder that results go into when doneCreatDir is on.
inline constexpr const wchar_t* kProductSubFolder = L"Corvina图片压缩软件";

class GlobalSetting : public CFileIni {
 public:
  ~GlobalSetting() override = default;

  // Built on first use (thread-safe); opens config.ini, creating it when the data folder exists.
  static GlobalSetting& Instance();

  // Reads [PUBLIC] (start-up, before the main window exists).
  void Load();
  // Writes all five keys of [PUBLIC] (the general settings dialog's OK).
  void Save();

  std::atomic<int> doubleclickfile{1};
  std::atomic<bool> doneOpenFile{true};
  std::atomic<bool> doneCreatDir{false};
  std::atomic<bool> haveFileRelation{false};
  // Set by nothing; the Office pages accept the legacy formats only when one is on.
  std::atomic<bool> allowLegacyExcelA{false};
  std::atomic<bool> allowLegacyWordA{false};
  std::atomic<bool> allowLegacyPowerPointA{false};
  std::atomic<bool> allowLegacyWordB{false};
  std::atomic<bool> allowLegacyExcelB{false};
  std::atomic<bool> allowLegacyPowerPointB{false};
  std::atomic<bool> videoHw{true};

  // A settings object on another file, for tests; the process-wide one uses config.ini.
  static std::unique_ptr<GlobalSetting> CreateForFile(const wchar_t* path);

 private:
  GlobalSetting() = default;
};
