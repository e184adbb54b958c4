// The GTK 3 backend: one borderless GtkWindow with one drawing area per top-level window.
// The GLib main context drives the loop; posts from other threads wake it.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>

#include "win32/backend/flatten.h"
#include "win32/src/window/window_state.h"
#include "win32/text.h"

namespace win32::detail {

// Gives the answer for a box that is not shown, and the dialog's default button.
int DefaultMessageBoxAnswer(UINT type);

namespace {

// Native state of one top-level window, owned by the backend's table under its HWND. Its address
// is the user data of every signal handler and idle source set on its widgets, so those must be
// disconnected or removed before it is freed.
struct GtkWin {
  HWND hwnd = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkIMContext* im = nullptr;
  // Characters the input method commits while a key is being filtered, held back so the key's
  // OnKey is reported before them.
  std::vector<char32_t> committed;
  // True only while gtk_im_context_filter_keypress runs; OnCommit uses it to buffer instead of
  // delivering.
  bool inFilter = false;
  // Drawn with an alpha channel (shadows, rounded corners); without a compositing manager
  // it is painted over white and its shape cut to the pixels it paints.
  bool layered = false;
  // The region of painted pixels last cut for this window; owned here and freed on replacement or
  // destruction.
  cairo_region_t* shape = nullptr;
  int shapeWidth = 0, shapeHeight = 0;  // the size the shape was cut for
  // Nonzero while an ApplyShape call is queued; at most one is queued at a time.
  guint shapeIdle = 0;                   // the idle source that hands the shape to GDK
  // Drag and drop: GTK hands data only on request, and says "leave" just before a drop.
  bool dragEntered = false;
  // Tells OnDragData whether requested data belongs to a drop or to the first motion.
  bool dropping = false;
  // Set by drag-leave and cleared by a later motion or drop, so a leave directly followed by a
  // drop never reaches the core.
  bool leavePending = false;
  // Screen coordinates of the latest drag position.
  POINT dragPoint;
  std::vector<std::wstring> dragPaths;
};

// The last button press, kept for BeginMoveDrag and as the timestamp of RaiseNative; before any
// press the time is GDK_CURRENT_TIME.
struct PressInfo {
  guint button = 1;
  int rootX = 0;
  int rootY = 0;
  guint32 time = GDK_CURRENT_TIME;
};

// Returns 0 for keys with no mapping; callers treat 0 as no virtual key. Both letter cases give
// the capital, so GDK_KEY_c and GDK_KEY_C both give 'C'.
UINT VkFromKeyval(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<UINT>('A' + (keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<UINT>('A' + (keyval - GDK_KEY_A));
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<UINT>('0' + (keyval - GDK_KEY_0));
  // Keypad digits map to the numpad codes, not the digit row.
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return static_cast<UINT>(VK_NUMPAD0 + (keyval - GDK_KEY_KP_0));
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return static_cast<UINT>(VK_F1 + (keyval - GDK_KEY_F1));
  switch (keyval) {
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Tab:
    // Shift+Tab produces ISO_Left_Tab, which still reports Tab.
    case GDK_KEY_ISO_Left_Tab: return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R: return VK_MENU;
    case GDK_KEY_Pause: return VK_PAUSE;
    case GDK_KEY_Caps_Lock: return VK_CAPITAL;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return VK_PRIOR;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return VK_NEXT;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return VK_END;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return VK_HOME;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return VK_LEFT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return VK_UP;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return VK_RIGHT;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return VK_DOWN;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert: return VK_INSERT;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return VK_DELETE;
    case GDK_KEY_Super_L: return VK_LWIN;
    case GDK_KEY_Super_R: return VK_RWIN;
    case GDK_KEY_Menu: return VK_APPS;
    case GDK_KEY_KP_Multiply: return VK_MULTIPLY;
    case GDK_KEY_KP_Add: return VK_ADD;
    case GDK_KEY_KP_Subtract: return VK_SUBTRACT;
    case GDK_KEY_KP_Decimal: return VK_DECIMAL;
    case GDK_KEY_KP_Divide: return VK_DIVIDE;
    case GDK_KEY_Num_Lock: return VK_NUMLOCK;
    case GDK_KEY_Scroll_Lock: return VK_SCROLL;
    // Punctuation keyvals map to the OEM codes these keys carry on a US layout.
    case GDK_KEY_semicolon: return VK_OEM_1;
    case GDK_KEY_equal: return VK_OEM_PLUS;
    case GDK_KEY_comma: return VK_OEM_COMMA;
    case GDK_KEY_minus: return VK_OEM_MINUS;
    case GDK_KEY_period: return VK_OEM_PERIOD;
    case GDK_KEY_slash: return VK_OEM_2;
    case GDK_KEY_grave: return VK_OEM_3;
    case GDK_KEY_bracketleft: return VK_OEM_4;
    case GDK_KEY_backslash: return VK_OEM_5;
    case GDK_KEY_bracketright: return VK_OEM_6;
    case GDK_KEY_apostrophe: return VK_OEM_7;
    default: return 0;
  }
}

// The key's unshifted symbol, so that Shift+1 is still VK '1'.
UINT VkFromEvent(GdkEventKey* e) {
  guint base = 0;
  // The hardware keycode is looked up again with no modifiers in the event's group, so Shift+1
  // yields the base '1' rather than the shifted symbol.
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
  if (gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, static_cast<GdkModifierType>(0), e->group,
                                          &base, nullptr, nullptr, nullptr)) {
    if (UINT vk = VkFromKeyval(base)) return vk;
  }
  // When the unmodified symbol maps to nothing, the event's own keyval is tried.
  return VkFromKeyval(e->keyval);
}

// Maps the cursor ids the window core passes to the cursor names gdk_cursor_new_from_name takes;
// any other id falls back to "default".
const char* CursorName(ULONG_PTR id) {
  switch (id) {
    case 32513: return "text";
    case 32514: return "wait";
    case 32515: return "crosshair";
    case 32642: return "nwse-resize";
    case 32643: return "nesw-resize";
    case 32644: return "ew-resize";
    case 32645: return "ns-resize";
    case 32646: return "move";
    case 32648: return "not-allowed";
    case 32649: return "pointer";
    case 32650: return "progress";
    case 32651: return "help";
    default: return "default";
  }
}

// Only local file URIs survive: g_filename_from_uri gives null for others and they are skipped, so
// an empty list is possible even for a valid drop.
std::vector<std::wstring> PathsFromSelection(GtkSelectionData* data) {
  std::vector<std::wstring> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file) {
      paths.push_back(win32::Utf8ToWideStr(file));
      g_free(file);
    }
  }
  g_strfreev(uris);
  return paths;
}

#ifdef GDK_WINDOWING_X11
// The line a lost X connection leaves on stderr, written while the display was still there:
// the handler runs inside Xlib with its lock held and may not allocate or call back into it.
char g_lostDisplayLine[512];
// Stays zero until EndWithLineWhenDisplayIsLost fills the line; then OnDisplayLost writes nothing
// before ending.
std::size_t g_lostDisplayLineSize = 0;

// Xlib calls this when the connection breaks and ends the process if it returns. GDK's own
// handler ends it with 1 too, but says why only at debug level.
[[noreturn]] int OnDisplayLost(Display*) {
  // Writes until the whole line is out, retrying partial writes and EINTR and giving up on any
  // other error; _exit ends without running exit handlers or flushing stdio.
  std::size_t done = 0;
  while (done < g_lostDisplayLineSize) {
    const ssize_t n = ::write(STDERR_FILENO, g_lostDisplayLine + done, g_lostDisplayLineSize - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::_exit(1);
}
#endif

// Maps every top-level HWND to a GtkWin and forwards GTK signals to the window core through static
// handlers that reach the instance via Self().
class GtkBackend final : public Backend {
 public:
  // Monitor hot-plugging is forwarded to the core; needs the default display that MakeGtkBackend
  // opened.
  GtkBackend() {
    GdkDisplay* display = gdk_display_get_default();
    g_signal_connect(display, "monitor-added", G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer) { OnDisplayChange(); }),
                     nullptr);
    g_signal_connect(display, "monitor-removed",
                     G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer) { OnDisplayChange(); }), nullptr);
  }
  BackendKind Kind() const override { return BackendKind::Gtk; }

  // Windows the core does not know are ignored. No-activate windows become GTK popups that take no
  // focus; tool windows stay off the taskbar and pager. The sunk reference keeps the toplevel
  // alive until DestroyNative drops it.
  void CreateNative(HWND hwnd) override {
    auto w = Find(hwnd);
    if (!w) return;
    auto gw = std::make_unique<GtkWin>();
    gw->hwnd = hwnd;
    const bool popup = (w->exStyle & WS_EX_NOACTIVATE) != 0;
    gw->window = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(gw->window);
    GtkWindow* win = GTK_WINDOW(gw->window);
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_position(win, GTK_WIN_POS_NONE);
    if (w->exStyle & WS_EX_TOOLWINDOW) {
      gtk_window_set_skip_taskbar_hint(win, TRUE);
      gtk_window_set_skip_pager_hint(win, TRUE);
    }
    if (popup) gtk_window_set_accept_focus(win, FALSE);
    if (w->exStyle & WS_EX_LAYERED) UseAlphaVisual(gw.get());
    gw->area = gtk_drawing_area_new();
    // The area must take focus: OnButton grabs focus to it, and OnKeyEvent treats keys as ours
    // only while it holds the focus.
    gtk_widget_set_can_focus(gw->area, TRUE);
    gtk_widget_add_events(gw->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                        GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK |
                                        GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                        GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(gw->window), gw->area);
    gw->im = gtk_im_multicontext_new();
    // We draw no preedit text: the input method shows the composition in its own window.
    gtk_im_context_set_use_preedit(gw->im, FALSE);
    // The client window is set in OnRealize, once the GdkWindow exists.
    gtk_im_context_set_client_window(gw->im, nullptr);

    // The pointer stays valid after the unique_ptr moves into the table, since the object itself
    // does not move.
    GtkWin* data = gw.get();
    g_signal_connect(gw->area, "draw", G_CALLBACK(OnDraw), data);
    g_signal_connect(gw->area, "motion-notify-event", G_CALLBACK(OnMotion), data);
    g_signal_connect(gw->area, "button-press-event", G_CALLBACK(OnButton), data);
    g_signal_connect(gw->area, "button-release-event", G_CALLBACK(OnButton), data);
    g_signal_connect(gw->area, "scroll-event", G_CALLBACK(OnScroll), data);
    g_signal_connect(gw->area, "leave-notify-event", G_CALLBACK(OnLeave), data);
    g_signal_connect(gw->window, "key-press-event", G_CALLBACK(OnKeyEvent), data);
    g_signal_connect(gw->window, "key-release-event", G_CALLBACK(OnKeyEvent), data);
    g_signal_connect(gw->window, "focus-in-event", G_CALLBACK(OnFocusEvent), data);
    g_signal_connect(gw->window, "focus-out-event", G_CALLBACK(OnFocusEvent), data);
    g_signal_connect(gw->window, "delete-event", G_CALLBACK(OnDelete), data);
    g_signal_connect(gw->window, "configure-event", G_CALLBACK(OnConfigureEvent), data);
    g_signal_connect(gw->window, "window-state-event", G_CALLBACK(OnWindowState), data);
    g_signal_connect(gw->window, "realize", G_CALLBACK(OnRealize), data);
    g_signal_connect(gw->im, "commit", G_CALLBACK(OnCommit), data);

    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // No default flags: motion, drop and data requests are all handled below, and only URI lists
    // are accepted.
    gtk_drag_dest_set(gw->area, static_cast<GtkDestDefaults>(0), targets, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
    g_signal_connect(gw->area, "drag-motion", G_CALLBACK(OnDragMotion), data);
    g_signal_connect(gw->area, "drag-leave", G_CALLBACK(OnDragLeaveEvent), data);
    g_signal_connect(gw->area, "drag-drop", G_CALLBACK(OnDragDrop), data);
    g_signal_connect(gw->area, "drag-data-received", G_CALLBACK(OnDragData), data);
    // Only the area is shown; the window waits for ShowNative.
    gtk_widget_show(gw->area);
    windows_[hwnd] = std::move(gw);
  }

  void DestroyNative(HWND hwnd) override {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    GtkWin* gw = it->second.get();
    // Handlers go first so that signals raised by destroying the widgets never reach the freed
    // GtkWin; the queued shape call is removed for the same reason.
    g_signal_handlers_disconnect_by_data(gw->area, gw);
    g_signal_handlers_disconnect_by_data(gw->window, gw);
    g_signal_handlers_disconnect_by_data(gw->im, gw);
    gtk_im_context_set_client_window(gw->im, nullptr);
    g_object_unref(gw->im);
    if (gw->shapeIdle) g_source_remove(gw->shapeIdle);
    if (gw->shape) cairo_region_destroy(gw->shape);
    // Destroy ends the widget; the unref then releases the reference sunk in CreateNative.
    gtk_widget_destroy(gw->window);
    g_object_unref(gw->window);
    windows_.erase(it);
  }

  void* NativeWidget(HWND hwnd) override {
    GtkWin* gw = Get(hwnd);
    return gw ? gw->window : nullptr;
  }

  void ShowNative(HWND hwnd, bool visible) override {
    if (GtkWin* gw = Get(hwnd)) {
      if (visible) gtk_widget_show(gw->window);
      else gtk_widget_hide(gw->window);
    }
  }

  // Maximizing and restoring also deiconify, so a minimized window can go straight to either
  // state.
  void SetNativeState(HWND hwnd, int state) override {
    GtkWin* gw = Get(hwnd);
    if (!gw) return;
    GtkWindow* win = GTK_WINDOW(gw->window);
    if (state == SIZE_MINIMIZED) {
      gtk_window_iconify(win);
    } else if (state == SIZE_MAXIMIZED) {
      gtk_window_deiconify(win);
      gtk_window_maximize(win);
    } else {
      gtk_window_deiconify(win);
      gtk_window_unmaximize(win);
    }
  }

  void MoveNative(HWND hwnd, const RECT& r) override {
    if (GtkWin* gw = Get(hwnd)) {
      gtk_window_move(GTK_WINDOW(gw->window), r.left, r.top);
      // GTK needs positive sizes, so an empty or inverted rectangle becomes 1 pixel wide or high.
      gtk_window_resize(GTK_WINDOW(gw->window), std::max(1L, static_cast<long>(r.right - r.left)),
                        std::max(1L, static_cast<long>(r.bottom - r.top)));
    }
  }

  void SetNativeTitle(HWND hwnd, const std::wstring& title) override {
    if (GtkWin* gw = Get(hwnd)) gtk_window_set_title(GTK_WINDOW(gw->window), win32::WideToUtf8Str(title).c_str());
  }

  void SetNativeOwner(HWND hwnd, HWND owner) override {
    GtkWin* gw = Get(hwnd);
    if (!gw) return;
    GtkWin* ow = Get(owner);
    // An unknown or null owner clears the transient parent.
    gtk_window_set_transient_for(GTK_WINDOW(gw->window), ow ? GTK_WINDOW(ow->window) : nullptr);
  }

  void SetNativeTopmost(HWND hwnd, bool topmost) override {
    if (GtkWin* gw = Get(hwnd)) gtk_window_set_keep_above(GTK_WINDOW(gw->window), topmost);
  }

  // Hidden windows are left alone. Activation needs a window that accepts focus; popups are only
  // raised. The last press time lets the window manager accept the request as user-driven.
  void RaiseNative(HWND hwnd, bool activate) override {
    GtkWin* gw = Get(hwnd);
    if (!gw || !gtk_widget_get_visible(gw->window)) return;
    if (activate && gtk_window_get_accept_focus(GTK_WINDOW(gw->window))) {
      gtk_window_present_with_time(GTK_WINDOW(gw->window), press_.time);
      FocusWithoutWindowManager(gw);
    } else if (GdkWindow* gdk = gtk_widget_get_window(gw->window)) {
      gdk_window_raise(gdk);
    }
  }

  // Without a window manager the X server drops a focus request stamped earlier than its last
  // focus change (a dialog closed after the last press), so the window asks again without a time.
  static void FocusWithoutWindowManager(GtkWin* gw) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_widget_get_screen(gw->window);
    GdkWindow* gdk = gtk_widget_get_window(gw->window);
    if (gdk && GDK_IS_X11_SCREEN(screen) &&
        !gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
      gdk_window_focus(gdk, GDK_CURRENT_TIME);
#else
    (void)gw;
#endif
  }

  // Drags from the press recorded by OnButton, so it belongs inside the handling of a press.
  void BeginMoveDrag(HWND hwnd) override {
    if (GtkWin* gw = Get(hwnd))
      gtk_window_begin_move_drag(GTK_WINDOW(gw->window), static_cast<gint>(press_.button), press_.rootX, press_.rootY,
                                 press_.time);
  }

  void SetNativeMinSize(HWND hwnd, int width, int height) override {
    if (GtkWin* gw = Get(hwnd)) {
      GdkGeometry geo{};
      geo.min_width = width;
      geo.min_height = height;
      gtk_window_set_geometry_hints(GTK_WINDOW(gw->window), nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
  }

  // The flag is set even after realising, so OnDraw still flattens the window; only the visual
  // choice needs an unrealised window. App-paintable keeps GTK from filling the background over
  // the alpha.
  static void UseAlphaVisual(GtkWin* gw) {
    gw->layered = true;
    if (gtk_widget_get_realized(gw->window)) return;  // a visual is chosen once, before realising
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(gw->window)))
      gtk_widget_set_visual(gw->window, visual);
    gtk_widget_set_app_paintable(gw->window, TRUE);
  }

  void SetNativeTranslucent(HWND hwnd) override {
    if (GtkWin* gw = Get(hwnd)) UseAlphaVisual(gw);
  }

  void SetNativeOpacity(HWND hwnd, double opacity) override {
    if (GtkWin* gw = Get(hwnd)) gtk_widget_set_opacity(gw->window, opacity);
  }

  void SetNativeIcon(HWND hwnd, const std::string& png) override {
    GtkWin* gw = Get(hwnd);
    if (!gw || png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // On write failure the loader is still closed before being released.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(gw->window), pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  // Cursors are created once per id and cached; nothing happens before the area is realised.
  void SetNativeCursor(HWND hwnd, ULONG_PTR id) override {
    GtkWin* gw = Get(hwnd);
    if (!gw) return;
    GdkWindow* gdk = gtk_widget_get_window(gw->area);
    if (!gdk) return;
    auto& cursor = cursors_[id];
    if (!cursor) cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), CursorName(id));
    gdk_window_set_cursor(gdk, cursor);
  }

  void SetNativeCapture(HWND, bool) override {}  // the press's implicit grab does it

  void SetImeCursor(HWND hwnd, const RECT& caret) override {
    if (GtkWin* gw = Get(hwnd)) {
      // Windows rectangles become x, y, width, height for the input method.
      GdkRectangle r{caret.left, caret.top, caret.right - caret.left, caret.bottom - caret.top};
      gtk_im_context_set_cursor_location(gw->im, &r);
    }
  }

  void Invalidate(HWND hwnd, const RECT& r) override {
    // GTK coalesces these and draws on its own clock, so Flush has nothing to do and no paint
    // surface is offered.
    if (GtkWin* gw = Get(hwnd)) gtk_widget_queue_draw_area(gw->area, r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  void Flush(HWND) override {}
  void* PaintSurface(HWND) override { return nullptr; }

  // A non-null target list means gtk_drag_dest_set registered the area.
  bool AcceptsDrops(HWND hwnd) override {
    auto it = windows_.find(hwnd);
    return it != windows_.end() && gtk_drag_dest_get_target_list(it->second->area) != nullptr;
  }

  // GDK installs its X I/O error handler once, when its display manager starts, so the one
  // set here after the display opened stays.
  void EndWithLineWhenDisplayIsLost(const char* program) override {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    // The line is built now because the handler may not query the display. snprintf returns the
    // untruncated length; a 600-byte line keeps 511 bytes, and the last kept byte is forced to a
    // newline.
    const int n = std::snprintf(g_lostDisplayLine, sizeof g_lostDisplayLine, "%s: lost the connection to display %s\n",
                                program, DisplayString(gdk_x11_display_get_xdisplay(display)));
    if (n <= 0) return;
    g_lostDisplayLineSize = std::min(static_cast<std::size_t>(n), sizeof g_lostDisplayLine - 1);
    g_lostDisplayLine[g_lostDisplayLineSize - 1] = '\n';
    // Only X11 displays get the handler; other display types return earlier.
    XSetIOErrorHandler(OnDisplayLost);
#else
    (void)program;
#endif
  }

  bool IsComposited() override {
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
  }

  // Every monitor gets the one screen resolution, rounded (96.4 gives 96), or 96 when it is unset.
  // The primary monitor is moved first; GDK's x, y, width, height become left, top, right, bottom.
  std::vector<MonitorDesc> Monitors() override {
    std::vector<MonitorDesc> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const double res = gdk_screen_get_resolution(gdk_display_get_default_screen(display));
    const int dpi = res > 0 ? static_cast<int>(std::lround(res)) : 96;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g, wa;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &wa);
      MonitorDesc d{RECT{g.x, g.y, g.x + g.width, g.y + g.height}, RECT{wa.x, wa.y, wa.x + wa.width, wa.y + wa.height},
                    dpi};
      if (m == primary) out.insert(out.begin(), d);
      else out.push_back(d);
    }
    return out;
  }

  POINT CursorPos() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    // Root coordinates; (0, 0) when there is no pointer device.
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return POINT{x, y};
  }

  void Pump() override {
    // Bounded at 64 dispatches so a steady stream of ready sources cannot keep Pump from
    // returning.
    for (int i = 0; i < 64 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  }

  void Wait(int timeoutMs) override {
    guint source = 0;
    // The timer zeroes `source` when it fires, so only an unfired timer is removed below; a
    // negative timeout adds none and blocks until any source dispatches or Wake.
    if (timeoutMs >= 0) source = g_timeout_add(static_cast<guint>(timeoutMs), +[](gpointer p) -> gboolean {
      *static_cast<guint*>(p) = 0;
      return G_SOURCE_REMOVE;
    }, &source);
    g_main_context_iteration(nullptr, TRUE);
    if (source) g_source_remove(source);
  }

  void Wake() override { g_main_context_wakeup(nullptr); }
  // Monotonic microseconds divided down to milliseconds, unaffected by clock changes.
  std::uint64_t NowMs() override { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }
  UINT DoubleClickTimeMs() override {
    gint ms = static_cast<gint>(kDefaultDoubleClickTimeMs);
    if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
    // A non-positive setting falls back to the default.
    return ms > 0 ? static_cast<UINT>(ms) : kDefaultDoubleClickTimeMs;
  }

  bool SetClipboardText(const std::wstring& text) override {
    const std::string utf8 = win32::WideToUtf8Str(text);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), static_cast<gint>(utf8.size()));
    // Storing hands the text to a clipboard manager so it can outlive this process; the result is
    // always true.
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    return true;
  }

  std::wstring GetClipboardText() override {
    // Waits in a nested main loop for the owner's answer; null when the clipboard holds no text.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return {};
    std::wstring out = win32::Utf8ToWideStr(text);
    g_free(text);
    return out;
  }

  int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    if (!OnUiThread()) {
      // GTK belongs to the UI thread; a box asked from elsewhere (a crashing worker) is printed.
      std::fprintf(stderr, "[%s] %s\n", win32::WideToUtf8Str(caption).c_str(), win32::WideToUtf8Str(text).c_str());
      return DefaultMessageBoxAnswer(type);
    }
    GtkMessageType kind = GTK_MESSAGE_OTHER;
    // The icon bits select the dialog kind and the low four bits the button set; other icon values
    // give a plain dialog.
    switch (type & 0xF0) {
      case MB_ICONERROR: kind = GTK_MESSAGE_ERROR; break;
      case MB_ICONQUESTION: kind = GTK_MESSAGE_QUESTION; break;
      case MB_ICONWARNING: kind = GTK_MESSAGE_WARNING; break;
      case MB_ICONINFORMATION: kind = GTK_MESSAGE_INFO; break;
      default: break;
    }
    // Only top-level windows have native sides, so the owner is replaced by its root ancestor.
    GtkWin* ow = Get(owner ? GetAncestor(owner, GA_ROOT) : nullptr);
    GtkWidget* dialog = gtk_message_dialog_new(ow ? GTK_WINDOW(ow->window) : nullptr, GTK_DIALOG_MODAL, kind,
                                               GTK_BUTTONS_NONE, "%s", win32::WideToUtf8Str(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), win32::WideToUtf8Str(caption).c_str());
    struct Button {
      const char* label;
      int id;
    };
    std::vector<Button> buttons;
    switch (type & 0xF) {
      // Underscores mark mnemonics; any other button set gives a single OK.
      case MB_OKCANCEL: buttons = {{"_OK", IDOK}, {"_Cancel", IDCANCEL}}; break;
      case MB_ABORTRETRYIGNORE: buttons = {{"_Abort", IDABORT}, {"_Retry", IDRETRY}, {"_Ignore", IDIGNORE}}; break;
      case MB_YESNOCANCEL: buttons = {{"_Yes", IDYES}, {"_No", IDNO}, {"_Cancel", IDCANCEL}}; break;
      case MB_YESNO: buttons = {{"_Yes", IDYES}, {"_No", IDNO}}; break;
      case MB_RETRYCANCEL: buttons = {{"_Retry", IDRETRY}, {"_Cancel", IDCANCEL}}; break;
      default: buttons = {{"_OK", IDOK}}; break;
    }
    for (auto& b : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.id);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), DefaultMessageBoxAnswer(type));
    if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    int answer = 0;
    // GTK's own responses, such as closing the window, are negative; they become -1 so the loop
    // still ends while answer stays 0 only until a response.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer p) {
      *static_cast<int*>(p) = response > 0 ? response : -1;
    }), &answer);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    win32::RunModalLoop(nullptr, [&] { return answer != 0; });
    gtk_widget_destroy(dialog);
    if (answer > 0) return answer;
    // Closed by the window manager: Cancel when there is one, else the default.
    for (auto& b : buttons)
      if (b.id == IDCANCEL) return IDCANCEL;
    return buttons.size() == 1 ? buttons[0].id : DefaultMessageBoxAnswer(type);
  }

  std::vector<std::wstring> FileDialog(const FileDialogOptions& o) override {
    // A folder choice outranks save, which outranks open.
    GtkFileChooserAction action = o.selectFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : o.save       ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWin* ow = Get(o.owner ? GetAncestor(o.owner, GA_ROOT) : nullptr);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(win32::WideToUtf8Str(o.title).c_str(), ow ? GTK_WINDOW(ow->window) : nullptr,
                                    action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    // Multiple selection never applies to saving.
    gtk_file_chooser_set_select_multiple(fc, o.multiSelect && !o.save);
    if (o.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!o.initialFolder.empty()) gtk_file_chooser_set_current_folder(fc, win32::WideToUtf8Str(o.initialFolder).c_str());
    if (o.save && !o.initialName.empty()) gtk_file_chooser_set_current_name(fc, win32::WideToUtf8Str(o.initialName).c_str());
    for (auto& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, win32::WideToUtf8Str(f.name).c_str());
      for (auto& p : f.patterns) {
        // Patterns match without regard to case, as on Windows.
        std::string ci;
        // Each ASCII letter becomes a class of both cases, so "*.png" becomes "*.[pP][nN][gG]";
        // bytes of non-ASCII characters pass through unchanged.
        for (char c : win32::WideToUtf8Str(p)) {
          if (g_ascii_isalpha(c)) {
            ci += '[';
            ci += g_ascii_tolower(c);
            ci += g_ascii_toupper(c);
            ci += ']';
          } else {
            ci += c;
          }
        }
        gtk_file_filter_add_pattern(filter, ci.c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);
    }
    int response = 0;
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog*, gint r, gpointer p) {
      *static_cast<int*>(p) = r == 0 ? -1 : r;
    }), &response);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    win32::RunModalLoop(nullptr, [&] { return response != 0; });
    std::vector<std::wstring> out;
    // Anything but Accept, such as Cancel or closing, gives an empty list.
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(fc);
      for (GSList* n = names; n; n = n->next) {
        out.push_back(win32::Utf8ToWideStr(static_cast<char*>(n->data)));
        g_free(n->data);
      }
      g_slist_free(names);
    }
    g_object_unref(chooser);
    return out;
  }

 private:
  GtkWin* Get(HWND hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // B() is the active backend; handlers run only for windows this backend created, so the cast
  // holds there.
  static GtkBackend& Self() { return static_cast<GtkBackend&>(B()); }

  // The input method needs the GdkWindow, which exists only once the window is realised.
  static void OnRealize(GtkWidget*, GtkWin* gw) {
    gtk_im_context_set_client_window(gw->im, gtk_widget_get_window(gw->window));
  }

  static gboolean ApplyShape(gpointer data) {
    auto* gw = static_cast<GtkWin*>(data);
    // Cleared first so a later draw can queue another call.
    gw->shapeIdle = 0;
    if (!gw->shape) return G_SOURCE_REMOVE;
    gtk_widget_shape_combine_region(gw->window, gw->shape);
    // GDK hands a new shape to the X server when it next paints the window; without a paint
    // the corners outside the shape stayed on screen as black pixels.
    gtk_widget_queue_draw(gw->area);
    return G_SOURCE_REMOVE;
  }

  // With a compositor, or for windows without alpha, the core paints straight into GTK's context
  // within the clip (an empty rectangle when there is none). Otherwise painting goes through an
  // off-screen image. A clip covering the whole allocation counts as whole: for a 300 by 200 area,
  // a clip of 0, 0, 300, 200 is whole.
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, GtkWin* gw) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    GdkRectangle drawn{};
    const bool whole = gdk_cairo_get_clip_rectangle(cr, &drawn) && drawn.x <= 0 && drawn.y <= 0 &&
                       drawn.x + drawn.width >= width && drawn.y + drawn.height >= height;
    // No shape yet, or one cut for another size, forces a whole repaint and a new shape.
    const bool resized = !gw->shape || gw->shapeWidth != width || gw->shapeHeight != height;
    if (gw->layered && screen && !gdk_screen_is_composited(screen)) {
      // No compositor blends the translucent pixels: they would show black. A whole-window draw
      // is painted off screen, laid over white and the window cut to its painted pixels; partial
      // draws keep that shape and are laid over white too (a shadow drawn as is would darken).
      // Cutting the shadow away instead left a white card without an edge over white pages.
      cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height));
      cairo_t* own = cairo_create(image);
      // Partial painting is kept only when the size matches the current shape; otherwise the core
      // repaints everything.
      const bool clipped = !whole && !resized && drawn.width > 0 && drawn.height > 0;
      PaintWithContext(gw->hwnd, own,
                       clipped ? RECT{drawn.x, drawn.y, drawn.x + drawn.width, drawn.y + drawn.height}
                               : RECT{0, 0, width, height});
      cairo_destroy(own);
      // Flushed before the pixels are changed directly, and marked dirty after, so cairo sees the
      // edited data.
      cairo_surface_flush(image);
      FlattenOverWhite(reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(image)),
                       cairo_image_surface_get_width(image), cairo_image_surface_get_height(image),
                       cairo_image_surface_get_stride(image));
      cairo_surface_mark_dirty(image);
      // The region covers the pixels that are not fully transparent after flattening.
      cairo_region_t* shape = (whole || resized) ? gdk_cairo_region_create_from_surface(image) : nullptr;
      // Only a changed shape is set: setting one makes the window system expose it again.
      // A shape set inside a draw handler is recorded by GDK but never sent to the X server
      // (the corners outside it then showed black): it is handed over after the draw.
      if (shape && (!gw->shape || !cairo_region_equal(shape, gw->shape))) {
        if (gw->shapeIdle == 0) gw->shapeIdle = g_idle_add(ApplyShape, gw);
        if (gw->shape) cairo_region_destroy(gw->shape);
        gw->shape = shape;
        gw->shapeWidth = width;
        gw->shapeHeight = height;
      } else if (shape) {
        cairo_region_destroy(shape);
      }
      // GTK's clip limits what the image changes on screen.
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_surface_destroy(image);
      return TRUE;
    }
    GdkRectangle clip;
    RECT area{};
    if (gdk_cairo_get_clip_rectangle(cr, &clip)) area = RECT{clip.x, clip.y, clip.x + clip.width, clip.y + clip.height};
    PaintWithContext(gw->hwnd, cr, area);
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, GtkWin* gw) {
    // Flooring keeps -0.5 at -1, outside the window, where truncation would give 0.
    OnMouseMove(gw->hwnd, static_cast<int>(std::floor(e->x)), static_cast<int>(std::floor(e->y)));
    return TRUE;
  }

  // An event's own time; one sent without a time (GDK_CURRENT_TIME, as programs that send
  // synthetic events may) takes the time it arrives, or every such press would seem to follow
  // the one before it at once.
  static DWORD EventTime(guint32 time) { return time != GDK_CURRENT_TIME ? time : static_cast<DWORD>(GetTickCount()); }

  static gboolean OnButton(GtkWidget* widget, GdkEventButton* e, GtkWin* gw) {
    // GDK also sends double and triple presses; the core finds those itself from the times.
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;  // doubles are ours
    // GDK left, right and middle (1, 3, 2) become core buttons 0, 1 and 2; any other button is
    // passed on unhandled.
    const int button = e->button == 1 ? 0 : e->button == 3 ? 1 : e->button == 2 ? 2 : -1;
    if (button < 0) return FALSE;
    if (e->type == GDK_BUTTON_PRESS) {
      // Recorded before the core sees the press so that a BeginMoveDrag or RaiseNative made while
      // handling it uses this press.
      Self().press_ = PressInfo{e->button, static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time};
      gtk_widget_grab_focus(widget);
    }
    OnMouseButton(gw->hwnd, button, e->type == GDK_BUTTON_PRESS, static_cast<int>(std::floor(e->x)),
                  static_cast<int>(std::floor(e->y)), EventTime(e->time));
    return TRUE;
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, GtkWin* gw) {
    // Scroll events carry client coordinates; one discrete step is one WHEEL_DELTA, up and right
    // positive.
    const int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
    switch (e->direction) {
      case GDK_SCROLL_UP: OnMouseWheel(gw->hwnd, x, y, WHEEL_DELTA, false); break;
      case GDK_SCROLL_DOWN: OnMouseWheel(gw->hwnd, x, y, -WHEEL_DELTA, false); break;
      case GDK_SCROLL_LEFT: OnMouseWheel(gw->hwnd, x, y, -WHEEL_DELTA, true); break;
      case GDK_SCROLL_RIGHT: OnMouseWheel(gw->hwnd, x, y, WHEEL_DELTA, true); break;
      case GDK_SCROLL_SMOOTH: {
        // GDK's positive delta_y scrolls down, hence the sign flip: delta_y 0.5 gives -60. Steps
        // that round to zero are dropped.
        const int dy = static_cast<int>(std::lround(-e->delta_y * WHEEL_DELTA));
        const int dx = static_cast<int>(std::lround(e->delta_x * WHEEL_DELTA));
        if (dy) OnMouseWheel(gw->hwnd, x, y, dy, false);
        if (dx) OnMouseWheel(gw->hwnd, x, y, dx, true);
        break;
      }
    }
    return TRUE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, GtkWin* gw) {
    // A leave into a child window of the area keeps the pointer inside, so it is not reported;
    // FALSE lets GTK go on handling it.
    if (e->detail != GDK_NOTIFY_INFERIOR) OnMouseLeave(gw->hwnd);
    return FALSE;
  }

  static gboolean OnKeyEvent(GtkWidget*, GdkEventKey* e, GtkWin* gw) {
    // An embedded widget with the focus (a web page) gets its keys from GTK itself.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(gw->window));
    if (focus && focus != gw->area) return FALSE;
    const bool down = e->type == GDK_KEY_PRESS;
    const UINT vk = VkFromEvent(e);
    // The input method may commit text during filtering; collecting it first lets the key be
    // reported before its characters.
    gw->committed.clear();
    gw->inFilter = true;
    const bool filtered = gtk_im_context_filter_keypress(gw->im, e);
    gw->inFilter = false;
    // A key the input method swallowed without text is part of a composition.
    if (vk && (!filtered || !gw->committed.empty())) OnKey(gw->hwnd, vk, down);
    for (char32_t c : gw->committed) OnChar(gw->hwnd, c);
    // Unfiltered presses may still produce a character: Ctrl+C gives vk 'C' and character 3. Alt
    // chords give none, and with Ctrl only control characters pass.
    if (down && !filtered) {
      const bool ctrl = (e->state & GDK_CONTROL_MASK) != 0;
      const bool alt = (e->state & GDK_MOD1_MASK) != 0;
      char32_t ch = gdk_keyval_to_unicode(e->keyval);
      if (ctrl && vk >= 'A' && vk <= 'Z') ch = static_cast<char32_t>(vk - 'A' + 1);  // control characters
      else if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) ch = U'\r';
      else if (e->keyval == GDK_KEY_BackSpace) ch = U'\b';
      else if (e->keyval == GDK_KEY_Escape) ch = 0x1B;
      else if (e->keyval == GDK_KEY_Tab || e->keyval == GDK_KEY_ISO_Left_Tab) ch = U'\t';
      if (ch && !alt && (ctrl ? ch < 0x20 : true)) OnChar(gw->hwnd, ch);
    }
    // TRUE stops GTK's own key handling for keys that reach the area.
    return TRUE;
  }

  static void OnCommit(GtkIMContext*, const gchar* text, GtkWin* gw) {
    const std::wstring w = win32::Utf8ToWideStr(text);
    for (wchar_t c : w) {
      // Outside filtering, such as text committed from an input method's own window, each
      // character goes straight to the core.
      if (gw->inFilter) gw->committed.push_back(static_cast<char32_t>(c));
      else OnChar(gw->hwnd, static_cast<char32_t>(c));
    }
  }

  static gboolean OnFocusEvent(GtkWidget*, GdkEventFocus* e, GtkWin* gw) {
    // The input method follows the window's focus so that its window shows and hides with it.
    if (e->in) gtk_im_context_focus_in(gw->im);
    else gtk_im_context_focus_out(gw->im);
    OnFocus(gw->hwnd, e->in != 0);
    return FALSE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, GtkWin* gw) {
    OnCloseRequest(gw->hwnd);
    // Nothing is destroyed here; the window goes only through DestroyNative.
    return TRUE;  // the window procedure decides
  }

  static gboolean OnConfigureEvent(GtkWidget* widget, GdkEventConfigure*, GtkWin* gw) {
    int x = 0, y = 0, w = 0, h = 0;
    // Position and size are read back from the window rather than the event.
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    OnConfigure(gw->hwnd, RECT{x, y, x + w, y + h});
    return FALSE;
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, GtkWin* gw) {
    const GdkWindowState st = e->new_window_state;
    // Only minimize and maximize changes are reported; minimized wins when both flags are set.
    if (!(e->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED))) return FALSE;
    const int state = (st & GDK_WINDOW_STATE_ICONIFIED)   ? SIZE_MINIMIZED
                      : (st & GDK_WINDOW_STATE_MAXIMIZED) ? SIZE_MAXIMIZED
                                                          : SIZE_RESTORED;
    OnStateChange(gw->hwnd, state);
    return FALSE;
  }

  static POINT DragScreenPoint(GtkWin* gw, gint x, gint y) {
    POINT pt{x, y};
    ClientToScreen(gw->hwnd, &pt);
    return pt;
  }

  // Picks an action the source offers, preferring copy, then link, then copy for a requested link,
  // then move; 0 refuses. A link effect against an offer of copy and move gives copy.
  static GdkDragAction ToAction(DWORD effect, GdkDragContext* ctx) {
    const GdkDragAction offered = gdk_drag_context_get_actions(ctx);
    if ((effect & DROPEFFECT_COPY) && (offered & GDK_ACTION_COPY)) return GDK_ACTION_COPY;
    if ((effect & DROPEFFECT_LINK) && (offered & GDK_ACTION_LINK)) return GDK_ACTION_LINK;
    if ((effect & DROPEFFECT_LINK) && (offered & GDK_ACTION_COPY)) return GDK_ACTION_COPY;
    if ((effect & DROPEFFECT_MOVE) && (offered & GDK_ACTION_MOVE)) return GDK_ACTION_MOVE;
    return static_cast<GdkDragAction>(0);
  }

  static gboolean OnDragMotion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, GtkWin* gw) {
    // Any motion cancels a leave still waiting in the idle queue.
    gw->leavePending = false;
    gw->dragPoint = DragScreenPoint(gw, x, y);
    if (!gw->dragEntered) {
      GdkAtom target = gtk_drag_dest_find_target(widget, ctx, nullptr);
      // FALSE tells GTK the area is not a drop zone for this drag.
      if (target == GDK_NONE) return FALSE;
      gw->dropping = false;
      // The status is sent from OnDragData once the data is known.
      gtk_drag_get_data(widget, ctx, target, time);  // DragEnter when the data arrives
      return TRUE;
    }
    gdk_drag_status(ctx, ToAction(OnDragOver(gw->hwnd, gw->dragPoint), ctx), time);
    return TRUE;
  }

  static void OnDragLeaveEvent(GtkWidget*, GdkDragContext*, guint, GtkWin* gw) {
    if (!gw->dragEntered) return;
    // GTK sends a leave just before each drop, so the leave is deferred to idle and dropped if a
    // motion or drop clears it first.
    gw->leavePending = true;
    // By handle: the window may be gone when the idle call runs.
    g_idle_add(+[](gpointer p) -> gboolean {
      // The cast in Self() needs the GTK backend still active.
      if (B().Kind() != BackendKind::Gtk) return G_SOURCE_REMOVE;
      GtkWin* g = Self().Get(static_cast<HWND>(p));
      if (g && g->leavePending && g->dragEntered) {
        g->leavePending = false;
        g->dragEntered = false;
        OnDragLeave(g->hwnd);
      }
      return G_SOURCE_REMOVE;
    }, gw->hwnd);
  }

  static gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, GtkWin* gw) {
    gw->leavePending = false;
    gw->dragPoint = DragScreenPoint(gw, x, y);
    GdkAtom target = gtk_drag_dest_find_target(widget, ctx, nullptr);
    if (target == GDK_NONE) {
      // Finishes the drag as failed when no URI list is offered.
      gtk_drag_finish(ctx, FALSE, FALSE, time);
      return TRUE;
    }
    // The result is reported and the drag finished in OnDragData.
    gw->dropping = true;
    gtk_drag_get_data(widget, ctx, target, time);
    return TRUE;
  }

  static void OnDragData(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint, guint time,
                         GtkWin* gw) {
    std::vector<std::wstring> paths = PathsFromSelection(data);
    if (gw->dropping) {
      gw->dropping = false;
      gw->dragEntered = false;
      const DWORD effect = OnDrop(gw->hwnd, paths, DragScreenPoint(gw, x, y));
      // Success follows the core's effect; the source is never asked to delete its data.
      gtk_drag_finish(ctx, effect != DROPEFFECT_NONE, FALSE, time);
      return;
    }
    // The first data of a drag enters it; later motions only ask OnDragOver.
    gw->dragEntered = true;
    gw->dragPaths = paths;
    gdk_drag_status(ctx, ToAction(OnDragEnter(gw->hwnd, paths, gw->dragPoint), ctx), time);
  }

  // Owns every native window state, keyed by HWND.
  std::map<HWND, std::unique_ptr<GtkWin>> windows_;
  // One cursor per id, created on first use.
  std::map<ULONG_PTR, GdkCursor*> cursors_;
  PressInfo press_;
};

}  // namespace

std::unique_ptr<Backend> MakeGtkBackend() {
  // Null when GTK cannot open a display; the backend is built only after that, since its
  // constructor needs the default display.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkBackend>();
}

}  // namespace win32::detail
