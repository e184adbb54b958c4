// The caption bar and the bottom bar of the main window.
#include <algorithm>
#include <cmath>
#include <memory>

#include "shell/main/main_window.h"
#include "shell/periphery/services_config.h"
#include "shell/periphery/update_check.h"
#include "shell/startup_pipe.h"
#include "shell/webdlg/banner_bridge.h"
#include "shell/webdlg/web_dialog.h"
#include "shell/webdlg/web_pages.h"
#include "uikit/modal_stack.h"
#include "uikit/theme.h"
#include "uikit/tip_china.h"
#include "uikit/webview/wke_webkit.h"
#include "win32/files.h"
#include "win32/folders.h"
#include "win32/process.h"

namespace SOUI {

namespace {

constexpr const wchar_t* kProductName = L"Corvina图片压缩软件";
// Loaded once, on the first call, from the program folder. Every later call returns the same
// config, and the function-local static is initialised only once even if threads race.
const CServicesConfig& Services() {
  static const CServicesConfig config = CServicesConfig::Load(win32::GetProgramFolder());
  return config;
}

// A page of the maker's web site; nothing is opened while services.ini names no site.
bool OpenSitePage(HWND owner, const wchar_t* path) {
  const std::wstring& base = Services().mainBase;
  if (base.empty()) return false;
  std::wstring url = base;
  // A base of "B" and a base of "B/" both give "B/lumasite" for the path "lumasite".
  if (url.back() != L'/') url += L'/';
  url += path;
  // ShellExecuteW reports success with a value above 32, so any smaller value counts as a failed
  // open.
  return reinterpret_cast<INT_PTR>(::ShellExecuteW(owner, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

// Callers pass manual as false for the start-up check and true for the menu check. A true result
// means an update has started and the caller closes the main window.
bool DefaultUpdateCheck(HWND owner, bool manual) {
  UpdateCheckHooks hooks = DefaultUpdateCheckHooks();
  hooks.ask = UpdateCheckMessageBox;
  return CheckForUpdate(owner, Services().updateBase, manual, hooks);
}

}  // namespace

// Each string is translated before it is shown, and an empty second label gives the box no second
// button text. A result of 1 maps to 1, and anything else, including closing the box, maps to 2.
int UpdateCheckMessageBox(HWND owner, const std::wstring& title, const std::wstring& text, const std::wstring& first,
                          const std::wstring& second) {
  SDlgTipChina box(TR(title.c_str(), L"text"), TR(first.c_str(), L"text"),
                   second.empty() ? SStringW() : TR(second.c_str(), L"text"));
  box.AddText(TR(text.c_str(), L"text"));
  // No owner means the top of the owner stack: the main window is disabled while the box is up.
  return box.DoModal(owner ? owner : CModalDlgStack::GetOwnerWnd()) == 1 ? 1 : 2;
}

// Replaceable. An empty function makes both the start-up check and the menu check skip the update
// entirely.
std::function<bool(HWND, bool)> SPartCaption::s_updateCheck = DefaultUpdateCheck;

// --- caption bar -----------------------------------------------------------------------------

SPartCaption::SPartCaption(SHostWnd* host, SCtrlPart* part) : ISCtrlPartHandler(host, part) {}

// The host joins the top-window list only once. It is disabled if a modal dialog is already
// stacked when it arrives. The posted message makes FinishStartup run from OnCustomMessage after
// this handler returns, with the start-up pipe left at 60.
void SPartCaption::OnInitDialog() {
  HWND hostWnd = m_pHost->m_hWnd;
  const auto& tops = CModalDlgStack::Instance().TopWindows();
  if (std::find(tops.begin(), tops.end(), hostWnd) == tops.end()) {
    CModalDlgStack::AddTopWindow(hostWnd);
    if (!CModalDlgStack::Instance().Stack().empty()) ::EnableWindow(hostWnd, FALSE);
  }
  m_pImgHead = FindChildByName(L"img_head");
  m_pBtnSign = FindChildByName(L"btn_sign");
  m_pBtnMenu = FindChildByName(L"btn_menu");
  m_pTextTitle = FindChildByName(L"text_title");
  if (m_pBtnSign) m_pBtnSign->SubscribeEvent(EVT_CMD, [this](EventArgs* e) { return OnSignClick(e); });
  if (m_pBtnMenu) m_pBtnMenu->SubscribeEvent(EVT_CMD, [this](EventArgs* e) { return ShowMainMenu(e); });
  if (m_pTextTitle) m_pTextTitle->SetWindowText(kProductName);
  ::SetWindowTextW(hostWnd, kProductName);
  StartupAnimationPipe& pipe = StartupAnimationPipe::Instance();
  pipe.WriteState("服务信息加载中...");
  pipe.WriteProgress(30);
  pipe.WriteState("用户信息加载中...");
  pipe.WriteProgress(60);
  ::PostMessageW(hostWnd, WM_LP_CAPTION_FINISH, 0, 0);
}

// Takes the pipe from 80 to 100, finishes it, and only then shows the main window and runs the
// start-up update check.
void SPartCaption::FinishStartup() {
  HWND hostWnd = m_pHost->m_hWnd;
  StartupAnimationPipe& pipe = StartupAnimationPipe::Instance();
  pipe.WriteState("接口信息加载中...");
  pipe.WriteProgress(80);
  pipe.WriteProgress(100);
  pipe.Finish();
  ::ShowWindow(hostWnd, SW_SHOWNORMAL);
  if (s_updateCheck && s_updateCheck(::GetDesktopWindow(), false)) {
    // The flag is set before WM_CLOSE is posted, so OnCloseRequest skips its confirmation. READY
    // is queued first, so the main window still marks pending commands ready and refreshes the
    // upgrade button before closing.
    m_bQuitForUpdate = true;
    ::PostMessageW(hostWnd, WM_LP_CAPTION_READY, 0, 0);
    ::PostMessageW(hostWnd, WM_CLOSE, 0, 0);
    return;
  }
  ::PostMessageW(hostWnd, WM_LP_CAPTION_READY, 0, 0);
}

void SPartCaption::OnCommand(UINT notifyCode, int id, HWND) {
  // Left unhandled even when acted on, so the host's own WM_COMMAND handling still runs. Only
  // notify code 0 is acted on.
  SetMsgHandled(FALSE);
  if (notifyCode != 0) return;
  HWND hostWnd = m_pHost->m_hWnd;
  switch (id) {
    case 1:
      OpenSitePage(nullptr, L"lumasite/jiaocheng");
      break;
    case 4: {
      const bool started = s_updateCheck && s_updateCheck(::GetDesktopWindow(), true);
      // The upgrade button is refreshed whether or not an update started.
      if (auto* main = dynamic_cast<SDlgMain*>(m_pHost); main && main->m_pBottom) main->m_pBottom->RefreshUpgradeButton();
      if (started) {
        m_bQuitForUpdate = true;
        ::PostMessageW(hostWnd, WM_CLOSE, 0, 0);
      }
      break;
    }
    case 3: {
      SDlgWke dlg;
      dlg.SetType(SDlgWke::Feedback);
      dlg.DoModal(hostWnd);
      break;
    }
    case 6: {
      SDlgWke dlg;
      dlg.SetType(SDlgWke::About);
      // The feedback page is owned by the host, while the about page is owned by the top of the
      // modal stack.
      dlg.DoModal(CModalDlgStack::GetOwnerWnd());
      break;
    }
    default:
      break;
  }
}

LRESULT SPartCaption::OnCustomMessage(UINT msg, WPARAM, LPARAM) {
  // Only the start-up message is taken here; every other custom message goes on to other handlers.
  if (msg == WM_LP_CAPTION_FINISH) {
    FinishStartup();
    SetMsgHandled(TRUE);
    return 0;
  }
  SetMsgHandled(FALSE);
  return 0;
}

void SPartCaption::OnCopyData(WPARAM, LPARAM) { SetMsgHandled(FALSE); }

int SPartCaption::ShowLoginDialog() {
  auto dlg = std::make_unique<SDlgWke>();
  dlg->SetType(SDlgWke::Login);
  return static_cast<int>(dlg->DoModal(CModalDlgStack::GetOwnerWnd()));
}

void SPartCaption::ShowUserCenterDialog() {
  SDlgWke dlg;
  dlg.SetType(SDlgWke::UserCenter);
  // -2: the user signed out on the page.
  if (dlg.DoModal(CModalDlgStack::GetOwnerWnd()) == -2) SetWebUserId(L"");
}

bool SPartCaption::OnSignClick(EventArgs*) {
  // A non-empty web user id counts as signed in and opens the user centre; otherwise the login
  // page opens.
  if (!GetWebUserId().empty()) ShowUserCenterDialog();
  else ShowLoginDialog();
  return true;
}

bool SPartCaption::ShowMainMenu(EventArgs* evt) {
  SWindow* btn = evt ? evt->sender : nullptr;
  if (!btn) return true;
  CRect rc = btn->GetWindowRect();
  POINT tl{rc.left, rc.bottom};
  ::ClientToScreen(m_pHost->m_hWnd, &tl);
  const int scale = btn->GetScale();
  // The menu opens under the button's bottom-left corner, dropped by 10% of the scale, rounded.
  // Scale 100 gives 10, 125 gives floor(12.5 + 0.5) = 13, and 150 gives 15.
  const int dy = static_cast<int>(std::floor(scale * 10 / 100.0 + 0.5));
  SMenuEx menu;
  // If the menu fails to load, nothing is shown, yet the click still counts as handled.
  if (menu.LoadMenu(m_strMenu)) menu.TrackPopupMenu(0, tl.x, tl.y + dy, m_pHost->m_hWnd);
  return true;
}

// --- bottom bar ------------------------------------------------------------------------------

namespace {

std::unique_ptr<CBLLAdvertiseMgrLoader> LoadAdvertisementModule() {
  auto loader = std::make_unique<CBLLAdvertiseMgrLoader>();
  const std::wstring module = win32::FindInstalledPart(win32::GetProgramFolder(), L"libpromobox.so", win32::InstallKind::kModule);
  // The loader is given the folder that holds the module. Any result other than kLoaded yields
  // null, and then LoadClientAd builds no bridge.
  if (loader->Load(win32::PathParent(module)) != CBLLAdvertiseMgrLoader::LoadResult::kLoaded) return nullptr;
  return loader;
}

// A JSON string literal: the theme name cannot break out of its string.
std::string JsonQuoted(const std::wstring& text) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, Json::Value(win32::WideToUtf8Str(text)));
}

}  // namespace

// Replaceable. A null factory leaves the bar without an ad loader.
SPartBottom::AdLoaderFactory SPartBottom::s_adLoaderFactory = LoadAdvertisementModule;

SPartBottom::SPartBottom(SHostWnd* host, SCtrlPart* part) : ISCtrlPartHandler(host, part) {
  if (s_adLoaderFactory) m_pAdLoader = s_adLoaderFactory();
}

SPartBottom::~SPartBottom() {
  if (!m_pAdBridge) return;
  // The page function outlives the bar; a late call must not reach the bridge.
  lpweb::BindGlobalFunction("adClick", 3, [](lpweb::WebView*, const std::vector<std::wstring>&) {});
  // The bridge releases the manager and unloads the module.
  m_pAdBridge.reset();
}

// This is a plain lexicographic comparison of strings. "356" and "36" both exceed "355", while
// "1000" and an empty string do not.
bool SPartBottom::ShouldShowUpgrade(const std::wstring& latest) { return latest.compare(L"355") > 0; }

bool SPartBottom::OpenWebSite(HWND owner) {
  return OpenSitePage(owner, L"lumasite");
}

// Returns an empty string when ads are off or adBase is not a web address. For a theme "blue", the
// data parameter carries the percent-encoded text {"theme":"blue","dev":"soui"}.
std::wstring SPartBottom::BuildClientAdUrl() {
  const CServicesConfig& services = WebServices();
  if (!services.adEnabled || !IsWebAddress(services.adBase)) return std::wstring();
  std::wstring url = services.adBase;
  if (url.back() != L'/') url += L'/';
  url += L"Index/Ad/newClientAd?";
  const std::string json = "{\"theme\":" + JsonQuoted(g_strTheme.str()) + ",\"dev\":\"soui\"}";
  url += L"data=" + win32::Utf8ToWideStr(PercentEncode(json));
  return url;
}

void SPartBottom::OnInitDialog() {
  // The ad is set up before the buttons are found, and only when m_bAdvertise is set.
  if (m_bAdvertise) LoadClientAd();
  m_pBtnWeb = FindChildByName(L"btn_web");
  m_pBtnCustomer = FindChildByName(L"btn_customer");
  m_pBtnUpdate = FindChildByName(L"btn_update");
  m_pVersion = FindChildByName(L"version");
  HWND hostWnd = m_pHost->m_hWnd;
  // Both buttons open the same site page. The lambdas capture the window handle by value, not the
  // bar.
  if (m_pBtnWeb) m_pBtnWeb->SubscribeEvent(EVT_CMD, [hostWnd](EventArgs*) { return OpenWebSite(hostWnd); });
  if (m_pBtnCustomer) m_pBtnCustomer->SubscribeEvent(EVT_CMD, [hostWnd](EventArgs*) { return OpenWebSite(hostWnd); });
  if (m_pBtnUpdate) m_pBtnUpdate->SubscribeEvent(EVT_CMD, [this](EventArgs* e) { return OnUpgradeClick(e); });
  if (m_pVersion) {
    SStringW text = SApplication::getSingleton().tr(L"版本号：v", L"text");
    // The digits match the "355" threshold used by ShouldShowUpgrade.
    m_pVersion->SetWindowText(text + SStringW(L"3.5.5"));
  }
  // The latest version is only known after an update check; the main window asks again when
  // the start-up check has run.
  RefreshUpgradeButton();
}

void SPartBottom::RefreshUpgradeButton() {
  if (m_pBtnUpdate) m_pBtnUpdate->SetVisible(ShouldShowUpgrade(GetLatestVersionText()), true);
}

void SPartBottom::LoadClientAd() {
  m_pAdView = FindChildByName2<SWkeWebkit>(L"ui_ad");
  if (m_pAdView) {
    m_pAdView->SubscribeEvent(EVT_WKE_NOTIFY, [this](EventArgs* e) { return OnAdNotify(e); });
    const std::wstring url = BuildClientAdUrl();
    // Without a banner host nothing is loaded and the banner stays out of sight.
    if (!url.empty()) m_pAdView->SetAttribute(L"url", SStringW(url));
    else m_pAdView->SetVisible(false, true);
  }
  // The view is set up even without a loader, but the bridge needs one. Moving the loader into the
  // bridge leaves m_pAdLoader null afterwards, and the bridge may receive a null view.
  if (!m_pAdLoader) return;
  m_pAdBridge = std::make_unique<CBLLAdvertiseUI>(m_pAdView, m_pHost->m_hWnd, this, std::move(m_pAdLoader));
  m_pAdBridge->SetScriptSink([this](HWND target, const std::wstring& script) {
    // Script requests sent through this sink are recorded in m_adRequests so OnCopyData can
    // recognise their replies.
    SendAdScriptRequest(target, script, &m_adRequests);
  });
  m_pAdBridge->BindScripts(MakeBannerScriptBinder(m_pAdView));
}

bool SPartBottom::OnAdNotify(EventArgs* evt) {
  auto* notify = static_cast<EventWkeNotify*>(evt);
  if (!m_pAdView || !notify) return true;
  // Load codes other than success and failure leave the visibility unchanged.
  if (notify->nCode == EventWkeNotify::LoadSucceeded) m_pAdView->SetVisible(true, true);
  else if (notify->nCode == EventWkeNotify::LoadFailed) m_pAdView->SetVisible(false, true);
  return true;
}

void SPartBottom::OnCommand(UINT, int, HWND) { SetMsgHandled(FALSE); }

LRESULT SPartBottom::OnCustomMessage(UINT, WPARAM, LPARAM) {
  SetMsgHandled(FALSE);
  return 0;
}

void SPartBottom::OnCopyData(WPARAM, LPARAM lp) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  // Only payloads whose data pointer is still pending in m_adRequests, and that the banner runner
  // accepts, are handled here. Everything else passes on to other handlers.
  const bool ours = data && data->lpData && m_adRequests.IsPending(data->lpData);
  if (ours && RunBannerScriptRequest(m_pAdView, data)) {
    SetMsgHandled(TRUE);
    return;
  }
  SetMsgHandled(FALSE);
}

void SPartBottom::UpdateAdUser(CBLLAdvertiseUI* bridge) {
  // A null bridge is ignored.
  if (bridge) bridge->SetUserId(GetWebUserId());
}

bool SPartBottom::OnUpgradeClick(EventArgs*) {
  ::PostMessageW(m_pHost->m_hWnd, WM_COMMAND, 4, 0);
  return true;
}

}  // namespace SOUI
