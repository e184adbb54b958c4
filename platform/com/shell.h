#pragma once
// The COM-shaped interfaces of in-process shell extensions: class objects, the Explorer
// command interfaces, the classic context menu with its menus, and the server exports.
// Methods stand in the order Windows gives them, so a host and a server agree on every
// slot; IUnknown and GUID come from the drag-and-drop layer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win32/ole.h"
#include "win32/win32_types.h"

#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005u))
#define E_UNEXPECTED (static_cast<HRESULT>(0x8000FFFFu))
#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110u))
#define CLASS_E_CLASSNOTAVAILABLE (static_cast<HRESULT>(0x80040111u))
#define SELFREG_E_CLASS (static_cast<HRESULT>(0x80040201u))
#define FACILITY_WIN32 7
#define SEVERITY_SUCCESS 0
#define MAKE_HRESULT(sev, fac, code) \
  static_cast<HRESULT>((static_cast<std::uint32_t>(sev) << 31) | (static_cast<std::uint32_t>(fac) << 16) | \
                       static_cast<std::uint32_t>(code))
#define HRESULT_CODE(hr) (static_cast<std::uint32_t>(hr) & 0xFFFFu)
inline HRESULT HRESULT_FROM_WIN32(LONG error) {
  return error <= 0 ? static_cast<HRESULT>(error)
                    : static_cast<HRESULT>((static_cast<std::uint32_t>(error) & 0xFFFFu) | (FACILITY_WIN32 << 16) |
                                           0x80000000u);
}

using LPOLESTR = wchar_t*;
using LCID = DWORD;
using DISPID = LONG;
using REFGUID = const GUID&;
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellItem = {0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
inline constexpr IID IID_IShellItemArray = {0xB63EA76D, 0x1F85, 0x456F, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};
inline constexpr IID IID_IExplorerCommand = {0xA08CE4D0, 0xFA25, 0x44AB, {0xB5, 0x7C, 0xC7, 0xB1, 0xC3, 0x23, 0xE0, 0xB9}};
inline constexpr IID IID_IEnumExplorerCommand = {0xA88826F8, 0x186F, 0x4987, {0xAA, 0xDE, 0xEA, 0x0C, 0xEF, 0x8F, 0xBF, 0xE8}};
inline constexpr IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IBindCtx;
struct IEnumShellItems;

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// Automation is not offered: the dual interfaces of the servers add no members, and their
// type information is registered but never loaded.
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, void** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, void* params, void* result, void* excep,
                         UINT* argErr) = 0;
};

using SFGAOF = ULONG;
enum SIGDN : std::int32_t { SIGDN_NORMALDISPLAY = 0, SIGDN_FILESYSPATH = static_cast<std::int32_t>(0x80058000) };

