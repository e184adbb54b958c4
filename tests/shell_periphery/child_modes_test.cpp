// The child side of the tests that need a process of their own: a child body, started by
// RunChild with LP_PERIPHERY_CHILD naming the mode.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "periphery_env.h"
#include "support/child_body.h"
#include "shell/periphery/advertise_bridge.h"
#include "shell/periphery/crash_report.h"
#include "win32/text.h"
#include "win32/window.h"

namespace {

// Every box the child (or its helper) shows is appended to LP_CHILD_OUT.
void RecordBoxes() {
  win32::SetMessageBoxHook([](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
    if (FILE* f = std::fopen(std::getenv("LP_CHILD_OUT"), "a")) {
      std::fprintf(f, "box:%s|%s\n", win32::WideToUtf8Str(text).c_str(), win32::WideToUtf8Str(caption).c_str());
      std::fclose(f);
    }
    return IDOK;
  });
}

// The crash is the point: the undefined-behaviour checker must not stop the child first.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void Fault() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
  std::abort();
}

void RunCrashMode(const std::string& mode) {
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  CrashReportSettings settings = DefaultCrashReportSettings();
  settings.enabled = std::string(std::getenv("LP_CRASH_ENABLED")) == "1";
  settings.url = std::getenv("LP_CRASH_URL");
  // The display opened first: the helper must not be forked onto its connection.
  if (mode == "crash-after-display") win32::ActiveBackend();
  CBLLDumpCatchUpload uploader;
  CDumpwardenDll dll;
  dll.SetModuleFolder(win32::Utf8ToWideStr(periphery_test::ProgramFolder()));
  if (!StartCrashReporting(dll, uploader, settings)) std::_Exit(90);

  if (mode == "crash-segv" || mode == "crash-after-display") Fault();
  if (mode == "crash-abort") std::abort();
  if (mode == "crash-terminate") std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
  if (mode == "crash-two-threads") {
    std::atomic<int> ready{0};
    auto crasher = [&ready] {
      ++ready;
      while (ready.load() < 2) {
      }
      Fault();
    };
    std::thread a(crasher), b(crasher);
    a.join();
    b.join();
  }
  if (mode == "crash-second-upload") {
    uploader.Upload(nullptr, "by hand");
    uploader.Upload(nullptr, "second time");
    std::_Exit(uploader.UploadCount() == 2 ? 0 : 91);
  }
  std::_Exit(92);
}

}  // namespace

LP_CHILD_BODY(periphery) {
  const std::string mode = periphery_test::ChildMode();
  RecordBoxes();
  if (mode == "admissing") {
    CBLLAdvertiseMgrLoader loader;
    EnsureAdvertisementModule(loader, L"/nonexistent-lumapack-folder");
    std::_Exit(93);  // never reached: the program ends in EnsureAdvertisementModule
  }
  RunCrashMode(mode);
  return 92;
}
