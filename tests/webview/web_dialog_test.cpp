// The web dialogs on the headless window layer with a scripted engine: the loading square,
// the error square and its refresh, the page's size, the script functions and what they may do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/encoders.h"
#include "shell/webdlg/web_dialog.h"
#include "uikit/modal_stack.h"
#include "webview_test_util.h"
#include "win32/headless.h"

using namespace SOUI;
using namespace webview_test;

namespace {

// Base64 of the raw bytes as wide text, used to build the address expected in the usage event.
std::wstring Base64(const std::string& s) {
  CBase64Ex b;
  return b.EncodeW(reinterpret_cast<const unsigned char*>(s.data()), static_cast<std::uint32_t>(s.size()));
}

class WebDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::SelectBackend(win32::BackendKind::Headless);
    if (win32::ActiveBackend() != win32::BackendKind::Headless) GTEST_SKIP() << "another backend is active";
    // The temporary folder is made once per process and removed at exit; HOME and XDG_DATA_HOME
    // point into it for every test.
    static std::string data = [] {
      char tmpl[] = "/tmp/lp-webdlg-XXXXXX";
      static std::string root = mkdtemp(tmpl);
      std::atexit([] { std::filesystem::remove_all(root); });
      return root;
    }();
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("HOME", data.c_str(), 1);
    // A single default-constructed monitor gives the dialogs a screen to be placed on.
    win32::headless::SetMonitors({win32::headless::Monitor{}});
    App();
    UseFakeEngine();
    services_.mainBase = L"https://svc.test/";
    services_.feedbackBase = L"https://fb.test/";
    services_.feedbackKey = L"k";
    SetWebServicesForTesting(&services_);
    // The user and session ids end up in the page address's JSON data, where the tests look for
    // them.
    SetWebUserId(L"u1");
    SetWebSessionId(L"s1");
    SetRegisterPath(L"Index/UserLogin/DoRegister?");
    // Usage events are kept as type and JSON pairs, and addresses are recorded instead of opened.
    SetWebUsageSink([this](const std::wstring& type, const std::wstring& json) { events_.push_back({type, json}); });
    SetUrlOpenerForTesting([this](HWND, const std::wstring& url) { opened_.push_back(url); });
    // The clipboard is cleared so that a copy made by a page can be seen, and a refused copy shows
    // as empty.
    win32::SetClipboardText(L"");
  }
  void TearDown() override {
    // The hook and the modal stack are cleared before the pump, so queued messages left by a
    // dialog run with no hook.
    SDlgBase::SetModalHook(nullptr);
    CModalDlgStack::Instance().ResetForTesting();
    Pump();
    SetWebServicesForTesting(nullptr);
    SetWebUsageSink(nullptr);
    SetUrlOpenerForTesting(nullptr);
    UseRealEngine();
  }

  // Runs a dialog of `type`; `step` runs once its loop is going and should end it.
  INT_PTR Run(int type, std::function<void(SDlgWke&)> step) {
    SDlgWke dlg;
    dlg.SetType(type);
    // The hook fires once the modal loop is running; DoModal returns only after step or something
    // it queued ends the dialog.
    SDlgBase::SetModalHook([step](SDlgBase& d) { step(static_cast<SDlgWke&>(d)); });
    return dlg.DoModal(nullptr);
  }

  static CSize Size(SDlgWke& d) { return d.GetWindowRect().Size(); }
  // Asserts that the function is bound on the newest view, then pumps so the dialog's reaction can
  // be seen at once.
  static void Call(const char* name, std::vector<std::wstring> args) {
    ASSERT_TRUE(lpweb::CallGlobalFunction(LastView(), name, args)) << name;
    Pump();
  }

  CServicesConfig services_;
  std::vector<std::pair<std::wstring, std::wstring>> events_;
  std::vector<std::wstring> opened_;
};

