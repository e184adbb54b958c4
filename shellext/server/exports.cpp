// The five exports of a server, compiled into each one; everything else in the module stays
// local (hidden visibility and the version script).
#include "shellext/server/server.h"

#define LP_EXPORT extern "C" __attribute__((visibility("default")))

using shellext::server::Guarded;
using shellext::server::ThisServer;

LP_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return shellext::server::GetClassObject(clsid, ThisServer().clsid, ThisServer().create, riid, ppv);
}

LP_EXPORT HRESULT DllCanUnloadNow() { return shellext::server::CanUnloadNow(); }

LP_EXPORT HRESULT DllRegisterServer() {
  return Guarded([] { return shellext::server::RegisterServer(ThisServer(), false); });
}

LP_EXPORT HRESULT DllUnregisterServer() {
  return Guarded([] { return shellext::server::UnregisterServer(ThisServer(), false); });
}

LP_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR commandLine) {
  return Guarded([&] { return shellext::server::Install(ThisServer(), install, commandLine); });
}
