// The five exports of LumapackExtShell; everything else in the module stays local.
#include "shellext/explorer_command/explorer_command.h"
#include "shellext/server/server.h"

// The script is declared with external linkage and passed as the script field of the server info.
extern const char kExplorerCommandScript[];

namespace {

// Built anew on each call: one class, one interface, its type library with that single interface,
// and hooks for both Dolphin and Nautilus.
shellext::server::ServerInfo Info() {
  shellext::server::ServerInfo info{L"LumapackExtShell",
                                    shellext::CLSID_ExplorerCommandExt,
                                    shellext::IID_IExplorerCommandExt,
                                    kExplorerCommandScript,
                                    {shellext::LIBID_LpExtShell, L"LpExtShell", 1, 0,
                                     {{shellext::IID_IExplorerCommandExt, L"IExplorerCommandExt"}}},
                                    shellext::server::kHookDolphin | shellext::server::kHookNautilus};
  return info;
}

}  // namespace

// Default visibility with C linkage exports these functions under unmangled names.
#define LP_EXPORT extern "C" __attribute__((visibility("default")))

LP_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  // Only CLSID_ExplorerCommandExt is served, with instances made by
  // CExplorerCommandExt::CreateInstance.
  return shellext::server::GetClassObject(clsid, shellext::CLSID_ExplorerCommandExt,
                                          &shellext::CExplorerCommandExt::CreateInstance, riid, ppv);
}

LP_EXPORT HRESULT DllCanUnloadNow() { return shellext::server::CanUnloadNow(); }

LP_EXPORT HRESULT DllRegisterServer() {
  return shellext::server::Guarded([] { return shellext::server::RegisterServer(Info(), false); });
}

LP_EXPORT HRESULT DllUnregisterServer() {
  return shellext::server::Guarded([] { return shellext::server::UnregisterServer(Info(), false); });
}

// The install flag and command line go to Install unchanged, with the same server info.
LP_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR commandLine) {
  return shellext::server::Guarded([&] { return shellext::server::Install(Info(), install, commandLine); });
}
