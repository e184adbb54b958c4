// What LumapackExt_x64 serves and registers.
#include "shellext/context_menu/context_menu.h"
#include "shellext/server/server.h"

extern const char kContextMenuScript[];

// A function-local static built on the first call, so every caller shares one description; besides
// the ids, script and type library it names CreateComObject<CContextMenuExt> as the object
// factory.
const shellext::server::ServerInfo& shellext::server::ThisServer() {
  static const ServerInfo info{L"LumapackExt_x64",
                               CLSID_ContextMenuExt,
                               &CreateComObject<CContextMenuExt>,
                               IID_IContextMenuExt,
                               kContextMenuScript,
                               {LIBID_LpExtLib, L"LpExtLib", 1, 0, {{IID_IContextMenuExt, L"IContextMenuExt"}}},
                               kHookNemo};
  return info;
}
