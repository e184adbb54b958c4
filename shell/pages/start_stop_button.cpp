#include "shell/start_stop_button.h"

void CStartStopButton::ShowStop(bool stop, HWND window) {
  if (stop == readsStop_) return;
  readsStop_ = stop;
  if (stop) {
    ++batch_;
    endUnseen_ = false;
    return;
  }
  // Without the marker no input could be told apart: the button reads "立即压缩" at once.
  endUnseen_ = PostMessageW(window, WM_LP_BATCH_END_SEEN, 0, 0) != FALSE;
}

void CStartStopButton::Pressed(DWORD time) {
  // A user who double-clicks "停止压缩" does not look at the button between the presses: the
  // second one belongs to the first's stop even when the batch has ended meanwhile. The time
  // difference wraps as the 32-bit clock does.
  const bool second = hadPress_ && static_cast<DWORD>(time - pressTime_) <= GetDoubleClickTime();
  if (!(second && press_.stop)) press_ = Now();
  pressed_ = true;
  hadPress_ = true;
  pressTime_ = time;
}

CStartStopButton::Click CStartStopButton::TakeClick(bool running) {
  const Reading read = pressed_ ? press_ : Now();
  pressed_ = false;
  if (!read.stop) return Click::kStart;
  // The batch the press meant to stop has ended, or its stop is under way: nothing is left to
  // stop. A second stop would ask the main window for its busy overlay once more.
  if (!running || !readsStop_ || read.batch != batch_ || stopped_ == batch_) return Click::kNothing;
  stopped_ = batch_;
  return Click::kStop;
}
