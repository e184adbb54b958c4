#pragma once
// Small steps on the controls of a module page that the picture and audio pages take alike:
// null-safe visibility, enabling and text, and the drop button's hover while files are dragged
// over the page.
#include <string>

#include "soui/controls.h"
#include "soui/swnd.h"

namespace SOUI {

// Each does nothing when the window is missing from the layout.
void SetVisible(SWindow* w, bool visible, bool update);
void Enable(SWindow* w, bool enable, bool update);
void SetText(SWindow* w, const std::wstring& text);

// Lights the drop button up while files are dragged over the page (only while it is shown,
// that is while the list is empty), and puts it back when they leave.
void ShowDropHover(SWindow* dropButton, bool hover);

}  // namespace SOUI
