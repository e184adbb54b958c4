/*
 * Loads a shell-extension server file with dlopen, resolves its five exported entry points and
 * settles on one class id, either looked up in the registry for a "{...}" spec or found by asking
 * the file for each known class in turn. CreateObject and Register call through those resolved
 * pointers, so both need a server that Load returned. RunMenu takes an object from CreateObject
 * and drives either the Explorer-command interface or the classic IShellExtInit/IContextMenu pair
 * over the given paths, writing one tab-separated line per entry. HResultText formats every result
 * those lines print.
 */
#include "app/shellhost/host.h"

#include <dlfcn.h>

#include <cstdio>

#include "com/registry.h"
#include "win32/text.h"

namespace shellhost {
namespace {

// The class ids of the servers a path may hold, tried in turn when a server is named by file.
constexpr CLSID kKnownClasses[] = {
    {0x911C8C5F, 0x4947, 0x42A8, {0x83, 0xE0, 0x0F, 0x4D, 0x24, 0x50, 0x16, 0x83}},
    {0x831DA51C, 0x0DC1, 0x4EA3, {0x93, 0x6C, 0x79, 0x09, 0xC4, 0x69, 0xE2, 0x11}},
};

std::string Utf8(const std::wstring& text) { return win32::WideToUtf8Str(text); }

// Empty when the key does not open, the default value is not REG_SZ, or either read fails. The
// first query only learns the byte count; the second fills a buffer of that size, which is decoded
// as UTF-16LE. Trailing NULs are then dropped: "a" stored with its terminator is 4 bytes, which
// decode to L"a\0" and end as L"a".
std::wstring ReadDefault(HKEY root, const std::wstring& subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD bytes = 0;
  std::wstring out;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
    std::string data(bytes, '\0');
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
        ERROR_SUCCESS) {
      out = win32::Utf16LEBytesToWide(data);
      while (!out.empty() && out.back() == L'\0') out.pop_back();
    }
  }
  RegCloseKey(key);
  return out;
}

// Null when the library has no export of that name, which Load checks for every entry point.
template <typename T>
T Symbol(void* handle, const char* name) {
  return reinterpret_cast<T>(dlsym(handle, name));
}

