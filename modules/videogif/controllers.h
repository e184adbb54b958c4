#pragma once
// The GIF and video controllers: each holds its module's mission manager and settings, is
// the manager's mission factory, and applies the start rules (output-folder check, row
// reset, queueing) when the user starts or stops rows. UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "modules/videogif/mission_manager.h"
#include "modules/videogif/vg_settings.h"
#include "shell/output_folder_check.h"

class CPIControler {
 public:
  virtual ~CPIControler() = default;
  // state is the row's missionState as the caller read it: 1 stops or withdraws the row,
  // 0 or 2 starts it. Always false.
  virtual bool StartMission(CPInfoItem* row, int state) = 0;
  // True when the rows were queued.
  virtual bool StartMissions(std::vector<CPInfoItem*>& rows) = 0;
};

// What both controllers share: the output-folder check and the start rules.
class CPControlerBase : public CPIControler, public CPMissionCreateFactory {
 public:
  bool StartMission(CPInfoItem* row, int state) override;
  bool StartMissions(std::vector<CPInfoItem*>& rows) override;

  // The output-folder check on the module's outdir; false when the start is abandoned.
  bool CheckCustomOutputFolder();

  CPMissionManager manager;
  IUIShareCustom* prompts = nullptr;        // the shared prompts; none: the check refuses
  const OutputFolderDisks* disks = nullptr;  // tests replace the disk
  HWND notifyWindow = nullptr;               // receives 1232
  std::wstring& OutdirRef() { return outdir_; }
  std::int32_t& OutputTypeRef() { return outputType_; }

 protected:
  CPControlerBase(std::uint64_t minimumFreeBytes, std::wstring& outdir, std::int32_t& outputType);
  ~CPControlerBase() override = default;

 private:
  std::uint64_t minimumFreeBytes_;
  std::wstring& outdir_;
  std::int32_t& outputType_;
};

class CGGifCompressControler : public CPControlerBase {
 public:
  CGGifCompressControler();
  ~CGGifCompressControler() override;
  CPIMission* CreateMission(CPInfoItem* row) override;

  CGGifOutParam settings;
};

class CVVideoCompressController : public CPControlerBase {
 public:
  CVVideoCompressController();
  ~CVVideoCompressController() override;
  CPIMission* CreateMission(CPInfoItem* row) override;

  CVVideoOutParam settings;
};
