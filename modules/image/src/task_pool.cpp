/*
 * CiTaskPool extends the thread pool with the picture list's item store and the set of readable
 * extensions. Each conversion is named "convert|" plus its source path, and that same name is used
 * to queue, find and cancel it. Picture analysis runs on the caller's thread, not in the pool.
 */
#include "modules/image/task_pool.h"

#include <algorithm>
#include <thread>

#include "modules/image/option_table.h"
#include "picture_support.h"
#include "win32/files.h"
#include "win32/processors.h"

std::int32_t CiTaskPool::DefaultWorkerCount(unsigned hardwareThreads) {
  // Half the hardware threads, at least one: 8 gives 4, while 1 and 0 both give 1.
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(hardwareThreads / 2));
}

CiTaskPool::CiTaskPool() {
  // The worker limit is set before anything is queued; the data folder is made if absent, and the
  // extension set is copied once from the option table.
  SetMaxWorkers(DefaultWorkerCount(win32::UsableProcessorCount()));
  SStringW folder = cipic::GetAppDataDir() + L"module-image/";
  if (!PathFileExistsW(folder.c_str())) cipic::CreateFolderPathStd(folder);
  supportedExtensions = CiOptionTable::Instance()->GetInputExtensions();
  // store points at the pool's own items member.
  store = &items;
}

// Cancelling here happens while items and the other members are still alive; the base destructor
// only runs after they are gone.
CiTaskPool::~CiTaskPool() { CancelAll(true); }

bool CiTaskPool::IsSupportedExtension(const SStringW& path) const {
  SStringW ext = cipic::GetExtPart(path);
  ext.MakeLower();
  // A path without an extension is unsupported; "photo.JPG" lowers to "jpg" and matches.
  return !ext.IsEmpty() && supportedExtensions.count(ext) > 0;
}

SStringW MakeImageTaskName(CiTaskPool*, int kind, const SStringW& path) {
  if (kind == kImgTaskConvert) return SStringW(L"convert|") + path;
  if (kind == kImgTaskAnalyze) return SStringW(L"initInfo|") + path;
  // Unknown kinds use the bare path as the name.
  return path;
}

void AddImageNamedTask(CiTaskPool* pool, const SStringW& path, int kind, std::shared_ptr<ITask> task) {
  pool->AddTask(MakeImageTaskName(pool, kind, path).c_str(), std::move(task));
}

// The task shares the item's progress counter, so the row's percent follows the worker; its output
// folder already includes the subfolder when one is on. Always returns true.
bool QueueConvertTask(CiTaskPool* pool, const CiImgItem& item, const CImgConvertParam& param, HWND window) {
  pool->SetOwnerWindow(window);
  auto task = std::make_shared<CConvertTask>(param);
  task->sourcePath = item.sourcePath;
  task->outputPath = param.GetOutputFolder();
  task->progress = item.progress;
  task->ownerWindow = window;
  task->conversionForTesting = pool->conversionForTesting;
  AddImageNamedTask(pool, item.sourcePath, kImgTaskConvert, std::static_pointer_cast<ITask>(task));
  return true;
}

void StopConvertTasks(CiTaskPool* pool) {
  // The pool holds conversions only (pictures are analysed on the loading thread). The pool's
  // stop closes every queued conversion to starting before the first is reported: a report
  // costs the window a row, and a worker freed meanwhile must find nothing to start.
  pool->CancelAll(false);
}

bool CancelConvertTask(CiTaskPool* pool, const SStringW& path) {
  return pool->CancelTask(MakeImageTaskName(pool, kImgTaskConvert, path).c_str());
}

bool HasConvertTask(CiTaskPool* pool, const SStringW& path) {
  return pool->HasTask(MakeImageTaskName(pool, kImgTaskConvert, path).c_str());
}

// Splits on '/' only; a path without one is returned whole.
std::wstring GetPathFolder(CiTaskPool*, const std::wstring& path) {
  size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

int AnalyzeImageFile(CiTaskPool* pool, const SStringW& path, HWND window, CiImgItem* item) {
  if (pool) pool->SetOwnerWindow(window);
  CImgTaskResult result;
  result.sourcePath = path;
  CImgAnalyzeTask task;
  // The item is filled only when Run returns 0; the result's code is returned either way.
  if (task.Run(&result) == 0 && item) {
    item->sourcePath = path;
    item->fileName = path.Mid(path.ReverseFind(L'/') + 1);
    item->extension = cipic::GetExtPart(path);
    item->sizeText = result.sizeText;
    item->width = result.width;
    item->height = result.height;
    item->dimensionText = result.dimensionText;
  }
  return result.resultCode;
}
