// The headless backend: each top-level window is a cairo image surface, the clock is fake
// (it moves only when a test says so), input is injected, dialogs answer by default.
#include <atomic>
#include <cairo.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "win32/headless.h"
#include "win32/src/window/window_state.h"
#include "win32/text.h"

namespace win32::detail {

int DefaultMessageBoxAnswer(UINT type);

namespace {

// Lets SurfacePtr release a cairo surface with cairo_surface_destroy when its window entry is
// erased or its surface is replaced.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Per-window record, keyed by HWND in windows_: the cairo surface plus the values that tests read
// back.
struct HeadlessWindow {
  SurfacePtr surface;
  // Set by BeginMoveDrag and cleared by TakeMoveDrag, so each request is seen at most once.
  bool moveDrag = false;
  ULONG_PTR cursor = 0;
  double opacity = 1.0;
};

class HeadlessBackend final : public Backend {
 public:
  BackendKind Kind() const override { return BackendKind::Headless; }

  // operator[] default-constructs an entry with no surface. The setters below also use operator[],
  // so they create an entry for an HWND that was never created.
  void CreateNative(HWND hwnd) override { windows_[hwnd]; }
  void DestroyNative(HWND hwnd) override { windows_.erase(hwnd); }
  void ShowNative(HWND, bool) override {}
  void SetNativeState(HWND, int) override {}
  void MoveNative(HWND, const RECT&) override {}
  void SetNativeTitle(HWND, const std::wstring&) override {}
  void SetNativeOwner(HWND, HWND) override {}
  void SetNativeTopmost(HWND, bool) override {}
  void RaiseNative(HWND, bool) override {}
  void BeginMoveDrag(HWND hwnd) override { windows_[hwnd].moveDrag = true; }
  void SetNativeMinSize(HWND, int, int) override {}
  // Only recorded, so tests can read it back with WindowOpacity.
  void SetNativeOpacity(HWND hwnd, double opacity) override { windows_[hwnd].opacity = opacity; }
  double OpacityOf(HWND hwnd) const {
    auto it = windows_.find(hwnd);
    // Uses find rather than operator[], so a lookup never inserts; an unknown window reports full
    // opacity.
    return it == windows_.end() ? 1.0 : it->second.opacity;
  }
  void SetNativeIcon(HWND, const std::string&) override {}
  // Keeps both the per-window id and the last id set on any window; Cursor() returns the latter.
  void SetNativeCursor(HWND hwnd, ULONG_PTR id) override {
    windows_[hwnd].cursor = id;
    cursor_ = id;
  }
  void SetNativeCapture(HWND, bool) override {}
  void SetImeCursor(HWND, const RECT& caret) override { imeCursor_ = caret; }
  // Ignores the rectangle and draws nothing; it only wakes a thread blocked in Wait.
  void Invalidate(HWND, const RECT&) override { Wake(); }
  void Flush(HWND) override {}

  // Sizes the image from the window rectangle, clamped to at least 1x1; for example a 0x0 window
  // gets a 1x1 surface. The surface is kept while the size matches and replaced when it changes,
  // which drops its earlier pixels.
  void* PaintSurface(HWND hwnd) override {
    auto w = Find(hwnd);
    if (!w) return nullptr;
    const int width = std::max(1L, static_cast<long>(w->rect.right - w->rect.left));
    const int height = std::max(1L, static_cast<long>(w->rect.bottom - w->rect.top));
    auto& hw = windows_[hwnd];
    if (!hw.surface || cairo_image_surface_get_width(hw.surface.get()) != width ||
        cairo_image_surface_get_height(hw.surface.get()) != height) {
      hw.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    }
    return hw.surface.get();
  }

  std::vector<MonitorDesc> Monitors() override { return monitors_; }
  POINT CursorPos() override { return cursorPos_; }

