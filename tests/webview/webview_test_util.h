#pragma once
// Shared set-up of the web view tests: the application with the resource package and the web
// view control registered, a scripted engine that stands in for WebKit, and loop helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "soui/soui.h"
#include "webview/webview.h"

namespace webview_test {

SOUI::SApplication& App();
// Layouts the tests add on the fly.
SOUI::SResProviderMemory& Res();
void Pump();
// Moves the fake clock in steps of 10 ms, serving the loop after each.
void Advance(std::uint64_t ms);

// An engine view whose outcomes the test decides.
class FakeView : public lpweb::WebView {
 public:
  FakeView();
  ~FakeView() override;
  void SetCallbacks(lpweb::WebViewCallbacks callbacks) override { cb = std::move(callbacks); }
  void SetCookieJarPath(const std::wstring& path) override { cookiePath = path; }
  void SetBackgroundColor(std::uint32_t argb) override { background = argb; }
  void LoadUrl(const std::wstring& url) override { loads.push_back(url); }
  void StopLoading() override { ++stops; }
  bool IsLoadingSucceeded() const override { return succeeded; }
  std::wstring CurrentUrl() const override { return pageUrl.empty() && !loads.empty() ? loads.back() : pageUrl; }
  int ContentsWidth() const override { return width; }
  int ContentsHeight() const override { return height; }
  void Place(HWND, const RECT& rect, bool visible) override { placed = rect; shown = visible; }
  void SetFocus() override {}
  void KillFocus() override {}
  void SetDragStripHeight(int px) override { strip = px; }
  void RunScript(const std::wstring& script) override { scripts.push_back(script); }

  // The engine's outcomes, as WebKit reports them.
  void Fail() {
    if (cb.loadFailed) cb.loadFailed();
    if (cb.loadingFinished) cb.loadingFinished();
  }
  void Finish(bool ok) {
    succeeded = ok;
    if (cb.loadingFinished) cb.loadingFinished();
  }

  lpweb::WebViewCallbacks cb;
  std::vector<std::wstring> loads;
  std::vector<std::wstring> scripts;
  std::wstring cookiePath;
  std::wstring pageUrl;  // overrides the address the page claims to be at
  std::uint32_t background = 0;
  bool succeeded = false;
  int stops = 0;
  int width = 0, height = 0;
  RECT placed{};
  bool shown = false;
  int strip = -1;
};

// Views made since the last call of UseFakeEngine, newest last (null once destroyed).
std::vector<FakeView*>& FakeViews();
FakeView* LastView();
void UseFakeEngine();
void UseRealEngine();

}  // namespace webview_test