TEST_F(WebDialogTest, WithoutAServiceAddressTheErrorSquareShowsAtOnce) {
  // With an empty services config there is no address to load, so the dialog goes straight to the
  // 160 by 160 error square.
  CServicesConfig none;
  SetWebServicesForTesting(&none);
  const INT_PTR code = Run(SDlgWke::About, [](SDlgWke& d) {
    Pump();
    EXPECT_TRUE(d.GetUrl().IsEmpty());
    EXPECT_TRUE(d.GetRoot()->FindChildByName(L"wnd_error")->IsVisible());
    EXPECT_EQ(Size(d), CSize(160, 160));
    d.PostMessage(WM_CLOSE);
  });
  // Closing with WM_CLOSE ends the dialog with code 2.
  EXPECT_EQ(code, 2);
}

TEST_F(WebDialogTest, AFailedPageShowsTheErrorSquareAndRefreshReloadsAtTheTypeSize) {
  const INT_PTR code = Run(SDlgWke::About, [this](SDlgWke& d) {
    FakeView* view = LastView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(d.IsLoadingViewShown());
    const std::wstring url = d.GetUrl().str();
    // The address is mainBase, the About path and ?data= followed by percent-encoded JSON;
    // %22u_id%22%3A%22u1%22 is "u_id":"u1" encoded.
    EXPECT_EQ(url.rfind(L"https://svc.test/Index/UserLogin/About?data=", 0), 0u) << url;
    EXPECT_NE(url.find(L"%22u_id%22%3A%22u1%22"), std::wstring::npos) << url;
    EXPECT_EQ(view->loads.back(), url);

    view->Fail();
    Pump();
    EXPECT_EQ(d.GetLoadState(), kWkeLoadFailed);
    EXPECT_TRUE(d.GetRoot()->FindChildByName(L"wnd_error")->IsVisible());
    EXPECT_EQ(Size(d), CSize(160, 160));
    // One failure event; the address goes without the query that carries the user's id.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].first, L"3");
    EXPECT_NE(events_[0].second.find(L"\"describe\":\"load_web_page_fail\""), std::wstring::npos);
    // The event carries the address without its query, Base64-encoded.
    EXPECT_NE(events_[0].second.find(L"\"url\":\"" + Base64("https://svc.test/Index/UserLogin/About") + L"\""),
              std::wstring::npos)
        << events_[0].second;
    EXPECT_NE(events_[0].second.find(L"\"type\":\"process\""), std::wstring::npos);

    // A click on btn_flush is simulated through the dialog's own event handler: the dialog returns
    // to the About size of 750 by 470 plus 14 and loads the page a second time.
    EventCmd flush(d.GetRoot()->FindChildByName(L"btn_flush"));
    flush.nameFrom = L"btn_flush";
    d._HandleEvent(&flush);
    Pump();
    EXPECT_EQ(Size(d), CSize(750 + 14, 470 + 14));
    EXPECT_EQ(view->loads.size(), 2u);

    // The page reports 500 by 300, and the dialog takes that size plus the same 14: 514 by 314.
    view->width = 500;
    view->height = 300;
    view->Finish(true);
    Pump();
    EXPECT_EQ(d.GetLoadState(), kWkeLoaded);
    EXPECT_EQ(Size(d), CSize(514, 314));
    EXPECT_FALSE(d.GetRoot()->FindChildByName(L"wnd_error")->IsVisible());

    // Codes 0 and 1 leave the dialog open, 2 opens its address, and -1 ends the dialog with 8.
    Call("jsAboutDlgNotify", {L"0", L""});
    Call("jsAboutDlgNotify", {L"1", L""});
    EXPECT_FALSE(d.IsEnded());
    Call("jsAboutDlgNotify", {L"2", L"https://svc.test/help"});
    EXPECT_EQ(opened_, std::vector<std::wstring>{L"https://svc.test/help"});
    Call("jsAboutDlgNotify", {L"-1", L""});
  });
  EXPECT_EQ(code, 8);
}

