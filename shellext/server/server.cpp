/*
 * Shared plumbing for an in-process COM server: a module lock count, a single class factory, and
 * registration against the machine's classes root or the user's. g_locks is the shared state: the
 * factory's AddRef, Release and LockServer change it, and CanUnloadNow reads it. Install picks the
 * scope from the command line, then calls RegisterServer or UnregisterServer. Each of those builds
 * a RegistrationScope, which sets the C locale and the classes root before it runs the module and
 * class scripts through a registrar. Hooks are installed after the type library and removed last.
 */
#include "shellext/server/server.h"

#include <locale.h>

#include <cwctype>

#include "shellext/file_category.h"
#include "shellext/server/hooks.h"
#include "win32/text.h"

// UTF-8 script text, widened on each run and run with APPID replaced by the server's appid.
extern const char kModuleScript[];

namespace shellext::server {
namespace {

// Only its address is used: it lies inside this module's image, which ModuleInstance hands out.
const char g_moduleAnchor = 0;
// Zero means no live objects and no LockServer locks, the only state in which CanUnloadNow answers
// S_OK.
std::atomic<long> g_locks{0};

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(CreateFunction create) : create_(create) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return Guarded([&] {
      if (ppv == nullptr) return E_POINTER;
      *ppv = nullptr;
      if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
      }
      return E_NOINTERFACE;
    });
  }
  // The factory is kept for the module's lifetime; its count only holds the module.
  ULONG AddRef() override {
    LockModule();
    // The returned counts are constants that never reach zero, so no caller ever sees the static
    // factory as released.
    return 2;
  }
  ULONG Release() override {
    UnlockModule();
    return 1;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return Guarded([&] {
      if (ppv == nullptr) return E_POINTER;
      *ppv = nullptr;
      // Aggregation is refused before create_ runs, so no object is made for an outer unknown.
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      return create_(riid, ppv);
    });
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) LockModule();
    else UnlockModule();
    return S_OK;
  }

 private:
  CreateFunction create_;
};

// Registration runs with the C locale, so nothing it formats depends on the user's locale.
class CLocaleScope {
 public:
  // If newlocale fails, c_ stays null and the thread's locale is left untouched.
  CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    // uselocale returns the thread's previous locale, which the destructor puts back.
    if (c_) old_ = uselocale(c_);
  }
  ~CLocaleScope() {
    if (c_) {
      // The previous locale is restored first because freeing the locale that is still current is
      // undefined.
      uselocale(old_);
      freelocale(c_);
    }
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t c_;
  locale_t old_ = LC_GLOBAL_LOCALE;
};

struct KeyCloser {
  void operator()(HKEY__* key) const { RegCloseKey(key); }
};

// What registration and unregistration run under: the C locale and the classes root of the
// scope (the machine's, or the user's Software\Classes).
class RegistrationScope {
 public:
  explicit RegistrationScope(bool perUser) {
    // Machine scope keeps HKEY_CLASSES_ROOT and an S_OK status.
    if (!perUser) return;
    HKEY key = nullptr;
    status_ = com::OpenUserClassesRoot(&key);
    if (SUCCEEDED(status_)) {
      // owned_ closes the user key when the scope ends, while root_ only borrows it.
      owned_.reset(key);
      root_ = key;
    }
  }
  HRESULT status() const { return status_; }
  HKEY root() const { return root_; }

  // Runs the module script (with APPID) or the class script (with MODULE) of the server.
  HRESULT ModuleScript(const ServerInfo& info, bool registering) const {
    return Run(kModuleScript, L"APPID", com::GuidToString(info.appid), registering);
  }
  HRESULT ClassScript(const ServerInfo& info, const std::wstring& module, bool registering) const {
    return Run(info.classScript, L"MODULE", module, registering);
  }

