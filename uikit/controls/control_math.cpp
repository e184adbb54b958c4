/*
 * Holds the stateless integer arithmetic behind the controls: sharing header widths among columns,
 * sizing and placing combo drop-downs, star hit tests, switch thumb geometry and row ranges. Each
 * function works only on its arguments and returns a new value.
 */
#include "uikit/controls/control_math.h"

#include <algorithm>

namespace lp_ctrl {

std::vector<int> DistributeWeighted(const std::vector<int>& base, const std::vector<int>& weights,
                                    const std::vector<int>& current, int widthPx, int scale,
                                    bool keepFirstBase) {
  std::vector<int> out = current;
  // Only the first n entries, where n is the length of the shortest vector, are read or rewritten.
  // Any further entries of current are returned unchanged.
  const size_t n = std::min({base.size(), weights.size(), current.size()});
  long long B = 0, T = 0;
  for (size_t i = 0; i < n; ++i) {
    B += base[i];
    T += weights[i];
  }
  if (T == 0 || scale <= 0) return out;  // nothing to share out by
  // R is the unscaled width left over after the bases. Example: bases {50,50} with weights {1,1},
  // and 300 px at scale 150, gives 200 units, so R = 100.
  const long long R = static_cast<long long>(widthPx) * 100 / scale - B;
  int f = -1;
  for (size_t i = 0; i < n; ++i)
    if (weights[i] != 0) { f = static_cast<int>(i); break; }
  if (f < 0) return out;
  long long rest = R;
  // Weighted columns after the first get weight*R/T, working from the last column backward. The
  // first weighted column takes what is left, so rounding remainders land there. Example: three
  // weights of 1 with R = 100 give 33, 33 and then 34 for the first.
  for (int j = static_cast<int>(n) - 1; j > f; --j) {
    if (weights[j] == 0) continue;
    const long long share = weights[j] * R / T;
    out[j] = static_cast<int>(base[j] + share);
    rest -= share;
  }
  // When the remainder is negative and keepFirstBase is set, the first column keeps its base. The
  // columns then add up to more than the width.
  if (keepFirstBase && rest < 0) out[f] = base[f];
  else out[f] = static_cast<int>(base[f] + rest);
  return out;
}

std::vector<int> DistributeProportional(const std::vector<int>& widths, int widthPx) {
  std::vector<int> out = widths;
  long long S = 0;
  for (int w : widths) S += w;
  if (S == 0) return out;
  size_t f = 0;
  for (size_t i = 0; i < widths.size(); ++i)
    if (widths[i] != 0) { f = i; break; }
  long long rest = widthPx;
  for (size_t j = widths.size(); j-- > f + 1;) {
    if (widths[j] == 0) continue;
    // Example: widths {100,300} sharing 200 px, with S = 400, give the second column 150 and the
    // first the remaining 50.
    const long long w = static_cast<long long>(widthPx) * widths[j] / S;
    out[j] = static_cast<int>(w);
    rest -= w;
  }
  if (!out.empty()) out[f] = static_cast<int>(rest);
  return out;
}

int ComboDropHeight(int dropHeightPx, int itemHeightPx, int itemCount, int marginTop, int marginBottom) {
  // With no items, the height is the given drop height, or 0 when none is set.
  if (itemCount <= 0) return dropHeightPx < 1 ? 0 : dropHeightPx;
  const int content = itemHeightPx * itemCount + marginTop + marginBottom;
  if (dropHeightPx < 1) return content;
  // Example: 10 items of 20 px with margins of 2 and 2 make 204. A drop height of 150 caps this to
  // 150.
  return std::min(content, dropHeightPx);
}

SOUI::CRect ComboDropRect(const ComboDropInput& in) {
  SOUI::CRect rc = in.rect;
  // The order is fixed: first widen to the list's desired width, then to the minimum, then add the
  // margins outward, then apply the offset.
  if (in.wrapContent && rc.Width() < in.listDesiredWidth) rc.right = rc.left + in.listDesiredWidth;
  if (in.minWidth >= 1 && rc.Width() < in.minWidth) rc.right = rc.left + in.minWidth;
  rc.left -= in.marginLeft;
  rc.right += in.marginRight;
  rc.OffsetRect(in.offsetX, in.below ? in.offsetY : -in.offsetY);
  return rc;
}

int StarsAtX(int relX, int starWidth, int gap, int stars) {
  for (int i = 1; i <= stars; ++i) {
    // Star i covers x values below i*(starWidth+gap). Example: width 16 and gap 4 with relX 25
    // returns 2.
    if (i * (starWidth + gap) > relX) return i;
  }
  return -1;
}

int StarsWidth(int starWidth, int gap, int stars) {
  return stars <= 0 ? 0 : starWidth * stars + (stars - 1) * gap;
}

int SwitchThumbOffset(int value, int minV, int maxV, int trackLength, int thumbLength) {
  if (maxV == minV) return 0;
  // The product is computed in 64 bits so that wide ranges cannot overflow it.
  return static_cast<int>(static_cast<long long>(value - minV) * (trackLength - thumbLength) / (maxV - minV));
}

int SwitchFilledLength(int value, int minV, int maxV, int trackLength, int thumbLength) {
  const int moved = maxV == minV ? 0
      : static_cast<int>(static_cast<long long>(trackLength - thumbLength) * (value - minV) / (maxV - minV));
  // The hit length reaches the thumb's centre, half its length past the moved offset.
  return moved + thumbLength / 2;
}

int SwitchTimerPeriod(int minV, int maxV, int changeTime) {
  if (changeTime < 1) return 0;
  // Example: a range of 0 to 100 with a changeTime of 200 gives 100*10/200 = 5 ms. The result is
  // never less than 1 ms.
  return std::max(1, (maxV - minV) * 10 / changeTime);
}

std::list<int> RowRange(int from, int to) {
  std::list<int> out;
  const int step = from <= to ? 1 : -1;
  // The step points toward `to`, and the loop breaks after pushing it, so from == to yields a
  // single row.
  for (int r = from;; r += step) {
    out.push_back(r);
    if (r == to) break;
  }
  return out;
}

}  // namespace lp_ctrl
