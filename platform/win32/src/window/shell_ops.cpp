// Global memory blocks, file drops, drop targets, the clipboard and the common dialogs.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "win32/src/caller_buffer.h"
#include "win32/src/window/window_state.h"
#include "win32/text.h"

namespace {

// A handle is the address of a block header that carries its own size, so a block made in one
// module (the program, a shell-extension server) is read in another, each with its own copy of
// this layer, as with one process-wide heap. A freed block keeps its small header, marked freed,
// for a while, so a block freed twice (DragFinish, then the medium's release) is a harmless no-op
// instead of a double free, and a drop pointer read after DragFinish finds its block freed
// rather than garbage.
constexpr std::uint64_t kBlockMagic = 0x4C50474C4F42414CULL;
struct Block {
  std::uint64_t magic = kBlockMagic;
  std::atomic<int> locks{0};
  std::atomic<bool> freed{false};
  std::size_t size = 0;
  unsigned char* data = nullptr;
};

// The bytes follow a prefix that points back to their block, so a locked pointer leads to its
// block too; they are at least kMinBytes long, so reading a magic number there stays inside.
constexpr std::size_t kPrefix = 16;
constexpr std::size_t kMinBytes = 16;

Block* LiveBlock(HGLOBAL mem) {
  auto* block = static_cast<Block*>(mem);
  if (block == nullptr || block->magic != kBlockMagic || block->freed.load()) return nullptr;
  return block;
}

void Release(Block* block) {
  delete[] (block->data - kPrefix);
  block->magic = 0;
  delete block;
}

// Recently freed blocks, header and bytes, released oldest first beyond a small bound. Each
// module's copy releases what it holds when the module is unloaded; a block freed after that
// (a static destructor at exit) is released at once.
std::atomic<bool> g_graveyardGone{false};
struct Graveyard {
  std::mutex mutex;
  std::deque<std::pair<Block*, std::size_t>> blocks;
  std::size_t bytes = 0;
  ~Graveyard() {
    g_graveyardGone = true;
    for (auto& [block, size] : blocks) Release(block);
  }
};
Graveyard& Freed() {
  static Graveyard graveyard;
  return graveyard;
}

void Bury(Block* block, std::size_t bytes) {
  constexpr std::size_t kMaxBlocks = 64;
  constexpr std::size_t kMaxBytes = 1u << 20;
  if (g_graveyardGone) {
    Release(block);
    return;
  }
  Graveyard& g = Freed();
  std::lock_guard lock(g.mutex);
  g.blocks.emplace_back(block, bytes);
  g.bytes += bytes;
  while (g.blocks.size() > 1 && (g.blocks.size() > kMaxBlocks || g.bytes > kMaxBytes)) {
    Release(g.blocks.front().first);
    g.bytes -= g.blocks.front().second;
    g.blocks.pop_front();
  }
}

// The live block of a handle or of a locked pointer to its bytes.
Block* BlockOf(const void* p) {
  if (p == nullptr) return nullptr;
  if (Block* block = LiveBlock(const_cast<void*>(p))) return block;
  Block* back = nullptr;
  std::memcpy(&back, static_cast<const unsigned char*>(p) - kPrefix, sizeof back);
  Block* block = LiveBlock(back);
  return block != nullptr && block->data == p ? block : nullptr;
}

// The layout of a CF_HDROP block: the header, then NUL-terminated wide names, then one NUL.
struct DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
};

}  // namespace

HGLOBAL GlobalAlloc(UINT, std::size_t bytes) {
  auto* block = new Block();
  block->size = std::max<std::size_t>(bytes, 1);
  auto* raw = new unsigned char[kPrefix + std::max(block->size, kMinBytes)]();
  std::memcpy(raw, &block, sizeof block);
  block->data = raw + kPrefix;
  return block;
}

void* GlobalLock(HGLOBAL mem) {
  Block* block = LiveBlock(mem);
  if (block == nullptr) return nullptr;
  ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
  Block* block = LiveBlock(mem);
  if (block == nullptr) return FALSE;
  int locks = block->locks.load();
  while (locks > 0 && !block->locks.compare_exchange_weak(locks, locks - 1)) {
  }
  return locks > 1 ? TRUE : FALSE;
}

std::size_t GlobalSize(HGLOBAL mem) {
  Block* block = LiveBlock(mem);
  return block == nullptr ? 0 : block->size;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  auto* block = static_cast<Block*>(mem);
  if (block == nullptr || block->magic != kBlockMagic || block->freed.exchange(true)) return nullptr;
  Bury(block, kPrefix + std::max(block->size, kMinBytes));
  return nullptr;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
    GlobalFree(medium->hGlobal);
  }
  *medium = STGMEDIUM{};
}

