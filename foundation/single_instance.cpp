/*
 * Implements the single-instance guard on a named mutex, a window search that retries until a
 * time-out, a named shared-memory block that carries one 32-bit integer, and cached queries of the
 * OS name. The window calls live in one function-local struct behind g_calls_lock. Readers take a
 * copy under the lock and call through the copy after releasing it, so a slow findWindow never
 * holds the lock.
 */
#include "foundation/single_instance.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "win32/error.h"
#include "win32/named.h"
#include "win32/process.h"

namespace {

std::mutex g_calls_lock;
SingleExeWindowCalls& Calls() {
  static SingleExeWindowCalls calls;
  return calls;
}

// Returned by value, so a SetSingleExeWindowCalls made during a search takes effect only at the
// next search.
SingleExeWindowCalls CopyCalls() {
  std::lock_guard<std::mutex> lock(g_calls_lock);
  return Calls();
}

// CreateMutexW and CreateFileMappingW report failure with null, other handle APIs with
// INVALID_HANDLE_VALUE; both count as no handle.
bool ValidHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

CSingleExe& CSingleExe::Instance() {
  static CSingleExe guard;
  return guard;
}

void CSingleExe::SetWindowTitle(std::wstring title) { Instance().title = std::move(title); }

CSingleExe::~CSingleExe() {
  if (ValidHandle(mutex)) CloseHandle(mutex);
}

bool CSingleExe::Check() {
  DoClose();
  // DoClose first, so a repeated Check does not leak the previous handle. A second instance still
  // gets a handle to the existing mutex; it stays in mutex until CloseMutex or the destructor.
  mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return false;
  // Read at once: any later call may overwrite the last error.
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
  if (!activate) return false;
  // May block the caller for up to timeoutMs, which is 120000 ms by default.
  if (HWND wnd = FindWindowWithTimeout(className, title, timeoutMs)) {
    const auto calls = CopyCalls();
    if (calls.activateWindow) calls.activateWindow(wnd);
  }
  return false;
}

bool CSingleExe::CloseMutex() {
  if (ValidHandle(mutex)) CloseHandle(mutex);
  mutex = nullptr;
  return true;
}

bool CSingleExe::Release() {
  DoClose();
  return true;
}

void CSingleExe::Reset() {
  name.clear();
  className.clear();
  mutex = nullptr;
  activate = true;
  timeoutMs = 120000;
}

void CSingleExe::DoClose() { CloseMutex(); }

void SetSingleExeWindowCalls(SingleExeWindowCalls calls) {
  std::lock_guard<std::mutex> lock(g_calls_lock);
  Calls() = std::move(calls);
}

// Empty texts go in as null, the wildcard of FindWindowW. With timeoutMs 250, attempts run at
// about 0, 100, 200 and 300 ms, and the fourth returns null. With 0, there is a single attempt.
HWND FindWindowWithTimeout(const std::wstring& className, const std::wstring& title, std::uint32_t timeoutMs) {
  const auto calls = CopyCalls();
  if (!calls.findWindow) return nullptr;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (HWND wnd = calls.findWindow(className.empty() ? nullptr : className.c_str(),
                                    title.empty() ? nullptr : title.c_str()))
      return wnd;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (elapsed.count() >= timeoutMs) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int IsProcessElevated(DWORD processId) { return win32::IsProcessRoot(processId); }

SharedMemoryBlock::~SharedMemoryBlock() {
  if (ValidHandle(mapping)) CloseHandle(mapping);
}

bool SharedMemoryBlock::Create() {
  if (size < 1 || name.empty()) return false;
  if (mapping) return true;
  // The size fills only the low DWORD, the high one is 0.
  mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name.c_str());
  return mapping != nullptr;
}

bool SharedMemoryBlock::Open() {
  if (mapping) return true;
  if (name.empty()) return false;
  mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
  return mapping != nullptr;
}

bool SharedMemoryBlock::WriteInt32(std::int32_t value) {
  if (!mapping) return false;
  // Each access maps the whole block, copies the first four bytes and unmaps again, so no view
  // outlives the call.
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (!view) return false;
  std::memcpy(view, &value, sizeof value);
  UnmapViewOfFile(view);
  return true;
}

bool SharedMemoryBlock::ReadInt32(std::int32_t& value) {
  if (!mapping) return false;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (!view) return false;
  std::memcpy(&value, view, sizeof value);
  UnmapViewOfFile(view);
  return true;
}

bool QueryOsVersionInfo() {
  // Both values are computed once, on first call; C++ static initialisation runs it only once even
  // across threads.
  static const bool known = win32::GetOsName() != L"unknown";
  return known;
}

std::wstring GetWindowsVersionName() {
  static const std::wstring name = win32::GetOsName();
  return QueryOsVersionInfo() ? name : L"unknown";
}
