// MakeEllipsisText: measures in the window's font, so it lives apart from the window-free
// conversions of text_conv.cpp.
#include "foundation/text_conv.h"
#include "soui/render.h"
#include "soui/swnd.h"

namespace {

int TextWidth(SOUI::IFont* font, const std::wstring& text) {
  if (text.empty()) return 0;
  return SOUI::MeasureTextSize(font, SOUI::SStringW(text), -1, SOUI::DT_SINGLELINE).cx;
}

}  // namespace

SOUI::SStringW MakeEllipsisText(const SOUI::SStringW& text, SOUI::SWindow* window) {
  if (!window) return text;
  SOUI::CRect area = window->GetClientRect();
  area.DeflateRect(window->GetPaddingPx());
  const int available = area.Width();
  SOUI::IFont* font = window->GetFont();
  const std::wstring full = text.str();
  if (TextWidth(font, full) < available) return text;
  const int dots = TextWidth(font, L"...");
  if (available < dots) return SOUI::SStringW();
  const int half = (available - dots) / 2;
  // Wide text holds whole characters here, so one unit is one character.
  std::size_t head = 0;
  for (int sum = 0; head < full.size(); ++head) {
    sum += TextWidth(font, full.substr(head, 1));
    if (sum > half) break;
  }
  std::size_t tail = full.size();
  for (int sum = 0; tail > head; --tail) {
    sum += TextWidth(font, full.substr(tail - 1, 1));
    if (sum > half) break;
  }
  return SOUI::SStringW(full.substr(0, head) + L"..." + full.substr(tail));
}
