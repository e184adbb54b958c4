#pragma once
// The start/stop button of a batch page ("立即压缩" / "停止压缩") acts as what it read when it
// was pressed, not as what it reads when the press is released. A press on "停止压缩" is a
// stop: when its batch has ended by the release, the click does nothing, and it never starts
// a batch. A batch is stopped once: a stop of a batch whose stop is under way does nothing.
// A double click is one action: a press that follows a stop press on this button within the
// window system's double-click time (press to press, by the presses' own times) is part of
// that stop, whatever the button reads when the press is served.
// The page tells this record when the button's text changes, the view tells it of each press,
// and the click handler asks it what the click does.
#include <cstdint>

#include "win32/window.h"

// Posted by the page to itself when its batch's end turned the button back to "立即压缩":
// input the window serves before it was queued while the screen still showed "停止压缩".
inline constexpr UINT WM_LP_BATCH_END_SEEN = 2055;

class CStartStopButton {
 public:
  enum class Click { kNothing, kStart, kStop };

  // The button now reads "停止压缩" (a batch started) or "立即压缩" again (it ended). On the
  // end, WM_LP_BATCH_END_SEEN goes to window; the page hands it to EndSeen.
  void ShowStop(bool stop, HWND window);
  void EndSeen() { endUnseen_ = false; }
  // The button went down (mouse): what it reads now is what its release will do, unless the
  // press is the second of a double click whose first was a stop. Called while the press's
  // message is served: GetMessageTime is its time.
  void Pressed() { Pressed(GetMessageTime()); }
  void Pressed(DWORD time);
  // What a click does: what its press read, or, for a click without a press (a key acts when
  // it goes down), what the button reads now. A stop is kStop only while the batch that ran
  // at the press still runs (running: the page's own word) and no stop of it was taken yet;
  // else kNothing. kStart leaves the page's own start-or-stop step to decide, as before.
  Click TakeClick(bool running);

  bool ReadsStop() const { return readsStop_ || endUnseen_; }

 private:
  struct Reading {
    bool stop = false;
    std::uint64_t batch = 0;
  };
  Reading Now() const { return Reading{ReadsStop(), batch_}; }

  bool readsStop_ = false;
  // The end is shown, but input queued before it may still come (until WM_LP_BATCH_END_SEEN).
  bool endUnseen_ = false;
  // Counts the batches the button showed, so that a stop pressed on one never reaches another.
  std::uint64_t batch_ = 0;
  // The last batch a stop was taken for (0: none).
  std::uint64_t stopped_ = 0;
  bool pressed_ = false;
  Reading press_;
  // The last press on the button and its time, to tell the second press of a double click.
  bool hadPress_ = false;
  DWORD pressTime_ = 0;
};