struct IShellItem : IUnknown {
  virtual HRESULT BindToHandler(IBindCtx* bc, REFGUID bhid, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetParent(IShellItem** parent) = 0;
  // The name is allocated with CoTaskMemAlloc; the caller frees it.
  virtual HRESULT GetDisplayName(SIGDN kind, LPWSTR* name) = 0;
  virtual HRESULT GetAttributes(SFGAOF mask, SFGAOF* attributes) = 0;
  virtual HRESULT Compare(IShellItem* other, DWORD hint, int* order) = 0;
};

struct IShellItemArray : IUnknown {
  virtual HRESULT BindToHandler(IBindCtx* bc, REFGUID bhid, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetPropertyStore(int flags, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetPropertyDescriptionList(const void* keyType, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetAttributes(int attribFlags, SFGAOF mask, SFGAOF* attributes) = 0;
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetItemAt(DWORD index, IShellItem** item) = 0;
  virtual HRESULT EnumItems(IEnumShellItems** items) = 0;
};

using EXPCMDSTATE = DWORD;
using EXPCMDFLAGS = DWORD;
#define ECS_ENABLED 0x0
#define ECS_DISABLED 0x1
#define ECS_HIDDEN 0x2
#define ECF_DEFAULT 0x0
#define ECF_HASSUBCOMMANDS 0x1

struct IEnumExplorerCommand;
struct IExplorerCommand : IUnknown {
  virtual HRESULT GetTitle(IShellItemArray* items, LPWSTR* name) = 0;
  virtual HRESULT GetIcon(IShellItemArray* items, LPWSTR* icon) = 0;
  virtual HRESULT GetToolTip(IShellItemArray* items, LPWSTR* tip) = 0;
  virtual HRESULT GetCanonicalName(GUID* name) = 0;
  virtual HRESULT GetState(IShellItemArray* items, BOOL slowOk, EXPCMDSTATE* state) = 0;
  virtual HRESULT Invoke(IShellItemArray* items, IBindCtx* bc) = 0;
  virtual HRESULT GetFlags(EXPCMDFLAGS* flags) = 0;
  virtual HRESULT EnumSubCommands(IEnumExplorerCommand** commands) = 0;
};

struct IEnumExplorerCommand : IUnknown {
  virtual HRESULT Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumExplorerCommand** copy) = 0;
};

struct ITEMIDLIST;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
struct HKEY__;

struct IShellExtInit : IUnknown {
  virtual HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY__* progId) = 0;
};

// A menu: an ordered list of items, owned by whoever made it with CreatePopupMenu.
struct HMENU__;
using HMENU = HMENU__*;

#define MIIM_STATE 0x0001
#define MIIM_ID 0x0002
#define MIIM_SUBMENU 0x0004
#define MIIM_STRING 0x0040
#define MIIM_BITMAP 0x0080
#define MIIM_FTYPE 0x0100
#define MFT_STRING 0x0000
#define MFT_SEPARATOR 0x0800

struct MENUITEMINFOW {
  UINT cbSize = 0;
  UINT fMask = 0;
  UINT fType = 0;
  UINT fState = 0;
  UINT wID = 0;
  HMENU hSubMenu = nullptr;
  const void* hbmpChecked = nullptr;
  const void* hbmpUnchecked = nullptr;
  ULONG_PTR dwItemData = 0;
  LPWSTR dwTypeData = nullptr;
  UINT cch = 0;
  const void* hbmpItem = nullptr;  // the server's bitmap, valid while the server's object lives
};

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
int GetMenuItemCount(HMENU menu);
// Inserts before the item at the position (byPosition) or with the id; past the end appends.
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
// Fills the fields the mask asks for; with MIIM_STRING copies at most cch-1 characters and sets
// cch to the title's length (a null dwTypeData asks for the length only).
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);

#define CMF_NORMAL 0x00000000
#define CMF_DEFAULTONLY 0x00000001
#define GCS_VERBA 0x00000000
#define GCS_HELPTEXTA 0x00000001
#define GCS_VALIDATEA 0x00000002
#define GCS_VERBW 0x00000004
#define GCS_HELPTEXTW 0x00000005
#define GCS_VALIDATEW 0x00000006
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

struct CMINVOKECOMMANDINFO {
  DWORD cbSize = sizeof(CMINVOKECOMMANDINFO);
  DWORD fMask = 0;
  HWND hwnd = nullptr;
  LPCSTR lpVerb = nullptr;  // a command offset in the low word, or a verb's text
  LPCSTR lpParameters = nullptr;
  LPCSTR lpDirectory = nullptr;
  int nShow = 0;
  DWORD dwHotKey = 0;
  void* hIcon = nullptr;
};

struct IContextMenu : IUnknown {
  virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  virtual HRESULT GetCommandString(UINT_PTR command, UINT type, UINT* reserved, char* name, UINT chars) = 0;
};

void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* block);
// A CoTaskMemAlloc copy of the text; E_POINTER for a null out pointer.
HRESULT SHStrDupW(LPCWSTR text, LPWSTR* copy);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals; the result counts the NUL (39), 0 when
// the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int chars);
// Accepts the braced form in either letter case; CO_E_CLASSSTRING otherwise.
#define CO_E_CLASSSTRING (static_cast<HRESULT>(0x800401F3u))
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);

// The exports of an in-process server.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, void**);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTER = HRESULT (*)();
using LPFNINSTALL = HRESULT (*)(BOOL install, LPCWSTR commandLine);

namespace com {

std::wstring GuidToString(const GUID& guid);

// A shell item array over file-system paths, as the file manager hands a selection over;
// reference count 1 on return.
IShellItemArray* CreateShellItemArrayFromPaths(const std::vector<std::wstring>& paths);

// One menu item as a host reads it back.
struct MenuEntry {
  UINT id = 0;
  std::wstring title;
  bool hasBitmap = false;
};
std::vector<MenuEntry> ReadMenu(HMENU menu);

// Releases an interface pointer at the end of a scope.
template <typename T>
struct ComReleaser {
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComReleaser<T>>;

}  // namespace com
