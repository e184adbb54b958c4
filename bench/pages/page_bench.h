#pragma once
// The page benchmark's frame. Each page file registers a driver that runs N instant tasks
// through its page (the real layouts, list and loop, on the headless backend with the real
// clock). The frame measures, per phase (adding, running): the window thread's CPU per file,
// the longest time a posted click waited, and the wall time against the workers' own time.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SOUI {
class SApplication;
}

namespace pagebench {

class Batch {
 public:
  explicit Batch(int files);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  int Files() const { return files_; }

  // What an instant task does (any thread): a fixed short sleep, counted as the workers' own time.
  void TaskBody();
  // Threads the page runs its tasks on: the workers' own time is their summed body time over this.
  void SetWorkers(int workers) { workers_ = workers; }

  // A phase ("add", "run"): window CPU and click waits are measured from Begin to End, both
  // called on the window thread.
  void Begin(const std::string& phase);
  void End();

  // Serves the window with the real loop until done() (asked after every message, and at least
  // every 20 ms); false when the limit passes first.
  bool Serve(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(1800));

  // Prints the phase's figures as "pages.<page>.<files>.<phase>.<figure>: value unit" lines.
  void Print(const std::string& page) const;

  // A stop made during the run (--stop-at MS, 0: none). The driver stops its batch on the window
  // thread once StopDue() says so; its tasks call TaskBegins as they begin.
  void SetStopAtMs(int ms) { stopAtMs_ = ms; }
  bool StopDue() const;
  // Called by the driver just before its stop; the stop has taken effect from here on.
  void StopBegins();
  // Called by the driver once its stop handler has returned.
  void StopEnds();
  // Any thread, as a task begins its body; key names its row.
  void TaskBegins(const std::wstring& key);
  // The rows whose task began after StopBegins.
  std::vector<std::wstring> BegunAfterStop() const;
  // Rows of BegunAfterStop whose result was kept, as the driver counts them.
  void SetKeptAfterStop(int kept) { keptAfterStop_ = kept; }

 private:
  struct State;
  int files_;
  int workers_ = 1;
  int stopAtMs_ = 0;
  int keptAfterStop_ = 0;
  std::unique_ptr<State> state_;
};

// The one toolkit application, as the program sets it up (program controls registered).
SOUI::SApplication& App();

// A driver: adds `files` rows to its page, starts the batch and serves until it ends; false
// when the batch did not end.
using Driver = std::function<bool(Batch& batch)>;

struct Registrar {
  Registrar(const char* page, Driver driver);
};

}  // namespace pagebench
