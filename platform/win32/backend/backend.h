#pragma once
// What the window core asks of a window system. The core owns the window table, the queue
// and every Win32 rule; a backend only shows surfaces, reports events and blocks for work.
// Every call runs on the UI thread except Wake().
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win32/window.h"

namespace win32::detail {

struct MonitorDesc {
  RECT rect;
  RECT work;
  int dpi = 96;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual BackendKind Kind() const = 0;

  // Top-level windows only; children have no native side.
  virtual void CreateNative(HWND hwnd) = 0;
  virtual void DestroyNative(HWND hwnd) = 0;
  virtual void ShowNative(HWND hwnd, bool visible) = 0;
  virtual void SetNativeState(HWND hwnd, int sizeState) = 0;  // SIZE_RESTORED/MINIMIZED/MAXIMIZED
  virtual void MoveNative(HWND hwnd, const RECT& rect) = 0;
  virtual void SetNativeTitle(HWND hwnd, const std::wstring& title) = 0;
  virtual void SetNativeOwner(HWND hwnd, HWND owner) = 0;
  virtual void SetNativeTopmost(HWND hwnd, bool topmost) = 0;
  virtual void RaiseNative(HWND hwnd, bool activate) = 0;
  virtual void BeginMoveDrag(HWND hwnd) = 0;
  virtual void SetNativeMinSize(HWND hwnd, int width, int height) = 0;
  virtual void SetNativeOpacity(HWND hwnd, double opacity) = 0;
  // The window paints an alpha channel of its own (shadows, rounded corners); before it is shown.
  virtual void SetNativeTranslucent(HWND hwnd) { (void)hwnd; }
  virtual void SetNativeIcon(HWND hwnd, const std::string& pngBytes) = 0;
  virtual void SetNativeCursor(HWND hwnd, ULONG_PTR cursorId) = 0;
  virtual void SetNativeCapture(HWND hwnd, bool capture) = 0;
  // Where the input method should place its candidate window (client coordinates).
  virtual void SetImeCursor(HWND hwnd, const RECT& caret) = 0;

  // Painting: Invalidate asks for a WM_PAINT later (coalesced); Flush paints what is invalid now.
  virtual void Invalidate(HWND hwnd, const RECT& rect) = 0;
  virtual void Flush(HWND hwnd) = 0;
  // The headless backend paints from the queue: it answers the context for BeginPaint.
  virtual void* PaintSurface(HWND hwnd) = 0;  // cairo_surface_t* or null

  virtual std::vector<MonitorDesc> Monitors() = 0;
  virtual POINT CursorPos() = 0;

  // Handles pending native events without blocking.
  virtual void Pump() = 0;
  // Blocks until Wake() or until timeoutMs of the clock have passed (negative: no limit).
  virtual void Wait(int timeoutMs) = 0;
  virtual void Wake() = 0;  // any thread
  virtual std::uint64_t NowMs() = 0;
  // The longest time between the two presses of a double click, press to press.
  static constexpr UINT kDefaultDoubleClickTimeMs = 400;  // the toolkit's own default
  virtual UINT DoubleClickTimeMs() { return kDefaultDoubleClickTimeMs; }

  virtual bool SetClipboardText(const std::wstring& text) = 0;
  virtual std::wstring GetClipboardText() = 0;
  // Shows the dialog and returns its answer; runs nested loops through RunModalLoop.
  virtual int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
  virtual std::vector<std::wstring> FileDialog(const FileDialogOptions& options) = 0;
  // The toolkit's own widget of a top-level window (GtkWindow*), for embedding; null headless.
  virtual void* NativeWidget(HWND hwnd) { (void)hwnd; return nullptr; }
  // Whether a compositing manager blends translucent windows with what lies below them.
  virtual bool IsComposited() { return true; }
  // Whether the window can take drops from the window system; false when the window system
  // refused to register it as a drop site.
  virtual bool AcceptsDrops(HWND hwnd) { (void)hwnd; return true; }
  // From now on an X display that goes away ends the process with 1 and the line
  // "PROGRAM: lost the connection to display NAME" on stderr. Nothing without an X display.
  virtual void EndWithLineWhenDisplayIsLost(const char* program) { (void)program; }
};

std::unique_ptr<Backend> MakeHeadlessBackend();
// Null when no display can be opened.
std::unique_ptr<Backend> MakeGtkBackend();

}  // namespace win32::detail
