// Rows read and changed by the UI thread while the worker runs their missions; meant to be
// run under the TSan preset as well.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "gifsicle/gifsicle.h"
#include "modules/videogif/controllers.h"
#include "support/headless_window.h"
#include "support/message_pump.h"
#include "support/temp_env.h"
#include "vg_fixtures.h"
#include "win32/text.h"

TEST(RowRaces, StopsRestartsAndReleasedRowsWhileMissionsRun) {
  testsupport::ScopedXdgEnv env("lp-vg-race-");
  CreateDataFolders();
  GlobalSetting::Instance().doneCreatDir = false;
  const std::string dir = env.root().string();
  const std::string fake = dir + "/fake";
  // A slow gifsicle that writes a small GIF.
  ASSERT_TRUE(vgtest::WriteScript(fake, "for a; do last=$a; done\nsleep 0.03\nprintf 'GIF89a;' > \"$last\""));
  SetGifsicleProgram(fake);
  ASSERT_TRUE(vgtest::MakeGif(dir + "/src.gif", 48, 32, 3));

  int reports = 0, idle = 0;
  std::vector<std::wstring> seen;
  testsupport::HeadlessWindow window([&](HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg != WM_VG_MISSION_END) return 0;
    if (lp == 1) {
      ++idle;
      return 0;
    }
    const auto report = TakeMissionReport(wp);
    seen.push_back(report->row->path + report->resultText + report->row->OutputPath());
    ++reports;
    return 0;
  });
  {
    CGGifCompressControler ctl;
    ctl.manager.SetNotifyWindow(window.hwnd);
    ctl.settings.outputType = 0;
    std::vector<std::shared_ptr<CPInfoItem>> rows;
    for (int i = 0; i < 8; ++i) {
      const std::string p = dir + "/r" + std::to_string(i) + ".gif";
      vgtest::Run("cp " + vgtest::Quote(dir + "/src.gif") + " " + vgtest::Quote(p));
      auto row = std::make_shared<CPInfoItem>(win32::Utf8ToWideStr(p));
      ASSERT_EQ(row->LoadInfo(), 0);
      rows.push_back(row);
    }
    std::vector<CPInfoItem*> raw;
    for (auto& r : rows) raw.push_back(r.get());
    ASSERT_TRUE(ctl.StartMissions(raw));
    // A count of turns, not a time: a slow machine gets the same churn, only later.
    int turn = 0;
    while (turn < 250) {
      testsupport::PumpQueued();
      for (auto& r : rows) {
        if (!r) continue;
        // What the list view reads every second.
        (void)r->ResultSizeText();
        (void)r->OutputPath();
        (void)r->ResultText();
        (void)r->percent.load();
      }
      const std::size_t i = static_cast<std::size_t>(turn++) % rows.size();
      if (rows[i]) ctl.StartMission(rows[i].get(), rows[i]->missionState.load());
      // The list lets go of a row whose mission may be running.
      if (turn == 40 && rows[3]) {
        ctl.StartMission(rows[3].get(), 1);
        rows[3].reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Missions still queued after the churn run to their reports; when the churn left none
    // queued, the remaining rows are started once more.
    if (reports == 0) {
      for (auto& r : rows)
        if (r && r->missionState.load() != 1) ctl.StartMission(r.get(), r->missionState.load());
      ASSERT_TRUE(testsupport::PumpUntil([&] { return reports > 0; }, std::chrono::seconds(300)));
    }
    ctl.manager.StopAll();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ctl.manager.running.load() == 0; }, std::chrono::seconds(300)));
    testsupport::PumpQueued();
  }
  SetGifsicleProgram("");
  EXPECT_GT(reports, 0);
  EXPECT_GE(idle, 1);
}
