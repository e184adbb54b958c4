#pragma once
// Single instance and process helpers: the guard CSingleExe on a named mutex, the
// shared-memory block that carries the command socket's port, elevation and the OS name.
// Finding and raising the running instance's window goes through WindowCalls, which the
// shell wires to the window layer; without them no window is ever found.
#include <cstdint>
#include <functional>
#include <string>

#include "win32/win32_types.h"

class CSingleExe {
 public:
  // The process-wide guard.
  static CSingleExe& Instance();
  // Sets the process-wide guard's title.
  static void SetWindowTitle(std::wstring title);

  CSingleExe() = default;
  CSingleExe(const CSingleExe&) = delete;
  CSingleExe& operator=(const CSingleExe&) = delete;
  virtual ~CSingleExe();

  // True when this process is the first instance (the mutex stays held). Otherwise, with
  // activate set, looks for the running window for up to timeoutMs and raises it.
  virtual bool Check();
  virtual bool CloseMutex();
  virtual bool Release();
  // Empties name and class name, drops the handle, activate true, time-out 120000.
  virtual void Reset();
  virtual void DoClose();

  std::wstring name;
  std::wstring className;
  std::wstring title;
  HANDLE mutex = nullptr;
  bool activate = true;
  std::uint32_t timeoutMs = 120000;
};

// Window calls of the guard, supplied by the window layer.
struct SingleExeWindowCalls {
  // FindWindowW: an empty text matches anything.
  std::function<HWND(const wchar_t* className, const wchar_t* title)> findWindow;
  // Shows, restores, raises and puts the window on top.
  std::function<void(HWND)> activateWindow;
};
void SetSingleExeWindowCalls(SingleExeWindowCalls calls);

// One attempt at once, then every 100 ms until timeoutMs have passed. Null when not found.
HWND FindWindowWithTimeout(const std::wstring& className, const std::wstring& title, std::uint32_t timeoutMs);

// 1 when the process runs as root or cannot be inspected, 0 otherwise (also when it does
// not exist).
int IsProcessElevated(DWORD processId);

// A small named block shared between the instances of one user.
class SharedMemoryBlock {
 public:
  SharedMemoryBlock() = default;
  SharedMemoryBlock(std::wstring blockName, std::int32_t blockSize) : size(blockSize), name(std::move(blockName)) {}
  SharedMemoryBlock(const SharedMemoryBlock&) = delete;
  SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;
  ~SharedMemoryBlock();

  bool Create();  // false for size below 1 or an empty name; true at once when held
  bool Open();    // false for an empty name; true at once when held

  // Map, copy and unmap: the port travels as one 32-bit integer.
  bool WriteInt32(std::int32_t value);
  bool ReadInt32(std::int32_t& value);

  HANDLE mapping = nullptr;
  std::int32_t size = 0;
  std::wstring name;
};

// The system's name ("Debian GNU/Linux 12 (bookworm)"); "unknown" when it cannot be read.
bool QueryOsVersionInfo();
std::wstring GetWindowsVersionName();
