#pragma once
// The advertisement banner's side of the web view: the page function the advertisement
// bridge binds ("adClick") and the script requests the bridge sends to the bottom bar.
#include "shell/periphery/advertise_bridge.h"
#include "uikit/webview/wke_webkit.h"

// A binder for CBLLAdvertiseUI::BindScripts: the functions answer only the banner's own page,
// and only while it comes from a configured service.
CBLLAdvertiseUI::ScriptBinder MakeBannerScriptBinder(SOUI::SWkeWebkit* banner);

// The bottom bar's WM_COPYDATA: runs the bridge's script request in the banner. False (and
// nothing run) for anything that is not such a request.
bool RunBannerScriptRequest(SOUI::SWkeWebkit* banner, const COPYDATASTRUCT* data);
