/*
 * Implements Win32-style popup menus, COM task memory, GUID text conversion and shell item objects
 * built from plain file paths. A menu is a heap struct holding a vector of items: CreatePopupMenu
 * makes it, InsertMenuItemW fills it, GetMenuItemInfoW and ReadMenu read it back, and DestroyMenu
 * frees it together with its submenus. PathShellItemArray holds copies of the paths and hands out
 * a new PathShellItem for each GetItemAt call. Display names come back in CoTaskMemAlloc memory
 * from SHStrDupW, which the caller frees with CoTaskMemFree.
 */
#include "com/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <new>

namespace {

// One menu entry as InsertMenuItemW stores it; a field whose mask bit is absent keeps the default
// shown here.
struct MenuItem {
  UINT type = MFT_STRING;
  UINT state = 0;
  UINT id = 0;
  std::wstring title;
  const void* bitmap = nullptr;
  // Owned by the parent: DestroyMenu destroys it along with the menu holding it.
  HMENU subMenu = nullptr;
};

}  // namespace

// The HMENU handle points at this struct, and each public menu function checks it with IsMenu
// before use.
struct HMENU__ {
  std::uint32_t magic = 0x4D454E55;  // tells a live menu from garbage
  std::vector<MenuItem> items;
};

namespace {

bool IsMenu(HMENU menu) { return menu != nullptr && menu->magic == 0x4D454E55; }

// Index of an item by position or by id; -1 when there is none.
long FindItem(HMENU menu, UINT item, BOOL byPosition) {
  // By position, asking for item 3 of a 3-item menu gives -1; by id, the first matching item wins
  // when ids repeat.
  if (byPosition) return item < menu->items.size() ? static_cast<long>(item) : -1;
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    if (menu->items[i].id == item) return static_cast<long>(i);
  }
  return -1;
}

// IUnknown of an object with one interface and a plain reference count, starting at 1.
template <class I, const IID& Iid>
class SingleInterface : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Answers only IUnknown and the one interface; the returned pointer is counted, so the caller
    // must Release it.
    if (riid != IID_IUnknown && riid != Iid) return E_NOINTERFACE;
    *ppv = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    // The last Release frees the object, so no pointer to it may be used afterwards.
    if (left == 0) delete this;
    return left;
  }

 private:
  ULONG refs_ = 1;
};

// One selected file: its path is all it knows.
class PathShellItem final : public SingleInterface<IShellItem, IID_IShellItem> {
 public:
  explicit PathShellItem(std::wstring path) : path_(std::move(path)) {}
  HRESULT BindToHandler(IBindCtx*, REFGUID, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetParent(IShellItem** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }
  // Every SIGDN gives the same stored path; the caller frees the copy with CoTaskMemFree.
  HRESULT GetDisplayName(SIGDN, LPWSTR* name) override { return SHStrDupW(path_.c_str(), name); }
  HRESULT GetAttributes(SFGAOF, SFGAOF* attributes) override {
    if (attributes) *attributes = 0;
    return E_NOTIMPL;
  }
  HRESULT Compare(IShellItem*, DWORD, int* order) override {
    if (order) *order = 0;
    return E_NOTIMPL;
  }

 private:
  std::wstring path_;
};

class PathShellItemArray final : public SingleInterface<IShellItemArray, IID_IShellItemArray> {
 public:
  explicit PathShellItemArray(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
  HRESULT BindToHandler(IBindCtx*, REFGUID, REFIID, void** ppv) override { return NotImpl(ppv); }
  HRESULT GetPropertyStore(int, REFIID, void** ppv) override { return NotImpl(ppv); }
  HRESULT GetPropertyDescriptionList(const void*, REFIID, void** ppv) override { return NotImpl(ppv); }
  HRESULT GetAttributes(int, SFGAOF, SFGAOF* attributes) override {
    if (attributes) *attributes = 0;
    return E_NOTIMPL;
  }
  HRESULT GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<DWORD>(paths_.size());
    return S_OK;
  }
  HRESULT GetItemAt(DWORD index, IShellItem** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    if (index >= paths_.size()) return E_INVALIDARG;
    *item = new (std::nothrow) PathShellItem(paths_[index]);
    return *item ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT EnumItems(IEnumShellItems** items) override { return NotImpl(reinterpret_cast<void**>(items)); }

 private:
  static HRESULT NotImpl(void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  std::vector<std::wstring> paths_;
};

}  // namespace

// The menu starts empty; null when allocation fails.
HMENU CreatePopupMenu() { return new (std::nothrow) HMENU__(); }

BOOL DestroyMenu(HMENU menu) {
  if (!IsMenu(menu)) return FALSE;
  for (MenuItem& item : menu->items) {
    if (item.subMenu) DestroyMenu(item.subMenu);
  }
  menu->magic = 0;
  delete menu;
  return TRUE;
}

int GetMenuItemCount(HMENU menu) { return IsMenu(menu) ? static_cast<int>(menu->items.size()) : -1; }

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  // cbSize must equal this struct's size exactly, so a smaller struct is refused.
  if (!IsMenu(menu) || info == nullptr || info->cbSize != sizeof(MENUITEMINFOW)) return FALSE;
  MenuItem entry;
  if (info->fMask & MIIM_FTYPE) entry.type = info->fType;
  if (info->fMask & MIIM_STATE) entry.state = info->fState;
  if (info->fMask & MIIM_ID) entry.id = info->wID;
  // The title is copied only when a string pointer is given too.
  if ((info->fMask & MIIM_STRING) && info->dwTypeData) entry.title = info->dwTypeData;
  if (info->fMask & MIIM_BITMAP) entry.bitmap = info->hbmpItem;
  if (info->fMask & MIIM_SUBMENU) entry.subMenu = info->hSubMenu;
  long at = FindItem(menu, item, byPosition);
  // A missing position or id appends: inserting at position 10 into a 2-item menu puts the item at
  // index 2.
  if (at < 0) at = static_cast<long>(menu->items.size());
  menu->items.insert(menu->items.begin() + at, std::move(entry));
  return TRUE;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  if (!IsMenu(menu) || info == nullptr) return FALSE;
  const long at = FindItem(menu, item, byPosition);
  if (at < 0) return FALSE;
  const MenuItem& entry = menu->items[static_cast<std::size_t>(at)];
  if (info->fMask & MIIM_FTYPE) info->fType = entry.type;
  if (info->fMask & MIIM_STATE) info->fState = entry.state;
  if (info->fMask & MIIM_ID) info->wID = entry.id;
  if (info->fMask & MIIM_BITMAP) info->hbmpItem = entry.bitmap;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = entry.subMenu;
  // Copies at most cch-1 characters plus a terminator, then sets cch to the full title length, so
  // a null buffer still reports the size; title "Open" with cch 3 yields "Op" and cch 4.
  if (info->fMask & MIIM_STRING) {
    if (info->dwTypeData != nullptr && info->cch > 0) {
      const std::size_t n = std::min<std::size_t>(entry.title.size(), info->cch - 1);
      std::copy_n(entry.title.begin(), n, info->dwTypeData);
      info->dwTypeData[n] = L'\0';
    }
    info->cch = static_cast<UINT>(entry.title.size());
  }
  return TRUE;
}

// A zero-byte request asks malloc for 1 byte, so a successful call returns a pointer that is not
// null.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
void CoTaskMemFree(void* block) { std::free(block); }

HRESULT SHStrDupW(LPCWSTR text, LPWSTR* copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  if (text == nullptr) return E_INVALIDARG;
  // n counts the terminator, which is copied with the text.
  const std::size_t n = std::wcslen(text) + 1;
  auto* block = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(wchar_t)));
  if (block == nullptr) return E_OUTOFMEMORY;
  std::copy_n(text, n, block);
  *copy = block;
  return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int chars) {
  const std::wstring s = com::GuidToString(guid);
  // Returns 0 when the buffer cannot hold the 38-character text and its terminator, so chars must
  // be at least 39.
  if (text == nullptr || chars < static_cast<int>(s.size()) + 1) return 0;
  std::copy(s.begin(), s.end(), text);
  text[s.size()] = L'\0';
  return static_cast<int>(s.size()) + 1;
}

HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = GUID_NULL;
  if (text == nullptr) return CO_E_CLASSSTRING;
  const std::wstring s = text;
  // {8-4-4-4-12}
  if (s.size() != 38 || s.front() != L'{' || s.back() != L'}') return CO_E_CLASSSTRING;
  std::uint8_t bytes[16];
  std::size_t b = 0;
  // Walks positions 1 to 36: dashes must sit at 9, 14, 19 and 24, and every other pair of hex
  // digits fills one byte, 16 bytes in all.
  for (std::size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (s[i] != L'-') return CO_E_CLASSSTRING;
      ++i;
      continue;
    }
    auto hex = [](wchar_t c) -> int {
      if (c >= L'0' && c <= L'9') return c - L'0';
      c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
      return c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
    };
    const int hi = hex(s[i]);
    const int lo = hex(s[i + 1]);
    if (hi < 0 || lo < 0) return CO_E_CLASSSTRING;
    bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  // Data1, Data2 and Data3 are read most significant byte first and Data4 byte by byte, so
  // "{00000001-...}" gives Data1 equal to 1.
  clsid->Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                 bytes[3];
  clsid->Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  clsid->Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::copy_n(bytes + 8, 8, clsid->Data4);
  return S_OK;
}

namespace com {

std::wstring GuidToString(const GUID& g) {
  wchar_t buf[40];
  // Upper-case hex in braces makes 38 characters; 40 leaves room for the terminator.
  std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

IShellItemArray* CreateShellItemArrayFromPaths(const std::vector<std::wstring>& paths) {
  // The caller owns the one reference; null when allocation fails.
  return new (std::nothrow) PathShellItemArray(paths);
}

std::vector<MenuEntry> ReadMenu(HMENU menu) {
  std::vector<MenuEntry> out;
  // An invalid menu counts as -1, so the loop body never runs.
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    MENUITEMINFOW info;
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_STRING | MIIM_BITMAP;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    // The first call reports the title length in cch; the buffer gets one more slot for the
    // terminator the second call writes.
    std::wstring title(info.cch + 1, L'\0');
    info.dwTypeData = title.data();
    info.cch = static_cast<UINT>(title.size());
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    // Trims to the reported length, dropping the terminator slot.
    title.resize(info.cch);
    // Only whether an item has a bitmap is kept.
    out.push_back({info.wID, title, info.hbmpItem != nullptr});
  }
  return out;
}

}  // namespace com
