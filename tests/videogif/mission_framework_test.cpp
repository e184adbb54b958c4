// The mission framework and the controllers' start rules, with missions that the test steers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/global_setting.h"
#include "modules/videogif/controllers.h"
#include "modules/videogif/mission_manager.h"
#include "shell/page_interfaces.h"
#include "support/headless_window.h"
#include "support/message_pump.h"
#include "foundation/data_folder.h"
#include "support/temp_env.h"
#include <cstring>

namespace {

// A mission that runs until the test releases it or it is stopped.
class GateMission : public CPIMission {
 public:
  GateMission(CPInfoItem* row, std::function<void(CPInfoItem*)> body) : CPIMission(row), body_(std::move(body)) {}
  int Run() override {
    {
      std::unique_lock<std::mutex> lock(m_);
      started_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_ || stopped_; });
    }
    if (body_) body_(item);
    item->missionState = stopped_ ? 0 : 2;
    return 7;  // ignored by the framework
  }
  bool Stop() override {
    std::lock_guard<std::mutex> lock(m_);
    if (item->missionState.load() == 2) return false;  // the work has ended already
    stopped_ = true;
    item->SetResultText(L"用户停止");
    cv_.notify_all();
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  // Serves the reports of earlier missions meanwhile.
  void WaitStarted() {
    testsupport::PumpUntil([&] {
      std::lock_guard<std::mutex> lock(m_);
      return started_;
    });
  }

 private:
  std::function<void(CPInfoItem*)> body_;
  std::mutex m_;
  std::condition_variable cv_;
  bool started_ = false, released_ = false, stopped_ = false;
};

struct Report {
  CPInfoItem* row;
  int finalState;
};

class Framework : public ::testing::Test, public CPMissionCreateFactory {
 protected:
  CPIMission* CreateMission(CPInfoItem* row) override {
    ++created;
    auto* m = new GateMission(row, body);
    std::lock_guard<std::mutex> lock(mm);
    made.push_back(m);
    return m;
  }
  std::shared_ptr<CPInfoItem> Row(const char* name, bool loaded = true) {
    auto r = std::make_shared<CPInfoItem>(std::wstring(L"/nowhere/") + std::wstring(name, name + std::strlen(name)) + L".gif");
    std::lock_guard<std::mutex> lock(r->mutex);
    r->infoLoaded = loaded;
    return r;
  }
  GateMission* Made(std::size_t i) {
    std::lock_guard<std::mutex> lock(mm);
    return i < made.size() ? made[i] : nullptr;
  }
  bool WaitIdle() {
    return testsupport::PumpUntil([&] { return idleReports > 0; }, std::chrono::milliseconds(300000));
  }

  std::atomic<int> created{0};
  std::function<void(CPInfoItem*)> body;
  std::mutex mm;
  std::vector<GateMission*> made;  // deleted by the manager
  std::vector<Report> reports;
  int idleReports = 0;
  std::function<void(CPInfoItem*)> onReport;
  testsupport::HeadlessWindow window{[this](HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg != WM_VG_MISSION_END) return 0;
    if (lp == 1) {
      ++idleReports;
      return 0;
    }
    const auto report = TakeMissionReport(wp);
    reports.push_back({report->row, report->finalState});
    if (onReport) onReport(report->row);
    return 0;
  }};
  CPMissionManager manager{this, window.hwnd};
};

}  // namespace

TEST_F(Framework, RowsRunInQueueOrderThenOneIdleReport) {
  // Not loaded yet, so that the worker cannot take a before it is added again.
  auto a = Row("a", false), b = Row("b", false), c = Row("c", false);
  body = [](CPInfoItem* row) { row->percent = 100; };
  for (auto* r : {a.get(), b.get(), c.get()}) manager.AddMission(r);
  manager.AddMission(a.get());  // queued already: no second mission
  for (auto* r : {a.get(), b.get(), c.get()}) {
    std::lock_guard<std::mutex> lock(r->mutex);
    r->infoLoaded = true;
  }
  ASSERT_TRUE(testsupport::PumpUntil([&] { return Made(0) != nullptr; }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Made(i) != nullptr; }));
    Made(i)->WaitStarted();
    Made(i)->Release();
  }
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(created, 3);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].row, a.get());
  EXPECT_EQ(reports[1].row, b.get());
  EXPECT_EQ(reports[2].row, c.get());
  for (const Report& r : reports) EXPECT_EQ(r.finalState, 0);  // no result text, whatever Run returned
  EXPECT_EQ(idleReports, 1);
  EXPECT_EQ(manager.running, 0);
}

