/*
 * Implements the classic context-menu handler as a reference-counted COM object. The shell calls
 * Initialize first, which copies the selected paths from CF_HDROP data; QueryContextMenu asks
 * BuildMenuItems for items, inserts them and records each offset with its category; InvokeCommand
 * maps the chosen offset back to a category and launches the main program with those paths. Each
 * live object holds a module lock from construction to destruction.
 */
#include "shellext/context_menu/context_menu.h"

#include <new>

#include "shellext/launcher.h"
#include "shellext/server/server.h"

namespace shellext {

using server::Guarded;

CContextMenuExt::CContextMenuExt() : module_(server::ModuleInstance()) { server::LockModule(); }
CContextMenuExt::~CContextMenuExt() { server::UnlockModule(); }

HRESULT CContextMenuExt::QueryInterface(REFIID riid, void** ppv) {
  return Guarded([&] {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // IUnknown, IDispatch and IContextMenuExt all return the same base pointer, keeping IUnknown
    // identity stable; each successful lookup adds a reference.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IContextMenuExt) {
      *ppv = static_cast<IContextMenuExt*>(this);
    } else if (riid == IID_IShellExtInit) {
      *ppv = static_cast<IShellExtInit*>(this);
    } else if (riid == IID_IContextMenu) {
      *ppv = static_cast<IContextMenu*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  });
}

ULONG CContextMenuExt::AddRef() { return ++refs_; }

ULONG CContextMenuExt::Release() {
  const ULONG left = --refs_;
  // The destructor is private, so reaching zero here is the only way the object is destroyed.
  if (left == 0) delete this;
  return left;
}

HRESULT CContextMenuExt::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY__*) {
  return Guarded([&] {
    if (data == nullptr) return E_INVALIDARG;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium;
    if (FAILED(data->GetData(&format, &medium))) return E_INVALIDARG;
    auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
    if (drop == nullptr) {
      ReleaseStgMedium(&medium);
      return E_INVALIDARG;
    }
    // Passing 0xFFFFFFFF as the index asks for the file count; an empty drop fails the call.
    const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (n == 0) {
      GlobalUnlock(medium.hGlobal);
      ReleaseStgMedium(&medium);
      return E_INVALIDARG;
    }
    for (UINT i = 0; i < n; ++i) {
      // The length is asked first, so a path longer than the classic 260-character buffer
      // reaches the list file whole instead of cut.
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      if (length == 0) continue;
      // One extra character for the terminator DragQueryFileW writes; the resize then drops it.
      std::wstring path(length + 1, L'\0');
      const UINT copied = DragQueryFileW(drop, i, path.data(), length + 1);
      if (copied == 0) continue;
      path.resize(copied);
      selectedPaths_.push_back(std::move(path));
    }
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return S_OK;
  });
}

HRESULT CContextMenuExt::QueryContextMenu(HMENU menu, UINT, UINT firstId, UINT, UINT flags) {
  return Guarded([&] {
    if (flags & CMF_DEFAULTONLY) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    commands_.clear();
    std::vector<MenuItemInfo> items;
    BuildMenuItems(module_, selectedPaths_, false, items);
    UINT next = firstId;
    for (std::size_t offset = 0; offset < items.size(); ++offset) {
      const MenuItemInfo& item = items[offset];
      // Keyed by offset rather than command id, because InvokeCommand receives the offset from
      // firstId.
      commands_[static_cast<std::int32_t>(offset)] = item.category;
      MENUITEMINFOW info;
      info.cbSize = sizeof(info);
      info.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE | (item.bitmap ? MIIM_BITMAP : 0u);
      info.fType = MFT_STRING;
      info.wID = firstId + static_cast<UINT>(offset);
      std::wstring title = item.title;
      info.dwTypeData = title.data();
      info.hbmpItem = item.bitmap;
      InsertMenuItemW(menu, static_cast<UINT>(offset), TRUE, &info);
      next = info.wID + 1;
    }
    // The count is the highest offset used plus one: one item at firstId 100 gets id 100, next
    // becomes 101 and the result carries 1; no items give 0.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, next - firstId);
  });
}

HRESULT CContextMenuExt::InvokeCommand(CMINVOKECOMMANDINFO* info) {
  return Guarded([&] {
    if (info == nullptr) return E_INVALIDARG;
    const auto verb = reinterpret_cast<ULONG_PTR>(info->lpVerb);
    // A nonzero high word means lpVerb points to a verb string, which this handler rejects;
    // otherwise the low word is the menu offset.
    if ((verb >> 16) != 0) return E_INVALIDARG;
    const auto found = commands_.find(static_cast<std::int32_t>(verb & 0xFFFF));
    if (found == commands_.end()) return E_INVALIDARG;
    return LaunchMainProgram(found->second, selectedPaths_, false);
  });
}

HRESULT CContextMenuExt::GetCommandString(UINT_PTR, UINT, UINT*, char*, UINT) { return E_NOTIMPL; }

}  // namespace shellext
