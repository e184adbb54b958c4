#pragma once
// SWkeWebkit: the "wkeWebkit" control that shows a web page inside a host window. The page is
// a native view of the web view engine placed over the control's rectangle; the control
// follows its own rectangle and visibility, and reports the load outcome to its host window
// by message 1158 (posted) and to its event set by EventWkeNotify.
#include <cstdint>
#include <memory>

#include "soui/host.h"
#include "soui/swnd.h"
#include "webview/webview.h"

namespace SOUI {

// Message to the host: wParam the outcome (sign-extended), lParam the control.
constexpr UINT UM_WKE_LOAD_RESULT = 1158;
constexpr int kWkeLoaded = 0;
constexpr int kWkeLoadFailed = -9999;
constexpr int kWkeLoadTimedOut = -9998;
// A load with no outcome is stopped after this long; each frame of the host counts 10 ms.
constexpr int kWkeLoadTimeoutMs = 31000;
constexpr int kWkeFrameMs = 10;

constexpr int EVT_WKE_NOTIFY = 32071414;

struct EventWkeNotify : EventArgs {
  enum Code {
    NewWindow = 0,
    LoadSucceeded = 1,
    LoadFailed = 2,
    UrlBegin = 3,
    UrlEnd = 4,
    PaintUpdated = 5,
    UrlChanged = 6,
    LoadTimedOut = 7,
  };
  explicit EventWkeNotify(SWindow* s) : EventArgs(s, EVT_WKE_NOTIFY) {}
  static const wchar_t* GetClassName() { return L"on_wkenotify"; }
  static bool IsClass(const wchar_t* name) {
    return ClassNameEquals(name, L"on_wkenotify") || ClassNameEquals(name, L"eventargs");
  }
  int nCode = 0;
};

class SWkeWebkit : public SWindow, public ITimelineHandler {
  SOUI_CLASS_NAME(SWkeWebkit, SWindow, L"wkeWebkit")

 public:
  SWkeWebkit();
  ~SWkeWebkit() override;

  // The control that owns a view; null once it is destroyed.
  static SWkeWebkit* FromWebView(lpweb::WebView* view);
  // The data folder's "cookie.dat": cookies and site storage of every view.
  static SStringW CookieFilePath();

  // The page's content size divided by the DPI factor.
  CSize GetContentSize() const;
  void LoadUrl();
  lpweb::WebView* GetWebView() const { return view_.get(); }
  const SStringW& GetUrl() const { return url_; }
  // System DPI percent over the control's scale percent.
  double DpiFactor() const;

  bool OnAttribute(const SStringW& lowerName, const SStringW& value, bool loading) override;
  bool InitFromXml(pugi::xml_node node) override;
  UINT OnGetDlgCode() const override { return 0x0004; }  // all keys
  CSize GetDesiredSize(int widthHint, int heightHint) override;
  void OnRelayout(const CRect& rc) override;
  void OnShowWindow(bool show) override;
  void OnSetFocus(SWND old) override;
  void OnKillFocus(SWND next) override;
  void OnDestroy() override;
  // ITimelineHandler: the load time-out counter, and keeping the native view in place.
  void OnNextFrame() override;

  // Time-out counter state (tests read it).
  bool IsCounterRunning() const { return counter_running_; }
  std::uint64_t CounterFrames() const { return counter_frames_; }

 protected:
  bool Create();
  void InstallCallbacks();
  void OnLoadFinished();
  void OnLoadFailed();
  void StopCounter();
  void PostOutcome(int outcome);
  void FireNotify(int code);
  void SyncNative();

  std::unique_ptr<lpweb::WebView> view_;
  SStringW url_;
  bool url_change_load_ = false;
  int corner_ = 0;
  SLayoutSize caption_height_;
  bool dragging_by_caption_ = false;
  bool counter_enabled_ = true;
  bool counter_running_ = false;
  std::uint64_t counter_frames_ = 0;
  bool ignore_next_outcome_ = false;
  SwndContainerImpl* timeline_host_ = nullptr;
  // Where the native view was last placed.
  HWND placed_host_ = nullptr;
  CRect placed_rect_;
  bool placed_visible_ = false;
  int placed_strip_ = -1;
};

}  // namespace SOUI

namespace SOUI {
class SApplication;
// Registers "wkeWebkit" with the toolkit's factory; 1 when the tag was new.
int RegisterWebViewControl(SApplication& app);
}  // namespace SOUI
