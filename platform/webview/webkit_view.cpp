// The WebKitGTK view: a native widget over the host window's drawing area, inside an overlay
// that replaces the drawing area as the window's child the first time a view is placed there.
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "webview/webview.h"
#include "win32/text.h"
#include "win32/window.h"

namespace lpweb {

namespace {

// Name of the script message handler: it is registered on the content manager in Ensure and passed
// to BuildBindingScript, so the injected script posts its calls to it.
constexpr char kHandlerName[] = "lumapack";

// One engine context per cookie file: cookies in the file, other site data in a folder beside it.
WebKitWebContext* ContextFor(const std::string& cookiePath) {
  // One context per path is cached, so views sharing a cookie file share it. Entries are never
  // erased or released.
  static std::map<std::string, WebKitWebContext*> contexts;
  auto it = contexts.find(cookiePath);
  if (it != contexts.end()) return it->second;
  WebKitWebContext* ctx = nullptr;
  // An empty path gets an ephemeral context, which keeps cookies and site data in memory only.
  if (cookiePath.empty()) {
    ctx = webkit_web_context_new_ephemeral();
  } else {
    // For example, a cookie path of "/home/u/c.db" gives the data folder "/home/u/c.db-data", with
    // its cache in "/home/u/c.db-data/cache".
    const std::string dataDir = cookiePath + "-data";
    // The engine makes them with the usual modes; made first, they are the user's alone.
    ::mkdir(dataDir.c_str(), 0700);
    // Creates the cookie file with mode 0600 if it does not exist. O_NOFOLLOW makes the open fail
    // when the path is a symlink. Any failure is ignored, and the descriptor is closed at once.
    const int fd = ::open(cookiePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", (dataDir + "/cache").c_str(), nullptr);
    ctx = webkit_web_context_new_with_website_data_manager(data);
    // From here on, only the context's reference to the manager is kept.
    g_object_unref(data);
    // Cookies persist in SQLite form in the file prepared above.
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(ctx), cookiePath.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  contexts[cookiePath] = ctx;  // kept for the process's life, as the engine expects
  return ctx;
}

// A WebView on WebKitGTK. The widget is built lazily by Ensure, and engine signals reach the
// static handlers below with this object as their data.
class WebKitView final : public WebView {
 public:
  // cancel_ lets pending script evaluations be cancelled at destruction. The binding observer is
  // registered under this object and removed in the destructor.
  WebKitView() : cancel_(g_cancellable_new()) {
    AddBindingObserver(this, [this] { UpdateBindings(); });
  }

  // Teardown order matters. The observer goes first, so no UpdateBindings runs mid-teardown.
  // Cancelling makes a pending OnSize return before it touches this object. Disconnecting by data
  // stops further signals from reaching it, and the final unref balances the ref_sink in Ensure.
  ~WebKitView() override {
    RemoveBindingObserver(this);
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (view_) {
      g_signal_handlers_disconnect_by_data(view_, this);
      if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
      webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view_));
      gtk_widget_destroy(view_);
      g_object_unref(view_);
    }
    if (ucm_) g_object_unref(ucm_);
  }

  void SetCallbacks(WebViewCallbacks callbacks) override { cb_ = std::move(callbacks); }
  // Takes effect only before the view exists, because Ensure picks the context once.
  void SetCookieJarPath(const std::wstring& path) override {
    if (!view_) cookiePath_ = win32::WideToUtf8Str(path);
  }
  // Stored as ARGB. It is applied now if the view exists, otherwise when Ensure creates it.
  void SetBackgroundColor(std::uint32_t argb) override {
    bg_ = argb;
    if (view_) ApplyBackground();
  }

  // Resets the outcome flags and content size, so results of the previous page are never reported
  // for this one.
  void LoadUrl(const std::wstring& url) override {
    Ensure();
    succeeded_ = false;
    failed_ = false;
    contentW_ = contentH_ = 0;
    // The load this one replaces reports itself cancelled.
    expectCancel_ = webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view_));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), win32::WideToUtf8Str(url).c_str());
  }
  // A cancel error is expected only when a load was actually running.
  void StopLoading() override {
    if (!view_) return;
    expectCancel_ = webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view_));
    webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view_));
  }
  bool IsLoadingSucceeded() const override { return succeeded_; }
  // Empty when there is no view or no URI yet.
  std::wstring CurrentUrl() const override {
    const char* uri = view_ ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_)) : nullptr;
    return uri ? win32::Utf8ToWideStr(uri) : std::wstring();
  }
  // Set by OnSize once a load finishes. It stays 0 before then, on failure, or when the size
  // cannot be read.
  int ContentsWidth() const override { return contentW_; }
  int ContentsHeight() const override { return contentH_; }

  // The view is created if needed and moved into the overlay of the host's native window.
  // Placement does nothing when the host has no native widget.
  void Place(HWND host, const RECT& rect, bool visible) override {
    Ensure();
    auto* window = static_cast<GtkWidget*>(win32::GetNativeWindowWidget(host));
    if (!window) return;
    GtkWidget* overlay = OverlayOf(window);
    if (gtk_widget_get_parent(view_) != overlay) {
      // view_ survives this removal because this object holds its own reference from
      // g_object_ref_sink.
      if (GtkWidget* old = gtk_widget_get_parent(view_)) gtk_container_remove(GTK_CONTAINER(old), view_);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view_);
      gtk_widget_set_halign(view_, GTK_ALIGN_START);
      gtk_widget_set_valign(view_, GTK_ALIGN_START);
    }
    // For example, rect {10,20,310,220} places a 300×200 view at (10,20).
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    // A zero or negative size hides the view just as visible=false does. The stored rectangle is
    // then left as it was.
    const bool show = visible && w > 0 && h > 0;
    if (show) {
      // The overlay asks for the exact rectangle: a size request is only a minimum, and a page's
      // natural height would let the view reach past its control.
      auto* placed = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(view_), kPlacedRect));
      // The rectangle lives on the widget so that the static PlaceChild can read it. It is freed
      // with g_free when the widget is finalized.
      if (!placed) {
        placed = g_new0(GdkRectangle, 1);
        g_object_set_data_full(G_OBJECT(view_), kPlacedRect, placed, g_free);
      }
      *placed = GdkRectangle{rect.left, rect.top, w, h};
      gtk_widget_set_size_request(view_, w, h);
      gtk_widget_show(view_);
      // Makes the overlay ask PlaceChild for positions again.
      gtk_widget_queue_resize(overlay);
    } else {
      gtk_widget_hide(view_);
    }
  }

  void SetFocus() override {
    if (view_ && gtk_widget_get_visible(view_)) gtk_widget_grab_focus(view_);
  }
  // Clears the toplevel's focus only when the view holds it; any other focused widget keeps it.
  void KillFocus() override {
    if (!view_) return;
    GtkWidget* top = gtk_widget_get_toplevel(view_);
    if (GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == view_) gtk_window_set_focus(GTK_WINDOW(top), nullptr);
  }
  // Height in pixels of the strip at the view's top where a left press drags the window. Zero or
  // less turns dragging off (see OnPress).
  void SetDragStripHeight(int pixels) override { strip_ = pixels; }

  // Nothing receives the result. cancel_ aborts the evaluation if the view is destroyed first.
  void RunScript(const std::wstring& script) override {
    Ensure();
    const std::string s = win32::WideToUtf8Str(script);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), s.c_str(), static_cast<gssize>(s.size()), nullptr,
                                        nullptr, cancel_, nullptr, nullptr);
  }

 private:
  static constexpr const char* kPlacedRect = "lp-placed-rect";

  // Returning TRUE makes the overlay use the stored rectangle. Children without one get FALSE, and
  // the overlay positions them itself.
  static gboolean PlaceChild(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer) {
    auto* placed = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(child), kPlacedRect));
    if (!placed) return FALSE;
    *allocation = *placed;
    return TRUE;
  }

  // Reuses the window's child if it is already an overlay. Otherwise the current child is wrapped
  // in a new overlay, and the extra reference keeps it alive while the window lets it go.
  static GtkWidget* OverlayOf(GtkWidget* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && GTK_IS_OVERLAY(child)) return child;
    GtkWidget* overlay = gtk_overlay_new();
    // Connected without data, since each child carries its own rectangle.
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(PlaceChild), nullptr);
    if (child) {
      g_object_ref(child);
      gtk_container_remove(GTK_CONTAINER(window), child);
      gtk_container_add(GTK_CONTAINER(overlay), child);
      g_object_unref(child);
    }
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show(overlay);
    return overlay;
  }

  void Ensure() {
    if (view_) return;
    // The handler must be registered before the view is built around this manager, so page
    // messages have somewhere to go.
    ucm_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm_, kHandlerName);
    g_signal_connect(ucm_, (std::string("script-message-received::") + kHandlerName).c_str(),
                     G_CALLBACK(OnScriptMessage), this);
    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ContextFor(cookiePath_),
                                    "user-content-manager", ucm_, nullptr));
    // Sinks the floating reference so this object owns the widget independently of any container.
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
    // Pages cannot open windows from script on their own. Windows they do open arrive through
    // "create" and OnCreate.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Button presses are needed for the drag strip in OnPress.
    gtk_widget_add_events(view_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(OnUriChanged), this);
    g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(OnPress), this);
    ApplyBackground();
    UpdateBindings();
  }

  // For example, 0x80FF0000 gives red 1.0, green 0, blue 0 and alpha 128/255 ≈ 0.502.
  void ApplyBackground() {
    GdkRGBA c{((bg_ >> 16) & 0xFF) / 255.0, ((bg_ >> 8) & 0xFF) / 255.0, (bg_ & 0xFF) / 255.0,
              ((bg_ >> 24) & 0xFF) / 255.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &c);
  }

  // Does nothing before Ensure. It replaces every user script with one built from the current
  // function names, injected into the top frame at document start of later loads.
  void UpdateBindings() {
    if (!ucm_) return;
    webkit_user_content_manager_remove_all_scripts(ucm_);
    const std::string src = BuildBindingScript(GlobalFunctionNames(), kHandlerName);
    WebKitUserScript* script = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
    // Names bound after the page loaded reach it now too.
    if (view_ && webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_)))
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), src.c_str(), static_cast<gssize>(src.size()), nullptr,
                                          nullptr, cancel_, nullptr, nullptr);
  }

  // Only string messages are parsed. A null string counts as empty, and a message that fails to
  // parse is dropped.
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, WebKitView* self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string name;
    std::vector<std::wstring> args;
    const bool ok = ParseScriptMessage(text ? text : "", name, args);
    g_free(text);
    if (ok) CallGlobalFunction(self, name, args);
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, WebKitView* self) {
    if (event == WEBKIT_LOAD_STARTED) {
      if (self->cb_.urlBegin) self->cb_.urlBegin(self->CurrentUrl());
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      if (self->cb_.paintUpdated) self->cb_.paintUpdated();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      if (self->cb_.urlEnd) self->cb_.urlEnd(self->CurrentUrl());
      // The failure was already handled in OnLoadFailed. The finish is reported at once, with
      // succeeded_ false and the size left at 0.
      if (self->failed_) {
        self->succeeded_ = false;
        if (self->cb_.loadingFinished) self->cb_.loadingFinished();
        return;
      }
      // The outcome waits for the page's size, which the dialogs lay themselves out by.
      static const char kSize[] =
          "(function(){var d=document.documentElement,b=document.body;"
          "return JSON.stringify([Math.max(d.scrollWidth,b?b.scrollWidth:0),Math.max(d.scrollHeight,b?b.scrollHeight:0)]);})()";
      // self is the callback data. cancel_ keeps the callback from using it after destruction.
      webkit_web_view_evaluate_javascript(view, kSize, -1, nullptr, nullptr, self->cancel_, OnSize, self);
    }
  }

  // Any error other than cancellation still reports the finish, with the size left at 0.
  static void OnSize(GObject* source, GAsyncResult* res, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the view is gone
    }
    auto* self = static_cast<WebKitView*>(data);
    int w = 0, h = 0;
    if (value && jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      // For example, "[1024,768]" gives w=1024 and h=768. Text that does not match leaves the
      // values it could not read at 0.
      if (text) std::sscanf(text, "[%d,%d]", &w, &h);
      g_free(text);
    }
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    self->contentW_ = w;
    self->contentH_ = h;
    // Success also requires that no failure was recorded for the load by the time the size
    // arrived.
    self->succeeded_ = !self->failed_;
    if (self->cb_.loadingFinished) self->cb_.loadingFinished();
  }

  // Always returns TRUE, so the engine shows no error page. failed_ is set even for an expected
  // cancel, so that load's finish reports succeeded_ false.
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, WebKitView* self) {
    self->failed_ = true;
    self->succeeded_ = false;
    // A load we stopped or replaced is not a failure of the page; its finish still comes.
    if (self->expectCancel_ && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
      // Only one cancel is excused for each stop or replacement.
      self->expectCancel_ = false;
      return TRUE;
    }
    if (self->cb_.loadFailed) self->cb_.loadFailed();
    return TRUE;  // no engine error page
  }

  static void OnUriChanged(GObject*, GParamSpec*, WebKitView* self) {
    if (self->cb_.urlChanged) self->cb_.urlChanged(self->CurrentUrl());
  }

  // Returning null means the engine creates no new view.
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, WebKitView* self) {
    if (self->cb_.createView) self->cb_.createView();
    // The new window's page opens in this same view.
    if (WebKitURIRequest* req = webkit_navigation_action_get_request(action))
      webkit_web_view_load_request(view, req);
    return nullptr;
  }

  static gboolean OnPress(GtkWidget* widget, GdkEventButton* e, WebKitView* self) {
    // Only a single left press within the strip starts a move. With strip_ 30, a press at y=12
    // drags the window and one at y=40 does not. Double-click events are excluded.
    if (e->type != GDK_BUTTON_PRESS || e->button != 1 || self->strip_ <= 0 || e->y > self->strip_) return FALSE;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (GTK_IS_WINDOW(top))
      gtk_window_begin_move_drag(GTK_WINDOW(top), static_cast<gint>(e->button), static_cast<gint>(e->x_root),
                                 static_cast<gint>(e->y_root), e->time);
    return FALSE;  // the page sees the press too
  }

  WebViewCallbacks cb_;
  GtkWidget* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::string cookiePath_;
  // Opaque white by default.
  std::uint32_t bg_ = 0xFFFFFFFF;
  // True only after a finished load has reported its size with no failure recorded.
  bool succeeded_ = false;
  // Set by any load failure, including an expected cancel, and cleared by LoadUrl.
  bool failed_ = false;
  // Set when a running load is stopped or replaced, so its cancel error is not reported as
  // loadFailed.
  bool expectCancel_ = false;
  int contentW_ = 0, contentH_ = 0;
  int strip_ = 0;
};

}  // namespace

// The returned view has no widget yet. LoadUrl, Place or RunScript creates it on first use.
std::unique_ptr<WebView> CreateWebKitView() { return std::make_unique<WebKitView>(); }

}  // namespace lpweb
