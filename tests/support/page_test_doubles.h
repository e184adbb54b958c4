#pragma once
// What the picture and audio page tests put in place of the real world: the view half of a
// page that only records, a disk with room for everything, and a gate that holds a worker
// just before it runs a chosen task.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/task_pool.h"
#include "modules/image/page_core.h"
#include "shell/output_folder_check.h"

namespace testsupport {

// The view calls a page core makes, counted; a page's own calls (its start button's text, the
// row it selects) stay in the test's class derived from this one.
template <class Core>
class RecordingPageView : public Core {
 public:
  using Core::Core;
  void ShowOutputDir() override { ++outputDirShown; }
  void NotifyListChanged() override { ++listChanged; }
  void ShowEmptyList() override { ++emptyShown; }
  void UpdateOutputDir(bool) override {}
  bool OnActivate(int, int) override { return true; }
  void UpdateListViews() override {}
  void OnDragEnter(IDataObject*, DWORD, POINTL) override {}
  void OnDragLeave() override {}
  void ShowBatchProgress(const CiBatchProgress& p) override { progress = p; }
  void UpdateHeaderCount() override { ++headerUpdates; }

  int outputDirShown = 0, listChanged = 0, emptyShown = 0, headerUpdates = 0;
  CiBatchProgress progress;
};

// Output folder checks see a disk with free bytes and the given suggestion roots.
inline OutputFolderDisks RoomyDisks(std::uint64_t free = 1ull << 40, std::vector<std::wstring> roots = {}) {
  OutputFolderDisks d;
  d.freeBytes = [free](const std::wstring&) { return free; };
  d.suggestionRoots = [roots] { return roots; };
  return d;
}

// Holds every worker that is about to run a task the match picks, until the gate opens. One
// gate for the process: the pool's test hook is a plain function.
class TaskGate {
 public:
  // Closes the gate on the tasks match picks and installs the pool's hook.
  static void Close(std::function<bool(ITask*)> match) {
    // Unhooked while the match changes: no worker reads it half written.
    CTaskThreadPool::SetTestHooks(nullptr, nullptr);
    match_ = std::move(match);
    reached = false;
    open = false;
    CTaskThreadPool::SetTestHooks(&Hook, nullptr);
  }
  // Closes the gate on the tasks of type Task whose member reads as key.
  template <class Task, class Key, class Owner>
  static void CloseOn(std::wstring key, Key Owner::*member) {
    Close([key = std::move(key), member](ITask* task) {
      auto* t = dynamic_cast<Task*>(task);
      return t != nullptr && std::wstring((t->*member).c_str()) == key;
    });
  }

  static inline std::atomic<bool> open{true};
  // A worker has come to the gate.
  static inline std::atomic<bool> reached{false};

 private:
  static void Hook(ITask* task) {
    if (!match_ || !match_(task)) return;
    reached = true;
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static inline std::function<bool(ITask*)> match_;
};

}  // namespace testsupport
