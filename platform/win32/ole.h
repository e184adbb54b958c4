#pragma once
// The few COM shapes that drag and drop needs: IUnknown, IDataObject, IDropTarget,
// FORMATETC/STGMEDIUM and the global-memory calls over a drop handle.
// Other COM-shaped code includes this header for IUnknown and GUID so both agree.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "win32/win32_types.h"

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

#define S_OK (static_cast<HRESULT>(0))
#define S_FALSE (static_cast<HRESULT>(1))
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001u))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002u))
#define E_POINTER (static_cast<HRESULT>(0x80004003u))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))
#define DV_E_FORMATETC (static_cast<HRESULT>(0x80040064u))
#define DRAGDROP_E_ALREADYREGISTERED (static_cast<HRESULT>(0x80040101u))
#define DRAGDROP_E_INVALIDHWND (static_cast<HRESULT>(0x80040102u))
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  bool operator==(const GUID& o) const { return std::memcmp(this, &o, sizeof(GUID)) == 0; }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }
inline bool IsEqualIID(const IID& a, const IID& b) { return a == b; }

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDropTarget = {0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct POINTL { LONG x = 0; LONG y = 0; };

// Global memory: a handle is a small block that carries its own size.
using HGLOBAL = void*;
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
std::size_t GlobalSize(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

using CLIPFORMAT = WORD;
#define CF_TEXT 1
#define CF_UNICODETEXT 13
#define CF_HDROP 15
#define DVASPECT_CONTENT 1
#define TYMED_NULL 0
#define TYMED_HGLOBAL 1

struct DVTARGETDEVICE;
struct FORMATETC {
  CLIPFORMAT cfFormat = 0;
  DVTARGETDEVICE* ptd = nullptr;
  DWORD dwAspect = DVASPECT_CONTENT;
  LONG lindex = -1;
  DWORD tymed = TYMED_HGLOBAL;
};
struct STGMEDIUM {
  DWORD tymed = TYMED_NULL;
  HGLOBAL hGlobal = nullptr;
  IUnknown* pUnkForRelease = nullptr;
};
void ReleaseStgMedium(STGMEDIUM* medium);

// Only GetData and QueryGetData carry meaning here; a drop's data object answers CF_HDROP. The
// other methods keep their Windows places, so a data object made in one module is called right
// from another, and answer E_NOTIMPL unless an object says otherwise.
struct IEnumFORMATETC;
struct IAdviseSink;
struct IEnumSTATDATA;
struct IDataObject : IUnknown {
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  virtual HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
  virtual HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  virtual HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return E_NOTIMPL; }
  virtual HRESULT DUnadvise(DWORD) { return E_NOTIMPL; }
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
};

#define DROPEFFECT_NONE 0
#define DROPEFFECT_COPY 1
#define DROPEFFECT_MOVE 2
#define DROPEFFECT_LINK 4

struct IDropTarget : IUnknown {
  virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keyState, POINTL pt, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) = 0;
};

// A drop handle is the locked content of a CF_HDROP block (DROPFILES followed by the names).
struct HDROP__;
using HDROP = HDROP__*;
// index 0xFFFFFFFF gives the count; buffer null gives the name's length; otherwise copies at most
// size-1 characters and a NUL and returns the characters copied (0 when the index is out of range).
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);
// Every name of a drop in one pass over the block (DragQueryFileW reads the whole block for
// each name, so a loop over it is quadratic in the size of the drop).
std::vector<std::wstring> DragQueryFileNames(HDROP drop);
// The drop handle is freed with its medium; kept for callers that follow the Windows pattern.
void DragFinish(HDROP drop);

namespace win32 {
// Builds the CF_HDROP block for a list of paths (used by the backends and by tests).
HGLOBAL MakeDropFilesBlock(const std::vector<std::wstring>& paths, POINT pt = {});
// A data object that answers CF_HDROP with the given paths; reference count 1 on return.
IDataObject* CreateFileDropDataObject(const std::vector<std::wstring>& paths);
}  // namespace win32
