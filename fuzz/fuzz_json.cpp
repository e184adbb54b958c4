// JSON answers of the update service and the messages pages send to the program: any text is
// parsed or refused, never thrown out of the parser.
#include <string>

#include "fuzz_util.h"
#include "shell/periphery/update_check.h"
#include "webview/webview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  UpdateInfo info;
  (void)ParseUpdateInfo(text, info);
  std::string name;
  std::vector<std::wstring> args;
  (void)lpweb::ParseScriptMessage(text, name, args);
  return 0;
}