// Copies the text and then frees it, so the caller never keeps a pointer to freed memory; a null
// text gives an empty string.
std::wstring TakeText(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// Only ECF_HASSUBCOMMANDS is told apart; any other flag value prints as ECF_DEFAULT.
const char* FlagsText(EXPCMDFLAGS flags) { return (flags & ECF_HASSUBCOMMANDS) ? "ECF_HASSUBCOMMANDS" : "ECF_DEFAULT"; }

void PrintCommand(IExplorerCommand* command, int level, IShellItemArray* items, std::ostream& out) {
  LPWSTR title = nullptr;
  LPWSTR icon = nullptr;
  EXPCMDFLAGS flags = 0;
  const HRESULT titled = command->GetTitle(items, &title);
  command->GetIcon(items, &icon);
  command->GetFlags(&flags);
  // Both strings are taken, and so freed, before the title result is checked, so a failed title
  // leaks neither; such a command then prints nothing.
  const std::wstring titleText = TakeText(title);
  const std::wstring iconText = TakeText(icon);
  if (FAILED(titled)) return;
  out << "command\t" << level << '\t' << Utf8(titleText) << '\t' << Utf8(iconText) << '\t' << FlagsText(flags)
      << '\n';
}

// A root that gives no title counts as no menu for this selection and returns S_FALSE, which
// RunMenus reads as "not offered".
HRESULT RunExplorerCommand(IExplorerCommand* root, const std::vector<std::wstring>& paths, bool invoke,
                           std::ostream& out) {
  com::ComPtr<IShellItemArray> items(com::CreateShellItemArrayFromPaths(paths));
  if (!items) return E_OUTOFMEMORY;
  LPWSTR title = nullptr;
  const HRESULT titled = root->GetTitle(items.get(), &title);
  CoTaskMemFree(title);
  if (FAILED(titled)) {
    out << "menu\tnone\n";
    return S_FALSE;
  }
  PrintCommand(root, 0, items.get(), out);
  IEnumExplorerCommand* raw = nullptr;
  // A root without subcommands stops here with S_FALSE, after its own line was printed.
  if (FAILED(root->EnumSubCommands(&raw)) || raw == nullptr) return S_FALSE;
  com::ComPtr<IEnumExplorerCommand> commands(raw);
  std::vector<com::ComPtr<IExplorerCommand>> subs;
  for (;;) {
    IExplorerCommand* next = nullptr;
    ULONG fetched = 0;
    // Fetches one command at a time and stops at the first call that returns anything but S_OK
    // with exactly one command.
    if (commands->Next(1, &next, &fetched) != S_OK || fetched != 1) break;
    subs.emplace_back(next);
    PrintCommand(next, 1, items.get(), out);
  }
  if (!invoke) return S_OK;
  if (subs.empty()) return S_FALSE;
  // Only the first subcommand runs, with no bind context.
  const HRESULT hr = subs.front()->Invoke(items.get(), nullptr);
  out << "invoke\t" << HResultText(hr) << '\n';
  return hr;
}

HRESULT RunContextMenu(IShellExtInit* init, IContextMenu* menu, const std::vector<std::wstring>& paths, bool invoke,
                       std::ostream& out) {
  IDataObject* data = win32::CreateFileDropDataObject(paths);
  if (data == nullptr) return E_OUTOFMEMORY;
  // The data object is released right after Initialize, whatever Initialize returned.
  const HRESULT initialized = init->Initialize(nullptr, data, nullptr);
  data->Release();
  if (FAILED(initialized)) {
    out << "initialize\t" << HResultText(initialized) << '\n';
    return initialized;
  }
  HMENU popup = CreatePopupMenu();
  constexpr UINT kFirstId = 1;
  // Entries get ids from kFirstId up to 0x7FFF; ReadMenu reads them before the popup is destroyed.
  const HRESULT queried = menu->QueryContextMenu(popup, 0, kFirstId, 0x7FFF, CMF_NORMAL);
  const std::vector<com::MenuEntry> entries = com::ReadMenu(popup);
  DestroyMenu(popup);
  if (FAILED(queried) || entries.empty()) {
    out << "menu\tnone\n";
    return FAILED(queried) ? queried : S_FALSE;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "item\t" << i << '\t' << entries[i].id << '\t' << Utf8(entries[i].title) << '\t'
        << (entries[i].hasBitmap ? "bitmap" : "no-bitmap") << '\n';
  }
  if (!invoke) return S_OK;
  CMINVOKECOMMANDINFO info;
  // The verb is the entry's offset from kFirstId: the first entry, with id 1, is sent as verb 0.
  info.lpVerb = MAKEINTRESOURCEA(entries.front().id - kFirstId);
  const HRESULT hr = menu->InvokeCommand(&info);
  out << "invoke\t" << HResultText(hr) << '\n';
  return hr;
}

}  // namespace

