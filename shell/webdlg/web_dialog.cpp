/*
 * Runs a dialog that hosts one web page and resizes it through loading, error and loaded states.
 * WM_INITDIALOG finds the child views, shows the loading square and calls SetupPage, which picks
 * the page address and binds the page functions for m_nType. The load outcome arrives as
 * UM_WKE_LOAD_RESULT, and OnLoadResult either sizes the dialog to the page or shows the error
 * view. Page functions pass through DialogOfPage, so only a configured-service page inside such a
 * dialog can act. They answer by posting UM_WKE_PAGE_CODE, which becomes a reload with another
 * type or EndDialog with a result.
 */
#include "shell/webdlg/web_dialog.h"

#include <cmath>
#include <cstring>
#include <map>

#include "soui/app.h"
#include "win32/ole.h"
#include "win32/text.h"

namespace SOUI {

namespace {

constexpr int kErrorSquare = 160;
constexpr int kLoadingSquare = 140;

// Text that is not a number gives 0. The login and user-center handlers post that 0, which ends
// the dialog with 0.
int CodeOf(const std::wstring& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

// The dialog of a calling page, only when the page comes from a configured service.
SDlgWke* DialogOfPage(lpweb::WebView* view) {
  SDlgWke* dlg = SDlgWke::FromWebView(view);
  if (!dlg || !view) return nullptr;
  if (!IsConfiguredServicePage(view->CurrentUrl(), WebServices())) return nullptr;
  return dlg;
}

void PostCode(SDlgWke* dlg, int code) {
  // The code travels through INT_PTR, so negative codes such as -1 survive the cast back on
  // receipt.
  if (dlg->IsWindow()) dlg->PostMessage(UM_WKE_PAGE_CODE, static_cast<WPARAM>(static_cast<INT_PTR>(code)));
}

void CopyTextToClipboard(HWND owner, const std::wstring& text) {
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  const std::u16string utf16 = win32::WideToUtf16(text);
  // The count includes the NUL that CF_UNICODETEXT needs, so "ab" takes 6 bytes.
  const size_t bytes = (utf16.size() + 1) * sizeof(char16_t);
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(mem)) {
      std::memcpy(p, utf16.c_str(), bytes);
      GlobalUnlock(mem);
      // Once SetClipboardData succeeds the clipboard owns the memory, so it is freed only on
      // failure.
      if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
    } else {
      GlobalFree(mem);
    }
  }
  CloseClipboard();
}

void BindLoginScripts() {
  lpweb::BindGlobalFunction("jsLoginDlgNotify", 2, [](lpweb::WebView* view, const std::vector<std::wstring>& a) {
    SDlgWke* dlg = DialogOfPage(view);
    if (!dlg) return;
    const int code = CodeOf(a[0]);
    // Code 11 opens a[1]. Code 12 stores a[1] plus "?" as the register path when a[1] is not
    // empty, then posts 12, which reloads the dialog as the register page.
    if (code == 11) {
      OpenWebAddress(dlg->m_hWnd, a[1]);
    } else if (code == 12) {
      if (!a[1].empty()) SetRegisterPath(a[1] + L"?");
      PostCode(dlg, 12);
    } else {
      PostCode(dlg, code);
    }
  });
}

void BindUserCenterScripts() {
  lpweb::BindGlobalFunction("UserinfoDlgNotify", 2, [](lpweb::WebView* view, const std::vector<std::wstring>& a) {
    SDlgWke* dlg = DialogOfPage(view);
    if (!dlg) return;
    const int code = CodeOf(a[0]);
    if (code == 2) OpenWebAddress(dlg->m_hWnd, a[1]);
    else PostCode(dlg, code);
  });
}

void BindAboutScripts() {
  lpweb::BindGlobalFunction("jsAboutDlgNotify", 2, [](lpweb::WebView* view, const std::vector<std::wstring>& a) {
    SDlgWke* dlg = DialogOfPage(view);
    if (!dlg) return;
    const int code = CodeOf(a[0]);
    // The about page acts only on -1, which ends the dialog with 8, and on 2, which opens a[1].
    // Other codes are ignored.
    if (code == -1) PostCode(dlg, -1);
    else if (code == 2) OpenWebAddress(dlg->m_hWnd, a[1]);
  });
}

void BindFeedbackScripts() {
  lpweb::BindGlobalFunction("fb_OpenUrl", 1, [](lpweb::WebView* view, const std::vector<std::wstring>& a) {
    if (DialogOfPage(view)) OpenWebAddress(nullptr, a[0]);
  });
  lpweb::BindGlobalFunction("fb_close", 1, [](lpweb::WebView* view, const std::vector<std::wstring>&) {
    if (SDlgWke* dlg = DialogOfPage(view)) PostCode(dlg, -1);
  });
}

}  // namespace

