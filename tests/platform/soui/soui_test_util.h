#pragma once
// Shared set-up of the toolkit tests: one application object, in-memory resources, pictures.
#include <cairo.h>

#include <memory>
#include <string>

#include "soui/adapter.h"
#include "soui/app.h"
#include "soui/controls.h"
#include "soui/host.h"

namespace soui_test {

// The process-wide application, dp as the default unit like the program sets it.
SOUI::SApplication& App();
// Resources the tests add on the fly.
SOUI::SResProviderMemory& Res();

// A PNG of `cols` equal solid columns, each w x h, in the given colours (0xRRGGBB).
std::string ColumnsPng(const std::vector<uint32_t>& colours, int w, int h);
// A PNG with a border of `border` pixels in one colour around a centre of another.
std::string FramePng(int size, int border, uint32_t edge, uint32_t centre);

// Builds a host from layout XML text (UTF-8) at a scale.
std::unique_ptr<SOUI::SOffscreenHost> HostFromXml(const std::string& xml, int scale = 100);

inline uint32_t Rgb(SOUI::COLORREF c) { return (SOUI::GetRValue(c) << 16) | (SOUI::GetGValue(c) << 8) | SOUI::GetBValue(c); }

}  // namespace soui_test
