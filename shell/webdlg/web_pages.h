#pragma once
// What the web dialogs need besides their window: the page addresses, the signed-in user and
// session, the services they talk to, the page-failure usage event and opening addresses.
#include <functional>
#include <string>

#include "foundation/json_record.h"
#include "shell/periphery/services_config.h"
#include "soui/sstring.h"
#include "win32/win32_types.h"

// The services the dialogs use: services.ini unless a test replaced it (null restores it).
const CServicesConfig& WebServices();
void SetWebServicesForTesting(const CServicesConfig* config);

// The signed-in user's id (empty when nobody is signed in) and the current session id.
void SetWebUserId(const std::wstring& userId);
std::wstring GetWebUserId();
void SetWebSessionId(const std::wstring& sessionId);
std::wstring GetWebSessionId();

// The registration path; the sign-in page may replace it (code 12).
void SetRegisterPath(const std::wstring& path);
std::wstring GetRegisterPath();

// Page addresses: the service's base address, the path, then "data=" and the JSON parameter
// text percent-encoded. Empty when the service has no address in services.ini.
SOUI::SStringW BuildLoginPageUrl();
SOUI::SStringW BuildUserCenterPageUrl();
SOUI::SStringW BuildAboutPageUrl();
SOUI::SStringW BuildRegisterPageUrl();
SOUI::SStringW BuildFeedbackPageUrl();

// Percent-encodes everything but unreserved characters (UTF-8 bytes).
std::string PercentEncode(const std::string& text);
// The address without its query and fragment: what may leave the program about a page.
std::wstring StripUrlQuery(const std::wstring& url);

// The web-page message record: "window", "button", "type" and the nested "ext_data".
class CCodeData : public CjJsonCpp {
 public:
  CCodeData() = default;
  ~CCodeData() override = default;
  void SetWindow(std::wstring text) { strings[L"window"] = std::move(text); }
  void SetButton(std::wstring text) { strings[L"button"] = std::move(text); }
  void SetType(std::wstring text) { strings[L"type"] = std::move(text); }
  CjJsonCpp& ExtData() { return ext_; }
  // Copies the nested record under "ext_data" and writes compact UTF-8 JSON.
  std::string ToJsonString() override;

 private:
  CjJsonCpp ext_;
};

// Hands an event to usage reporting. Nothing is sent anywhere unless a sink is installed.
using WebUsageSink = std::function<void(const std::wstring& eventType, const std::wstring& json)>;
void SetWebUsageSink(WebUsageSink sink);
void SendUsageEvent(SOUI::SStringW eventType, CCodeData& record);
// The "load_web_page_fail" event; the address goes without its query, which carries the
// user's and the session's ids.
void ReportPageLoadFailure(const SOUI::SStringW& url);

// Opens an address from a page in the user's browser: http and https only.
using UrlOpener = std::function<void(HWND owner, const std::wstring& url)>;
void SetUrlOpenerForTesting(UrlOpener opener);
bool OpenWebAddress(HWND owner, const std::wstring& url);
