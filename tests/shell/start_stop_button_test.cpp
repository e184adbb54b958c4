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
  // posted); M: the page takes the marker; P: the mouse presses the button, long after any
  // press before; D: it presses again 30 ms after the last press (a double click); L: again
  // just within the double-click time; O: again one millisecond past it; S: a click is taken
  // while the batch runs (a stop).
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
    // A double click is one action: its second press belongs to the first one's stop, even
    // when the batch has ended by the time the press is served.
    {"DoubleClickOnStopServedAfterTheEnd", "BPSEMD", false, Click::kNothing},
    {"DoubleClickOnStopServedBeforeTheEnd", "BPSD", true, Click::kNothing},
    {"TripleClickOnStop", "BPSEMDD", false, Click::kNothing},
    {"SecondPressJustWithinTheDoubleClickTime", "BPSEML", false, Click::kNothing},
    {"SecondPressPastTheDoubleClickTimeStarts", "BPSEMO", false, Click::kStart},
    {"PressLongAfterAStopStarts", "BPSEMP", false, Click::kStart},
    // Only a stop's double click is one action: the second press of one on "立即压缩" that
    // finds the batch running stops it.
    {"DoubleClickOnStartStopsTheBatch", "PBD", true, Click::kStop},
};

class StartStopButtonTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(StartStopButtonTest, ClickActsAsWhatThePressRead) {
  testsupport::HeadlessWindow window([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
  ASSERT_TRUE(IsWindow(window.hwnd));
  CStartStopButton button;
  // The presses' clock wraps between the first two presses, as a 32-bit time does.
  DWORD time = 0xFFFFFFF0u - 1000;
  for (const char step : std::string(GetParam().steps)) {
    switch (step) {
      case 'B': button.ShowStop(true, window.hwnd); break;
      case 'E': button.ShowStop(false, window.hwnd); break;
      case 'M': button.EndSeen(); break;
      case 'P': button.Pressed(time += 1000); break;
      case 'D': button.Pressed(time += 30); break;
      case 'L': button.Pressed(time += GetDoubleClickTime()); break;
      case 'O': button.Pressed(time += GetDoubleClickTime() + 1); break;
      case 'S': button.TakeClick(true); break;
    }
  }
  EXPECT_EQ(button.TakeClick(GetParam().runningAtClick), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartStopButtonTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

}  // namespace
