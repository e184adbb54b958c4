// layoutshot: renders a layout of the resources to a PNG, headless.
//   layoutshot [--res DIR]... [--uidef REF] [--theme NAME] [--scale N] [--size WxH] [--demo-data]
//              [--strict] LAYOUT OUT.png
// Later --res folders are searched first. "UIDEF:XML_INIT" is loaded when present and no --uidef
// is given; the global tables "UIDEFGLOBAL:global_{skin,style,color,theme_style}" too, as the
// program loads them at start-up. --demo-data fills list views with sample rows. It prints the size and the count of
// glyphs no font could draw; --strict fails when that count is not 0.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demo_data.h"
#include "soui/soui.h"
#include "win32/text.h"

using namespace SOUI;

namespace {

SStringW W(const char* s) { return SStringW(win32::Utf8ToWideStr(s)); }

int Usage() {
  fprintf(stderr,
          "usage: layoutshot [--res DIR]... [--uidef REF] [--theme NAME] [--scale N] [--size WxH] [--demo-data] "
          "[--strict] LAYOUT OUT.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> res;
  std::string uidef, theme = "default", layout, out;
  int scale = 100, width = -1, height = -1;
  bool demo = false, strict = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--res") res.push_back(next());
    else if (a == "--uidef") uidef = next();
    else if (a == "--theme") theme = next();
    else if (a == "--scale") scale = std::atoi(next().c_str());
    else if (a == "--size") sscanf(next().c_str(), "%dx%d", &width, &height);
    else if (a == "--demo-data") demo = true;
    else if (a == "--strict") strict = true;
    else if (a.rfind("--", 0) == 0) return Usage();
    else if (layout.empty()) layout = a;
    else out = a;
  }
  if (layout.empty() || out.empty()) return Usage();
  if (res.empty()) res.push_back("resources");

  SApplication app(nullptr, nullptr, L"LayoutShot");
  app.SetDefaultUnit(SLayoutUnit::dp);
  for (const auto& r : res) {
    auto p = std::make_shared<SResProviderFiles>();
    if (!p->Init(W(r.c_str()))) {
      fprintf(stderr, "layoutshot: no resource folder %s\n", r.c_str());
      return 1;
    }
    app.AddResProvider(p);
  }
  if (!uidef.empty()) app.Init(W(uidef.c_str()));
  else if (app.HasResource(L"UIDEF", L"XML_INIT")) app.Init(L"UIDEF:XML_INIT");
  // Global tables: each file holds a child named after its kind.
  auto globalPool = MakeRef<SStylePool>();
  for (const char* kind : {"skin", "style", "color", "theme_style"}) {
    pugi::xml_document g;
    if (!app.LoadXmlDocment(g, W((std::string("UIDEFGLOBAL:global_") + kind).c_str()))) continue;
    pugi::xml_node root = g.document_element();
    if (strcmp(kind, "skin") == 0) app.GetGlobalSkinPool()->LoadSkins(root.child("skin"));
    else if (strcmp(kind, "style") == 0) app.GetGlobalStylePool()->Init(root.child("style"));
    else if (strcmp(kind, "color") == 0) app.LoadColors(root.child("color"));
    else if (globalPool->InitTheme(root.child("themeStyle"), W(theme.c_str()))) app.PushStylePool(globalPool.get());
  }

  pugi::xml_document doc;
  if (!app.LoadXmlDocment(doc, W(layout.c_str()))) {
    fprintf(stderr, "layoutshot: cannot load %s\n", layout.c_str());
    return 1;
  }
  // The theme block of the layout applies while it is shown, as in the program's windows.
  auto themePool = MakeRef<SStylePool>();
  if (pugi::xml_node ts = doc.document_element().child("themeStyle")) {
    if (themePool->InitTheme(ts, W(theme.c_str()))) app.PushStylePool(themePool.get());
  }
  SOffscreenHost host;
  host.GetRoot()->SetScale(scale);
  if (!host.LoadLayoutFromXml(doc.document_element())) {
    fprintf(stderr, "layoutshot: cannot build %s\n", layout.c_str());
    return 1;
  }
  if (width > 0 || height > 0) host.Resize(width > 0 ? DpToPx(width, scale) : -1, height > 0 ? DpToPx(height, scale) : -1);
  if (demo) {
    AttachDemoData(host.GetRoot());
    host.UpdateLayoutIfNeeded();
  }
  IBitmap* bmp = host.Render();
  if (!bmp->SaveAsPng(W(out.c_str()))) {
    fprintf(stderr, "layoutshot: cannot write %s\n", out.c_str());
    return 1;
  }
  printf("%s: %dx%d, unknown glyphs: %d\n", out.c_str(), bmp->Width(), bmp->Height(), host.UnknownGlyphs());
  return strict && host.UnknownGlyphs() != 0 ? 3 : 0;
}
