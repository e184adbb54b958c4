// The web dialogs with the real engine (WebKitGTK) under the GTK backend: pages from a
// loopback server of the test's own call every bound function. Skipped without a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "shell/webdlg/banner_bridge.h"
#include "shell/webdlg/web_dialog.h"
#include "support/loopback_http_server.h"
#include "uikit/modal_stack.h"
#include "webview_test_util.h"
#include "win32/text.h"

using namespace SOUI;
using namespace webview_test;
using testsupport::LoopbackHttpServer;

namespace {

// What the pages do, by path; "hold" is how long a page stays before its last call.
std::string Page(const std::string& path, int visit, int holdMs) {
  std::string script;
  if (path == "/Index/UserLogin/About") {
    // A user ends the page only once it shows at its size: the page waits for its view to
    // reach it, however long a starved machine takes to apply the dialog's new size.
    script = "(function shown(){if(window.innerWidth<500||window.innerHeight<300){setTimeout(shown,20);return;}"
             "jsCopyTextData('复制的文字');jsAboutDlgNotify(2,'https://example.invalid/about');"
             "jsAboutDlgNotify(0,'');jsAboutDlgNotify(1,'');"
             "setTimeout(function(){jsAboutDlgNotify(-1,'');}," + std::to_string(holdMs) + ");})();";
  } else if (path == "/Index/UserLogin/DoMergeLogin" && visit == 0) {
    script = "jsLoginDlgNotify(11,'https://example.invalid/forgot');jsLoginDlgNotify(11,'file:///etc/passwd');"
             "jsLoginDlgNotify(12,'Index/Reg/New');";
  } else if (path == "/Index/Reg/New") {
    script = "jsLoginDlgNotify(14,'');";
  } else if (path == "/Index/UserLogin/DoMergeLogin") {
    script = "jsCommonTipDlg();";
  } else if (path == "/Index/UserLogin/UserCenterNew") {
    script = "UserinfoDlgNotify(2,'https://example.invalid/vip');UserinfoDlgNotify(-2,'');";
  } else if (path == "/Index/Ad/newClientAd") {
    // Defined before the page counts as loaded: the status may come at once.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>"
           "window.adStatus=function(t){adClick('status',t,'');};</script></head><body>banner</body></html>";
  } else if (path == "/QuestionAdvice/questionAdvice") {
    script = "fb_OpenUrl('https://example.invalid/more');fb_close();";
  } else {
    return std::string();
  }
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t</title></head>"
         "<body style=\"margin:0;width:500px;height:300px;background:#2e8b57;color:#fff;font:20px sans-serif\">"
         "<p style=\"margin:0;padding:40px\">本地测试页 " + path + "</p><script>"
         "window.addEventListener('load',function(){setTimeout(function(){" + script + "},200);});"
         "</script></body></html>";
}

class WebDialogGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // The engine keeps cookies, caches and sockets in these folders: all temporary here.
    static std::string data = [] {
      char tmpl[] = "/tmp/lp-webdlg-gtk-XXXXXX";
      const std::string root = mkdtemp(tmpl);
      for (const char* sub : {"/data", "/data/Lumapack", "/run", "/cache"}) mkdir((root + sub).c_str(), 0700);
      setenv("HOME", root.c_str(), 1);
      setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
      setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
      static std::string removeAtExit = root;
      std::atexit([] { std::filesystem::remove_all(removeAtExit); });
      return root;
    }();
    win32::SelectBackend(win32::BackendKind::Gtk);
    if (win32::ActiveBackend() != win32::BackendKind::Gtk) GTEST_SKIP() << "the GTK backend is not available";
    App();
    const char* hold = std::getenv("LP_WEBVIEW_HOLD_MS");
    // Long enough for a loaded machine to apply the dialog's size before the page ends it.
    const int holdMs = hold ? std::atoi(hold) : 1000;
    server_ = std::make_unique<LoopbackHttpServer>(
        LoopbackHttpServer::HtmlPages([holdMs](const std::string& p, int v) { return Page(p, v, holdMs); }));
    services_.mainBase = win32::Utf8ToWideStr(server_->BaseUrl());
    services_.feedbackBase = win32::Utf8ToWideStr(server_->BaseUrl());
    SetWebServicesForTesting(&services_);
    SetRegisterPath(L"Index/UserLogin/DoRegister?");
    SetUrlOpenerForTesting([this](HWND, const std::wstring& url) {
      opened_.push_back(url);
      if (!current_) return;
      sizeAtOpen_ = current_->GetWindowRect().Size();
      // The page may call before the dialog has taken its load outcome (that waits for the
      // page's size), and the window system applies a new size a moment later: follow the
      // size for up to 20 s while the dialog is open instead of sampling it once.
      sizePolls_ = 0;
      if (sizePoll_ != 0) g_source_remove(sizePoll_);
      sizePoll_ = g_timeout_add(20, +[](gpointer p) -> gboolean {
        auto* self = static_cast<WebDialogGtkTest*>(p);
        bool more = self->current_ && self->current_->IsWindow();
        if (more) {
          self->sizeAtOpen_ = self->current_->GetWindowRect().Size();
          more = self->sizeAtOpen_ != self->expectedSize_ && ++self->sizePolls_ < 1000;
        }
        if (!more) self->sizePoll_ = 0;
        return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      }, this);
    });
    SetWebUsageSink([this](const std::wstring&, const std::wstring& json) { events_.push_back(json); });
  }
  void TearDown() override {
    // The size poll must not outlive the test that it reads.
    if (sizePoll_ != 0) g_source_remove(sizePoll_);
    sizePoll_ = 0;
    SDlgBase::SetModalHook(nullptr);
    CModalDlgStack::Instance().ResetForTesting();
    SetWebServicesForTesting(nullptr);
    SetUrlOpenerForTesting(nullptr);
    SetWebUsageSink(nullptr);
    server_.reset();
  }

  // Runs the dialog; a page that never ends it is closed after 20 s (code 2 then).
  INT_PTR Run(int type, int* endedByTimeout) {
    SDlgWke dlg;
    dlg.SetType(type);
    current_ = &dlg;
    struct Guard { SDlgWke* d; int fired; };
    Guard guard{&dlg, 0};
    const guint source = g_timeout_add(120000, +[](gpointer p) -> gboolean {
      auto* g = static_cast<Guard*>(p);
      g->fired = 1;
      g->d->PostMessage(WM_CLOSE);
      return G_SOURCE_REMOVE;
    }, &guard);
    const INT_PTR code = dlg.DoModal(nullptr);
    if (!guard.fired) g_source_remove(source);
    *endedByTimeout = guard.fired;
    current_ = nullptr;
    return code;
  }

  std::unique_ptr<LoopbackHttpServer> server_;
  CServicesConfig services_;
  std::vector<std::wstring> opened_;
  std::vector<std::wstring> events_;
  CSize sizeAtOpen_;
  CSize expectedSize_;
  int sizePolls_ = 0;
  guint sizePoll_ = 0;
  SDlgWke* current_ = nullptr;
};

