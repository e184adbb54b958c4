// Lumapack: the desktop batch compressor.
#include <string>
#include <vector>

#include "shell/main/startup.h"
#include "win32/text.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(win32::Utf8ToWideStr(argv[i]));
  return LumapackMain(args);
}