TEST_F(WebDialogTest, ATimedOutPageShowsTheErrorSquareToo) {
  const INT_PTR code = Run(SDlgWke::UserCenter, [this](SDlgWke& d) {
    // Running past the load timeout stops the view once and is handled like a failure: the error
    // square and one usage event.
    Advance(kWkeLoadTimeoutMs + 50);
    EXPECT_EQ(LastView()->stops, 1);
    EXPECT_TRUE(d.GetRoot()->FindChildByName(L"wnd_error")->IsVisible());
    EXPECT_EQ(events_.size(), 1u);
    d.PostMessage(WM_CLOSE);
  });
  EXPECT_EQ(code, 2);
}

TEST_F(WebDialogTest, TheSignInPageSwitchesToRegistrationAndToTheTitledSignIn) {
  const INT_PTR code = Run(SDlgWke::Login, [this](SDlgWke& d) {
    // Code 12 with a path switches the type to Register and loads mainBase plus that path.
    Call("jsLoginDlgNotify", {L"12", L"Index/Reg/New"});
    EXPECT_EQ(d.GetType(), SDlgWke::Register);
    EXPECT_EQ(d.GetUrl().str().rfind(L"https://svc.test/Index/Reg/New?data=", 0), 0u) << d.GetUrl().str();
    // Registration pages carry no user id.
    EXPECT_NE(d.GetUrl().str().find(L"%22u_id%22%3A%22%22"), std::wstring::npos);
    EXPECT_TRUE(d.IsLoadingViewShown());

    // Code 14 switches to the titled sign-in and sets its title text.
    Call("jsLoginDlgNotify", {L"14", L""});
    EXPECT_EQ(d.GetType(), SDlgWke::LoginTitled);
    EXPECT_EQ(d.GetRoot()->FindChildByName(L"title_name")->GetWindowText(), SStringW(L"登录"));

    // Code 11 opens only the https address; the file address and the bare path are refused.
    Call("jsLoginDlgNotify", {L"11", L"https://svc.test/forgot"});
    Call("jsLoginDlgNotify", {L"11", L"file:///etc/passwd"});
    Call("jsLoginDlgNotify", {L"11", L"/usr/bin/xterm"});
    EXPECT_EQ(opened_, std::vector<std::wstring>{L"https://svc.test/forgot"});
    EXPECT_FALSE(d.IsEnded());
    // Code -3 ends the sign-in with 1.
    Call("jsLoginDlgNotify", {L"-3", L""});
  });
  EXPECT_EQ(code, 1);
}

TEST_F(WebDialogTest, PageCodesEndTheUserCentreWithTheirCodes) {
  struct Case { const wchar_t* code; INT_PTR end; };
  // Each page code is paired with the end code it should give; if a code leaves the dialog open,
  // 99 ends it so the check fails instead of hanging.
  for (const Case& c : {Case{L"0", 0}, Case{L"1", 1}, Case{L"-1", 8}, Case{L"-2", -2}, Case{L"-3", 1}}) {
    SCOPED_TRACE(testing::Message() << "code " << win32::WideToUtf8Str(c.code));
    const INT_PTR code = Run(SDlgWke::UserCenter, [&](SDlgWke& d) {
      Call("UserinfoDlgNotify", {L"2", L"https://svc.test/vip"});
      Call("UserinfoDlgNotify", {L"7", L""});  // no meaning
      EXPECT_FALSE(d.IsEnded());
      Call("UserinfoDlgNotify", {c.code, L""});
      if (!d.IsEnded()) d.EndDialog(99);
    });
    EXPECT_EQ(code, c.end);
  }
  // Each of the five runs opens the vip address once.
  EXPECT_EQ(opened_.size(), 5u);
}

