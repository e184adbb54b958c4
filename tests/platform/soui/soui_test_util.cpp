/*
 * Backs the shared test helpers: a process-wide application built on first use, one in-memory
 * resource provider, cairo-drawn PNG images, and offscreen hosts built from XML text. App() makes
 * dp the default unit. It registers Res() through a shared pointer whose deleter does nothing,
 * since the provider is a static object. HostFromXml calls App() before parsing and returns null
 * if the text fails to parse or the layout fails to load.
 */
#include "soui_test_util.h"

#include <pugixml.hpp>

namespace soui_test {

SOUI::SApplication& App() {
  static SOUI::SApplication* app = [] {
    auto* a = new SOUI::SApplication(nullptr, nullptr, L"LpTestHost");
    a->SetDefaultUnit(SOUI::SLayoutUnit::dp);
    a->AddResProvider(std::shared_ptr<SOUI::IResProvider>(&Res(), [](SOUI::IResProvider*) {}));
    return a;
  }();
  return *app;
}

SOUI::SResProviderMemory& Res() {
  static SOUI::SResProviderMemory res;
  return res;
}

// Cairo's PNG stream writer calls this once per chunk; appending each chunk and reporting success
// collects the whole file in the string.
static cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

static void SetRgb(cairo_t* cr, uint32_t c) {
  cairo_set_source_rgb(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
}

std::string ColumnsPng(const std::vector<uint32_t>& colours, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * static_cast<int>(colours.size()), h);
  cairo_t* cr = cairo_create(s);
  for (size_t i = 0; i < colours.size(); ++i) {
    SetRgb(cr, colours[i]);
    cairo_rectangle(cr, static_cast<double>(i) * w, 0, w, h);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, Append, &out);
  cairo_surface_destroy(s);
  return out;
}

std::string FramePng(int size, int border, uint32_t edge, uint32_t centre) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  SetRgb(cr, edge);
  cairo_paint(cr);
  SetRgb(cr, centre);
  cairo_rectangle(cr, border, border, size - 2 * border, size - 2 * border);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, Append, &out);
  cairo_surface_destroy(s);
  return out;
}

std::unique_ptr<SOUI::SOffscreenHost> HostFromXml(const std::string& xml, int scale) {
  App();
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str())) return nullptr;
  auto host = std::make_unique<SOUI::SOffscreenHost>();
  // The scale is set before loading, so the first layout pass already uses it.
  host->GetRoot()->SetScale(scale);
  if (!host->LoadLayoutFromXml(doc.document_element())) return nullptr;
  return host;
}

}  // namespace soui_test
