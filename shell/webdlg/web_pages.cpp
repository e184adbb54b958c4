/*
 * Builds the web dialogs' page addresses and keeps their shared state in one function-local
 * WebState: the services override, user and session ids, registration path, usage sink and address
 * opener. Each page builder joins a service base, a path and the percent-encoded JSON from
 * JsonText, so the ids set before a build are the ones sent. A page-load failure becomes a usage
 * record that leaves only through an installed sink.
 */
#include "shell/webdlg/web_pages.h"

#include <cstdio>
#include <mutex>

#include "foundation/encoders.h"
#include "foundation/text_conv.h"
#include "uikit/theme.h"
#include "win32/process.h"
#include "win32/text.h"

namespace {

struct WebState {
  const CServicesConfig* services = nullptr;
  std::wstring userId, sessionId;
  std::wstring registerPath = L"Index/UserLogin/DoRegister?";
  WebUsageSink usage;
  UrlOpener opener;
};

WebState& St() {
  static WebState s;
  return s;
}

// A JSON string literal, so ids cannot break out of their strings.
std::string Quoted(const std::wstring& text) {
  // No indentation and raw UTF-8 output give one quoted JSON string with escapes; for example the
  // id a"b comes back as "a\"b" with its quotes.
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, Json::Value(win32::WideToUtf8Str(text)));
}

// Example: user id 42 without session gives {"u_id":"42","theme":...,"dev":"soui"}; with session
// on but no session id set, session_id is the literal isNothing rather than empty.
std::wstring JsonText(const std::wstring& userId, bool withSession) {
  std::string json = "{\"u_id\":" + Quoted(userId) + ",\"theme\":" + Quoted(g_strTheme.str()) + ",\"dev\":\"soui\"";
  if (withSession) {
    const std::wstring s = GetWebSessionId();
    json += ",\"session_id\":" + Quoted(s.empty() ? L"isNothing" : s);
  }
  json += "}";
  return win32::Utf8ToWideStr(json);
}

SOUI::SStringW PageUrl(const std::wstring& base, const std::wstring& path, const std::wstring& json,
                       const std::wstring& key = std::wstring()) {
  // A base that fails IsWebAddress yields an empty address, so a service without one has no page.
  if (!IsWebAddress(base)) return SOUI::SStringW();
  std::wstring url = base;
  if (url.back() != L'/') url += L'/';
  url += path;
  // The key, when given, comes first and ends with &, so the query reads key=...&data=...; the
  // built-in paths end in ? to open it.
  if (!key.empty()) url += L"key=" + win32::Utf8ToWideStr(PercentEncode(win32::WideToUtf8Str(key))) + L"&";
  url += L"data=" + win32::Utf8ToWideStr(PercentEncode(win32::WideToUtf8Str(json)));
  return SOUI::SStringW(url);
}

}  // namespace

const CServicesConfig& WebServices() { return St().services ? *St().services : CServicesConfig::Instance(); }
void SetWebServicesForTesting(const CServicesConfig* config) { St().services = config; }

void SetWebUserId(const std::wstring& userId) { St().userId = userId; }
std::wstring GetWebUserId() { return St().userId; }
void SetWebSessionId(const std::wstring& sessionId) { St().sessionId = sessionId; }
std::wstring GetWebSessionId() { return St().sessionId; }
void SetRegisterPath(const std::wstring& path) { St().registerPath = path; }
std::wstring GetRegisterPath() { return St().registerPath; }

SOUI::SStringW BuildLoginPageUrl() {
  return PageUrl(WebServices().mainBase, L"Index/UserLogin/DoMergeLogin?", JsonText(GetWebUserId(), false));
}
SOUI::SStringW BuildUserCenterPageUrl() {
  return PageUrl(WebServices().mainBase, L"Index/UserLogin/UserCenterNew?", JsonText(GetWebUserId(), false));
}
SOUI::SStringW BuildAboutPageUrl() {
  return PageUrl(WebServices().mainBase, L"Index/UserLogin/About?", JsonText(GetWebUserId(), false));
}
SOUI::SStringW BuildRegisterPageUrl() {
  return PageUrl(WebServices().mainBase, GetRegisterPath(), JsonText(L"", false));
}
SOUI::SStringW BuildFeedbackPageUrl() {
  return PageUrl(WebServices().feedbackBase, L"QuestionAdvice/questionAdvice?", JsonText(GetWebUserId(), true),
                 WebServices().feedbackKey);
}

std::string PercentEncode(const std::string& text) {
  std::string out;
  // Bytes are read as unsigned, so a UTF-8 byte 0xE4 prints as %E4 rather than a sign-extended
  // value; a space becomes %20 and a brace %7B.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::wstring StripUrlQuery(const std::wstring& url) {
  const size_t cut = url.find_first_of(L"?#");
  return cut == std::wstring::npos ? url : url.substr(0, cut);
}

std::string CCodeData::ToJsonString() {
  // The nested record is copied in on every call, so edits made through ExtData show in the next
  // output.
  objects[L"ext_data"] = ext_;
  Json::Value v;
  BuildJsonValue(v);
  return WriteCompact(v);
}

void SetWebUsageSink(WebUsageSink sink) { St().usage = std::move(sink); }

void SendUsageEvent(SOUI::SStringW eventType, CCodeData& record) {
  const std::wstring json = record.ToJsonStringW();
  if (St().usage) St().usage(eventType.str(), json);
}

void ReportPageLoadFailure(const SOUI::SStringW& url) {
  CCodeData record;
  record.SetWindow(L"");
  record.SetButton(L"");
  record.SetType(L"process");
  record.ExtData().strings[L"describe"] = L"load_web_page_fail";
  std::string bytes;
  // Only the address without its query is sent: its UTF-8 bytes are Base64-encoded into ext_data's
  // url entry and the record goes out as event type 3.
  WideToUtf8Ex(StripUrlQuery(url.str()), bytes);
  CBase64Ex b64;
  record.ExtData().strings[L"url"] =
      b64.EncodeW(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
  SendUsageEvent(L"3", record);
}

void SetUrlOpenerForTesting(UrlOpener opener) { St().opener = std::move(opener); }

bool OpenWebAddress(HWND owner, const std::wstring& url) {
  if (!IsWebAddress(url)) return false;
  // An installed opener takes over and counts as success; otherwise a ShellExecuteW result above
  // 32 means the shell started the open.
  if (St().opener) {
    St().opener(owner, url);
    return true;
  }
  return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}