SDlgWke::SDlgWke() : SDlgBase(L"LAYOUTGLOBAL:XML_WKEDLG") {}

SDlgWke::~SDlgWke() { m_strUrl = SStringW(); }

CSize SDlgWke::TypeSize(int type) {
  // Sizes are unscaled and pass through Scaled. A type not listed here gets 400 by 400.
  static const std::map<int, CSize> sizes = {
      {1, CSize(400, 480)}, {4, CSize(460, 560)}, {5, CSize(750, 470)}, {10, CSize(568, 622)}};
  auto it = sizes.find(type);
  return it == sizes.end() ? CSize(400, 400) : it->second;
}

SDlgWke* SDlgWke::FromWebView(lpweb::WebView* view) {
  SWkeWebkit* wke = SWkeWebkit::FromWebView(view);
  if (!wke) return nullptr;
  return dynamic_cast<SDlgWke*>(wke->GetContainer());
}

void SDlgWke::BindCommonScripts() {
  lpweb::BindGlobalFunction("jsCopyTextData", 1, [](lpweb::WebView* view, const std::vector<std::wstring>& a) {
    if (SDlgWke* dlg = DialogOfPage(view)) CopyTextToClipboard(dlg->m_hWnd, a[0]);
  });
  lpweb::BindGlobalFunction("jsCommonTipDlg", 1, [](lpweb::WebView* view, const std::vector<std::wstring>&) {
    // Closing goes through WM_CLOSE, so the dialog ends with 2, as the close button does.
    if (SDlgWke* dlg = DialogOfPage(view))
      if (dlg->IsWindow()) dlg->PostMessage(WM_CLOSE);
  });
}

// GetScale is a percentage, rounded half up: at 150, 140 gives 210; at 125, 140 gives 175.
int SDlgWke::Scaled(int v) const { return static_cast<int>(std::floor(GetScale() * v / 100.0 + 0.5)); }

CRect SDlgWke::RootPadding() const {
  return root_ ? root_->GetPaddingPx() : CRect();
}