TEST_F(Framework, RemovingQueuedAndRunningRows) {
  auto a = Row("a"), b = Row("b");
  manager.AddMission(a.get());
  manager.AddMission(b.get());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return Made(0) != nullptr; }));
  Made(0)->WaitStarted();
  manager.RemoveMission(b.get());  // queued: withdrawn without a report
  EXPECT_EQ(b->missionState, 0);
  EXPECT_EQ(b->ResultSizeText(), L"--");
  manager.RemoveMission(a.get());  // running: stopped, reported once as stopped
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].row, a.get());
  EXPECT_EQ(reports[0].finalState, 2);
}

// A stop that lands after the work has ended but before the worker reports (the user pressed
// stop as the row finished): the row is reported as it ended, not as stopped.
TEST_F(Framework, AStopAfterTheWorkEndedLeavesTheRowSucceeded) {
  std::mutex gateMutex;
  std::condition_variable gate;
  bool workDone = false, leave = false;
  body = [&](CPInfoItem* row) {
    row->missionState = 2;
    std::unique_lock<std::mutex> lock(gateMutex);
    workDone = true;
    gate.notify_all();
    gate.wait(lock, [&] { return leave; });
  };
  for (const bool all : {false, true}) {
    auto a = Row(all ? "b" : "a");
    const std::size_t before = reports.size();
    idleReports = 0;
    workDone = leave = false;
    manager.AddMission(a.get());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Made(before) != nullptr; }));
    Made(before)->Release();
    {
      std::unique_lock<std::mutex> lock(gateMutex);
      ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(300), [&] { return workDone; }));
    }
    if (all) manager.StopAll();
    else manager.RemoveMission(a.get());
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      leave = true;
    }
    gate.notify_all();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back().finalState, 0) << (all ? "StopAll" : "RemoveMission");
    EXPECT_TRUE(a->ResultText().empty());
  }
}

TEST_F(Framework, ReportHandlersMayCallBackIntoTheManager) {
  auto a = Row("a"), b = Row("b"), c = Row("c");
  body = [](CPInfoItem* row) { row->SetResultText(L"失败了"); };
  int step = 0;
  onReport = [&](CPInfoItem* row) {
    // Each call would wait forever for a mutex the reporting worker held.
    if (step++ == 0) {
      manager.AddMission(c.get());
      manager.RemoveMission(c.get());
      manager.AddMission(b.get());
      manager.RemoveMission(row);
    } else {
      manager.StopAll();
    }
  };
  manager.AddMission(a.get());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return Made(0) != nullptr; }));
  Made(0)->Release();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return Made(2) != nullptr; }));
  Made(2)->WaitStarted();
  Made(2)->Release();
  // Reports are posted: the queue may have emptied (and said so) before the first handler
  // queued b, so the wait is for both reports and the worker's end.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return reports.size() >= 2 && manager.running.load() == 0; },
                                     std::chrono::milliseconds(300000)));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].finalState, 1);  // the mission left a result text
  EXPECT_EQ(reports[1].row, b.get());
}

TEST_F(Framework, StopAllOnAnIdleManagerSendsNothing) {
  EXPECT_FALSE(manager.StopAll());
  testsupport::PumpQueued();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  testsupport::PumpQueued();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(idleReports, 0);
}

TEST_F(Framework, UnloadedRowsWaitAndARowLetGoWhileRunningStaysAlive) {
  auto slow = Row("slow", false);
  auto a = Row("a");
  CPInfoItem* aRaw = a.get();
  manager.AddMission(slow.get());
  manager.AddMission(aRaw);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return Made(1) != nullptr; }));
  Made(1)->WaitStarted();  // the loaded row went first
  a.reset();               // the list lets go of the running row
  std::weak_ptr<CPInfoItem> watch = aRaw->weak_from_this();
  EXPECT_FALSE(watch.expired());
  Made(1)->Release();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return reports.size() == 1; }));
  EXPECT_EQ(reports[0].row, aRaw);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return watch.expired(); }));
  EXPECT_TRUE(manager.IsQueued(slow.get()));
  manager.RemoveMission(slow.get());
  ASSERT_TRUE(WaitIdle());
}

