#pragma once
// The classic context menu of LumapackExt_x64: one flat item with the product icon, for the
// selection handed over as a CF_HDROP file list.
#include <map>
#include <string>
#include <vector>

#include "com/shell.h"
#include "shellext/file_category.h"
#include "shellext/server/server.h"

namespace shellext {

inline constexpr CLSID CLSID_ContextMenuExt = {
    0x831DA51C, 0x0DC1, 0x4EA3, {0x93, 0x6C, 0x79, 0x09, 0xC4, 0x69, 0xE2, 0x11}};
inline constexpr IID IID_IContextMenuExt = {
    0xEA214364, 0xD591, 0x4D16, {0xBF, 0xAF, 0x48, 0x32, 0x71, 0xAA, 0x1A, 0xB1}};
inline constexpr GUID LIBID_LpExtLib = {
    0x330B4F23, 0x5FE8, 0x44F5, {0xA9, 0x40, 0x5A, 0x11, 0x0F, 0xE0, 0x94, 0x78}};

struct IContextMenuExt : IDispatch {};

class CContextMenuExt final : public server::NoAutomation<IContextMenuExt>,
                              public IShellExtInit,
                              public IContextMenu {
 public:
  // Made by the class factory (with no reference yet); sets the process-wide module path.
  CContextMenuExt();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY__* progId) override;
  HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) override;
  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
  HRESULT GetCommandString(UINT_PTR command, UINT type, UINT* reserved, char* name, UINT chars) override;

 private:
  ~CContextMenuExt();

  ULONG refs_ = 0;
  std::vector<std::wstring> selectedPaths_;
  std::map<std::int32_t, FileCategory> commands_;
  ModuleHelper module_;
};

}  // namespace shellext
