/*
 * Keeps one process-wide registry of script functions that pages may call, binding observers and
 * an optional view factory, and builds views from it. CreateWebView picks the factory first, then
 * the WebKit view under the GTK backend, else a view that fails every load. A page reaches a bound
 * function through the script from BuildBindingScript, which posts JSON messages; an engine
 * decodes each message with ParseScriptMessage and dispatches it with CallGlobalFunction. Adding a
 * new name notifies every observer so views can reinstall the script.
 */
#include "webview/webview.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <exception>
#include <sstream>

#include "win32/text.h"
#include "win32/window.h"

namespace lpweb {

std::unique_ptr<WebView> CreateWebKitView();  // webkit_view.cpp

namespace {

// One script function: the handler and the exact number of arguments it is handed, whatever the
// page passed.
struct Binding {
  std::string name;
  int argCount = 0;
  ScriptFunction fn;
};

// Shared by every view. Bindings keep binding order, which GlobalFunctionNames and the built
// script follow.
struct Registry {
  std::vector<Binding> bindings;
  std::map<void*, std::function<void()>> observers;
  WebViewFactory factory;
};

// A function-local static, built on first use, so callers before main still find it ready.
Registry& R() {
  static Registry r;
  return r;
}

// Without a window system there is no engine: loads fail at once.
class HeadlessView final : public WebView {
 public:
  void SetCallbacks(WebViewCallbacks callbacks) override { cb_ = std::move(callbacks); }
  void SetCookieJarPath(const std::wstring&) override {}
  void SetBackgroundColor(std::uint32_t) override {}
  // Fires urlBegin, loadFailed and loadingFinished in that order, at once, inside the call.
  void LoadUrl(const std::wstring& url) override {
    url_ = url;
    if (cb_.urlBegin) cb_.urlBegin(url);
    if (cb_.loadFailed) cb_.loadFailed();
    if (cb_.loadingFinished) cb_.loadingFinished();
  }
  void StopLoading() override {}
  bool IsLoadingSucceeded() const override { return false; }
  std::wstring CurrentUrl() const override { return url_; }
  int ContentsWidth() const override { return 0; }
  int ContentsHeight() const override { return 0; }
  void Place(HWND, const RECT&, bool) override {}
  void SetFocus() override {}
  void KillFocus() override {}
  void SetDragStripHeight(int) override {}
  void RunScript(const std::wstring&) override {}

 private:
  WebViewCallbacks cb_;
  std::wstring url_;
};

// Iterates a copy so an observer may add or remove observers, itself included, while being called.
void NotifyObservers() {
  auto copy = R().observers;
  for (auto& [key, fn] : copy)
    if (fn) fn();
}

}  // namespace

std::unique_ptr<WebView> CreateWebView() {
  // A set factory wins even under the GTK backend; its result is returned as is, null included.
  if (R().factory) return R().factory();
  if (win32::ActiveBackend() == win32::BackendKind::Gtk) return CreateWebKitView();
  return std::make_unique<HeadlessView>();
}

void SetWebViewFactory(WebViewFactory factory) { R().factory = std::move(factory); }

// Rebinding a known name swaps the handler and count in place without notifying, since the set of
// names is unchanged; only a new name is appended and announced.
void BindGlobalFunction(const std::string& name, int argCount, ScriptFunction fn) {
  auto& b = R().bindings;
  auto it = std::find_if(b.begin(), b.end(), [&](const Binding& x) { return x.name == name; });
  if (it != b.end()) {
    it->argCount = argCount;
    it->fn = std::move(fn);
    return;
  }
  b.push_back(Binding{name, argCount, std::move(fn)});
  NotifyObservers();
}

bool IsGlobalFunctionBound(const std::string& name) {
  const auto& b = R().bindings;
  return std::any_of(b.begin(), b.end(), [&](const Binding& x) { return x.name == name; });
}

// The first binding with the name answers; true means a binding was found, even when its handler
// is empty.
bool CallGlobalFunction(WebView* view, const std::string& name, const std::vector<std::wstring>& args) {
  for (const Binding& b : R().bindings) {
    if (b.name != name) continue;
    std::vector<std::wstring> a = args;
    // Pads with empty texts or drops extras: with argCount 2, ("a") becomes ("a", ""), and
    // ("a","b","c") becomes ("a","b"). A negative count gives no arguments.
    a.resize(static_cast<size_t>(std::max(b.argCount, 0)));
    // Copying keeps the callable alive when a rebind replaces it or the vector grows and moves
    // `b`.
    ScriptFunction fn = b.fn;  // the handler may bind again
    if (fn) fn(view, a);
    return true;
  }
  return false;
}

std::vector<std::string> GlobalFunctionNames() {
  std::vector<std::string> out;
  for (const Binding& b : R().bindings) out.push_back(b.name);
  return out;
}

// One observer per key; adding under a key already present replaces its callback.
void AddBindingObserver(void* key, std::function<void()> changed) { R().observers[key] = std::move(changed); }
void RemoveBindingObserver(void* key) { R().observers.erase(key); }

// Names and handler name are written as JSON strings, so quotes or backslashes in them stay valid
// script literals. When the page has no handler of that name, the script returns without defining
// anything. Each defined function turns undefined and null into empty texts, objects into JSON and
// everything else into String(v), then posts {name, args}.
std::string BuildBindingScript(const std::vector<std::string>& names, const std::string& handlerName) {
  Json::Value list(Json::arrayValue);
  for (const std::string& n : names) list.append(n);
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  const std::string namesJson = Json::writeString(w, list);
  const std::string handlerJson = Json::writeString(w, Json::Value(handlerName));
  std::ostringstream js;
  js << "(function(){var m=window.webkit&&window.webkit.messageHandlers;"
     << "var h=m&&m[" << handlerJson << "];if(!h)return;"
     << namesJson
     << ".forEach(function(n){window[n]=function(){var a=[];"
        "for(var i=0;i<arguments.length;i++){var v=arguments[i];"
        "a.push(v===undefined||v===null?'':(typeof v==='object'?JSON.stringify(v):String(v)));}"
        "h.postMessage(JSON.stringify({name:n,args:a}));};});})();";
  return js.str();
}

// Outputs are written only on success, and `args` is cleared first then.
bool ParseScriptMessage(const std::string& json, std::string& name, std::vector<std::wstring>& args) {
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errs;
  std::istringstream in(json);
  // A page's message is outside input: the reader throws on nesting past its depth limit.
  try {
    if (!Json::parseFromStream(b, in, &v, &errs) || !v.isObject()) return false;
  } catch (const std::exception&) {
    return false;
  }
  const Json::Value& n = v["name"];
  const Json::Value& a = v["args"];
  // A missing "args" reads as null and gives an empty list.
  if (!n.isString() || !(a.isArray() || a.isNull())) return false;
  name = n.asString();
  args.clear();
  for (const Json::Value& x : a) {
    std::string s;
    if (x.isString()) s = x.asString();
    else if (x.isBool()) s = x.asBool() ? "true" : "false";
    else if (x.isNumeric()) {
      const double d = x.asDouble();
      // Whole numbers below 9e15 in size convert to long long exactly (under 2^53), so 3.0 gives
      // "3"; 2.5 uses the library's own text. Null, array or object arguments give empty texts.
      if (std::floor(d) == d && std::fabs(d) < 9e15) s = std::to_string(static_cast<long long>(d));
      else s = x.asString();
    }
    args.push_back(win32::Utf8ToWideStr(s));
  }
  return true;
}

}  // namespace lpweb
