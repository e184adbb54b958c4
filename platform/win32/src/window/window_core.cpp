// The window table: classes, creation, destruction, window data and text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <unistd.h>

#include "win32/display.h"
#include "win32/src/caller_buffer.h"
#include "win32/src/window/window_state.h"

namespace win32::detail {

// Returns the one process-wide State that every function in both files reaches shared data
// through. The object is built on the first call; a function-local static is initialised once even
// when threads race to it.
State& S() {
  static State* state = new State;  // never destroyed: worker threads may outlive main()
  return *state;
}

// Reads LP_WIN32_BACKEND. Only the exact strings "headless" and "gtk" pick a kind; an unset
// variable or any other value gives Automatic.
static BackendKind AskedBackend() {
  const char* env = std::getenv("LP_WIN32_BACKEND");
  if (env && std::strcmp(env, "headless") == 0) return BackendKind::Headless;
  if (env && std::strcmp(env, "gtk") == 0) return BackendKind::Gtk;
  return BackendKind::Automatic;
}

// Automatic first consults the environment. A Gtk or still-Automatic request tries MakeGtkBackend
// and falls back to the headless backend when that yields null.
static std::unique_ptr<Backend> ResolveBackend(BackendKind kind) {
  if (kind == BackendKind::Automatic) kind = AskedBackend();
  if (kind == BackendKind::Gtk || kind == BackendKind::Automatic) {
    if (auto gtk = MakeGtkBackend()) return gtk;
  }
  return MakeHeadlessBackend();
}

// Sets backend, kind, crossProcess and live together. crossProcess is true only for Gtk, which is
// what makes CreateWindowExW publish top-level windows. live is the raw pointer GetDoubleClickTime
// reads without going through B().
static void Install(State& s, std::unique_ptr<Backend> backend) {
  s.backend = std::move(backend);
  s.kind = s.backend->Kind();
  s.crossProcess = s.kind == BackendKind::Gtk;
  s.live = s.backend.get();
}

// Installs a backend lazily on first use, honouring any kind stored earlier by SelectBackend.
Backend& B() {
  State& s = S();
  if (!s.backend) Install(s, ResolveBackend(s.kind));
  return *s.backend;
}

// Until MarkUiThread has run, every thread counts as the UI thread.
bool OnUiThread() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return !s.uiThreadSet || s.uiThread == std::this_thread::get_id();
}

// Only the first call records anything, so the thread that creates the first window becomes the UI
// thread and later calls from other threads change nothing.
void MarkUiThread() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.uiThreadSet) {
    s.uiThread = std::this_thread::get_id();
    s.uiThreadSet = true;
    s.uiTid = static_cast<DWORD>(::gettid());
  }
}

// A handle is the table id cast to a pointer, and MakeHandle reverses the cast.
std::uintptr_t HandleId(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }
HWND MakeHandle(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }
// A handle whose top two bits are 01 is remote. IsWindow, ShowWindow, SetWindowPos and others
// route such handles to the Remote* calls instead of the table.
bool IsRemoteHandle(HWND hwnd) { return (HandleId(hwnd) >> 62) == 1; }

// Gives null for a null handle, an unknown id or a window already marked dead. The returned
// shared_ptr keeps the Window alive after the lock is released, even if Finish erases it from the
// table.
std::shared_ptr<Window> Find(HWND hwnd) {
  if (!hwnd) return nullptr;
  State& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(HandleId(hwnd));
  if (it == s.windows.end() || it->second->dead) return nullptr;
  return it->second;
}

// Walks parent links upward from h. It is true when root is met (h == root counts) and false when
// the chain leaves the table or reaches a null parent first.
bool IsWithin(const State& s, HWND h, HWND root) {
  while (h && h != root) {
    auto it = s.windows.find(HandleId(h));
    if (it == s.windows.end()) return false;
    h = it->second->parent;
  }
  return h != nullptr;
}

