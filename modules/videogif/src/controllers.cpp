/*
 * Queues rows as missions on the manager, after checking the chosen output folder when outputType
 * is 1. The GIF and video controllers bind the base to their own settings' outdir and outputType,
 * and each creates its own mission type. When the folder check returns another folder, it is
 * written back into outdir and WM_LP_SETTINGS_CHANGED is posted to notifyWindow.
 */
#include "modules/videogif/controllers.h"

#include "foundation/global_setting.h"
#include "modules/videogif/gif_mission.h"
#include "modules/videogif/video_mission.h"
#include "shell/page_interfaces.h"
#include "win32/window.h"

namespace {

// Cuts at the last '/' only, so "a/b/c" gives "a/b" and a path with no '/' comes back whole.
std::wstring CutAtLastSeparator(const std::wstring& f) {
  const std::size_t at = f.find_last_of(L'/');
  return at == std::wstring::npos ? f : f.substr(0, at);
}

}  // namespace

CPControlerBase::CPControlerBase(std::uint64_t minimumFreeBytes, std::wstring& outdir, std::int32_t& outputType)
    : manager(this), minimumFreeBytes_(minimumFreeBytes), outdir_(outdir), outputType_(outputType) {}

bool CPControlerBase::CheckCustomOutputFolder() {
  std::wstring folder = outdir_;
  // One trailing separator is dropped, so the product sub-folder joins with a single '/'.
  if (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
  const bool withSub = GlobalSetting::Instance().doneCreatDir.load();
  if (withSub) folder += std::wstring(L"/") + kProductSubFolder;
  // With no prompts set, the check fails and no mission starts.
  if (prompts == nullptr) return false;
  std::wstring chosen = disks ? CheckOutputFolder(folder, minimumFreeBytes_, kProductSubFolder, *prompts, *disks)
                              : CheckOutputFolder(folder, minimumFreeBytes_, kProductSubFolder, *prompts);
  if (chosen.empty()) return false;
  // With the sub-folder on, both paths are compared without it, so outdir keeps the parent folder.
  if (withSub) {
    chosen = CutAtLastSeparator(chosen);
    folder = CutAtLastSeparator(folder);
  }
  if (chosen != folder) {
    outdir_ = chosen + L"/";
    PostMessageW(notifyWindow, WM_LP_SETTINGS_CHANGED, withSub ? 1 : 0, 0);
  }
  return true;
}

bool CPControlerBase::StartMission(CPInfoItem* row, int state) {
  if (row == nullptr) return false;
  // Any state bit other than 2 withdraws the row's mission: states 0 and 2 queue it, 1 and 3
  // remove it.
  if ((state & ~2) != 0) {
    manager.RemoveMission(row);
    return false;
  }
  if (outputType_ == 1 && !CheckCustomOutputFolder()) return false;
  row->ResetForQueue();
  manager.AddMission(row);
  return false;
}

bool CPControlerBase::StartMissions(std::vector<CPInfoItem*>& rows) {
  if (rows.empty()) return false;
  // One folder check covers the whole batch, and a refusal queues none of the rows.
  if (outputType_ == 1 && !CheckCustomOutputFolder()) return false;
  for (CPInfoItem* row : rows) {
    row->ResetForQueue();
    manager.AddMission(row);
  }
  return true;
}

CGGifCompressControler::CGGifCompressControler()
    : CPControlerBase(kMinFreeBytesDefault, settings.outdir, settings.outputType) {}

// The settings are written back by their own destructor; the manager's workers have ended
// before the page lets the controller go.
CGGifCompressControler::~CGGifCompressControler() = default;

CPIMission* CGGifCompressControler::CreateMission(CPInfoItem* row) {
  return new CGGifCompressMission(row, settings.pixratio, settings.compresslevel, settings.outdir, settings.outputType);
}

CVVideoCompressController::CVVideoCompressController()
    : CPControlerBase(kMinFreeBytesVideo, settings.outdir, settings.outputType) {}

CVVideoCompressController::~CVVideoCompressController() = default;

CPIMission* CVVideoCompressController::CreateMission(CPInfoItem* row) { return new CVVideoCompressMission(row, settings); }
