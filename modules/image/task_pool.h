#pragma once
// The picture module's task pool with the list's item store, and the operations that
// name, queue, find and cancel the picture tasks.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "foundation/task_pool.h"
#include "modules/image/img_convert_task.h"
#include "modules/image/img_item.h"
#include "modules/image/img_task_records.h"

class SPartMoudleImageController;

class CiTaskPool : public CTaskThreadPool {
 public:
  CiTaskPool();
  ~CiTaskPool() override;

  // True when the path's extension, lower-cased, is a picture input.
  bool IsSupportedExtension(const SStringW& path) const;

  // max(1, hardware threads / 2).
  static std::int32_t DefaultWorkerCount(unsigned hardwareThreads);

  CiImgItemStore* store = nullptr;
  // Given to every conversion task queued from now on (see CConvertTask::conversionForTesting).
  std::function<void(CImgConvertTask&, CImgTaskResult*)> conversionForTesting;
  CImgConvertParam batchParam;
  CiImgItemStore items;
  std::set<SStringW> supportedExtensions;
  SPartMoudleImageController* page = nullptr;
};

// Task kinds in the pool's keys.
constexpr int kImgTaskConvert = 0;
constexpr int kImgTaskAnalyze = 1;

SStringW MakeImageTaskName(CiTaskPool* pool, int kind, const SStringW& path);
void AddImageNamedTask(CiTaskPool* pool, const SStringW& path, int kind, std::shared_ptr<ITask> task);
bool QueueConvertTask(CiTaskPool* pool, const CiImgItem& item, const CImgConvertParam& param, HWND window);
// Stops the batch: no queued conversion starts from the call on, then each is reported cancelled
// (on the calling thread) and the running ones are told to stop.
void StopConvertTasks(CiTaskPool* pool);
bool CancelConvertTask(CiTaskPool* pool, const SStringW& path);
bool HasConvertTask(CiTaskPool* pool, const SStringW& path);
std::wstring GetPathFolder(CiTaskPool* pool, const std::wstring& path);

// Analyses one picture on the calling thread and fills the item; returns the result code
// (0 read, 1 the module failed, 3 empty path).
int AnalyzeImageFile(CiTaskPool* pool, const SStringW& path, HWND window, CiImgItem* item);
