// ZiRo, the updater. The program starts it as
//   ZiRo /appfile=PATH /oversea=0 /ppid=PID /urlbasemain=URL /verinfo=TEXT
// one switch per argument. It takes updates only from the source named in services.ini
// beside it; without one it says so and ends.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "win32/folders.h"
#include "win32/profile.h"
#include "win32/text.h"

namespace {

constexpr int kExitBadArguments = 2;
constexpr int kExitNoSource = 3;
constexpr int kExitRefused = 4;
constexpr int kExitNotBuilt = 5;

const char* const kKeys[] = {"/appfile", "/oversea", "/ppid", "/urlbasemain", "/verinfo"};

bool ParseArguments(int argc, char** argv, std::map<std::string, std::string>& values) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = arg.substr(0, eq);
    bool known = false;
    for (const char* k : kKeys) known = known || key == k;
    if (!known || values.count(key)) return false;
    values[key] = arg.substr(eq + 1);
  }
  return true;
}

std::string ConfiguredSource() {
  const std::wstring folder = win32::GetProgramFolder();
  for (const std::wstring& path : {folder + L"/services.ini",
                                   win32::FindInstalledPart(folder, L"services.ini", win32::InstallKind::kData)}) {
    if (::access(win32::WideToUtf8Str(path).c_str(), R_OK) != 0) continue;
    return win32::WideToUtf8Str(win32::ProfileGetString(L"Update", L"BaseUrl", path));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> values;
  if (!ParseArguments(argc, argv, values)) {
    std::fprintf(stderr, "ZiRo: usage: ZiRo /appfile=PATH /oversea=0 /ppid=PID /urlbasemain=URL /verinfo=TEXT\n");
    return kExitBadArguments;
  }
  const std::string source = ConfiguredSource();
  if (source.empty()) {
    std::printf("ZiRo: no update source is configured (services.ini, [Update] BaseUrl); nothing to do.\n");
    return kExitNoSource;
  }
  // The address on the command line must be the configured one: whoever starts us cannot
  // point us at another server.
  if (values["/urlbasemain"] != source) {
    std::fprintf(stderr, "ZiRo: the update address is not the configured source; refused.\n");
    return kExitRefused;
  }
  // FIXME: no package format is defined yet, so there is nothing to download and verify.
  std::fprintf(stderr, "ZiRo: installing updates is not available in this build.\n");
  return kExitNotBuilt;
}