void SDlgWke::ResizeKeepingPosition(int width, int height) {
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SDlgWke::CenterOnParent() { CenterWindow(::GetWindow(m_hWnd, GW_OWNER)); }

void SDlgWke::ShowLoadingView(bool on) {
  if (m_pLoading) m_pLoading->SetVisible(on, true);
  if (on) {
    const CRect pad = RootPadding();
    // The loading square is 140 scaled units plus the root's padding on each side.
    ResizeKeepingPosition(Scaled(kLoadingSquare) + pad.left + pad.right, Scaled(kLoadingSquare) + pad.top + pad.bottom);
  }
  if (m_pWke) {
    // Two-part "pos": the size attribute then decides the view's extent.
    m_pWke->SetAttribute(L"pos", L"0,0");
    // While loading, the web view is sized 0,0 so only the loading view shows.
    m_pWke->SetAttribute(L"size", on ? L"0,0" : L"-2,-2");
    m_pWke->RequestRelayout();
  }
  m_bLoadingView = on;
}

void SDlgWke::ShowErrorView(bool on) {
  if (m_pError) m_pError->SetVisible(on, true);
  if (m_pWke) m_pWke->SetVisible(!on, true);
  if (on) {
    // The error square is 160 scaled units, without the padding.
    ResizeKeepingPosition(Scaled(kErrorSquare), Scaled(kErrorSquare));
    CenterOnParent();
    ApplyCorner(4);
  }
}

void SDlgWke::HideCaption() {
  if (!m_pCaption) return;
  m_pCaption->SetAttribute(L"pos", L"0,0,0,0");
  m_pCaption->SetVisible(false, true);
  if (root_) {
    root_->RequestRelayout();
    UpdateLayoutIfNeeded();
  }
}

void SDlgWke::ApplyCorner(int radius) {
  if (m_pWke) {
    m_pWke->SetAttribute(L"corner", SStringW(std::to_wstring(radius)));
    m_pWke->ApplyStyleClass(L"gts_wke_bkgnd_page");
  }
  // A nonzero radius selects the round style class and skin; zero selects the plain ones.
  if (m_pRoot) m_pRoot->ApplyStyleClass(radius != 0 ? L"gts_wke_bkgnd_round" : L"gts_wke_bkgnd_normal");
  if (root_) root_->SetAttribute(L"skin", radius != 0 ? L"gs_bg_round_shadow" : L"gs_bg_border_shadow");
  if (root_) root_->Invalidate();
}

void SDlgWke::SetupPage(int type) {
  BindCommonScripts();
  m_nType = type;
  // Starting in the failed state means that a DPI change before any result replays a failure.
  m_nLoadState = kWkeLoadFailed;
  switch (type) {
    case Login:
      m_strUrl = BuildLoginPageUrl();
      BindLoginScripts();
      break;
    case UserCenter:
      m_strUrl = BuildUserCenterPageUrl();
      BindUserCenterScripts();
      break;
    case About:
      m_strUrl = BuildAboutPageUrl();
      BindAboutScripts();
      break;
    case LoginTitled:
      m_strUrl = BuildLoginPageUrl();
      BindLoginScripts();
      if (m_pTitle) {
        SApplication* app = SApplication::getSingletonPtr();
        m_pTitle->SetWindowText(app ? app->tr(L"登录", L"text") : SStringW(L"登录"));
      }
      break;
    case Register:
      m_strUrl = BuildRegisterPageUrl();
      BindLoginScripts();
      break;
    case Feedback:
      m_strUrl = BuildFeedbackPageUrl();
      BindFeedbackScripts();
      break;
    default:
      break;  // no page for this type
  }
  if (m_pWke) m_pWke->SetAttribute(L"url", m_strUrl);
  // An unlisted type, or a builder that returns an empty address, goes straight to the error view.
  if (m_strUrl.IsEmpty()) {
    ShowLoadingView(false);
    HideCaption();
    ShowErrorView(true);
  }
}

void SDlgWke::OnLoadResult(int outcome) {
  if (outcome == kWkeLoaded) {
    m_nLoadState = kWkeLoaded;
    ShowErrorView(false);
    const CRect pad = RootPadding();
    CSize content = m_pWke ? m_pWke->GetContentSize() : CSize(0, 0);
    // A page that reports no size keeps the type's size rather than collapsing.
    if (content.cx <= 0 || content.cy <= 0) {
      const CSize t = TypeSize(m_nType);
      content = CSize(Scaled(t.cx), Scaled(t.cy));
    }
    // Only the titled login and register pages get radius 17; other loaded pages get square
    // corners.
    ApplyCorner(m_nType == LoginTitled || m_nType == Register ? 17 : 0);
    HideCaption();
    ResizeKeepingPosition(content.cx + pad.left + pad.right, content.cy + pad.top + pad.bottom);
    CenterOnParent();
    ShowLoadingView(false);
    CenterOnParent();
  } else if (outcome == kWkeLoadFailed || outcome == kWkeLoadTimedOut) {
    m_nLoadState = kWkeLoadFailed;
    ShowErrorView(true);
    HideCaption();
    ReportPageLoadFailure(m_strUrl);
  }
}

void SDlgWke::ReloadPage() {
  ShowErrorView(false);
  HideCaption();
  ShowLoadingView(true);
  CenterOnParent();
  // SetupPage reads m_nType, so codes 12 and 14 set the type first and reload as the new page.
  SetupPage(m_nType);
}

void SDlgWke::ApplyTypeSize() {
  const CSize t = TypeSize(m_nType);
  const CRect pad = RootPadding();
  ResizeKeepingPosition(Scaled(t.cx) + pad.left + pad.right, Scaled(t.cy) + pad.top + pad.bottom);
  ShowErrorView(false);
  HideCaption();
  // Hiding the loading view fills the dialog with the page while it loads again.
  if (m_pLoading) m_pLoading->SetVisible(false, true);
  if (m_pWke) {
    m_pWke->SetAttribute(L"pos", L"0,0");
    m_pWke->SetAttribute(L"size", L"-2,-2");
    m_pWke->RequestRelayout();
  }
  m_bLoadingView = false;
  CenterOnParent();
  SetupPage(m_nType);
}

BOOL SDlgWke::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (id != 0) return FALSE;
  switch (msg) {
    case WM_INITDIALOG: {
      // The base runs first so that root_ exists before the children are looked up.
      SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
      if (root_) {
        m_pRoot = root_->FindChildByName(L"wnd_root");
        m_pError = root_->FindChildByName(L"wnd_error");
        m_pCaption = root_->FindChildByName(L"caption_wke");
        m_pLoading = root_->FindChildByName(L"wnd_loading");
        m_pWke = root_->FindChildByName2<SWkeWebkit>(L"wke_test");
        m_pTitle = root_->FindChildByName(L"title_name");
      }
      ShowErrorView(false);
      HideCaption();
      ApplyCorner(4);
      ShowLoadingView(true);
      SetupPage(m_nType);
      // The DPI handler replays a load result only once this flag is set.
      m_nInitialised = 1;
      result = 1;
      return TRUE;
    }
    case UM_WKE_LOAD_RESULT:
      if (IsWindow()) OnLoadResult(static_cast<int>(static_cast<INT_PTR>(wp)));
      result = 0;
      return TRUE;
    case UM_WKE_PAGE_CODE:
      if (IsWindow()) {
        // Page codes map to dialog results: 0 ends with 0, 1 and -3 with 1, -2 with -2, and -1
        // with 8. Codes 12 and 14 reload instead of ending.
        switch (static_cast<int>(static_cast<INT_PTR>(wp))) {
          case 0: EndDialog(0); break;
          case 1: EndDialog(1); break;
          case 12: m_nType = Register; ReloadPage(); break;
          case 14: m_nType = LoginTitled; ReloadPage(); break;
          case -3: EndDialog(1); break;
          case -2: EndDialog(-2); break;
          case -1: EndDialog(8); break;
          default: break;
        }
      }
      result = 0;
      return TRUE;
    case WM_CLOSE:
      EndDialog(2);
      result = 0;
      return TRUE;
    case WM_DPICHANGED: {
      const BOOL done = SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
      // After the base rescales, the stored load result is sent synchronously so OnLoadResult
      // recomputes the sizes at the new scale.
      if (m_nInitialised) ::SendMessageW(m_hWnd, UM_WKE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(m_nLoadState)), 0);
      return done;
    }
    default:
      break;
  }
  return SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

bool SDlgWke::_HandleEvent(EventArgs* evt) {
  if (evt->GetID() == EVT_CMD) {
    if (evt->nameFrom == L"btn_close") {
      EndDialog(2);
      return true;
    }
    if (evt->nameFrom == L"btn_flush") {
      // The refresh button resizes to the type's size and reloads the page, which stays visible
      // while it loads.
      ApplyTypeSize();
      return true;
    }
  }
  return SDlgBase::_HandleEvent(evt);
}

}  // namespace SOUI
