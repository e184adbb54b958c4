#pragma once
// The missions of the document pages and their controllers. A mission writes one row's
// file into the output folder under a unique name with its engine (Ghostscript for PDF,
// the package engine for Office) and writes the outcome into the row; the controller
// checks the output folder, resets rows and queues or withdraws them on its manager.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/doc_settings.h"
#include "foundation/result_file.h"
#include "document/gs_pdf_compressor.h"
#include "document/mission_manager.h"
#include "document/office_engine.h"
#include "shell/output_folder_check.h"

// The Office engine's strength for a mode and its level or ratio.
int OfficeStrengthFor(int model, int level, int ratio);
// The Ghostscript preset and colour image resolution for a mode and its level or ratio.
struct PdfGsSettings {
  int preset;
  int resolution;
};
PdfGsSettings PdfGsSettingsFor(int model, int level, int ratio);

// The copy of the settings a mission takes when its row is queued.
struct CPDocMissionSettings {
  std::wstring outputFolder;
  int outputType = 0;
  int model = 0;
  int level = 1;
  int ratio = 50;
};

// The steps both missions share: the output folder and name, the engine run, the outcome.
class CPDocOutputMission : public CPDocMission {
 public:
  CPDocOutputMission(CPListItem* row, const CPDocOutParam& settings);
  int Run() override;
  // False when the run had already ended: the row keeps its outcome.
  bool Stop() override;

  // The folder a row's result goes into: the source's or the chosen one, ending in '/',
  // with the product sub-folder when asked.
  static std::wstring OutputFolderFor(const std::wstring& sourcePath, const std::wstring& chosenFolder, int outputType,
                                      bool withSubFolder);

  CPDocMissionSettings settings;
  std::atomic<bool> stopped{false};

 protected:
  // Runs the engine on the row's file into the work file result made; errors go into the row.
  virtual void Compress(const CResultFile& result) = 0;
  virtual void StopEngine() = 0;
  // The row's error text between a stop and the end of the run.
  virtual std::wstring StopText() const { return L""; }

 private:
  void Fail(int code, const std::wstring& text);
  void BackToWaiting();
  void Finish(CResultFile& result);

  std::mutex lock_;
  bool done_ = false;  // under lock_: the outcome is written
};

class COfficeCompressMission : public CPDocOutputMission {
 public:
  COfficeCompressMission(CPListItem* row, const COfficeOutParam& settings);
  COfficeEngine engine;

 protected:
  void Compress(const CResultFile& result) override;
  void StopEngine() override { engine.stop = true; }
};

class CPDFCompressMission : public CPDocOutputMission {
 public:
  CPDFCompressMission(CPListItem* row, const CPDFOutParam& settings);
  CGsPdfCompressor compressor;

 protected:
  void Compress(const CResultFile& result) override;
  void StopEngine() override { compressor.cancel = true; }
  std::wstring StopText() const override;
};

// Checks the output folder, resets rows and queues them; owns the page's manager.
class CPDocController : public CPDocMissionCreateFactory {
 public:
  explicit CPDocController(HWND owner);
  ~CPDocController() override = default;

  virtual CPDocOutParam& Settings() = 0;
  virtual void SaveSettings() = 0;

  // Action 0 or 2: check the folder, reset and queue the row; 1: withdraw or stop it. False.
  bool StartMission(CPListItem* row, int action);
  // False for no rows or a declined folder check.
  bool StartMissions(const std::vector<CPListItem*>& rows);

  // The output-folder prompts (the page's boxes) and the disks the check looks at.
  IUIShareCustom* prompts = nullptr;
  OutputFolderDisks disks;
  HWND owner;
  // Declared last: destroyed first, waiting for its worker while the settings still exist.
  std::unique_ptr<CPDocMissionManager> manager;

 protected:
  void MakeManager() { manager = std::make_unique<CPDocMissionManager>(this, owner, 1); }

 private:
  bool CheckOutputFolderBeforeStart();
  void ResetAndQueue(CPListItem* row);
};

class COfficeCompressController : public CPDocController {
 public:
  explicit COfficeCompressController(HWND owner);
  ~COfficeCompressController() override;
  CPDocMission* CreateMission(CPListItem* row) override;
  CPDocOutParam& Settings() override { return settings; }
  void SaveSettings() override { settings.Save(settings.docType); }
  COfficeOutParam settings;
};

class CPDFCompressController : public CPDocController {
 public:
  explicit CPDFCompressController(HWND owner);
  ~CPDFCompressController() override;
  CPDocMission* CreateMission(CPListItem* row) override;
  CPDocOutParam& Settings() override { return settings; }
  void SaveSettings() override { settings.Save(); }
  CPDFOutParam settings;
};