namespace {

std::vector<std::wstring> DropNames(HDROP drop) {
  std::vector<std::wstring> names;
  // A locked pointer and a handle (not yet locked) are both accepted.
  const Block* block = BlockOf(drop);
  if (block == nullptr) return names;
  const std::vector<unsigned char> bytes(block->data, block->data + block->size);
  if (bytes.size() < sizeof(DROPFILES)) return names;
  DROPFILES head;
  std::memcpy(&head, bytes.data(), sizeof head);
  std::size_t at = head.pFiles;
  while (at + sizeof(wchar_t) <= bytes.size()) {
    std::wstring name;
    wchar_t c;
    while (at + sizeof(wchar_t) <= bytes.size()) {
      std::memcpy(&c, bytes.data() + at, sizeof c);
      at += sizeof c;
      if (!c) break;
      name.push_back(c);
    }
    if (name.empty()) break;
    names.push_back(std::move(name));
  }
  return names;
}

class FileDropData final : public IDataObject {
 public:
  explicit FileDropData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *ppv = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = win32::MakeDropFilesBlock(paths_);
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT QueryGetData(FORMATETC* format) override {
    if (!format || format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    return paths_.empty() ? DV_E_FORMATETC : S_OK;
  }

 private:
  std::vector<std::wstring> paths_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
  const auto names = DropNames(drop);
  if (index == 0xFFFFFFFF) return static_cast<UINT>(names.size());
  if (index >= names.size()) return 0;
  const std::wstring& name = names[index];
  if (!buffer) return static_cast<UINT>(name.size());
  if (size == 0) return 0;
  return static_cast<UINT>(win32::detail::CopyToCallerBuffer(name, buffer, size));
}

std::vector<std::wstring> DragQueryFileNames(HDROP drop) { return DropNames(drop); }

void DragFinish(HDROP drop) {
  GlobalFree(BlockOf(drop));
}

namespace win32 {

HGLOBAL MakeDropFilesBlock(const std::vector<std::wstring>& paths, POINT pt) {
  std::size_t chars = 1;
  for (auto& p : paths) chars += p.size() + 1;
  HGLOBAL mem = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* bytes = static_cast<unsigned char*>(GlobalLock(mem));
  DROPFILES head{static_cast<DWORD>(sizeof(DROPFILES)), pt, FALSE, TRUE};
  std::memcpy(bytes, &head, sizeof head);
  std::size_t at = sizeof head;
  for (auto& p : paths) {
    std::memcpy(bytes + at, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
    at += (p.size() + 1) * sizeof(wchar_t);
  }
  GlobalUnlock(mem);
  return mem;
}

IDataObject* CreateFileDropDataObject(const std::vector<std::wstring>& paths) { return new FileDropData(paths); }

}  // namespace win32

using namespace win32::detail;

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  auto w = Find(hwnd);
  if (!w) return DRAGDROP_E_INVALIDHWND;
  if (!target) return E_INVALIDARG;
  if (w->dropTarget) return DRAGDROP_E_ALREADYREGISTERED;
  if (!B().AcceptsDrops(hwnd)) return E_FAIL;
  target->AddRef();
  w->dropTarget = target;
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return DRAGDROP_E_INVALIDHWND;
  if (w->dropTarget) w->dropTarget->Release();
  w->dropTarget = nullptr;
  return S_OK;
}

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  if (auto w = Find(hwnd)) w->acceptFiles = accept != FALSE;
}

namespace win32::detail {

namespace {
// The data of the drag under way, handed to the target on enter and drop.
IDataObject* g_dragData = nullptr;
void ClearDrag() {
  if (g_dragData) g_dragData->Release();
  g_dragData = nullptr;
}
DWORD KeyState() { return MouseKeyFlags(); }
}  // namespace

DWORD OnDragEnter(HWND hwnd, const std::vector<std::wstring>& paths, POINT screen) {
  ClearDrag();
  auto w = Find(hwnd);
  if (!w || !w->enabled) return DROPEFFECT_NONE;
  g_dragData = win32::CreateFileDropDataObject(paths);
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_LINK;
  if (w->dropTarget) {
    IDropTarget* t = w->dropTarget;
    t->AddRef();
    if (FAILED(t->DragEnter(g_dragData, KeyState(), POINTL{screen.x, screen.y}, &effect))) effect = DROPEFFECT_NONE;
    t->Release();
    return effect;
  }
  return w->acceptFiles ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

DWORD OnDragOver(HWND hwnd, POINT screen) {
  auto w = Find(hwnd);
  if (!w || !w->enabled) return DROPEFFECT_NONE;
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_LINK;
  if (w->dropTarget) {
    IDropTarget* t = w->dropTarget;
    t->AddRef();
    if (FAILED(t->DragOver(KeyState(), POINTL{screen.x, screen.y}, &effect))) effect = DROPEFFECT_NONE;
    t->Release();
    return effect;
  }
  return w->acceptFiles ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

void OnDragLeave(HWND hwnd) {
  auto w = Find(hwnd);
  if (w && w->enabled && w->dropTarget) {
    IDropTarget* t = w->dropTarget;
    t->AddRef();
    t->DragLeave();
    t->Release();
  }
  ClearDrag();
}

DWORD OnDrop(HWND hwnd, const std::vector<std::wstring>& paths, POINT screen) {
  auto w = Find(hwnd);
  if (!w) {
    ClearDrag();
    return DROPEFFECT_NONE;
  }
  if (!InputAllowed(hwnd)) {
    ClearDrag();
    return DROPEFFECT_NONE;
  }
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_LINK;
  if (w->dropTarget) {
    if (!g_dragData) g_dragData = win32::CreateFileDropDataObject(paths);
    IDataObject* data = g_dragData;
    data->AddRef();
    IDropTarget* t = w->dropTarget;
    t->AddRef();
    if (FAILED(t->Drop(data, KeyState(), POINTL{screen.x, screen.y}, &effect))) effect = DROPEFFECT_NONE;
    t->Release();
    data->Release();
  } else if (w->acceptFiles && !paths.empty()) {
    POINT client = screen;
    ScreenToClient(hwnd, &client);
    HGLOBAL block = win32::MakeDropFilesBlock(paths, client);
    // The receiver frees it with DragFinish, as in Windows.
    PostMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(GlobalLock(block)), 0);
    GlobalUnlock(block);
  } else {
    effect = DROPEFFECT_NONE;
  }
  ClearDrag();
  return effect;
}

}  // namespace win32::detail

// ---- Clipboard (CF_UNICODETEXT over the backend's text clipboard) ----------------------------

BOOL OpenClipboard(HWND) {
  State& s = S();
  if (s.clipboardOpen) return FALSE;
  s.clipboardOpen = true;
  return TRUE;
}

BOOL CloseClipboard() {
  State& s = S();
  const bool was = s.clipboardOpen;
  s.clipboardOpen = false;
  return was ? TRUE : FALSE;
}

BOOL EmptyClipboard() { return S().clipboardOpen ? TRUE : FALSE; }

HANDLE SetClipboardData(UINT format, HANDLE mem) {
  if (!S().clipboardOpen || format != CF_UNICODETEXT || !mem) return nullptr;
  const auto* p = static_cast<const char16_t*>(GlobalLock(mem));
  if (!p) return nullptr;
  const std::size_t units = GlobalSize(mem) / sizeof(char16_t);
  std::size_t n = 0;
  while (n < units && p[n]) ++n;
  const std::wstring text = win32::Utf16ToWide(std::u16string_view(p, n));
  GlobalUnlock(mem);
  B().SetClipboardText(text);
  GlobalFree(mem);  // the system owns it now
  return mem;
}

HANDLE GetClipboardData(UINT format) {
  if (!S().clipboardOpen || format != CF_UNICODETEXT) return nullptr;
  const std::u16string text = win32::WideToUtf16(B().GetClipboardText());
  // Freed at the next call, as the clipboard owns it.
  static HGLOBAL last = nullptr;
  if (last) GlobalFree(last);
  last = GlobalAlloc(GHND, (text.size() + 1) * sizeof(char16_t));
  auto* p = static_cast<char16_t*>(GlobalLock(last));
  std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  GlobalUnlock(last);
  return last;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  return format == CF_UNICODETEXT && !B().GetClipboardText().empty() ? TRUE : FALSE;
}

namespace win32 {

bool IsDesktopComposited() { return B().IsComposited(); }
bool SetClipboardText(const std::wstring& text) { return B().SetClipboardText(text); }
std::wstring GetClipboardText() { return B().GetClipboardText(); }

void SetMessageBoxHook(MessageBoxHook hook) { S().messageBoxHook = std::move(hook); }
void SetFileDialogHook(FileDialogHook hook) { S().fileDialogHook = std::move(hook); }

std::vector<std::wstring> ShowFileDialog(const FileDialogOptions& options) {
  if (S().fileDialogHook) return S().fileDialogHook(options);
  MarkUiThread();
  return B().FileDialog(options);
}

}  // namespace win32

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::wstring t = text ? text : L"";
  const std::wstring c = caption ? caption : L"Error";
  if (S().messageBoxHook) return S().messageBoxHook(owner, t, c, type);
  MarkUiThread();
  // The owner is disabled while the box is open, as a modal dialog does it.
  const bool disable = owner && IsWindow(owner) && IsWindowEnabled(owner);
  if (disable) EnableWindow(owner, FALSE);
  const int r = B().MessageBox(owner, t, c, type);
  if (disable && IsWindow(owner)) EnableWindow(owner, TRUE);
  return r;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::wstring t = win32::Utf8ToWideStr(text ? text : "");
  const std::wstring c = win32::Utf8ToWideStr(caption ? caption : "Error");
  return MessageBoxW(owner, t.c_str(), c.c_str(), type);
}

BOOL MessageBeep(UINT) { return TRUE; }

namespace win32::detail {

// The answer a message box gives when nobody can click it: its default button.
int DefaultMessageBoxAnswer(UINT type) {
  const bool second = (type & 0xF00) == MB_DEFBUTTON2;
  switch (type & 0xF) {
    case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE: return second ? IDRETRY : IDABORT;
    case MB_YESNOCANCEL: return second ? IDNO : IDYES;
    case MB_YESNO: return second ? IDNO : IDYES;
    case MB_RETRYCANCEL: return second ? IDCANCEL : IDRETRY;
    default: return IDOK;
  }
}

}  // namespace win32::detail
