#include "shell/periphery/crash_report.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/curl_http.h"
#include "foundation/encoders.h"
#include "foundation/single_instance.h"
#include "foundation/text_conv.h"
#include "shell/periphery/services_config.h"
#include "shell/periphery/update_check.h"
#include "win32/files.h"
#include "win32/folders.h"
#include "win32/text.h"
#include "win32/window.h"

namespace {

void ShowStartupError(const wchar_t* text) { MessageBoxW(nullptr, text, L"提示", MB_SYSTEMMODAL); }

}  // namespace

// ---- CDumpwardenDll -----------------------------------------------------------------------

CDumpwardenDll::~CDumpwardenDll() = default;  // the module stays loaded until the process ends

int CDumpwardenDll::Init() {
  module_ = nullptr;
  export_ = nullptr;
  interface_ = nullptr;
  return 0;
}

bool CDumpwardenDll::Release() {
  Reset();
  return true;
}

bool CDumpwardenDll::FreeModule() {
  if (!module_) return true;
  const bool ok = ::dlclose(module_) == 0;
  module_ = nullptr;
  return ok;
}

int CDumpwardenDll::Reset() {
  FreeModule();
  return Init();
}

bool CDumpwardenDll::Load() {
  Release();
  std::wstring folder = folder_.empty() ? win32::PathParent(win32::FindInstalledPart(win32::GetProgramFolder(),
                                                              win32::Utf8ToWideStr(kDumpwardenModuleName),
                                                              win32::InstallKind::kModule))
                                        : folder_;
  // Only an absolute path: a bare name would let the loader search elsewhere.
  if (!folder.empty() && folder.front() == L'/') {
    if (folder.back() != L'/') folder += L'/';
    module_ = ::dlopen(win32::WideToUtf8Str(folder + win32::Utf8ToWideStr(kDumpwardenModuleName)).c_str(),
                       RTLD_NOW | RTLD_LOCAL);
  }
  if (!module_) {
    ShowStartupError(L"无法加载DLL,dumpwarden.dll");
    return false;
  }
  export_ = reinterpret_cast<GetBLLDumpCatchMgrExportInterfaceFn>(::dlsym(module_, "getBLLDumpCatchMgrExportInterface"));
  if (!export_) {
    ShowStartupError(L"无法获取导出函数,getBLLDumpCatchMgrExportInterface");
    return false;
  }
  interface_ = export_();
  if (!interface_) {
    ShowStartupError(L"函数返回空,getBLLDumpCatchMgrExportInterface");
    return false;
  }
  return true;
}

// ---- The report -----------------------------------------------------------------------------

namespace {

std::string ReadMachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  return {};
}

}  // namespace

CrashReportSettings DefaultCrashReportSettings() {
  const CServicesConfig& config = CServicesConfig::Instance();
  CrashReportSettings settings;
  settings.enabled = config.CrashUploadEnabled();
  settings.url = win32::WideToUtf8Str(config.crashUrl);
  // The machine id itself stays private; the service gets a digest tied to this product.
  const std::string id = ReadMachineId();
  if (!id.empty()) settings.mcode = MD5Hex(("Lumapack:" + id).c_str(), 1);
  settings.vform = win32::WideToUtf8Str(GetProgramVersionText());
  return settings;
}