  void Pump() override {}
  // Only the real clock with a non-negative timeout gives a bounded wait. Under the fake clock,
  // time cannot pass while blocked, so only Wake, Invalidate or Advance ends the wait. Clearing
  // woken_ afterwards lets the next Wait block again.
  void Wait(int timeoutMs) override {
    std::unique_lock lock(wakeMutex_);
    if (realClock_ && timeoutMs >= 0) {
      wakeCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return woken_; });
    } else {
      wakeCv_.wait(lock, [&] { return woken_; });
    }
    woken_ = false;
  }
  // The flag is set under the mutex before notifying, so a Wake that comes before a Wait is not
  // lost: the Wait predicate sees it at once.
  void Wake() override {
    {
      std::lock_guard lock(wakeMutex_);
      woken_ = true;
    }
    wakeCv_.notify_all();
  }
  // The fake clock starts at 1,000,000 ms and moves only through Advance.
  std::uint64_t NowMs() override {
    if (realClock_) {
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
    }
    return fakeNow_.load();
  }

  bool SetClipboardText(const std::wstring& text) override {
    clipboard_ = text;
    return true;
  }
  std::wstring GetClipboardText() override { return clipboard_; }

  // Nothing is shown. Caption and text go to stderr as "[caption] text", and the answer comes from
  // DefaultMessageBoxAnswer for the given type.
  int MessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT type) override {
    std::fprintf(stderr, "[%s] %s\n", win32::WideToUtf8Str(caption).c_str(), win32::WideToUtf8Str(text).c_str());
    return DefaultMessageBoxAnswer(type);
  }
  // Always returns an empty list of paths.
  std::vector<std::wstring> FileDialog(const FileDialogOptions&) override { return {}; }

  // Controls used by win32::headless.
  void Advance(std::uint64_t ms) {
    // Adds to the fake clock, then wakes any waiter so it can observe the new time.
    fakeNow_ += ms;
    Wake();
  }
  void SetMonitors(std::vector<MonitorDesc> m) { monitors_ = std::move(m); }
  bool IsComposited() override { return composited_; }
  bool AcceptsDrops(HWND) override { return !refuseDrops_; }
  void SetRefuseDrops(bool on) { refuseDrops_ = on; }
  void SetComposited(bool on) { composited_ = on; }
  void SetCursorPos(POINT pt) { cursorPos_ = pt; }
  // Returns the pending move-drag request and clears it. Unknown windows return false without an
  // entry being created.
  bool TakeMoveDrag(HWND hwnd) {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return false;
    const bool r = it->second.moveDrag;
    it->second.moveDrag = false;
    return r;
  }
  ULONG_PTR Cursor() const { return cursor_; }
  RECT ImeCursor() const { return imeCursor_; }
  void EnableCrossProcess(bool enable) {
  B();
  S().crossProcess = enable;
}

void UseRealClock(bool real) { realClock_ = real; }

 private:
  std::map<HWND, HeadlessWindow> windows_;
  // By default there is one 1920x1080 monitor with a 1920x1040 work area at 96 dpi.
  std::vector<MonitorDesc> monitors_{MonitorDesc{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, 96}};
  bool composited_ = true;
  bool refuseDrops_ = false;
  POINT cursorPos_;
  std::wstring clipboard_;
  ULONG_PTR cursor_ = 0;
  RECT imeCursor_;
  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  bool woken_ = false;
  std::atomic<std::uint64_t> fakeNow_{1000000};
  std::atomic<bool> realClock_{false};  // read by workers too (GetTickCount64)
};

// Returns null when the active backend is not headless, which turns every control below into a
// no-op.
HeadlessBackend* Headless() {
  if (B().Kind() != BackendKind::Headless) return nullptr;
  return static_cast<HeadlessBackend*>(&B());
}

// Converts client coordinates to screen coordinates with ClientToScreen.
POINT ToScreen(HWND hwnd, int x, int y) {
  POINT pt{x, y};
  ClientToScreen(hwnd, &pt);
  return pt;
}

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace win32::detail

