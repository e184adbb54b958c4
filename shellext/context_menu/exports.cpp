// The five exports of LumapackExt_x64; everything else in the module stays local.
#include "shellext/context_menu/context_menu.h"
#include "shellext/server/server.h"

extern const char kContextMenuScript[];

namespace {

// Rebuilt on each call: the module name, its class and interface ids, the registration script, a
// type library holding the one interface, and kHookNemo.
shellext::server::ServerInfo Info() {
  shellext::server::ServerInfo info{L"LumapackExt_x64",
                                    shellext::CLSID_ContextMenuExt,
                                    shellext::IID_IContextMenuExt,
                                    kContextMenuScript,
                                    {shellext::LIBID_LpExtLib, L"LpExtLib", 1, 0,
                                     {{shellext::IID_IContextMenuExt, L"IContextMenuExt"}}},
                                    shellext::server::kHookNemo};
  return info;
}

}  // namespace

// C linkage and default visibility keep these five names unmangled and exported while everything
// else stays hidden.
#define LP_EXPORT extern "C" __attribute__((visibility("default")))

// Passes both the requested class id and the one class this module serves, with its creation
// function, to the shared server code.
LP_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return shellext::server::GetClassObject(clsid, shellext::CLSID_ContextMenuExt,
                                          &shellext::CContextMenuExt::CreateInstance, riid, ppv);
}

LP_EXPORT HRESULT DllCanUnloadNow() { return shellext::server::CanUnloadNow(); }

LP_EXPORT HRESULT DllRegisterServer() {
  return shellext::server::Guarded([] { return shellext::server::RegisterServer(Info(), false); });
}

LP_EXPORT HRESULT DllUnregisterServer() {
  return shellext::server::Guarded([] { return shellext::server::UnregisterServer(Info(), false); });
}

// Forwards the install flag and command line unchanged, with the same server description that
// registration uses.
LP_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR commandLine) {
  return shellext::server::Guarded([&] { return shellext::server::Install(Info(), install, commandLine); });
}