namespace {

int PrintTo(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // namespace

std::string FormatExceptionLine(const EXCEPTION_RECORD* record, const std::string& sysName) {
  if (!record) return {};
  const char* format =
      "ExceptionCode:0x%08x,ExceptionFlags:0x%08x,SysName:%s,ExceptionAddress:0x%016llX,NumberParameters:0x%08x\n\n\n";
  const auto address = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
  const int size = PrintTo(nullptr, 0, format, record->ExceptionCode, record->ExceptionFlags, sysName.c_str(),
                                 address, record->NumberParameters);
  if (size < 0) return {};
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
  if (PrintTo(buffer.data(), buffer.size(), format, record->ExceptionCode, record->ExceptionFlags,
                    sysName.c_str(), address, record->NumberParameters) != size)
    return {};
  return std::string(buffer.data(), static_cast<std::size_t>(size));
}

std::string BuildCrashReportBody(const std::map<std::string, std::string>& fields) {
  std::map<std::string, std::string> escaped;
  for (const auto& [name, value] : fields) escaped[UrlEncode(name, false)] = UrlEncode(value, false);
  return JoinRequestParams(escaped);
}

bool PostCrashReport(const CrashReportSettings& settings, const EXCEPTION_RECORD* record, const std::string& text) {
  if (!settings.enabled || settings.url.empty()) return false;
  std::map<std::string, std::string> fields;
  fields["vform"] = settings.vform;
  fields["exception"] = AnsiToUtf8(text) + FormatExceptionLine(record, win32::WideToUtf8Str(GetWindowsVersionName()));
  fields["uid"] = settings.uid;
  fields["mcode"] = settings.mcode;
  std::string url = settings.url;
  if (url.back() != '/') url += '/';
  url += "DoLoadLog.php";
  // A service that never answers must not keep the helper for ever.
  CCurlHttpPost post(url.c_str(), 0, 30000, 120000);
  post.SetPostData(BuildCrashReportBody(fields));
  if (post.Request()) {
    std::size_t size = 0;
    const char* body = post.GetResponse(&size);
    const std::string shown = Utf8ToOem(std::string(body ? body : "", size));
    MessageBoxA(nullptr, shown.c_str(), "提示", MB_SYSTEMMODAL);
    return true;
  }
  MessageBoxW(nullptr, post.GetErrorText(), L"错误", MB_SYSTEMMODAL);
  return false;
}

// ---- CBLLDumpCatchUpload ---------------------------------------------------------------------

namespace {

constexpr std::uint32_t kRecordMagic = 0x4C504352;  // "LPCR"

// One write of this size is atomic on a pipe.
struct CrashRecordWire {
  std::uint32_t magic = kRecordMagic;
  std::uint32_t hasRecord = 0;
  std::uint32_t code = 0;
  std::uint32_t flags = 0;
  std::uint32_t parameters = 0;
  std::uint64_t address = 0;
  char text[1024] = {};
};
static_assert(sizeof(CrashRecordWire) <= PIPE_BUF);

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The helper keeps only standard input and output and its two pipes: an inherited lock or
// socket of the program must not outlive the program in it.
void CloseOtherDescriptors(int a, int b) {
  const unsigned lo = static_cast<unsigned>(std::min(a, b)), hi = static_cast<unsigned>(std::max(a, b));
  if (lo > 3) ::close_range(3, lo - 1, 0);
  if (hi > lo + 1) ::close_range(lo + 1, hi - 1, 0);
  ::close_range(hi + 1, ~0u, 0);
}

[[noreturn]] void RunHelper(int recordFd, int doneFd, const CrashReportSettings& settings) {
  CloseOtherDescriptors(recordFd, doneFd);
  // The helper must not report its own crashes, nor die of the terminal's Ctrl-C before
  // the program does.
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::signal(sig, SIG_DFL);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  CrashRecordWire wire;
  // End of file: the program ended without a crash.
  if (!ReadAll(recordFd, &wire, sizeof(wire)) || wire.magic != kRecordMagic) ::_exit(0);
  wire.text[sizeof(wire.text) - 1] = '\0';
  EXCEPTION_RECORD record;
  record.ExceptionCode = wire.code;
  record.ExceptionFlags = wire.flags;
  record.ExceptionAddress = reinterpret_cast<void*>(static_cast<std::uintptr_t>(wire.address));
  record.NumberParameters = wire.parameters;
  PostCrashReport(settings, wire.hasRecord ? &record : nullptr, wire.text);
  const char done = 1;
  while (::write(doneFd, &done, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

}  // namespace

bool CBLLDumpCatchUpload::StartHelper(const CrashReportSettings& settings) {
  if (!settings.enabled || settings.url.empty() || helper_ > 0) return helper_ > 0;
  // The helper shows its answer in a box: forked after the display was opened, it would draw
  // on the program's connection, which dies with the crash, and the crashed program would
  // wait for it the whole time. Then there is no helper.
  if (win32::IsWindowBackendOpen()) {
    std::fprintf(stderr, "lumapack: crash reports are off: the display was opened before the crash helper\n");
    return false;
  }
  int records[2], done[2];
  if (::pipe2(records, O_CLOEXEC) != 0) return false;
  if (::pipe2(done, O_CLOEXEC) != 0) {
    ::close(records[0]);
    ::close(records[1]);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(records[1]);
    ::close(done[0]);
    RunHelper(records[0], done[1], settings);
  }
  ::close(records[0]);
  ::close(done[1]);
  if (pid < 0) {
    ::close(records[1]);
    ::close(done[0]);
    return false;
  }
  helper_ = pid;
  recordFd_ = records[1];
  doneFd_ = done[0];
  return true;
}

CBLLDumpCatchUpload::~CBLLDumpCatchUpload() {
  // Closing the record pipe tells the helper to go; then reap it.
  if (recordFd_ >= 0) ::close(recordFd_);
  if (doneFd_ >= 0) ::close(doneFd_);
  if (helper_ > 0) {
    while (::waitpid(helper_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool CBLLDumpCatchUpload::Upload(EXCEPTION_POINTERS* info, const char* text) {
  // Two threads may crash at once: exactly one gets past here.
  if (uploadCount_.fetch_add(1) >= 1) return true;
  if (recordFd_ < 0) return true;
  CrashRecordWire wire;
  if (info && info->ExceptionRecord) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    wire.hasRecord = 1;
    wire.code = record->ExceptionCode;
    wire.flags = record->ExceptionFlags;
    wire.parameters = record->NumberParameters;
    wire.address = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
  }
  for (std::size_t i = 0; text && text[i] && i + 1 < sizeof(wire.text); ++i) wire.text[i] = text[i];
  ssize_t written;
  do {
    written = ::write(recordFd_, &wire, sizeof(wire));
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(sizeof(wire))) return true;
  // Wait for the helper, so the report is out before the default action ends the process.
  pollfd waiting{doneFd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, waitMs_);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0) {
    char byte;
    (void)::read(doneFd_, &byte, 1);
  }
  return true;
}

bool StartCrashReporting(CDumpwardenDll& dll, CBLLDumpCatchUpload& uploader, const CrashReportSettings& settings) {
  dll.Init();
  // The helper is forked first, while the process is still small and has one thread.
  uploader.StartHelper(settings);
  if (!dll.Load()) return false;
  IBLLDumpCatch* catcher = dll.Interface()->GetDumpCatch();
  return catcher && catcher->RegisterUploader(&uploader);
}