TEST_F(WebDialogGtkTest, TheAboutPageLaysTheDialogOutAtItsSizeAndEndsIt) {
  expectedSize_ = CSize(500 + 14, 300 + 14);
  int timedOut = 0;
  EXPECT_EQ(Run(SDlgWke::About, &timedOut), 8);
  EXPECT_EQ(timedOut, 0);
  EXPECT_EQ(opened_, std::vector<std::wstring>{L"https://example.invalid/about"});
  EXPECT_EQ(sizeAtOpen_, CSize(500 + 14, 300 + 14));
  EXPECT_EQ(win32::GetClipboardText(), L"复制的文字");
  EXPECT_TRUE(events_.empty());
  // The engine's cookie jar and site data in the data folder are the user's alone.
  const std::filesystem::path data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Lumapack";
  const auto mode = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions() & std::filesystem::perms::all; };
  EXPECT_EQ(mode(data / "cookie.dat"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(mode(data / "cookie.dat-data"), std::filesystem::perms::owner_all);
}

TEST_F(WebDialogGtkTest, TheSignInPageGoesThroughRegistrationToTheTitledSignIn) {
  int timedOut = 0;
  EXPECT_EQ(Run(SDlgWke::Login, &timedOut), 2);
  EXPECT_EQ(timedOut, 0);
  EXPECT_EQ(opened_, std::vector<std::wstring>{L"https://example.invalid/forgot"});
  EXPECT_EQ(server_->Paths(), (std::vector<std::string>{"/Index/UserLogin/DoMergeLogin", "/Index/Reg/New",
                                                         "/Index/UserLogin/DoMergeLogin"}));
}

TEST_F(WebDialogGtkTest, UserCentreAndFeedbackPagesEndTheirDialogs) {
  int timedOut = 0;
  EXPECT_EQ(Run(SDlgWke::UserCenter, &timedOut), -2);
  EXPECT_EQ(timedOut, 0);
  EXPECT_EQ(Run(SDlgWke::Feedback, &timedOut), 8);
  EXPECT_EQ(timedOut, 0);
  EXPECT_EQ(opened_, (std::vector<std::wstring>{L"https://example.invalid/vip", L"https://example.invalid/more"}));
}

TEST_F(WebDialogGtkTest, APageThatCannotLoadShowsTheErrorSquare) {
  // A server that hangs up on every request.
  LoopbackHttpServer mute(
      LoopbackHttpServer::HtmlPages([](const std::string&, int) { return std::string(LoopbackHttpServer::kDrop); }));
  services_.mainBase = win32::Utf8ToWideStr(mute.BaseUrl());
  struct Probe { SDlgWke* dlg = nullptr; CSize size; bool error = false; int waits = 0; };
  static Probe probe;
  probe = Probe();
  SDlgBase::SetModalHook([](SDlgBase& d) {
    probe.dlg = static_cast<SDlgWke*>(&d);
    // Polls until the load has failed, notes what shows, then closes the dialog.
    g_timeout_add(50, +[](gpointer) -> gboolean {
      if (probe.dlg->GetLoadState() != kWkeLoadFailed || !probe.dlg->IsWindow()) return G_SOURCE_CONTINUE;
      if (!probe.dlg->GetRoot()->FindChildByName(L"wnd_error")->IsVisible()) return G_SOURCE_CONTINUE;
      probe.error = true;
      probe.size = probe.dlg->GetWindowRect().Size();
      // The window system reports sizes as it applies them: give the last resize a moment.
      if (probe.size != CSize(160, 160) && ++probe.waits < 400) return G_SOURCE_CONTINUE;
      const char* hold = std::getenv("LP_WEBVIEW_HOLD_MS");
      g_timeout_add(hold ? std::atoi(hold) : 0, +[](gpointer) -> gboolean {
        probe.dlg->PostMessage(WM_CLOSE);
        return G_SOURCE_REMOVE;
      }, nullptr);
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  int timedOut = 0;
  EXPECT_EQ(Run(SDlgWke::About, &timedOut), 2);
  EXPECT_EQ(timedOut, 0);
  EXPECT_TRUE(probe.error);
  EXPECT_EQ(probe.size, CSize(160, 160));
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(WebDialogGtkTest, TheBannerRunsStatusScriptsAndItsClicksComeBack) {
  services_.adBase = win32::Utf8ToWideStr(server_->BaseUrl());
  const std::wstring url = win32::Utf8ToWideStr(server_->BaseUrl()) + L"Index/Ad/newClientAd?x=1";
  const std::string xml = "<SOUI width=\"400\" height=\"80\"><root><wkeWebkit name=\"ui_ad\" pos=\"0,0,-0,-0\"/></root></SOUI>";
  Res().Add(L"LAYOUT", L"T_GTK_BANNER", xml);
  SHostWnd bar(L"LAYOUT:T_GTK_BANNER");
  bar.Create(nullptr, WS_POPUP, 0, 100, 100, 400, 80);
  bar.ShowWindow(SW_SHOW);
  auto* banner = bar.GetRoot()->FindChildByName2<SWkeWebkit>(L"ui_ad");
  ASSERT_NE(banner, nullptr);
  std::vector<std::wstring> clicked;
  bool loaded = false;
  banner->GetEventSet()->SubscribeEvent(EVT_WKE_NOTIFY, [&](EventArgs* e) {
    if (static_cast<EventWkeNotify*>(e)->nCode != EventWkeNotify::LoadSucceeded) return false;
    loaded = true;
    // Bound after the page loaded: the page still gets the function.
    MakeBannerScriptBinder(banner)("adClick", 1, [&](const std::wstring& a, const std::wstring& b, const std::wstring& c) {
      clicked = {a, b, c};
    });
    const std::u16string script = win32::WideToUtf16(BuildAdStatusScript(L"it's \"q\" </script>\\n"));
    AdScriptRequest request;
    request.script = script.c_str();
    COPYDATASTRUCT data{0, sizeof(request), &request};
    EXPECT_TRUE(RunBannerScriptRequest(banner, &data));
    return false;
  });
  banner->SetAttribute(L"url", SStringW(url));
  const HWND hwnd = bar.m_hWnd;
  const guint guard = g_timeout_add(120000, +[](gpointer p) -> gboolean {
    ::DestroyWindow(static_cast<HWND>(p));
    return G_SOURCE_REMOVE;
  }, hwnd);
  const bool done = win32::RunModalLoop(hwnd, [&] { return !clicked.empty(); });
  if (done) g_source_remove(guard);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(clicked, (std::vector<std::wstring>{L"status", L"it's \"q\" </script>\\n", L""}));
  if (bar.IsWindow()) bar.DestroyWindow();
}

}  // namespace
