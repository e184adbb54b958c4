/*
 * Loads services.ini into a CServicesConfig and decides which web pages belong to the configured
 * services. Load tries each path from SearchPaths in order and keeps the first file LoadFile
 * accepts; Instance caches that result in a function-local static. Every key is read through
 * ReadText, so values are trimmed, switches count only as "1", and addresses that IsWebAddress
 * rejects become empty. WebOrigin reduces an address to its lower-case scheme, host and explicit
 * port, and IsConfiguredServicePage compares that origin with the origins of the main, feedback
 * and banner bases.
 */
#include "shell/periphery/services_config.h"

#include <sys/stat.h>

#include <cwctype>

#include "win32/folders.h"
#include "win32/profile.h"
#include "win32/text.h"

namespace {

// An empty or all-blank text gives an empty result, so " 1\r\n" becomes "1" and "  " becomes "".
std::wstring Trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::wstring ReadText(const wchar_t* section, const wchar_t* key, const std::wstring& path) {
  return Trim(win32::ProfileGetString(section, key, path));
}

// Only the exact text "1" turns a switch on; "true" and "01" leave it off.
bool ReadSwitch(const wchar_t* section, const wchar_t* key, const std::wstring& path) {
  return ReadText(section, key, path) == L"1";
}

std::wstring ReadAddress(const wchar_t* section, const wchar_t* key, const std::wstring& path) {
  std::wstring url = ReadText(section, key, path);
  return IsWebAddress(url) ? url : std::wstring();
}

bool IsRegularFile(const std::wstring& path) {
  struct stat st {};
  return ::stat(win32::WideToUtf8Str(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool IsWebAddress(const std::wstring& url) {
  auto starts = [&](const wchar_t* prefix) {
    const std::wstring p(prefix);
    if (url.size() <= p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (static_cast<wchar_t>(std::towlower(url[i])) != p[i]) return false;
    return true;
  };
  if (!starts(L"http://") && !starts(L"https://")) return false;
  // A space, a control character or DEL anywhere in the address rejects it.
  for (wchar_t c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

std::wstring WebOrigin(const std::wstring& url) {
  if (!IsWebAddress(url)) return {};
  std::wstring lower;
  for (wchar_t c : url) lower += static_cast<wchar_t>(std::towlower(c));
  const std::size_t schemeEnd = lower.find(L"://");
  const std::wstring scheme = lower.substr(0, schemeEnd);
  const std::size_t hostStart = schemeEnd + 3;
  const std::size_t hostEnd = lower.find_first_of(L"/?#", hostStart);
  std::wstring authority = lower.substr(hostStart, hostEnd == std::wstring::npos ? std::wstring::npos : hostEnd - hostStart);
  if (authority.empty() || authority.find(L'@') != std::wstring::npos || authority.find(L'\\') != std::wstring::npos)
    return {};
  // A port after the host (and after a bracketed IPv6 address).
  const std::size_t colon = authority.rfind(L':');
  const std::size_t bracket = authority.rfind(L']');
  if (colon == std::wstring::npos || (bracket != std::wstring::npos && colon < bracket)) {
    authority += scheme == L"https" ? L":443" : L":80";
  } else {
    const std::wstring port = authority.substr(colon + 1);
    // An explicit port must be all digits. The port is kept as written, so ":080" and ":80" give
    // different origins.
    if (port.empty() || port.find_first_not_of(L"0123456789") != std::wstring::npos) return {};
    if (colon == 0) return {};
  }
  return scheme + L"://" + authority;
}

bool IsConfiguredServicePage(const std::wstring& url, const CServicesConfig& config) {
  const std::wstring origin = WebOrigin(url);
  if (origin.empty()) return false;
  // Only these three bases count. Empty bases are skipped, so an unset base never matches a page.
  for (const std::wstring* base : {&config.mainBase, &config.feedbackBase, &config.adBase})
    if (!base->empty() && WebOrigin(*base) == origin) return true;
  return false;
}

bool CServicesConfig::LoadFile(const std::wstring& path) {
  *this = CServicesConfig();
  if (!IsRegularFile(path)) return false;
  mainBase = ReadAddress(L"Web", L"MainBase", path);
  feedbackBase = ReadAddress(L"Web", L"FeedbackBase", path);
  feedbackKey = ReadText(L"Web", L"FeedbackKey", path);
  helpPage = ReadAddress(L"Web", L"HelpPage", path);
  adEnabled = ReadSwitch(L"Advertise", L"Enabled", path);
  adBase = ReadAddress(L"Advertise", L"BaseUrl", path);
  updateInfoUrl = ReadAddress(L"Update", L"InfoUrl", path);
  updateBase = ReadAddress(L"Update", L"BaseUrl", path);
  allowForcedUpdate = ReadSwitch(L"Update", L"AllowForcedUpdate", path);
  crashUpload = ReadSwitch(L"Crash", L"Upload", path);
  crashUrl = ReadAddress(L"Crash", L"Url", path);
  usageUrl = ReadAddress(L"Usage", L"Url", path);
  return true;
}

std::vector<std::wstring> CServicesConfig::SearchPaths(const std::wstring& programFolder) {
  std::wstring folder = programFolder;
  while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
  return {folder + L"/services.ini", win32::FindInstalledPart(folder, L"services.ini", win32::InstallKind::kData)};
}

CServicesConfig CServicesConfig::Load(const std::wstring& programFolder) {
  CServicesConfig config;
  for (const std::wstring& path : SearchPaths(programFolder))
    if (config.LoadFile(path)) break;
  return config;
}

const CServicesConfig& CServicesConfig::Instance() {
  static const CServicesConfig config = Load(win32::GetProgramFolder());
  return config;
}
