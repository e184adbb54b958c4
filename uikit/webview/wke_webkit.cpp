/*
 * Hosts a native web view from the engine over this control's rectangle and turns the engine's
 * callbacks into EventWkeNotify events plus, for load outcomes, a message posted to the host
 * window. The view is made lazily, only once an address is known, and a static map ties each view
 * back to its control from Create until OnDestroy. While a non-local load is pending the control
 * registers as a timeline handler and counts host frames toward a time-out. SyncNative re-places
 * the native view whenever the host, rectangle, visibility or drag strip changes.
 */
#include "uikit/webview/wke_webkit.h"

#include <cwctype>
#include <map>

#include "foundation/data_folder.h"

namespace SOUI {

namespace {

// View -> control, touched on the UI thread only.
std::map<lpweb::WebView*, SWkeWebkit*>& ViewMap() {
  // Entries are erased in OnDestroy, so FromWebView returns null for a view whose control is gone.
  static std::map<lpweb::WebView*, SWkeWebkit*> map;
  return map;
}

bool StartsWithNoCase(const SStringW& text, const wchar_t* prefix) {
  const std::wstring& s = text.str();
  size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= s.size() || std::towlower(s[i]) != std::towlower(prefix[i])) return false;
  return true;
}

}  // namespace

SWkeWebkit::SWkeWebkit() {
  // Default drag strip of 40 layout units, turned into pixels and scaled by the DPI factor in
  // SyncNative.
  caption_height_ = SLayoutSize::Parse(L"40");
  events_.AddEvent(EVT_WKE_NOTIFY, L"on_wkenotify");
}

// Safe to run after an earlier OnDestroy, which nulls timeline_host_ and resets view_.
SWkeWebkit::~SWkeWebkit() { OnDestroy(); }

SWkeWebkit* SWkeWebkit::FromWebView(lpweb::WebView* view) {
  auto it = ViewMap().find(view);
  return it == ViewMap().end() ? nullptr : it->second;
}

// Adds '/' only when missing, so the file lands inside the data folder.
SStringW SWkeWebkit::CookieFilePath() {
  std::wstring dir = GetAppDataDir().str();
  if (!dir.empty() && dir.back() != L'/') dir += L'/';
  return SStringW(dir + L"cookie.dat");
}

double SWkeWebkit::DpiFactor() const {
  // 144 DPI gives 150 percent; a scale of 100 then yields 1.5, a scale of 150 yields 1.0, and a
  // non-positive scale falls back to 1.0.
  const double system = GetDpiForSystem() * 100.0 / 96.0;
  const int scale = GetScale();
  return scale > 0 ? system / scale : 1.0;
}

CSize SWkeWebkit::GetContentSize() const {
  if (!view_) return CSize(0, 0);
  const double f = DpiFactor();
  // Converts the engine's pixels to layout units: 1500 px at factor 1.5 reports 1000.
  return CSize(static_cast<int>(view_->ContentsWidth() / f), static_cast<int>(view_->ContentsHeight() / f));
}

CSize SWkeWebkit::GetDesiredSize(int, int) { return GetContentSize(); }

bool SWkeWebkit::InitFromXml(pugi::xml_node node) {
  SWindow::InitFromXml(node);
  // The engine starts processes of its own and takes tens of MiB: a view is made only for a
  // page to show, here when the layout names one, else when an address is set.
  return url_.IsEmpty() || Create();
}

