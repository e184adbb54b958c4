// Lumapack: the desktop batch compressor.
#include <string>
#include <vector>

#include "shell/main/main_window.h"
#include "shell/main/startup.h"
#include "win32/text.h"
#ifdef LP_HAVE_IMAGE_PAGE
#include "modules/image/page/image_page.h"
#endif
#ifdef LP_HAVE_VIDEOGIF_PAGES
#include "modules/videogif/page/vg_pages.h"
#endif
#ifdef LP_HAVE_DOCUMENT_PAGES
#include "document/page/doc_pages.h"
#endif
#ifdef LP_HAVE_AUDIO_PAGE
#include "modules/audio/page/audio_page.h"
#endif

namespace {

// The module pages that are built; the others show their empty page.
void RegisterModulePages() {
#ifdef LP_HAVE_IMAGE_PAGE
  // Each factory gets the host dialog and the part, ignores its int argument, and returns a new
  // page controller.
  SOUI::RegisterModulePageFactory(kModuleImage, [](SOUI::SDlgMain* host, SOUI::SCtrlPart* part, int) -> ICompressPart* {
    return new SPartMoudleImageController(host, part);
  });
#endif
#ifdef LP_HAVE_DOCUMENT_PAGES
  SOUI::RegisterModulePageFactory(kModulePdf, [](SOUI::SDlgMain* host, SOUI::SCtrlPart* part, int) -> ICompressPart* {
    return new CPDFCompressPart(host, part);
  });
  // One Office page class, given its document type: 1 Word, 2 Excel, 3 PowerPoint.
  for (const auto& page : {std::pair{kModuleWord, 1}, std::pair{kModuleExcel, 2}, std::pair{kModulePowerPoint, 3}}) {
    const int docType = page.second;
    // docType is captured by value, so each factory keeps its own type after the loop moves on.
    SOUI::RegisterModulePageFactory(page.first, [docType](SOUI::SDlgMain* host, SOUI::SCtrlPart* part, int) -> ICompressPart* {
      return new COfficeCompressPart(host, part, docType);
    });
  }
#endif
#ifdef LP_HAVE_AUDIO_PAGE
  SOUI::RegisterModulePageFactory(kModuleAudio, [](SOUI::SDlgMain* host, SOUI::SCtrlPart* part, int) -> ICompressPart* {
    return new SPartModuleAudioController(host, part);
  });
#endif
#ifdef LP_HAVE_VIDEOGIF_PAGES
  SOUI::RegisterModulePageFactory(kModuleVideo, [](SOUI::SDlgMain* host, SOUI::SCtrlPart* part, int) -> ICompressPart* {
    return new CVVideoCompressPart(host, part);
  });
  SOUI::RegisterModulePageFactory(kModuleGif, [](SOUI::SDlgMain* host, SOUI::SCtrlPart* part, int) -> ICompressPart* {
    return new CGGifCompressPart(host, part);
  });
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  // argv[0] is skipped; the remaining arguments are passed on as wide strings converted from
  // UTF-8.
  for (int i = 1; i < argc; ++i) args.push_back(win32::Utf8ToWideStr(argv[i]));
  // Factories are registered before LumapackMain runs, since it receives only the arguments.
  RegisterModulePages();
  return LumapackMain(args);
}
