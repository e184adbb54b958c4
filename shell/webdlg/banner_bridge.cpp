/*
 * Connects the banner's web view to the advertisement bridge. MakeBannerScriptBinder wraps the
 * bridge's page functions so they answer only the banner's own page while it comes from a
 * configured service. RunBannerScriptRequest runs a script handed over by WM_COPYDATA.
 */
#include "shell/webdlg/banner_bridge.h"

#include "shell/webdlg/web_pages.h"
#include "win32/text.h"

CBLLAdvertiseUI::ScriptBinder MakeBannerScriptBinder(SOUI::SWkeWebkit* banner) {
  // The banner is looked up by handle at call time: it may be gone by then.
  const SOUI::SWND handle = banner ? banner->GetSwnd() : 0;
  return [handle](const char* name, int argCount,
                  std::function<void(const std::wstring&, const std::wstring&, const std::wstring&)> fn) {
    // Without a name or a callback, nothing is bound and the binder returns false.
    if (!name || !fn) return false;
    // The page passes three values whatever the declared count.
    lpweb::BindGlobalFunction(name, std::max(argCount, 3),
                              [handle, fn](lpweb::WebView* view, const std::vector<std::wstring>& a) {
                                auto* banner = dynamic_cast<SOUI::SWkeWebkit*>(SOUI::SWindowFromHandle(handle));
                                // A call from any other web view, or one made after the banner is
                                // destroyed, is dropped.
                                if (!banner || !view || banner->GetWebView() != view) return;
                                if (!IsConfiguredServicePage(view->CurrentUrl(), WebServices())) return;
                                fn(a[0], a[1], a[2]);
                              });
    return true;
  };
}

bool RunBannerScriptRequest(SOUI::SWkeWebkit* banner, const COPYDATASTRUCT* data) {
  // The size must equal AdScriptRequest exactly and the code must match before the script is read
  // as a NUL-terminated UTF-16 string.
  if (!banner || !data || data->cbData != sizeof(AdScriptRequest) || !data->lpData) return false;
  const auto* request = static_cast<const AdScriptRequest*>(data->lpData);
  if (request->code != kAdScriptRequestCode || !request->script) return false;
  lpweb::WebView* view = banner->GetWebView();
  if (!view) return false;
  view->RunScript(win32::Utf16ToWide(std::u16string(request->script)));
  return true;
}