// ---- Controllers ---------------------------------------------------------------------------

namespace {

class Prompts : public IUIShareCustom {
 public:
  bool PromptSuggestedFolder(std::wstring folder) override {
    asked = folder;
    return accept;
  }
  int PromptLowSpace(std::wstring) override { return lowSpaceAnswer; }
  bool accept = true;
  int lowSpaceAnswer = -1;
  std::wstring asked;
};

}  // namespace

TEST(Controllers, StartRulesAndTheOutputFolderCheck) {
  testsupport::ScopedXdgEnv env("lp-vg-ctl-");
  CreateDataFolders();
  std::vector<std::pair<UINT, WPARAM>> posted;
  // Only 1232 counts here: the worker's own 1045 reports come and go with it.
  testsupport::HeadlessWindow window([&](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    if (msg == WM_LP_SETTINGS_CHANGED) posted.emplace_back(msg, wp);
    return 0;
  });
  auto& global = GlobalSetting::Instance();
  const bool oldSub = global.doneCreatDir;
  CGGifCompressControler ctl;
  ctl.manager.SetNotifyWindow(window.hwnd);
  ctl.notifyWindow = window.hwnd;
  Prompts prompts;
  ctl.prompts = &prompts;
  const std::wstring out = env.W("out") + L"/";
  ctl.settings.outdir = out;
  ctl.settings.outputType = 0;
  // Rows that never load keep their missions queued, so the test sees them queued.
  auto row = std::make_shared<CPInfoItem>(env.W("a.gif"));
  ctl.StartMission(row.get(), 2);
  EXPECT_EQ(row->missionState, 1);
  EXPECT_EQ(row->finalState, 3);
  EXPECT_TRUE(ctl.manager.IsQueued(row.get()));
  ctl.StartMission(row.get(), 1);  // queued: withdrawn
  EXPECT_EQ(row->missionState, 0);
  EXPECT_FALSE(ctl.manager.IsQueued(row.get()));
  testsupport::PumpQueued();
  EXPECT_TRUE(posted.empty());  // type 0: no folder check, no 1232

  // The product sub-folder is checked and cut off again: unchanged, no 1232.
  global.doneCreatDir = true;
  ctl.settings.outputType = 1;
  std::vector<CPInfoItem*> rows = {row.get()};
  EXPECT_TRUE(ctl.StartMissions(rows));
  EXPECT_EQ(ctl.settings.outdir, out);
  testsupport::PumpQueued();
  EXPECT_TRUE(posted.empty());
  ctl.manager.StopAll();

  // A folder that cannot be made: the suggestion is taken, 1232 carries the setting.
  OutputFolderDisks disks;
  disks.freeBytes = [](const std::wstring&) { return std::uint64_t{1} << 40; };
  disks.suggestionRoots = [&] { return std::vector<std::wstring>{env.W("home")}; };
  ctl.disks = &disks;
  ctl.settings.outdir = L"/proc/forbidden/";
  EXPECT_TRUE(ctl.StartMissions(rows));
  EXPECT_EQ(ctl.settings.outdir, env.W("home") + L"/");
  testsupport::PumpQueued();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, WM_LP_SETTINGS_CHANGED);
  EXPECT_EQ(posted[0].second, 1u);
  ctl.manager.StopAll();

  // Cancelling leaves the rows untouched and queues nothing.
  prompts.accept = false;
  ctl.settings.outdir = L"/proc/forbidden/";
  row->resultState = 2;
  EXPECT_FALSE(ctl.StartMissions(rows));
  EXPECT_FALSE(ctl.StartMission(row.get(), 2));
  EXPECT_EQ(row->resultState, 2);
  EXPECT_FALSE(ctl.manager.IsQueued(row.get()));
  global.doneCreatDir = oldSub;
}
