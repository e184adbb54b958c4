#pragma once
// What both in-process servers share: the module's lock count, the class factory, the
// guarded exports and the registration sequence (module script, class script, type
// library, file-manager hooks), machine-wide or per user.
#include <atomic>
#include <new>
#include <string>
#include <string_view>

#include "com/registrar.h"
#include "com/shell.h"

namespace shellext::server {

// Any address inside this server (each server links its own copy of this library, with
// every symbol but its exports kept local).
HINSTANCE ModuleInstance();
std::wstring ModulePath();

// Objects alive plus LockServer locks; changed with interlocked operations.
void LockModule();
void UnlockModule();
long ModuleLockCount();

// Runs an export or an interface method so that no exception ever leaves the server.
template <typename F>
HRESULT Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Holds a module lock for the life of an object.
struct ModuleLock {
  ModuleLock() { LockModule(); }
  ~ModuleLock() { UnlockModule(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};

using CreateFunction = HRESULT (*)(REFIID riid, void** ppv);

// The class factory's creation of a T (an object that locks the module while it lives) and
// the interface it is asked for; the factory's caller holds the only reference.
template <class T>
HRESULT CreateComObject(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  T* object = new (std::nothrow) T();
  if (object == nullptr) return E_OUTOFMEMORY;
  object->AddRef();
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

// IDispatch of a dual interface that adds no members: no automation is offered.
template <class Dual>
class NoAutomation : public Dual {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, void*, void*, void*, UINT*) override { return E_NOTIMPL; }
};

// DllGetClassObject of a server with one class: the factory is made once and kept.
HRESULT GetClassObject(REFCLSID requested, REFCLSID served, CreateFunction create, REFIID riid, void** ppv);
HRESULT CanUnloadNow();

// The hooks a server's registration installs.
enum HookSet : unsigned { kHookNemo = 1u, kHookDolphin = 2u, kHookNautilus = 4u };

struct ServerInfo {
  std::wstring_view name;  // the server's file name without ".so", as its hooks' manifest is named
  CLSID clsid;
  CreateFunction create;   // a new object of the class answering riid
  GUID appid;
  std::string_view classScript;  // the class script as the server carries it (UTF-8)
  com::TypeLibInfo typeLib;
  unsigned hooks = 0;
};

// The one class of the server this library is linked into; each server defines it, and
// server/exports.cpp, compiled into each server, makes the five exports from it.
const ServerInfo& ThisServer();

// Registration: the module script with APPID, the class script with MODULE, the type library,
// then the hooks. The first failure ends the sequence and is returned.
HRESULT RegisterServer(const ServerInfo& info, bool perUser);
// Removes the class script's keys, the type library, the module script's keys and the hooks.
HRESULT UnregisterServer(const ServerInfo& info, bool perUser);
// DllInstall: "user" (case ignored) selects the current user; install registers and, when
// that fails, unregisters again.
HRESULT Install(const ServerInfo& info, BOOL install, LPCWSTR commandLine);

}  // namespace shellext::server
