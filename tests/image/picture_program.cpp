// The program with the picture page installed in its module switch, for runs on a virtual
// display (scripts/screenshot.sh) while the program's entry does not install it yet.
#include <string>
#include <vector>

#include "modules/image/page/image_page.h"
#include "shell/main/main_window.h"
#include "shell/main/startup.h"
#include "win32/text.h"

int main(int argc, char** argv) {
  SOUI::RegisterModulePageFactory(kModuleImage, [](SOUI::SDlgMain* host, SOUI::SCtrlPart* part, int) -> ICompressPart* {
    return new SPartMoudleImageController(host, part);
  });
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(win32::Utf8ToWideStr(argv[i]));
  return LumapackMain(args);
}
