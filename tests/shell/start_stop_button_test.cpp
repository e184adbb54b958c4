// What a click on a batch page's start/stop button does, from what the button read at its
// press, without a page: a table of what happened between the press and the click.
#include <gtest/gtest.h>

#include <string>

#include "shell/start_stop_button.h"
#include "support/headless_window.h"

namespace {

using Click = CStartStopButton::Click;

struct ClickCase {
  const char* name;
  // B: a batch starts (the button reads "停止压缩"); E: it ends ("立即压缩", the marker
  // posted); M: the page takes the marker; P: the mouse presses the button; S: a click is
  // taken while the batch runs (a stop).
  const char* steps;
  bool runningAtClick;
  Click expected;
};

const ClickCase kCases[] = {
    {"ClickOnStopWhileTheBatchRuns", "B", true, Click::kStop},
    {"PressOnStopReleasedWhileItRuns", "BP", true, Click::kStop},
    {"PressOnStopReleasedAfterTheEnd", "BPEM", false, Click::kNothing},
    {"PressOnStopReleasedBeforeTheMarker", "BPE", false, Click::kNothing},
    {"PressQueuedBeforeTheEndWasShown", "BEPM", false, Click::kNothing},
    {"PressAfterTheEndWasShown", "BEMP", false, Click::kStart},
    {"ClickWithoutPressAfterTheEnd", "BEM", false, Click::kStart},
    {"ClickWithoutPressBeforeTheMarker", "BE", false, Click::kNothing},
    {"PressOnStopNeverReachesTheNextBatch", "BPEMB", true, Click::kNothing},
    {"FirstClickStarts", "", false, Click::kStart},
    // A batch is stopped once: its stop under way, a second click does nothing.
    {"SecondClickOnAStoppingBatch", "BS", true, Click::kNothing},
    {"SecondPressOnAStoppingBatch", "BSP", true, Click::kNothing},
    {"PressBeforeTheFirstStopWasTaken", "BPSP", true, Click::kNothing},
    {"StopOfTheBatchAfterAStoppedOne", "BSEMB", true, Click::kStop},
};

class StartStopButtonTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(StartStopButtonTest, ClickActsAsWhatThePressRead) {
  testsupport::HeadlessWindow window([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
  ASSERT_TRUE(IsWindow(window.hwnd));
  CStartStopButton button;
  for (const char step : std::string(GetParam().steps)) {
    switch (step) {
      case 'B': button.ShowStop(true, window.hwnd); break;
      case 'E': button.ShowStop(false, window.hwnd); break;
      case 'M': button.EndSeen(); break;
      case 'P': button.Pressed(); break;
      case 'S': button.TakeClick(true); break;
    }
  }
  EXPECT_EQ(button.TakeClick(GetParam().runningAtClick), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartStopButtonTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

}  // namespace
