#pragma once
// The Explorer command menu of LumapackExtShell: the registered root command, titled with
// the product title, whose submenu holds the one item the selection gets.
#include <string>
#include <vector>

#include "com/shell.h"
#include "shellext/file_category.h"
#include "shellext/server/server.h"

namespace shellext {

inline constexpr CLSID CLSID_ExplorerCommandExt = {
    0x911C8C5F, 0x4947, 0x42A8, {0x83, 0xE0, 0x0F, 0x4D, 0x24, 0x50, 0x16, 0x83}};
inline constexpr IID IID_IExplorerCommandExt = {
    0x71AF3AB4, 0x1B94, 0x48B0, {0xB4, 0xC6, 0x61, 0x5C, 0xB8, 0x90, 0x46, 0x64}};
inline constexpr GUID LIBID_LpExtShell = {
    0x7B5A82D8, 0x6044, 0x449F, {0xAF, 0x37, 0x49, 0xC9, 0xD0, 0xA0, 0x12, 0x15}};

// The dual interface adds nothing to IDispatch.
struct IExplorerCommandExt : IDispatch {};

// One submenu item; made only by the root.
class CExplorerCommandBase final : public IExplorerCommand {
 public:
  // A new object with a reference count of 0 (the caller adds the first reference).
  static HRESULT Create(CExplorerCommandBase** out);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTitle(IShellItemArray* items, LPWSTR* name) override;
  HRESULT GetIcon(IShellItemArray* items, LPWSTR* icon) override;
  HRESULT GetToolTip(IShellItemArray* items, LPWSTR* tip) override;
  HRESULT GetCanonicalName(GUID* name) override;
  HRESULT GetState(IShellItemArray* items, BOOL slowOk, EXPCMDSTATE* state) override;
  HRESULT Invoke(IShellItemArray* items, IBindCtx* bc) override;
  HRESULT GetFlags(EXPCMDFLAGS* flags) override;
  HRESULT EnumSubCommands(IEnumExplorerCommand** commands) override;

  std::vector<std::wstring> selectedPaths;
  std::wstring title;
  std::wstring iconReference;
  FileCategory category = kCategoryNone;

 private:
  CExplorerCommandBase();
  ~CExplorerCommandBase();
  ULONG refs_ = 0;
};

class CExplorerCommandExt final : public server::NoAutomation<IExplorerCommandExt>,
                                  public IExplorerCommand,
                                  public IEnumExplorerCommand {
 public:
  // Made by the class factory (with no reference yet); sets the process-wide module path.
  CExplorerCommandExt();

  // IUnknown (one for all three bases)
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IExplorerCommand
  HRESULT GetTitle(IShellItemArray* items, LPWSTR* name) override;
  HRESULT GetIcon(IShellItemArray* items, LPWSTR* icon) override;
  HRESULT GetToolTip(IShellItemArray* items, LPWSTR* tip) override;
  HRESULT GetCanonicalName(GUID* name) override;
  HRESULT GetState(IShellItemArray* items, BOOL slowOk, EXPCMDSTATE* state) override;
  HRESULT Invoke(IShellItemArray* items, IBindCtx* bc) override;
  using server::NoAutomation<IExplorerCommandExt>::Invoke;  // IDispatch's, beside this one
  HRESULT GetFlags(EXPCMDFLAGS* flags) override;
  HRESULT EnumSubCommands(IEnumExplorerCommand** commands) override;
  // IEnumExplorerCommand
  HRESULT Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumExplorerCommand** copy) override;

 private:
  ~CExplorerCommandExt();
  void ScanSelection(IShellItemArray* items);

  ULONG refs_ = 0;
  bool scanned_ = false;
  std::vector<IExplorerCommand*> subCommands_;
  std::size_t cursor_ = 0;
  std::vector<std::wstring> selectedPaths_;
  ModuleHelper module_;
};

// The file-system paths of a selection; items without one are left out.
std::vector<std::wstring> ReadSelection(IShellItemArray* items);

}  // namespace shellext
