// The crash catcher. Handlers for the fatal signals run on an alternate stack, so a stack
// overflow on the registering thread is caught too; std::terminate is hooked for exceptions
// nobody caught. The first crash of the process calls the uploader once with an exception
// record; everything later goes straight to the default action, which ends the process.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/modules/dumpwarden_api.h"

#define DUMPWARDEN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<IBLLDumpCatchUpload*> g_uploader{nullptr};
std::atomic<bool> g_reported{false};
std::atomic<bool> g_reportDone{false};
std::atomic<long> g_reportingThread{0};
std::terminate_handler g_previousTerminate = nullptr;
void* g_altStack = nullptr;

const char* SignalText(int sig) {
  switch (sig) {
    case SIGSEGV: return "crash: SIGSEGV (invalid memory access)";
    case SIGBUS: return "crash: SIGBUS (bus error)";
    case SIGILL: return "crash: SIGILL (illegal instruction)";
    case SIGFPE: return "crash: SIGFPE (arithmetic fault)";
    case SIGABRT: return "crash: SIGABRT (abort)";
    default: return "crash: fatal signal";
  }
}

DWORD SignalCode(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      return info && (info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF) ? EXCEPTION_INT_DIVIDE_BY_ZERO
                                                                                   : EXCEPTION_FLT_INVALID_OPERATION;
    default: return STATUS_FATAL_APP_EXIT;
  }
}

void* InstructionAddress(const void* context, const siginfo_t* info) {
#if defined(__x86_64__)
  if (context) return reinterpret_cast<void*>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context) return reinterpret_cast<void*>(static_cast<const ucontext_t*>(context)->uc_mcontext.pc);
#endif
  return info ? info->si_addr : nullptr;
}

long CurrentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// A second thread that crashes while the first reports waits (bounded) for the report,
// since its default action would end the process under the reporter's feet. A crash
// inside the report itself does not wait for itself.
void WaitForReport() {
  if (g_reportingThread.load() == CurrentThreadId()) return;
  const timespec step{0, 10 * 1000 * 1000};
  for (int i = 0; i < 15000 && !g_reportDone.load(); ++i) ::nanosleep(&step, nullptr);
}

// Only the first caller reports; the rest of the process may be in any state, so nothing
// here allocates or locks.
void Report(EXCEPTION_RECORD* record, void* context, const char* text) {
  if (g_reported.exchange(true)) {
    WaitForReport();
    return;
  }
  g_reportingThread.store(CurrentThreadId());
  IBLLDumpCatchUpload* uploader = g_uploader.load();
  if (uploader) {
    EXCEPTION_POINTERS pointers;
    pointers.ExceptionRecord = record;
    pointers.ContextRecord = context;
    uploader->Upload(&pointers, text);
  }
  g_reportDone.store(true);
}

void RestoreDefault(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  EXCEPTION_RECORD record;
  record.ExceptionCode = SignalCode(sig, info);
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = InstructionAddress(context, info);
  if (sig == SIGSEGV || sig == SIGBUS) {
    bool write = false;
#if defined(__x86_64__)
    // Bit 1 of the page-fault error code is set for writes.
    if (context) write = (static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#endif
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = write ? 1 : 0;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info ? info->si_addr : nullptr);
  }
  Report(&record, context, SignalText(sig));
  // Default action: a fault repeats when the handler returns; a raised signal stays pending
  // (it is blocked while we run) and is delivered on return.
  RestoreDefault(sig);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

[[noreturn]] void OnTerminate() {
  EXCEPTION_RECORD record;
  record.ExceptionCode = EXCEPTION_CPP_UNHANDLED;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = __builtin_return_address(0);
  Report(&record, nullptr, "crash: unhandled C++ exception");
  RestoreDefault(SIGABRT);
  std::abort();
}

bool InstallHandlers() {
  if (!g_altStack) {
    const size_t size = 64 * 1024;
    g_altStack = std::malloc(size);
    if (!g_altStack) return false;
    stack_t stack {};
    stack.ss_sp = g_altStack;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) return false;
  }
  for (int sig : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(sig, &action, nullptr) != 0) return false;
  }
  std::terminate_handler previous = std::set_terminate(OnTerminate);
  if (previous != OnTerminate) g_previousTerminate = previous;
  return true;
}

class CDumpCatch final : public IBLLDumpCatch {
 public:
  bool RegisterUploader(IBLLDumpCatchUpload* uploader) override {
    g_uploader.store(uploader);
    return uploader == nullptr || InstallHandlers();
  }
};

class CDumpCatchMgrExport final : public IBLLDumpCatchMgrExport {
 public:
  IBLLDumpCatch* GetDumpCatch() override { return &catch_; }

 private:
  CDumpCatch catch_;
};

CDumpCatchMgrExport g_export;

}  // namespace

DUMPWARDEN_EXPORT IBLLDumpCatchMgrExport* getBLLDumpCatchMgrExportInterface() { return &g_export; }
