#pragma once
// Width and height of a text laid out in a window's font and text format.
#include "soui/swnd.h"

namespace SOUI {

// Measured inside 10000 x 10000 pixels, without the window's alignment; an empty text or a
// missing window gives 0 x 0.
CSize MeasureWindowText(SWindow* wnd, const SStringW& text);

}  // namespace SOUI
