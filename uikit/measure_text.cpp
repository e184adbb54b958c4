/*
 * Measures the room a text needs by laying it out, without drawing, on a one-pixel bitmap in the
 * window's font.
 */
#include "uikit/measure_text.h"

#include "soui/render.h"

namespace SOUI {

CSize MeasureWindowText(SWindow* wnd, const SStringW& text) {
  if (!wnd || text.IsEmpty()) return CSize();
  // A scratch target: the measure draws nothing.
  SAutoRefPtr<IBitmap> scratch = IBitmap::Create(1, 1);
  if (!scratch) return CSize();
  IRenderTarget rt(scratch->Surface());
  rt.SelectFont(wnd->GetFont());
  UINT format = wnd->GetTextAlign();
  // The alignment flags are cleared so that DT_CALCRECT measures from the origin.
  format &= ~(DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM);
  format |= DT_CALCRECT;
  RECT rc{0, 0, 10000, 10000};
  rt.DrawText(text.c_str(), text.GetLength(), &rc, format);
  return CSize(rc.right - rc.left, rc.bottom - rc.top);
}

}  // namespace SOUI