bool SWkeWebkit::Create() {
  if (view_) return true;
  view_ = lpweb::CreateWebView();
  if (!view_) return false;
  // Mapped before callbacks are installed, so FromWebView already works inside them.
  ViewMap()[view_.get()] = this;
  // The host's frames drive the load time-out; the control asks for them only while it counts
  // (a 10 ms timer that ran for ever kept an idle program awake).
  timeline_host_ = dynamic_cast<SwndContainerImpl*>(GetContainer());
  InstallCallbacks();
  view_->SetCookieJarPath(CookieFilePath().str());
  const COLORREF c = GetBkgndColor();
  // Packs the COLORREF into ARGB with its own alpha; an unset colour becomes opaque white.
  const std::uint32_t argb = c == CR_INVALID ? 0xFFFFFFFFu
                                             : (static_cast<std::uint32_t>(GetAValue(c)) << 24) |
                                                   (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
                                                   (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
  view_->SetBackgroundColor(argb);
  LoadUrl();
  SetAttribute(L"focusable", L"1");
  return true;
}

void SWkeWebkit::InstallCallbacks() {
  lpweb::WebViewCallbacks cb;
  // Each callback captures this; OnDestroy clears them before dropping the view.
  cb.createView = [this] { FireNotify(EventWkeNotify::NewWindow); };
  cb.loadingFinished = [this] { OnLoadFinished(); };
  cb.loadFailed = [this] { OnLoadFailed(); };
  cb.urlBegin = [this](const std::wstring&) { FireNotify(EventWkeNotify::UrlBegin); };
  cb.urlEnd = [this](const std::wstring&) { FireNotify(EventWkeNotify::UrlEnd); };
  cb.paintUpdated = [this] {
    Invalidate();
    FireNotify(EventWkeNotify::PaintUpdated);
  };
  cb.urlChanged = [this](const std::wstring&) { FireNotify(EventWkeNotify::UrlChanged); };
  view_->SetCallbacks(std::move(cb));
}

void SWkeWebkit::LoadUrl() {
  // An empty address is nothing to load: the engine would only report a failure for it.
  if (!view_ || url_.IsEmpty()) return;
  // Every load restarts the count from zero.
  if (counter_enabled_ && !url_.IsEmpty()) {
    // Local pages cannot hang on the network.
    if (!StartsWithNoCase(url_, L"file:///")) {
      counter_running_ = true;
      counter_frames_ = 0;
      if (timeline_host_) timeline_host_->RegisterTimelineHandler(this);
    }
  }
  view_->LoadUrl(url_.str());
}

bool SWkeWebkit::OnAttribute(const SStringW& name, const SStringW& value, bool loading) {
  if (name == L"url") {
    // With url_changeload set, assigning the same address is ignored; without it the same address
    // reloads.
    if (url_change_load_ && value.str() == url_.str()) return true;
    url_ = value;
    if (view_) LoadUrl();
    else if (!loading && !url_.IsEmpty()) Create();
    return true;
  }
  if (name == L"url_changeload") {
    url_change_load_ = std::wcstol(value.c_str(), nullptr, 10) != 0;
    return true;
  }
  if (name == L"corner") {
    corner_ = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
    wchar_t buf[32];
    // A corner of 8 sets the base attribute round to "8,8".
    std::swprintf(buf, 32, L"%d,%d", corner_, corner_);
    SWindow::OnAttribute(L"round", buf, loading);
    Invalidate();
    return true;
  }
  if (name == L"caption_height") {
    caption_height_ = SLayoutSize::Parse(value);
    // Forces SyncNative to resend the strip on its next call.
    placed_strip_ = -1;
    return true;
  }
  return SWindow::OnAttribute(name, value, loading);
}

void SWkeWebkit::StopCounter() {
  counter_running_ = false;
  counter_frames_ = 0;
  if (timeline_host_) timeline_host_->UnregisterTimelineHandler(this);
}

void SWkeWebkit::OnLoadFinished() {
  // Swallows the single outcome the engine may report after a time-out's StopLoading.
  if (ignore_next_outcome_) {
    ignore_next_outcome_ = false;
    return;
  }
  StopCounter();
  // A finish without success stops the counter but posts nothing.
  if (view_ && view_->IsLoadingSucceeded()) {
    PostOutcome(kWkeLoaded);
    FireNotify(EventWkeNotify::LoadSucceeded);
  }
}

void SWkeWebkit::OnLoadFailed() {
  if (ignore_next_outcome_) {
    ignore_next_outcome_ = false;
    return;
  }
  StopCounter();
  PostOutcome(kWkeLoadFailed);
  FireNotify(EventWkeNotify::LoadFailed);
}

void SWkeWebkit::PostOutcome(int outcome) {
  if (!GetContainer()) return;
  // Posted, not sent, so the host handles it after the callback returns; lParam identifies the
  // control.
  if (HWND host = GetHostHwnd())
    ::PostMessageW(host, UM_WKE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(outcome)),
                   reinterpret_cast<LPARAM>(this));
}

void SWkeWebkit::FireNotify(int code) {
  EventWkeNotify evt(this);
  evt.nCode = code;
  FireEvent(evt);
}

void SWkeWebkit::OnNextFrame() {
  SyncNative();
  if (!view_ || !counter_enabled_ || !counter_running_ || url_.IsEmpty()) return;
  ++counter_frames_;
  // 3100 frames × 10 ms reaches 31000 ms and ends the load.
  if (counter_frames_ * kWkeFrameMs >= static_cast<std::uint64_t>(kWkeLoadTimeoutMs)) {
    // Set before StopLoading so any outcome that call produces is dropped.
    ignore_next_outcome_ = true;
    view_->StopLoading();
    PostOutcome(kWkeLoadTimedOut);
    FireNotify(EventWkeNotify::LoadTimedOut);
    StopCounter();
  }
}

void SWkeWebkit::SyncNative() {
  if (!view_) return;
  const HWND host = GetHostHwnd();
  if (!host) return;
  const double f = DpiFactor();
  const CRect rc = GetClientRect();
  const bool visible = IsVisible(true);
  const int strip = static_cast<int>(LayoutLength(caption_height_) * f);
  // Skips the engine call when nothing has changed since the last placement.
  if (host == placed_host_ && rc == placed_rect_ && visible == placed_visible_ && strip == placed_strip_) return;
  placed_host_ = host;
  placed_rect_ = rc;
  placed_visible_ = visible;
  placed_strip_ = strip;
  view_->SetDragStripHeight(strip);
  // Only width and height are scaled: rc (10,10,110,60) at 1.5 becomes (10,10,160,85).
  view_->Place(host, RECT{rc.left, rc.top, rc.left + static_cast<LONG>(rc.Width() * f),
                          rc.top + static_cast<LONG>(rc.Height() * f)},
               visible);
}

void SWkeWebkit::OnRelayout(const CRect& rc) {
  SWindow::OnRelayout(rc);
  SyncNative();
}

void SWkeWebkit::OnShowWindow(bool show) {
  SWindow::OnShowWindow(show);
  SyncNative();
}

void SWkeWebkit::OnSetFocus(SWND old) {
  SWindow::OnSetFocus(old);
  if (view_) view_->SetFocus();
}

void SWkeWebkit::OnKillFocus(SWND next) {
  // The view drops focus before the base class moves it on.
  if (view_) view_->KillFocus();
  SWindow::OnKillFocus(next);
}

void SWkeWebkit::OnDestroy() {
  // Unregistered first, so no frame reaches a control whose view is gone.
  if (timeline_host_) {
    timeline_host_->UnregisterTimelineHandler(this);
    timeline_host_ = nullptr;
  }
  if (view_) {
    ViewMap().erase(view_.get());
    view_->SetCallbacks({});
    view_.reset();
  }
}

}  // namespace SOUI

#include "soui/app.h"

namespace SOUI {
// 1 when the factory accepted the class, 0 otherwise.
int RegisterWebViewControl(SApplication& app) { return app.RegisterWindowClass<SWkeWebkit>() ? 1 : 0; }
}  // namespace SOUI