 private:
  // Each run uses a fresh registrar, so a replacement set for one script never leaks into the
  // other.
  HRESULT Run(std::string_view script, const wchar_t* name, const std::wstring& value, bool registering) const {
    com::Registrar registrar;
    registrar.SetClassesRoot(root_);
    registrar.AddReplacement(name, value);
    const std::wstring text = win32::Utf8ToWideStr(std::string(script));
    return registering ? registrar.Register(text) : registrar.Unregister(text);
  }

  // Declared first, so the C locale is set before the user key opens and restored only after that
  // key is closed.
  CLocaleScope locale_;
  std::unique_ptr<HKEY__, KeyCloser> owned_;
  HKEY root_ = HKEY_CLASSES_ROOT;
  HRESULT status_ = S_OK;
};

HookTarget HookTargetOf(const ServerInfo& info, bool perUser) {
  HookTarget target;
  target.perUser = perUser;
  target.modulePath = ModulePath();
  target.clsid = info.clsid;
  target.serverName = std::wstring(info.name);
  return target;
}

bool IsUser(LPCWSTR commandLine) {
  if (commandLine == nullptr) return false;
  const std::wstring text = commandLine;
  // For example, "USER" and "User" select per-user, while "user " has five characters and is
  // rejected.
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(L"user"[i])) return false;
  }
  return true;
}

}  // namespace

HINSTANCE ModuleInstance() { return reinterpret_cast<HINSTANCE>(const_cast<char*>(&g_moduleAnchor)); }

std::wstring ModulePath() { return GetModuleFileNameOf(ModuleInstance()); }

void LockModule() { g_locks.fetch_add(1); }
void UnlockModule() { g_locks.fetch_sub(1); }
long ModuleLockCount() { return g_locks.load(); }

HRESULT GetClassObject(REFCLSID requested, REFCLSID served, CreateFunction create, REFIID riid, void** ppv) {
  return Guarded([&] {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!(requested == served)) return CLASS_E_CLASSNOTAVAILABLE;
    // Made once, under the initialisation guard, and kept until the module is unloaded.
    static ClassFactory factory(create);
    return factory.QueryInterface(riid, ppv);
  });
}

HRESULT CanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT RegisterServer(const ServerInfo& info, bool perUser) {
  return Guarded([&] {
    const RegistrationScope scope(perUser);
    if (FAILED(scope.status())) return scope.status();
    const std::wstring module = ModulePath();
    // An empty module path stops registration before any key is written.
    if (module.empty()) return SELFREG_E_CLASS;
    if (HRESULT hr = scope.ModuleScript(info, true); FAILED(hr)) return hr;
    if (HRESULT hr = scope.ClassScript(info, module, true); FAILED(hr)) return hr;
    if (HRESULT hr = com::RegisterTypeLib(info.typeLib, module, scope.root()); FAILED(hr)) return hr;
    return InstallHooks(info.hooks, HookTargetOf(info, perUser));
  });
}

HRESULT UnregisterServer(const ServerInfo& info, bool perUser) {
  return Guarded([&] {
    const RegistrationScope scope(perUser);
    if (FAILED(scope.status())) return scope.status();
    const std::wstring module = ModulePath();
    // Every part is removed even when an earlier one fails; the first failure is returned.
    const HRESULT results[] = {scope.ClassScript(info, module, false),
                               com::UnRegisterTypeLib(info.typeLib, module, scope.root()),
                               scope.ModuleScript(info, false), RemoveHooks(HookTargetOf(info, perUser))};
    // Failures are reported in array order: class script, type library, module script, hooks.
    for (HRESULT hr : results) {
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

HRESULT Install(const ServerInfo& info, BOOL install, LPCWSTR commandLine) {
  return Guarded([&] {
    const bool perUser = IsUser(commandLine);
    if (!install) return UnregisterServer(info, perUser);
    const HRESULT hr = RegisterServer(info, perUser);
    // The rollback's own result is dropped, so the caller still sees why registration failed.
    if (FAILED(hr)) UnregisterServer(info, perUser);
    return hr;
  });
}

}  // namespace shellext::server
