#pragma once
// The web view engine: one page view embedded in a top-level window of the window layer.
// Under the GTK backend it is a WebKitGTK view placed over the window's drawing area; under
// the headless backend there is no engine and every load fails, as a failed load does.
// Everything runs on the UI thread; callbacks arrive there too.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win32/win32_types.h"

namespace lpweb {

class WebView;

struct WebViewCallbacks {
  std::function<void()> loadFailed;
  std::function<void()> loadingFinished;
  std::function<void()> createView;  // the page asked for a new window
  std::function<void()> paintUpdated;
  std::function<void(const std::wstring& url)> urlBegin;
  std::function<void(const std::wstring& url)> urlEnd;
  std::function<void(const std::wstring& url)> urlChanged;
};

class WebView {
 public:
  virtual ~WebView() = default;

  virtual void SetCallbacks(WebViewCallbacks callbacks) = 0;
  // Cookies and local storage live in this file (and a folder beside it).
  virtual void SetCookieJarPath(const std::wstring& path) = 0;
  virtual void SetBackgroundColor(std::uint32_t argb) = 0;
  virtual void LoadUrl(const std::wstring& url) = 0;
  virtual void StopLoading() = 0;
  // Whether the last finished load succeeded.
  virtual bool IsLoadingSucceeded() const = 0;
  virtual std::wstring CurrentUrl() const = 0;
  virtual int ContentsWidth() const = 0;
  virtual int ContentsHeight() const = 0;
  // Places the view in the top-level window `host` at `rect` (client pixels); hidden when
  // `visible` is false or the rectangle is empty.
  virtual void Place(HWND host, const RECT& rect, bool visible) = 0;
  virtual void SetFocus() = 0;
  virtual void KillFocus() = 0;
  // A press in this many pixels at the top moves the host window (the page gets the press).
  virtual void SetDragStripHeight(int pixels) = 0;
  // Runs a script in the page; nothing comes back.
  virtual void RunScript(const std::wstring& script) = 0;
};

// Creates a view for the active backend; null when the engine cannot make one.
std::unique_ptr<WebView> CreateWebView();
// Tests replace the engine; an empty factory restores the default.
using WebViewFactory = std::function<std::unique_ptr<WebView>()>;
void SetWebViewFactory(WebViewFactory factory);

// Script functions that pages may call by name, with their arguments as texts (numbers are
// written as integers when whole). Bound once for every view, present and future; a later
// bind of a name replaces the handler. The handler gets the calling view.
using ScriptFunction = std::function<void(WebView* view, const std::vector<std::wstring>& args)>;
void BindGlobalFunction(const std::string& name, int argCount, ScriptFunction fn);
bool IsGlobalFunctionBound(const std::string& name);
// Calls a bound function as a page would (engines and tests); false when nothing is bound.
bool CallGlobalFunction(WebView* view, const std::string& name, const std::vector<std::wstring>& args);
// Names bound so far, in binding order.
std::vector<std::string> GlobalFunctionNames();
// Views are told when the set of names changes (so new pages see them).
void AddBindingObserver(void* key, std::function<void()> changed);
void RemoveBindingObserver(void* key);

// The page script that defines every bound name as a function posting to `handlerName`.
std::string BuildBindingScript(const std::vector<std::string>& names, const std::string& handlerName);
// Parses a posted message {"name":..,"args":[..]}; false when it is not one.
bool ParseScriptMessage(const std::string& json, std::string& name, std::vector<std::wstring>& args);

}  // namespace lpweb