// Known codes print by name, any other as eight hex digits: E_NOINTERFACE prints as 0x80004002.
// The 16-byte buffer holds the longest form, "0x" plus eight digits plus the terminator.
std::string HResultText(HRESULT hr) {
  switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_NOTIMPL: return "E_NOTIMPL";
    case E_INVALIDARG: return "E_INVALIDARG";
    case E_ACCESSDENIED: return "E_ACCESSDENIED";
    case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE";
    default: break;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// Looks in HKEY_CURRENT_USER\Software\Classes before HKEY_CLASSES_ROOT; empty when neither holds a
// path.
std::wstring FindRegisteredServer(const CLSID& clsid) {
  const std::wstring sub = L"CLSID\\" + com::GuidToString(clsid) + L"\\InprocServer32";
  std::wstring path = ReadDefault(HKEY_CURRENT_USER, L"Software\\Classes\\" + sub);
  if (path.empty()) path = ReadDefault(HKEY_CLASSES_ROOT, sub);
  return path;
}

// A failed Load returns null, which destroys the partly built server and so closes any handle it
// had already opened.
LoadedServer::~LoadedServer() {
  if (handle_) dlclose(handle_);
}

std::unique_ptr<LoadedServer> LoadedServer::Load(const std::wstring& spec, std::wstring& error) {
  std::unique_ptr<LoadedServer> server(new LoadedServer());
  CLSID wanted{};
  const bool byClass = !spec.empty() && spec.front() == L'{';
  if (byClass) {
    if (FAILED(CLSIDFromString(spec.c_str(), &wanted))) {
      error = L"not a class id: " + spec;
      return nullptr;
    }
    server->path_ = FindRegisteredServer(wanted);
    if (server->path_.empty()) {
      error = L"class not registered: " + spec;
      return nullptr;
    }
  } else {
    server->path_ = spec;
  }
  // A server is only ever loaded by its full path, never searched for.
  if (server->path_.empty() || server->path_.front() != L'/') {
    error = L"not an absolute path: " + server->path_;
    return nullptr;
  }
  // RTLD_NOW resolves every symbol while loading, so a missing dependency fails here instead of at
  // a later call.
  server->handle_ = dlopen(Utf8(server->path_).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (server->handle_ == nullptr) {
    const char* why = dlerror();
    error = L"cannot load " + server->path_ + L": " + win32::Utf8ToWideStr(why ? why : "");
    return nullptr;
  }
  server->getClassObject_ = Symbol<LPFNGETCLASSOBJECT>(server->handle_, "DllGetClassObject");
  server->canUnloadNow_ = Symbol<LPFNCANUNLOADNOW>(server->handle_, "DllCanUnloadNow");
  server->registerServer_ = Symbol<LPFNREGISTER>(server->handle_, "DllRegisterServer");
  server->unregisterServer_ = Symbol<LPFNREGISTER>(server->handle_, "DllUnregisterServer");
  server->install_ = Symbol<LPFNINSTALL>(server->handle_, "DllInstall");
  // All five exports are required, although running a menu uses only the first two.
  if (!server->getClassObject_ || !server->canUnloadNow_ || !server->registerServer_ || !server->unregisterServer_ ||
      !server->install_) {
    error = L"not a shell-extension server: " + server->path_;
    return nullptr;
  }
  if (byClass) {
    server->clsid_ = wanted;
  } else {
    // Takes the first known class for which the file hands out a factory; that factory is released
    // at once.
    bool found = false;
    for (const CLSID& clsid : kKnownClasses) {
      IClassFactory* factory = nullptr;
      if (SUCCEEDED(server->getClassObject_(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        factory->Release();
        server->clsid_ = clsid;
        found = true;
        break;
      }
    }
    if (!found) {
      error = L"no known class in " + server->path_;
      return nullptr;
    }
  }
  return server;
}

// A new factory is asked for on each call and released after one CreateInstance; the caller
// releases the returned object. When the factory comes back null, hr can still be a success code
// although the result is null.
IUnknown* LoadedServer::CreateObject(HRESULT& hr) {
  IClassFactory* factory = nullptr;
  hr = getClassObject_(clsid_, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || factory == nullptr) return nullptr;
  IUnknown* object = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
  factory->Release();
  return SUCCEEDED(hr) ? object : nullptr;
}

HRESULT LoadedServer::CanUnloadNow() { return canUnloadNow_(); }

// Per user, DllInstall is called with the command line "user"; otherwise DllRegisterServer or
// DllUnregisterServer is called.
HRESULT LoadedServer::Register(bool perUser, bool install) {
  if (perUser) return install_(install ? TRUE : FALSE, L"user");
  return install ? registerServer_() : unregisterServer_();
}

// An object with IExplorerCommand is always run through it; otherwise it needs both IShellExtInit
// and IContextMenu, and an object lacking either gets E_NOINTERFACE.
HRESULT RunMenu(IUnknown* object, const std::vector<std::wstring>& paths, bool invoke, std::ostream& out) {
  IExplorerCommand* command = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IExplorerCommand, reinterpret_cast<void**>(&command)))) {
    com::ComPtr<IExplorerCommand> owned(command);
    return RunExplorerCommand(command, paths, invoke, out);
  }
  IShellExtInit* init = nullptr;
  IContextMenu* menu = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)))) {
    com::ComPtr<IShellExtInit> ownedInit(init);
    if (SUCCEEDED(object->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu)))) {
      com::ComPtr<IContextMenu> ownedMenu(menu);
      return RunContextMenu(init, menu, paths, invoke, out);
    }
  }
  return E_NOINTERFACE;
}

}  // namespace shellhost
