#pragma once
// The crash catcher's interface, shared by libdumpwarden.so and the program that loads it.
//
// The module exports one C function, getBLLDumpCatchMgrExportInterface. The catcher puts
// handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack and a
// terminate hook in place, and on the first crash calls the registered uploader once with
// an exception record. The call happens inside a signal handler: an uploader must do only
// async-signal-safe work there (hand the record to another process, for instance).
#include <cstdint>

#include "win32/win32_types.h"

#define EXCEPTION_NONCONTINUABLE 0x1
#define EXCEPTION_MAXIMUM_PARAMETERS 15

// Windows' codes, so reports read the same on every platform.
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define STATUS_FATAL_APP_EXIT 0x40000015u
#define EXCEPTION_CPP_UNHANDLED 0xE06D7363u

struct EXCEPTION_RECORD {
  DWORD ExceptionCode = 0;
  DWORD ExceptionFlags = 0;
  EXCEPTION_RECORD* ExceptionRecord = nullptr;
  void* ExceptionAddress = nullptr;
  DWORD NumberParameters = 0;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS] = {};
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord = nullptr;
  void* ContextRecord = nullptr;  // the signal's ucontext_t, when there is one
};

// Implemented by the program.
class IBLLDumpCatchUpload {
 public:
  virtual bool Upload(EXCEPTION_POINTERS* info, const char* text) = 0;
  virtual ~IBLLDumpCatchUpload() = default;
};

class IBLLDumpCatch {
 public:
  // Registers the uploader (null removes it) and arms the handlers.
  virtual bool RegisterUploader(IBLLDumpCatchUpload* uploader) = 0;

 protected:
  ~IBLLDumpCatch() = default;
};

class IBLLDumpCatchMgrExport {
 public:
  virtual IBLLDumpCatch* GetDumpCatch() = 0;

 protected:
  ~IBLLDumpCatchMgrExport() = default;
};

extern "C" {
using GetBLLDumpCatchMgrExportInterfaceFn = IBLLDumpCatchMgrExport* (*)();
}

inline constexpr const char* kDumpwardenModuleName = "libdumpwarden.so";
