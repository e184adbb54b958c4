// Lumapack: the desktop batch compressor.
#include <string>
#include <vector>

#include "shell/main/main_window.h"
#include "shell/main/startup.h"
#include "win32/text.h"
#ifdef LP_HAVE_IMAGE_PAGE
#include "modules/image/page/image_page.h"
#endif

namespace {

// The module pages that are built; the others show their empty page.
void RegisterModulePages() {
#ifdef LP_HAVE_IMAGE_PAGE
  SOUI::RegisterModulePageFactory(kModuleImage, [](SOUI::SDlgMain* host, SOUI::SCtrlPart* part, int) -> ICompressPart* {
    return new SPartMoudleImageController(host, part);
  });
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(win32::Utf8ToWideStr(argv[i]));
  RegisterModulePages();
  return LumapackMain(args);
}