TEST_F(WebDialogTest, ScriptFunctionsAnswerOnlyPagesOfTheConfiguredServices) {
  const INT_PTR code = Run(SDlgWke::Feedback, [this](SDlgWke& d) {
    const std::wstring url = d.GetUrl().str();
    EXPECT_EQ(url.rfind(L"https://fb.test/QuestionAdvice/questionAdvice?key=k&data=", 0), 0u) << url;
    EXPECT_NE(url.find(L"%22session_id%22%3A%22s1%22"), std::wstring::npos) << url;

    // While the page is on a foreign host, all four calls are ignored: nothing is copied, opened
    // or ended.
    LastView()->pageUrl = L"https://elsewhere.test/page";
    Call("jsCopyTextData", {L"not copied"});
    Call("fb_OpenUrl", {L"https://elsewhere.test/x"});
    Call("jsCommonTipDlg", {});
    Call("fb_close", {});
    EXPECT_FALSE(d.IsEnded());
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(win32::GetClipboardText(), L"");

    LastView()->pageUrl = L"https://fb.test/QuestionAdvice/x";
    Call("jsCopyTextData", {L"复制的文字"});
    EXPECT_EQ(win32::GetClipboardText(), L"复制的文字");
    // A javascript: address is refused even from the feedback host.
    Call("fb_OpenUrl", {L"javascript:alert(1)"});
    Call("fb_OpenUrl", {L"https://fb.test/more"});
    EXPECT_EQ(opened_, std::vector<std::wstring>{L"https://fb.test/more"});
    // jsCommonTipDlg from the service's page ends the dialog with 2.
    Call("jsCommonTipDlg", {});
  });
  EXPECT_EQ(code, 2);
}

TEST_F(WebDialogTest, ScriptCallsFromAViewOutsideAWebDialogDoNothing) {
  FakeView loose;
  loose.pageUrl = L"https://svc.test/";
  // The common functions are bound for every view; a view outside a dialog finds them (the call
  // returns true), but the call has no effect.
  SDlgWke::BindCommonScripts();
  EXPECT_TRUE(lpweb::CallGlobalFunction(&loose, "jsCommonTipDlg", {}));
  EXPECT_TRUE(lpweb::CallGlobalFunction(&loose, "jsCopyTextData", {L"x"}));
  EXPECT_EQ(win32::GetClipboardText(), L"");
}

TEST(WebPages, BindingScriptAndMessages) {
  // The binding script carries the function names as a JSON array.
  const std::string js = lpweb::BuildBindingScript({"fb_close", "jsLoginDlgNotify"}, "lumapack");
  EXPECT_NE(js.find("[\"fb_close\",\"jsLoginDlgNotify\"]"), std::string::npos);
  std::string name;
  std::vector<std::wstring> args;
  // Arguments that are not strings become text: 3 gives "3" and true gives "true".
  ASSERT_TRUE(lpweb::ParseScriptMessage(R"({"name":"jsLoginDlgNotify","args":["12","路径",3,true]})", name, args));
  EXPECT_EQ(name, "jsLoginDlgNotify");
  EXPECT_EQ(args, (std::vector<std::wstring>{L"12", L"路径", L"3", L"true"}));
  EXPECT_FALSE(lpweb::ParseScriptMessage("not json", name, args));
  EXPECT_FALSE(lpweb::ParseScriptMessage(R"({"args":[]})", name, args));
  // Nesting past the JSON reader's depth limit is refused, not thrown.
  const std::string deep = R"({"name":"x","args":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_FALSE(lpweb::ParseScriptMessage(deep, name, args));
  // Encoding works on UTF-8 bytes: é becomes %C3%A9 and a space %20.
  EXPECT_EQ(PercentEncode("{\"a\":\"é &\"}"), "%7B%22a%22%3A%22%C3%A9%20%26%22%7D");
  // Both the query and the fragment are dropped.
  EXPECT_EQ(StripUrlQuery(L"https://h/p?x=1#f"), L"https://h/p");
}

}  // namespace
