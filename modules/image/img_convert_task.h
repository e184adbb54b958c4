#pragma once
// The picture conversion task: one picture through the image-conversion module, with
// staged progress into the row's percent, stop between steps, and a result record.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/result_file.h"
#include "foundation/task_pool.h"
#include "imgconv/imgconv.h"
#include "modules/image/img_task_records.h"
#include "win32/win32_types.h"

// Message a pool task gives its owner window with a heap CImgTaskResult (receiver deletes):
// posted by the worker that ran the task, sent by the thread that stopped it before it ran.
constexpr UINT WM_IMG_TASK_RESULT = 1227;

// Maps one stage's reports into a window [base, base + span] of a shared percent.
// Lock-free: the module calls it from its own threads.
class CCMNProgress : public IMonitorProgress {
 public:
  CCMNProgress(std::shared_ptr<std::atomic<std::int32_t>> progress, std::shared_ptr<std::atomic<bool>> cancelFlag,
               std::int32_t id);
  ~CCMNProgress() override = default;
  bool OnProgress(const char* tag, int done, int total) override;
  int GetId() override { return id; }
  bool IsCancelled() override { return cancelFlag && cancelFlag->load(); }

  std::atomic<std::int32_t> base{0};
  std::atomic<std::int32_t> span{100};
  std::shared_ptr<std::atomic<std::int32_t>> progress;
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  std::int32_t id;
  std::string tag;
  std::atomic<bool> tagFilter{false};
};

// Raises a shared percent, never lowering it (the row's reader resets it to 0).
void RaiseProgress(const std::shared_ptr<std::atomic<std::int32_t>>& progress, std::int32_t value);

class CImgConvertTask {
 public:
  CImgConvertTask() = default;
  // With its parameters from the start: a default parameter record looks up the desktop folder,
  // which cost more than the rest of queueing a task.
  explicit CImgConvertTask(const CImgConvertParam& p) : param(p) {}
  CImgConvertTask(const CImgConvertTask&) = delete;
  CImgConvertTask& operator=(const CImgConvertTask&) = delete;
  virtual ~CImgConvertTask() = default;

  // Converts result->sourcePath into result->outputPath with param; false only for null.
  virtual bool Run(CImgTaskResult* result);
  // Sets the stop flag and stores 100 into the percent; the run notices at its next test.
  virtual bool Stop();

  HWND ownerWindow = nullptr;
  CImgConvertParam param;
  std::shared_ptr<std::atomic<std::int32_t>> progress;
  std::atomic<bool> started{false};
  std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>>(false);
};

// The pool's side of a conversion task, kept apart so the two Stop operations
// (the conversion's and the pool's) do not collide.
class CImgPoolTaskSide : public ITask {
 public:
  void Run() final { RunOnWorker(); }
  void Stop() final { StopFromPool(); }

 protected:
  virtual bool RunOnWorker() = 0;
  virtual bool StopFromPool() = 0;
};

class CConvertTask : public CImgConvertTask, public CImgPoolTaskSide {
 public:
  CConvertTask() = default;
  explicit CConvertTask(const CImgConvertParam& p) : CImgConvertTask(p) {}
  ~CConvertTask() override = default;

  // Creates the output folder and begins the result under a hidden work name there:
  // outputPath (the output folder) becomes the work file's path, or empty with
  // resolveError set. The final name (title.ext, title_0.ext, ...) is taken only when the
  // picture is whole.
  void ResolveOutputPath();

  SStringW sourcePath;
  SStringW outputPath;
  SStringW resolveError;
  // Takes the conversion's place when set (tests and benchmarks run instant tasks); it is given
  // the task (its stop flag) and the result to fill, as Run is.
  std::function<void(CImgConvertTask& task, CImgTaskResult* result)> conversionForTesting;

 protected:
  bool RunOnWorker() override;
  bool StopFromPool() override;

 private:
  void SendResult(CImgTaskResult* result);
  void PostResult(CImgTaskResult* result);
  // Gives a converted picture its final name; a failed or stopped one is removed.
  void FinishResultFile(CImgTaskResult* result);

  CResultFile resultFile_;
};

// Reads a picture's size and pixel dimensions through the module.
class CImgAnalyzeTask {
 public:
  virtual ~CImgAnalyzeTask() = default;
  // 0 when read, 2 for an empty path or a picture the module cannot read.
  virtual int Run(CImgTaskResult* result);
};

// "%lld.%02d%s" with B, KB, MB or GB, as the analysis shows a source size.
SStringW FormatAnalyzedSize(std::uint32_t bytes);
