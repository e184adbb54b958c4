/*
 * Provides the Explorer command menu: a root object that reads the selection, asks BuildMenuItems
 * for entries and makes one item object per entry, then enumerates those items itself as its own
 * IEnumExplorerCommand. GetTitle triggers the scan, so it has to come before EnumSubCommands,
 * which rewinds a single shared cursor and hands out the root; Next gives each caller its own
 * reference. Each item re-reads the selection it is invoked with and passes it with its category
 * to LaunchMainProgram. Both classes call LockModule on construction and UnlockModule on
 * destruction.
 */
#include "shellext/explorer_command/explorer_command.h"

#include <cstdio>
#include <new>

#include "shellext/launcher.h"
#include "shellext/server/server.h"
#include "win32/text.h"

namespace shellext {

using server::Guarded;

namespace {

// Clears the output and reports not implemented; a null pointer gives E_POINTER instead.
HRESULT NullOut(LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

HRESULT NullGuid(GUID* out) {
  if (out == nullptr) return E_POINTER;
  *out = GUID_NULL;
  return E_NOTIMPL;
}

// Every command reports itself enabled, whatever the selection.
HRESULT Enabled(EXPCMDSTATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = ECS_ENABLED;
  return S_OK;
}

// Where the debugger output goes here: standard error, when asked for.
void DebugOutput(const std::wstring& text) {
  // Prints only when LP_SHELLEXT_DEBUG is set, to any value.
  if (std::getenv("LP_SHELLEXT_DEBUG") != nullptr) std::fprintf(stderr, "%s\n", win32::WideToUtf8Str(text).c_str());
}

}  // namespace

// A null array or a failed count gives an empty list; items that cannot be fetched or have no
// file-system path are skipped. Each name is copied before CoTaskMemFree, and each item is
// released.
std::vector<std::wstring> ReadSelection(IShellItemArray* items) {
  std::vector<std::wstring> paths;
  if (items == nullptr) return paths;
  DWORD count = 0;
  if (FAILED(items->GetCount(&count))) return paths;
  for (DWORD i = 0; i < count; ++i) {
    IShellItem* item = nullptr;
    if (FAILED(items->GetItemAt(i, &item)) || item == nullptr) continue;
    LPWSTR name = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name != nullptr) {
      paths.emplace_back(name);
      CoTaskMemFree(name);
    }
    item->Release();
  }
  return paths;
}

// ---- CExplorerCommandBase

CExplorerCommandBase::CExplorerCommandBase() { server::LockModule(); }
// Balances the LockModule in the constructor.
CExplorerCommandBase::~CExplorerCommandBase() { server::UnlockModule(); }

// The new object has a reference count of 0, so the caller must AddRef it; nothrow allocation
// turns failure into E_OUTOFMEMORY.
HRESULT CExplorerCommandBase::Create(CExplorerCommandBase** out) {
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) CExplorerCommandBase();
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Only IUnknown and IExplorerCommand are offered, and success adds a reference.
HRESULT CExplorerCommandBase::QueryInterface(REFIID riid, void** ppv) {
  return Guarded([&] {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IExplorerCommand) {
      *ppv = static_cast<IExplorerCommand*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  });
}

ULONG CExplorerCommandBase::AddRef() { return ++refs_; }

ULONG CExplorerCommandBase::Release() {
  // The count is read into a local before a possible delete, so this object is not touched
  // afterwards.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// title is set by the root right after Create.
HRESULT CExplorerCommandBase::GetTitle(IShellItemArray*, LPWSTR* name) {
  return Guarded([&] { return SHStrDupW(title.c_str(), name); });
}

HRESULT CExplorerCommandBase::GetIcon(IShellItemArray*, LPWSTR* icon) {
  return Guarded([&] {
    if (icon == nullptr) return E_POINTER;
    *icon = nullptr;
    // An item without an icon reference reports E_NOTIMPL with a null output.
    if (iconReference.empty()) return E_NOTIMPL;
    return SHStrDupW(iconReference.c_str(), icon);
  });
}

HRESULT CExplorerCommandBase::GetToolTip(IShellItemArray*, LPWSTR* tip) { return NullOut(tip); }
HRESULT CExplorerCommandBase::GetCanonicalName(GUID* name) { return NullGuid(name); }
HRESULT CExplorerCommandBase::GetState(IShellItemArray*, BOOL, EXPCMDSTATE* state) { return Enabled(state); }

// The paths come from the array passed here, not from the root's scan; an empty selection returns
// E_NOTIMPL without launching, and the true flag is ignored by LaunchMainProgram.
HRESULT CExplorerCommandBase::Invoke(IShellItemArray* items, IBindCtx*) {
  return Guarded([&] {
    selectedPaths = ReadSelection(items);
    if (selectedPaths.empty()) return E_NOTIMPL;
    return LaunchMainProgram(category, selectedPaths, true);
  });
}

HRESULT CExplorerCommandBase::GetFlags(EXPCMDFLAGS* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = ECF_DEFAULT;
  return S_OK;
}

// Items have no submenu of their own.
HRESULT CExplorerCommandBase::EnumSubCommands(IEnumExplorerCommand** commands) {
  if (commands == nullptr) return E_POINTER;
  *commands = nullptr;
  return E_NOTIMPL;
}

// ---- CExplorerCommandExt

CExplorerCommandExt::CExplorerCommandExt() : module_(server::ModuleInstance()) { server::LockModule(); }

CExplorerCommandExt::~CExplorerCommandExt() {
  // Drops the references ScanSelection took for each item.
  for (IExplorerCommand* c : subCommands_) c->Release();
  server::UnlockModule();
}

// All three interfaces share one reference count; IUnknown and IDispatch both resolve to the
// IExplorerCommandExt base.
HRESULT CExplorerCommandExt::QueryInterface(REFIID riid, void** ppv) {
  return Guarded([&] {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IExplorerCommandExt) {
      *ppv = static_cast<IExplorerCommandExt*>(this);
    } else if (riid == IID_IExplorerCommand) {
      *ppv = static_cast<IExplorerCommand*>(this);
    } else if (riid == IID_IEnumExplorerCommand) {
      *ppv = static_cast<IEnumExplorerCommand*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  });
}

ULONG CExplorerCommandExt::AddRef() { return ++refs_; }

ULONG CExplorerCommandExt::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Runs once per object because of scanned_: later calls, even with another selection, keep the
// first result. Each created item gets title, category and icon, and the AddRef is the root's own
// reference, released in the destructor.
void CExplorerCommandExt::ScanSelection(IShellItemArray* items) {
  if (scanned_) return;
  scanned_ = true;
  for (IExplorerCommand* c : subCommands_) c->Release();
  subCommands_.clear();
  selectedPaths_ = ReadSelection(items);
  std::vector<MenuItemInfo> menuItems;
  if (!selectedPaths_.empty()) BuildMenuItems(module_, selectedPaths_, true, menuItems);
  for (const MenuItemInfo& item : menuItems) {
    CExplorerCommandBase* command = nullptr;
    // An item that cannot be allocated is left out silently.
    if (FAILED(CExplorerCommandBase::Create(&command))) continue;
    command->title = item.title;
    command->category = item.category;
    command->iconReference = item.iconReference;
    DebugOutput(item.iconReference);
    command->AddRef();
    subCommands_.push_back(command);
  }
}

HRESULT CExplorerCommandExt::GetTitle(IShellItemArray* items, LPWSTR* name) {
  return Guarded([&] {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    ScanSelection(items);
    // With no items the root reports E_NOTIMPL and a null title.
    if (subCommands_.empty()) return E_NOTIMPL;
    return SHStrDupW(GetProductTitle().c_str(), name);
  });
}

HRESULT CExplorerCommandExt::GetIcon(IShellItemArray*, LPWSTR* icon) {
  return Guarded([&] { return SHStrDupW(GetIconString().c_str(), icon); });
}

HRESULT CExplorerCommandExt::GetToolTip(IShellItemArray*, LPWSTR* tip) { return NullOut(tip); }
HRESULT CExplorerCommandExt::GetCanonicalName(GUID* name) { return NullGuid(name); }
HRESULT CExplorerCommandExt::GetState(IShellItemArray*, BOOL, EXPCMDSTATE* state) { return Enabled(state); }
// The root does nothing itself; work happens in the items it enumerates.
HRESULT CExplorerCommandExt::Invoke(IShellItemArray*, IBindCtx*) { return E_NOTIMPL; }

HRESULT CExplorerCommandExt::GetFlags(EXPCMDFLAGS* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = ECF_HASSUBCOMMANDS;
  return S_OK;
}

HRESULT CExplorerCommandExt::EnumSubCommands(IEnumExplorerCommand** commands) {
  return Guarded([&] {
    if (commands == nullptr) return E_POINTER;
    *commands = nullptr;
    if (subCommands_.empty()) return E_NOTIMPL;
    // One cursor serves every enumeration, so a new one restarts any earlier one.
    cursor_ = 0;
    return QueryInterface(IID_IEnumExplorerCommand, reinterpret_cast<void**>(commands));
  });
}

// Each command handed out has been AddRef'd for the caller. With 3 items and count 2, the first
// call returns 2 and S_OK, the second returns 1 and S_FALSE.
HRESULT CExplorerCommandExt::Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) {
  return Guarded([&] {
    if (commands == nullptr && count > 0) return E_POINTER;
    ULONG given = 0;
    while (given < count && cursor_ < subCommands_.size()) {
      IExplorerCommand* c = subCommands_[cursor_++];
      c->AddRef();
      commands[given++] = c;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  });
}

HRESULT CExplorerCommandExt::Skip(ULONG) { return E_NOTIMPL; }

HRESULT CExplorerCommandExt::Reset() {
  cursor_ = 0;
  return S_OK;
}

HRESULT CExplorerCommandExt::Clone(IEnumExplorerCommand** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  return E_NOTIMPL;
}

}  // namespace shellext