namespace win32::headless {

using namespace win32::detail;

void AdvanceClock(std::uint64_t ms) {
  if (auto* h = Headless()) h->Advance(ms);
}

// Unlike the other controls, this does not check for the headless backend.
void EnableCrossProcess(bool enable) {
  B();
  S().crossProcess = enable;
}

void UseRealClock(bool real) {
  if (auto* h = Headless()) h->UseRealClock(real);
}

double WindowOpacity(HWND hwnd) {
  auto* h = Headless();
  return h ? h->OpacityOf(hwnd) : 1.0;
}

void SetComposited(bool composited) {
  if (auto* h = Headless()) h->SetComposited(composited);
}

void SetDropRegistrationFails(bool fails) {
  if (auto* h = Headless()) h->SetRefuseDrops(fails);
}

// The new list is stored before OnDisplayChange runs, so handlers that query Monitors() see it.
void SetMonitors(const std::vector<Monitor>& monitors) {
  auto* h = Headless();
  if (!h) return;
  std::vector<MonitorDesc> m;
  for (auto& mon : monitors) m.push_back(MonitorDesc{mon.rect, mon.work, mon.dpi});
  h->SetMonitors(std::move(m));
  OnDisplayChange();
}

// Left maps to 0, Right to 1, and any other button to 2.
static int ButtonIndex(Button b) { return b == Button::Left ? 0 : b == Button::Right ? 1 : 2; }

// Stores the screen position so CursorPos() matches, but dispatches in client coordinates.
void MouseMove(HWND hwnd, int x, int y) {
  if (auto* h = Headless()) {
    h->SetCursorPos(ToScreen(hwnd, x, y));
    OnMouseMove(hwnd, x, y);
  }
}

void MouseDown(HWND hwnd, Button button, int x, int y) {
  if (auto* h = Headless()) {
    h->SetCursorPos(ToScreen(hwnd, x, y));
    OnMouseButton(hwnd, ButtonIndex(button), true, x, y, GetTickCount());
  }
}

void MouseUp(HWND hwnd, Button button, int x, int y) {
  // Leaves the stored cursor position where MouseMove or MouseDown put it.
  if (Headless()) OnMouseButton(hwnd, ButtonIndex(button), false, x, y, GetTickCount());
}

// Moves to the point first, so the cursor position is set before the press and release.
void Click(HWND hwnd, int x, int y, Button button) {
  MouseMove(hwnd, x, y);
  MouseDown(hwnd, button, x, y);
  MouseUp(hwnd, button, x, y);
}

void MouseWheel(HWND hwnd, int x, int y, int delta) {
  if (Headless()) OnMouseWheel(hwnd, x, y, delta, false);
}

void MouseLeave(HWND hwnd) {
  if (Headless()) OnMouseLeave(hwnd);
}

void KeyDown(HWND hwnd, UINT vk) {
  if (Headless()) OnKey(hwnd, vk, true);
}

void KeyUp(HWND hwnd, UINT vk) {
  if (Headless()) OnKey(hwnd, vk, false);
}

// Sends key down, then an optional character, then key up. Shift and Ctrl are read with
// GetKeyState while the key is down. Letters lowercase by adding 32, so 'A' (65) becomes 'a' (97)
// unless Shift is down. Keys outside this table, such as arrows or punctuation, send no character.
void Key(HWND hwnd, UINT vk) {
  if (!Headless()) return;
  OnKey(hwnd, vk, true);
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  wchar_t ch = 0;
  if (vk == VK_SPACE || (vk >= '0' && vk <= '9')) ch = static_cast<wchar_t>(vk);
  else if (vk >= 'A' && vk <= 'Z') ch = static_cast<wchar_t>(GetKeyState(VK_SHIFT) < 0 ? vk : vk + 32);
  else if (vk == VK_RETURN) ch = L'\r';
  else if (vk == VK_BACK) ch = L'\b';
  else if (vk == VK_TAB) ch = L'\t';
  else if (vk == VK_ESCAPE) ch = 0x1B;
  // With Ctrl held, letters map to control codes; for example Ctrl+C gives 'C' - 'A' + 1 = 3.
  // Other keys keep their character.
  if (ch && ctrl && vk >= 'A' && vk <= 'Z') ch = static_cast<wchar_t>(vk - 'A' + 1);  // control characters
  if (ch) OnChar(hwnd, static_cast<char32_t>(ch));
  OnKey(hwnd, vk, false);
}

// Sends one OnChar per UTF-16 unit with no key events, so a surrogate pair arrives as two separate
// characters.
void TypeText(HWND hwnd, const std::wstring& text) {
  if (!Headless()) return;
  for (wchar_t c : text) OnChar(hwnd, static_cast<char32_t>(c));
}

void CloseRequest(HWND hwnd) {
  if (Headless()) OnCloseRequest(hwnd);
}

void DragFiles(HWND hwnd, const std::vector<std::wstring>& paths, const std::vector<POINT>& points, bool drop) {
  // With no points nothing is sent, not even a drag enter.
  if (!Headless() || points.empty()) return;
  OnDragEnter(hwnd, paths, ToScreen(hwnd, points.front().x, points.front().y));
  // Every point after the first becomes a drag-over, including the last one, and the drop or leave
  // then follows at that same last point.
  for (std::size_t i = 1; i < points.size(); ++i) OnDragOver(hwnd, ToScreen(hwnd, points[i].x, points[i].y));
  if (drop) OnDrop(hwnd, paths, ToScreen(hwnd, points.back().x, points.back().y));
  else OnDragLeave(hwnd);
}

void DropFiles(HWND hwnd, const std::vector<std::wstring>& paths, int x, int y) {
  // With a single point the sequence is enter then drop at the same spot, with no drag-over.
  DragFiles(hwnd, paths, {POINT{x, y}}, true);
}

// Calls the state handler directly, as a user action would, rather than going through
// SetNativeState, which does nothing here.
void Minimize(HWND hwnd) {
  if (Headless()) OnStateChange(hwnd, SIZE_MINIMIZED);
}
void Maximize(HWND hwnd) {
  if (Headless()) OnStateChange(hwnd, SIZE_MAXIMIZED);
}
void Restore(HWND hwnd) {
  if (Headless()) OnStateChange(hwnd, SIZE_RESTORED);
}
// Reports the rectangle through OnConfigure, as if the user had moved or resized the window.
void UserMoveResize(HWND hwnd, const RECT& rect) {
  if (Headless()) OnConfigure(hwnd, rect);
}

// Only top-level windows have surfaces. A pending invalidation is painted synchronously through
// WM_PAINT before the surface is returned, so callers see up-to-date pixels.
void* Surface(HWND hwnd) {
  auto* h = Headless();
  if (!h) return nullptr;
  auto w = Find(hwnd);
  if (!w || !w->IsTopLevel()) return nullptr;
  if (w->invalid) {
    CallProc(w, WM_PAINT, 0, 0);
    w->invalid = false;
  }
  return h->PaintSurface(hwnd);
}

// Flushes first so drawing done through cairo reaches the image data. Returns false when there is
// no surface or the PNG write fails.
bool RenderToPng(HWND hwnd, const std::string& path) {
  auto* surface = static_cast<cairo_surface_t*>(Surface(hwnd));
  if (!surface) return false;
  cairo_surface_flush(surface);
  return cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

bool TakeMoveDragRequest(HWND hwnd) {
  auto* h = Headless();
  return h && h->TakeMoveDrag(hwnd);
}

RECT ImeCursor() {
  auto* h = Headless();
  return h ? h->ImeCursor() : RECT{};
}

// Returns the last cursor id set on any window, or 0 without the headless backend.
ULONG_PTR CurrentCursorId() {
  auto* h = Headless();
  return h ? h->Cursor() : 0;
}

}  // namespace win32::headless
