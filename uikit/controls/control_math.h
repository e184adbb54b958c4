#pragma once
// The sizing, hit-testing and selection arithmetic of the program's controls, kept free of
// windows so that each rule can be checked on its own.
#include <list>
#include <vector>

#include "soui/sdef.h"

namespace lp_ctrl {

// Weighted header columns. `base` and `weights` are per column in unscaled units; `widthPx` is
// the header's width in pixels at `scale` percent. Returns the new unscaled width of every
// column; columns without weight keep `current`. A zero weight sum changes nothing.
std::vector<int> DistributeWeighted(const std::vector<int>& base, const std::vector<int>& weights,
                                    const std::vector<int>& current, int widthPx, int scale,
                                    bool keepFirstBase);

// Proportional header columns: the widths share `widthPx` by their ratio. A zero sum changes
// nothing.
std::vector<int> DistributeProportional(const std::vector<int>& widths, int widthPx);

// Combo box drop-down height: content height of the list against "dropHeight".
int ComboDropHeight(int dropHeightPx, int itemHeightPx, int itemCount, int marginTop, int marginBottom);

struct ComboDropInput {
  SOUI::CRect rect;  // the toolkit's rectangle
  bool below = true;
  bool wrapContent = false;
  int listDesiredWidth = 0;
  int minWidth = -1;
  int marginLeft = 0, marginRight = 0;
  int offsetX = 0, offsetY = 0;
};
SOUI::CRect ComboDropRect(const ComboDropInput& in);

// Icon edge length for a size given at scale 100.
inline int IconPixels(int sizeAt100, int scale) {
  return static_cast<int>(sizeAt100 * scale / 100.0 + 0.5);
}
// Size at scale 100 of an icon `widthPx` wide at `scale` (rounded).
inline int IconPercentFromWidth(int widthPx, int scale) {
  return scale > 0 ? static_cast<int>(widthPx * 100.0 / scale + 0.5) : widthPx;
}

// Star rating: the highlighted count for a mouse x relative to the client left, or -1 when
// the mouse lies right of the last star (nothing changes).
int StarsAtX(int relX, int starWidth, int gap, int stars);
// Desired width of a row of stars without padding.
int StarsWidth(int starWidth, int gap, int stars);

// Switch: thumb position along the track. A range whose ends are equal puts the thumb at the
// start rather than dividing by zero.
int SwitchThumbOffset(int value, int minV, int maxV, int trackLength, int thumbLength);
// Filled part length (hit test) from the track start.
int SwitchFilledLength(int value, int minV, int maxV, int trackLength, int thumbLength);
// Period of the switch animation in ms: (max - min) * 10 / changeTime.
int SwitchTimerPeriod(int minV, int maxV, int changeTime);

// Rows from `from` to `to`, both included, counting towards `to`.
std::list<int> RowRange(int from, int to);

}  // namespace lp_ctrl
