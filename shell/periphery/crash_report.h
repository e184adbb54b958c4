#pragma once
// Crash reporting. CDumpwardenDll loads the crash catcher libdumpwarden.so by absolute path;
// CBLLDumpCatchUpload is the uploader the catcher calls on the crashing thread, inside its
// signal handler. So the uploader only hands a fixed-size record through a pipe to a helper
// process forked at start-up, before any worker thread exists; the helper posts the report
// and shows the service's answer. Only the first crash of a process is reported, and
// nothing leaves the machine unless services.ini enables the upload.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/modules/dumpwarden_api.h"

class CDumpwardenDll {
 public:
  CDumpwardenDll() = default;
  virtual ~CDumpwardenDll();
  CDumpwardenDll(const CDumpwardenDll&) = delete;
  CDumpwardenDll& operator=(const CDumpwardenDll&) = delete;

  virtual bool Release();
  // Loads folder + "/libdumpwarden.so" (the program's folder by default), resolves
  // "getBLLDumpCatchMgrExportInterface" and calls it. Each failing step shows its box.
  virtual bool Load();
  virtual bool FreeModule();
  virtual int Init();
  virtual int Reset();

  void SetModuleFolder(const std::wstring& folder) { folder_ = folder; }
  IBLLDumpCatchMgrExport* Interface() const { return interface_; }

 private:
  void* module_ = nullptr;
  GetBLLDumpCatchMgrExportInterfaceFn export_ = nullptr;
  IBLLDumpCatchMgrExport* interface_ = nullptr;
  std::wstring folder_;
};

struct CrashReportSettings {
  bool enabled = false;    // services.ini [Crash] Upload with an address
  std::string url;         // the crash-log service's base address
  std::string mcode;       // machine code
  std::string uid;         // signed-in user, empty when nobody is
  std::string vform;       // version information text
};

// The settings for this program: services.ini, a machine code derived from the machine id,
// the program's version text.
CrashReportSettings DefaultCrashReportSettings();

// Exception line of a report; empty without a record.
std::string FormatExceptionLine(const EXCEPTION_RECORD* record, const std::string& sysName);
// The POST body: fields in byte order of their names, each value percent-encoded.
std::string BuildCrashReportBody(const std::map<std::string, std::string>& fields);

class CBLLDumpCatchUpload : public IBLLDumpCatchUpload {
 public:
  CBLLDumpCatchUpload() = default;
  ~CBLLDumpCatchUpload() override;
  CBLLDumpCatchUpload(const CBLLDumpCatchUpload&) = delete;
  CBLLDumpCatchUpload& operator=(const CBLLDumpCatchUpload&) = delete;

  // Forks the helper when the upload is enabled; call before any worker thread exists.
  // True when a helper runs.
  bool StartHelper(const CrashReportSettings& settings);

  // Async-signal-safe: the first call writes the record to the helper and waits (at most
  // waitMs) for it to finish; later calls return at once. Always true.
  bool Upload(EXCEPTION_POINTERS* info, const char* text) override;

  int UploadCount() const { return uploadCount_.load(); }
  void SetWaitMs(int ms) { waitMs_ = ms; }

 private:
  std::atomic<int> uploadCount_{0};
  int recordFd_ = -1;
  int doneFd_ = -1;
  pid_t helper_ = -1;
  int waitMs_ = 120000;
};

// The helper's side, run in the forked process: reads one record, posts it, shows the answer.
// Exposed for tests of the post without a crash.
bool PostCrashReport(const CrashReportSettings& settings, const EXCEPTION_RECORD* record, const std::string& text);

// The entry's step: start the helper (when enabled), load the catcher and register the
// uploader with it. Call before any other thread exists; both objects live until the end.
// False when the catcher is missing (its box was shown) or refused the uploader.
bool StartCrashReporting(CDumpwardenDll& dll, CBLLDumpCatchUpload& uploader, const CrashReportSettings& settings);
