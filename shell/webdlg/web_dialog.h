#pragma once
// SDlgWke: the modal dialog that shows one page of the web service (sign-in, user centre,
// about, registration, feedback) in a web view. It starts as a small loading square, takes
// the page's size once the page has loaded, and shows an error square with a refresh link
// when loading fails. Pages answer through script functions bound by name; those that end or
// switch the dialog post 1157 to it. Script functions answer only pages of the configured
// services.
#include "shell/webdlg/web_pages.h"
#include "uikit/dlg_base.h"
#include "uikit/webview/wke_webkit.h"

namespace SOUI {

// A page's code to its dialog (wParam).
constexpr UINT UM_WKE_PAGE_CODE = 1157;

class SDlgWke : public SDlgBase {
 public:
  enum Type { Login = 1, UserCenter = 4, About = 5, LoginTitled = 7, Register = 8, Feedback = 10 };

  SDlgWke();
  ~SDlgWke() override;

  void SetType(int type) { m_nType = type; }
  int GetType() const { return m_nType; }
  int GetLoadState() const { return m_nLoadState; }
  const SStringW& GetUrl() const { return m_strUrl; }
  bool IsLoadingViewShown() const { return m_bLoadingView; }
  SWkeWebkit* GetWebView() const { return m_pWke; }

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  // Command events: "btn_close" ends with 2, "btn_flush" reloads at the type's size.
  bool _HandleEvent(EventArgs* evt) override;

  void SetupPage(int type);
  void ShowLoadingView(bool on);
  void ShowErrorView(bool on);
  void HideCaption();
  void ApplyCorner(int radius);
  void OnLoadResult(int outcome);
  void ReloadPage();
  void ApplyTypeSize();

  // The reload size of a type (400 x 400 without an entry).
  static CSize TypeSize(int type);
  // The dialog that holds a view, or null when the page is not in a web dialog.
  static SDlgWke* FromWebView(lpweb::WebView* view);
  // Binds the script functions every web dialog may use (done once, by SetupPage too).
  static void BindCommonScripts();

 protected:
  int Scaled(int v) const;
  CRect RootPadding() const;
  void ResizeKeepingPosition(int width, int height);
  void CenterOnParent();

  SWindow* m_pRoot = nullptr;
  SWindow* m_pError = nullptr;
  SWindow* m_pCaption = nullptr;
  SWindow* m_pLoading = nullptr;
  SWkeWebkit* m_pWke = nullptr;
  SWindow* m_pTitle = nullptr;
  int m_nInitialised = 0;
  SStringW m_strUrl;
  int m_nType = 1;
  int m_nLoadState = kWkeLoadFailed;
  bool m_bLoadingView = false;
};

}  // namespace SOUI
