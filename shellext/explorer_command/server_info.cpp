// What LumapackExtShell serves and registers.
#include "shellext/explorer_command/explorer_command.h"
#include "shellext/server/server.h"

extern const char kExplorerCommandScript[];

// A function-local static is built once, on the first call, and its initialisation is thread-safe.
// Every export therefore gets the same record by reference.
const shellext::server::ServerInfo& shellext::server::ThisServer() {
  // The hook set is a bit mask, and this server asks only for the Dolphin and Nautilus hooks.
  static const ServerInfo info{L"LumapackExtShell",
                               CLSID_ExplorerCommandExt,
                               &CreateComObject<CExplorerCommandExt>,
                               IID_IExplorerCommandExt,
                               kExplorerCommandScript,
                               {LIBID_LpExtShell, L"LpExtShell", 1, 0, {{IID_IExplorerCommandExt, L"IExplorerCommandExt"}}},
                               kHookDolphin | kHookNautilus};
  return info;
}