// keep holds an extra reference for the whole call, so a procedure that destroys its own window
// still runs on a live object. A dead window or one without a procedure gives 0.
LRESULT CallProc(const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!w || w->dead || !w->proc) return 0;
  std::shared_ptr<Window> keep = w;
  return w->proc(w->hwnd, msg, wParam, lParam);
}

// Class names are keyed case-insensitively through this lowering, which applies towlower one wide
// character at a time.
static std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32 {

// Before any backend exists, this only stores the wish for B() to resolve later. Afterwards it
// just reports whether the installed kind matches, and Automatic always matches.
bool SelectBackend(BackendKind kind) {
  State& s = S();
  if (s.backend) return s.backend->Kind() == kind || kind == BackendKind::Automatic;
  s.kind = kind;
  return true;
}

BackendKind ActiveBackend() { return B().Kind(); }

// Unlike B(), a request that is not headless insists on GTK and fails instead of falling back. If
// a headless backend is already installed but the environment did not ask for one, the result is
// false. With GTK, the program is set to end when the display is lost.
bool OpenDisplayBackend(const char* program) {
  State& s = S();
  const bool headless = AskedBackend() == BackendKind::Headless;
  if (!s.backend && headless) {
    Install(s, MakeHeadlessBackend());
  } else if (!s.backend) {
    auto gtk = MakeGtkBackend();
    if (!gtk) return false;
    Install(s, std::move(gtk));
  }
  if (s.backend->Kind() != BackendKind::Gtk) return headless;
  s.backend->EndWithLineWhenDisplayIsLost(program);
  return true;
}

// DISPLAY is checked before WAYLAND_DISPLAY. An empty value is skipped like an unset one, and an
// empty string comes back when neither has a value.
std::string DisplayName() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

bool IsWindowBackendOpen() { return S().backend != nullptr; }

std::uint64_t NowMs() { return GetTickCount64(); }

}  // namespace win32

// Rejects a null struct, a null name, a null procedure and a name already registered in any letter
// case. The stored copy's lpszClassName is repointed into classNames, so it no longer depends on
// the caller's string. The atom is 0xC000 plus the class count, so the first class gets 0xC001.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
  State& s = S();
  const std::wstring key = Lower(wc->lpszClassName);
  if (s.classes.count(key)) return 0;  // ERROR_CLASS_ALREADY_EXISTS
  WNDCLASSEXW copy = *wc;
  s.classNames[key] = wc->lpszClassName;
  copy.lpszClassName = s.classNames[key].c_str();
  s.classes[key] = copy;
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

// Erases only the class entry; the saved name in classNames stays.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (!className) return FALSE;
  return S().classes.erase(Lower(className)) ? TRUE : FALSE;
}

// The struct handed back is the stored copy, whose lpszClassName points into classNames rather
// than at the string passed to RegisterClassExW.
BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* wc) {
  if (!className || !wc) return FALSE;
  auto it = S().classes.find(Lower(className));
  if (it == S().classes.end()) return FALSE;
  *wc = it->second;
  return TRUE;
}

namespace {

// A CW_USEDEFAULT size becomes 640x480. A default x centres the window on its owner's rect, else
// on the first monitor's work area, else on 1920x1080. For example, 640 wide on a 0..1920 area
// gives x = (1920-640)/2 = 640. y is replaced only when x is the default.
RECT DefaultRect(int x, int y, int cx, int cy, HWND owner) {
  if (cx == CW_USEDEFAULT) cx = 640;
  if (cy == CW_USEDEFAULT) cy = 480;
  if (x == CW_USEDEFAULT) {
    RECT area{0, 0, 1920, 1080};
    if (auto o = Find(owner)) {
      area = o->rect;
    } else {
      auto mons = B().Monitors();
      if (!mons.empty()) area = mons[0].work;
    }
    x = area.left + ((area.right - area.left) - cx) / 2;
    y = area.top + ((area.bottom - area.top) - cy) / 2;
  }
  return RECT{x, y, x + cx, y + cy};
}

void DestroyTree(const std::shared_ptr<Window>& w);

}  // namespace

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parentOrOwner, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) return nullptr;
  State& s = S();
  auto cls = s.classes.find(Lower(className));
  if (cls == s.classes.end()) return nullptr;
  // A child needs a live parent in the table, whereas a top-level window may name a missing owner,
  // which is then ignored.
  if ((style & WS_CHILD) && !Find(parentOrOwner)) return nullptr;
  // Records the calling thread as the UI thread if none has been recorded yet.
  MarkUiThread();
  Backend& backend = B();

  auto w = std::make_shared<Window>();
  w->className = cls->second.lpszClassName;
  w->classStyle = cls->second.style;
  w->proc = cls->second.lpfnWndProc;
  w->instance = instance;
  w->title = windowName ? windowName : L"";
  // Visible, minimized and maximized are live state kept in separate fields. They are stripped
  // here and applied at the end through ShowWindow, after WM_CREATE has run.
  w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  w->exStyle = exStyle;
  w->enabled = (style & WS_DISABLED) == 0;
  w->topmost = (exStyle & WS_EX_TOPMOST) != 0;
  w->acceptFiles = (exStyle & WS_EX_ACCEPTFILES) != 0;
  if (style & WS_CHILD) {
    w->parent = parentOrOwner;
    // For a child, the HMENU argument carries its control id, which GWLP_ID later reads back.
    w->ctrlId = reinterpret_cast<LONG_PTR>(menu);
    // The comma operator makes a default x zero both x and y, and a default width zero both width
    // and height.
    if (x == CW_USEDEFAULT) x = 0, y = 0;
    if (width == CW_USEDEFAULT) width = 0, height = 0;
    w->rect = RECT{x, y, x + width, y + height};
  } else {
    // A top-level window's "parent" is its owner; the desktop owns nothing.
    if (parentOrOwner && parentOrOwner != kDesktop() && Find(parentOrOwner)) w->owner = parentOrOwner;
    w->rect = DefaultRect(x, y, width, height, w->owner);
  }
  // restoreRect starts equal to rect, so a later restore from maximized returns to the creation
  // placement.
  w->restoreRect = w->rect;
  {
    // The id, the table entry and the z-order entry are all set under one lock. order lists
    // windows oldest first, and WindowFromPoint walks it backwards.
    std::lock_guard lock(s.mutex);
    w->id = s.nextId++;
    w->hwnd = MakeHandle(w->id);
    s.windows[w->id] = w;
    s.order.push_back(w->hwnd);
  }
  // Only top-level windows get a native window; children live only in the table and paint through
  // their root.
  if (w->IsTopLevel()) {
    backend.CreateNative(w->hwnd);
    backend.MoveNative(w->hwnd, w->rect);
    if (!w->title.empty()) backend.SetNativeTitle(w->hwnd, w->title);
    if (w->owner) backend.SetNativeOwner(w->hwnd, w->owner);
    if (w->topmost) backend.SetNativeTopmost(w->hwnd, true);
  }

  CREATESTRUCTW cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parentOrOwner;
  cs.x = w->rect.left;
  cs.y = w->rect.top;
  cs.cx = w->rect.right - w->rect.left;
  cs.cy = w->rect.bottom - w->rect.top;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  const HWND hwnd = w->hwnd;
  // If WM_NCCREATE returns 0, creation stops. The half-made window is destroyed, so its procedure
  // still sees WM_DESTROY and WM_NCDESTROY, and null is returned.
  if (!CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The procedure may have destroyed the window itself during WM_NCCREATE; a WM_CREATE result of
  // -1 also aborts.
  if (w->dead || CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (w->dead) return nullptr;
  // Publishing waits until creation has succeeded, so other processes never see a window whose
  // WM_CREATE refused it.
  if (w->IsTopLevel() && s.crossProcess) PublishWindow(w);
  // dpi is recorded here so that the first CheckDpi after a move has a value to compare against.
  // While it stays 0, CheckDpi sends nothing.
  if (w->IsTopLevel()) w->dpi = GetDpiForWindow(hwnd);
  // The first WM_SIZE and WM_MOVE, as Windows sends them on the first show.
  CallProc(w, WM_SIZE, SIZE_RESTORED,
           MAKELPARAM(static_cast<WORD>(cs.cx), static_cast<WORD>(cs.cy)));
  CallProc(w, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(cs.x), static_cast<WORD>(cs.y)));
  // Only one initial state is applied, and maximize takes precedence over minimize and plain show.
  if (style & WS_MAXIMIZE) ShowWindow(hwnd, SW_MAXIMIZE);
  else if (style & WS_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
  else if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  // Any handler above may destroy the window, in which case the caller gets null instead of a
  // handle.
  return w->dead ? nullptr : hwnd;
}

namespace {

// Owned windows or children of hwnd; those already being destroyed only when asked.
std::vector<std::shared_ptr<Window>> Related(HWND hwnd, bool owned, bool withDestroying = false) {
  std::vector<std::shared_ptr<Window>> out;
  State& s = S();
  std::lock_guard lock(s.mutex);
  // Results come out in creation order. Dead windows are always skipped, and destroying ones
  // unless withDestroying is set.
  for (HWND h : s.order) {
    auto it = s.windows.find(HandleId(h));
    if (it == s.windows.end() || it->second->dead || (it->second->destroying && !withDestroying)) continue;
    if ((owned ? it->second->owner : it->second->parent) == hwnd) out.push_back(it->second);
  }
  return out;
}

// WM_DESTROY reaches a parent before its children. Each child is marked destroying first, so a
// DestroyWindow on it from a procedure returns FALSE.
void SendDestroy(const std::shared_ptr<Window>& w) {
  CallProc(w, WM_DESTROY, 0, 0);
  for (auto& child : Related(w->hwnd, false)) {
    child->destroying = true;
    SendDestroy(child);
  }
}

void Finish(const std::shared_ptr<Window>& w) {
  // Children are finished before their parent, so they get WM_NCDESTROY first. withDestroying is
  // needed because SendDestroy has already marked them.
  for (auto& child : Related(w->hwnd, false, true)) Finish(child);
  CallProc(w, WM_NCDESTROY, 0, 0);
  State& s = S();
  if (w->published) UnpublishWindow(w);
  if (w->dropTarget) {
    w->dropTarget->Release();
    w->dropTarget = nullptr;
  }
  {
    std::lock_guard lock(s.mutex);
    // Marking the window dead under the lock makes Find fail for this handle at once, even for
    // callers still holding the shared_ptr.
    w->dead = true;
    s.windows.erase(w->id);
    s.order.erase(std::remove(s.order.begin(), s.order.end(), w->hwnd), s.order.end());
    // Timers are keyed by (hwnd, id) pairs, and all of this window's timers are dropped.
    for (auto it = s.timers.begin(); it != s.timers.end();) {
      if (it->first.first == w->hwnd) it = s.timers.erase(it);
      else ++it;
    }
  }
  // Everything that names the window by handle is cleared, so nothing refers to it afterwards:
  // focus, activation, capture, the double-click memory and pending presses.
  if (s.focus == w->hwnd) s.focus = nullptr;
  if (s.active == w->hwnd) s.active = nullptr;
  if (s.capture == w->hwnd) s.capture = nullptr;
  if (s.lastDownWindow == w->hwnd) s.lastDownWindow = nullptr;
  for (Press& p : s.presses)
    if (p.window == w->hwnd) p.window = nullptr;
  // Queued messages and waiting senders for the handle are cleared last, once it can no longer be
  // found.
  PurgeWindowMessages(w->hwnd);
  FailPendingSends(w->hwnd);
}

void DestroyTree(const std::shared_ptr<Window>& w) {
  // Owned windows go first, as Windows does it.
  for (auto& owned : Related(w->hwnd, true)) DestroyTree(owned);
  // Owned windows are handled before this check, so a re-entered call for a window already on its
  // way out still reaches them.
  if (w->destroying || w->dead) return;
  w->destroying = true;
  // A visible top-level window disappears natively before any procedure sees WM_DESTROY.
  if (w->IsTopLevel()) {
    if (w->visible) {
      w->visible = false;
      B().ShowNative(w->hwnd, false);
    }
  }
  SendDestroy(w);
  // The native window is destroyed after WM_DESTROY has gone round and before WM_NCDESTROY.
  if (w->IsTopLevel()) B().DestroyNative(w->hwnd);
  Finish(w);
  // Activation passes back to the owner only when nothing else became active during the teardown
  // and the owner is visible and enabled.
  if (w->IsTopLevel() && w->owner && IsWindowVisible(w->owner) && IsWindowEnabled(w->owner) &&
      S().active == nullptr)
    SetForegroundWindow(w->owner);
}

}  // namespace

BOOL DestroyWindow(HWND hwnd) {
  auto w = Find(hwnd);
  // Unknown, dead and already-destroying windows give FALSE, so repeated DestroyWindow calls from
  // procedures do nothing.
  if (!w || w->destroying) return FALSE;
  DestroyTree(w);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  // The desktop handle always counts as a window, and a remote handle is asked of the process that
  // owns it.
  if (hwnd == kDesktop()) return TRUE;
  if (IsRemoteHandle(hwnd)) return RemoteIsWindow(hwnd) ? TRUE : FALSE;
  return Find(hwnd) ? TRUE : FALSE;
}

HWND GetDesktopWindow() { return kDesktop(); }

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Unlike CallProc, there is no table check: proc is called with whatever handle is given.
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Unknown handles and messages not listed here give 0.
  auto w = Find(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      // Closing destroys the window unless the procedure handles WM_CLOSE itself.
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The BeginPaint/EndPaint pair clears the invalid flag, so an unhandled paint is not
      // requested again.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Returning 1 claims the background as erased.
      return 1;
    case WM_SETTEXT:
      SetWindowTextW(hwnd, reinterpret_cast<LPCWSTR>(lParam));
      return TRUE;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->title.size());
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<wchar_t*>(lParam);
      // wParam is the buffer size in wide characters, and the count written by CopyToCallerBuffer
      // is returned.
      if (!buf || wParam == 0) return 0;
      return static_cast<LRESULT>(CopyToCallerBuffer(w->title, buf, wParam));
    }
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before matching, as the message
      // defines.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        // Close is posted rather than sent, so it runs after the current message returns.
        case SC_CLOSE: PostMessageW(hwnd, WM_CLOSE, 0, 0); return 0;
        case SC_MOVE:
          // Move drags are handed to the backend, and only top-level windows have a native window
          // to drag.
          if (w->IsTopLevel()) B().BeginMoveDrag(hwnd);
          return 0;
        default: return 0;
      }
    case WM_CANCELMODE:
      if (S().capture == hwnd) ReleaseCapture();
      return 0;
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETCURSOR:
      return FALSE;
    default:
      return 0;
  }
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto w = Find(hwnd);
  if (!w) return 0;
  switch (index) {
    // GWL_STYLE rebuilds the state bits stripped at creation from the live fields. GWLP_HWNDPARENT
    // gives the parent for a child and the owner for a top-level window.
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID: return w->ctrlId;
    case GWL_STYLE: {
      DWORD style = w->style;
      if (w->visible) style |= WS_VISIBLE;
      if (!w->enabled) style |= WS_DISABLED;
      if (w->iconic) style |= WS_MINIMIZE;
      if (w->maximized) style |= WS_MAXIMIZE;
      return static_cast<LONG_PTR>(style);
    }
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle | (w->topmost ? WS_EX_TOPMOST : 0));
    case GWLP_USERDATA: return w->userData;
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto w = Find(hwnd);
  if (!w) return 0;
  // The old value is read through GetWindowLongPtrW, so for GWL_STYLE it includes the live state
  // bits. An index not handled below returns 0 and changes nothing, GWLP_HINSTANCE included.
  LONG_PTR old = GetWindowLongPtrW(hwnd, index);
  switch (index) {
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_ID: w->ctrlId = value; break;
    case GWLP_USERDATA: w->userData = value; break;
    case GWL_STYLE:
      // A write cannot change the live bits; visibility, enabling and size state change only
      // through ShowWindow, EnableWindow and the event handlers.
      w->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE | WS_MAXIMIZE);
      break;
    case GWL_EXSTYLE:
      w->exStyle = static_cast<DWORD>(value);
      // The native layer hears about topmost only when the bit actually changes.
      if (w->topmost != ((value & WS_EX_TOPMOST) != 0)) {
        w->topmost = (value & WS_EX_TOPMOST) != 0;
        if (w->IsTopLevel()) B().SetNativeTopmost(hwnd, w->topmost);
      }
      // Clearing WS_EX_LAYERED resets a top-level window to full opacity, while setting it changes
      // nothing here.
      if (w->IsTopLevel() && !(value & WS_EX_LAYERED)) B().SetNativeOpacity(hwnd, 1.0);
      break;
    case GWLP_HWNDPARENT:
      // Only a top-level window's owner can change, and a handle not in the table leaves it with
      // no owner. For a child nothing changes, but the old parent is still returned.
      if (w->IsTopLevel()) {
        w->owner = Find(reinterpret_cast<HWND>(value)) ? reinterpret_cast<HWND>(value) : nullptr;
        B().SetNativeOwner(hwnd, w->owner);
      }
      break;
    default: return 0;
  }
  return old;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int size) {
  auto w = Find(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  return static_cast<int>(CopyToCallerBuffer(w->className, buffer, static_cast<std::size_t>(size)));
}

HWND GetParent(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return nullptr;
  // Gives the same answer as GWLP_HWNDPARENT.
  return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  auto w = Find(hwnd);
  // Only GW_OWNER is answered; every other command gives null.
  if (!w || cmd != GW_OWNER) return nullptr;
  return w->owner;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  auto w = Find(hwnd);
  if (!w) return nullptr;
  // GA_PARENT gives the desktop for a top-level window. Other flags climb parents to the top-level
  // window, and GA_ROOTOWNER then follows owners. A link not in the table stops the climb where it
  // is.
  if (flags == GA_PARENT) return w->parent ? w->parent : kDesktop();
  while (w->parent) {
    auto p = Find(w->parent);
    if (!p) break;
    w = p;
  }
  if (flags == GA_ROOTOWNER) {
    while (w->owner) {
      auto o = Find(w->owner);
      if (!o) break;
      w = o;
    }
  }
  return w->hwnd;
}

namespace win32 {

bool WithdrawWindowFromOtherProcesses(HWND hwnd) {
  auto w = detail::Find(hwnd);
  if (!w || !w->IsTopLevel()) return false;
  // Only the published copy goes away; the window itself stays. The result is true even if it was
  // never published.
  if (w->published) detail::UnpublishWindow(w);
  return true;
}

}  // namespace win32

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  auto w = Find(hwnd);
  if (!w) {
    return FALSE;
  }
  w->title = text ? text : L"";
  if (w->IsTopLevel()) {
    B().SetNativeTitle(hwnd, w->title);
    // Republishing keeps other processes' view of the title current, while an unpublished window
    // stays unpublished.
    if (w->published) PublishWindow(w);
  }
  return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
  auto w = Find(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  return static_cast<int>(CopyToCallerBuffer(w->title, buffer, static_cast<std::size_t>(size)));
}

int GetWindowTextLengthW(HWND hwnd) {
  auto w = Find(hwnd);
  // The length is in wide characters, without the terminator.
  return w ? static_cast<int>(w->title.size()) : 0;
}
