/*
 * Decides whether a newer version has been announced and, when the user agrees or the update is
 * mandatory, starts the updater. CheckForUpdate takes every outside effect from an
 * UpdateCheckHooks. fetchInfo yields the UpdateInfo that ParseUpdateInfo built from JSON,
 * IsNewerVersion compares it with the program's version, ask shows the boxes, and start runs the
 * argv from BuildUpdaterArgv once VerifyUpdaterProgram accepts the file. The announced version is
 * kept in a mutex-guarded global for GetLatestVersionText, and DefaultUpdateCheckHooks wires the
 * hooks to services.ini, HTTP, message boxes and process spawning.
 */
#include "shell/periphery/update_check.h"

#include <mutex>

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <memory>

#include "foundation/curl_http.h"
#include "foundation/data_folder.h"
#include "shell/periphery/services_config.h"
#include "win32/folders.h"
#include "win32/format.h"
#include "win32/process.h"
#include "win32/text.h"
#include "win32/window.h"

const std::wstring& GetProgramVersionText() {
  static const std::wstring version = L"3.5.5";
  return version;
}

namespace {

// One dotted part: its leading number and the text after it.
struct VersionPart {
  unsigned long long number = 0;
  std::wstring rest;
};

// The text is split at every '.', so "" gives one empty part and "3.5." ends with an empty part. A
// part's leading digits become its number and the rest its text, so "5rc1" gives 5 and "rc1".
std::vector<VersionPart> SplitVersion(const std::wstring& text) {
  std::vector<VersionPart> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find(L'.', at);
    if (end == std::wstring::npos) end = text.size();
    VersionPart part;
    std::size_t i = at;
    while (i < end && std::iswdigit(text[i])) {
      // Saturate instead of wrapping on absurd lengths.
      const unsigned digit = static_cast<unsigned>(text[i] - L'0');
      // When another digit would overflow, the number sticks at ~0ull for all further digits.
      part.number = part.number > (~0ull - digit) / 10 ? ~0ull : part.number * 10 + digit;
      ++i;
    }
    part.rest = text.substr(i, end - i);
    parts.push_back(std::move(part));
    at = end + 1;
  }
  return parts;
}

}  // namespace

int CompareVersionTexts(const std::wstring& a, const std::wstring& b) {
  const auto pa = SplitVersion(a), pb = SplitVersion(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const VersionPart x = i < pa.size() ? pa[i] : VersionPart();
    const VersionPart y = i < pb.size() ? pb[i] : VersionPart();
    // "3.5.10" against "3.5.9" gives 1 because 10 > 9. "3.5" against "3.5.0" gives 0, since the
    // missing part is 0 with empty text. "3.5.5b" beats "3.5.5" because "b" sorts after "".
    if (x.number != y.number) return x.number < y.number ? -1 : 1;
    if (x.rest != y.rest) return x.rest < y.rest ? -1 : 1;
  }
  return 0;
}

bool IsNewerVersion(const std::wstring& latest, const std::wstring& current) {
  return !latest.empty() && CompareVersionTexts(latest, current) > 0;
}

namespace {

// _wtoi's reading of a text: optional blanks and sign, then digits; out of range gives the
// nearest int.
int TextToInt(const char* text) {
  errno = 0;
  // strtoll stops at the first non-digit, so "2abc" gives 2 and "abc" gives 0.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// A JSON number as an int, clamped instead of throwing when it is out of range.
int NumberToInt(const Json::Value& number) {
  // isInt holds only when the value fits an int, so larger integral values clamp by their sign.
  if (number.isInt()) return number.asInt();
  return number.asDouble() > 0 ? INT_MAX : INT_MIN;
}

bool ParseUpdateInfoFields(const std::string& json, UpdateInfo& info);

}  // namespace

bool ParseUpdateInfo(const std::string& json, UpdateInfo& info) {
  // Nothing an answer holds may throw out of the check.
  try {
    return ParseUpdateInfoFields(json, info);
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

bool ParseUpdateInfoFields(const std::string& json, UpdateInfo& info) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // The text must parse completely, and its top level must be an object.
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) return false;
  const Json::Value& version = root["version"];
  if (!version.isString() || version.asString().empty()) return false;
  // Fields are collected in a fresh record and moved in only on success, so a failed parse leaves
  // info unchanged.
  UpdateInfo parsed;
  parsed.latestVersion = win32::Utf8ToWideStr(version.asString());
  const Json::Value& force = root["ForceUpdate"];
  // Read as _wtoi would: a number, or the leading number of a text.
  if (force.isIntegral()) parsed.forceUpdate = NumberToInt(force);
  else if (force.isString()) parsed.forceUpdate = TextToInt(force.asCString());
  const Json::Value& verinfo = root["verinfo"];
  if (verinfo.isString()) parsed.versionInfo = win32::Utf8ToWideStr(verinfo.asString());
  info = std::move(parsed);
  return true;
}

}  // namespace

std::wstring FormatDecimal(std::uint32_t value) { return win32::StringFormatW(L"%d", static_cast<int>(value)); }

// Each value stays inside its own argument without quoting, so spaces in a path cannot split off
// extra switches.
std::vector<std::wstring> BuildUpdaterArgv(const std::wstring& updater, const UpdaterCommand& command) {
  return {updater,
          L"/appfile=" + command.appFile,
          L"/oversea=0",
          L"/ppid=" + FormatDecimal(command.parentPid),
          L"/urlbasemain=" + command.urlBaseMain,
          L"/verinfo=" + command.versionInfo};
}

namespace {

bool SafeOwner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

}  // namespace

int VerifyUpdaterProgram(const std::wstring& path) {
  if (path.empty() || path.front() != L'/') return SE_ERR_FNF;
  const std::string file = win32::WideToUtf8Str(path);
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the S_ISREG test.
  if (::lstat(file.c_str(), &st) != 0) return SE_ERR_FNF;
  if (!S_ISREG(st.st_mode) || !SafeOwner(st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return SE_ERR_ACCESSDENIED;
  if (::access(file.c_str(), X_OK) != 0) return SE_ERR_ACCESSDENIED;
  // The folder is the text before the last '/'. "/opt/bin/ZiRo" gives "/opt/bin", and "/ZiRo"
  // gives "/".
  const std::string folder = file.substr(0, file.rfind('/') == 0 ? 1 : file.rfind('/'));
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !SafeOwner(dir)) return SE_ERR_ACCESSDENIED;
  // A shared folder is fine only with the sticky bit, which stops others replacing our file.
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (dir.st_mode & S_ISVTX) == 0) return SE_ERR_ACCESSDENIED;
  return 0;
}

namespace {

std::mutex g_latestMutex;
std::wstring g_latestVersion;

}  // namespace

std::wstring GetLatestVersionText() {
  std::lock_guard<std::mutex> lock(g_latestMutex);
  return g_latestVersion;
}

bool CheckForUpdate(HWND owner, const std::wstring& baseAddress, bool manual, const UpdateCheckHooks& hooks) {
  UpdateInfo info;
  const bool known = hooks.fetchInfo && hooks.fetchInfo(info);
  if (known) {
    // The bottom bar shows its upgrade button from this.
    std::lock_guard<std::mutex> lock(g_latestMutex);
    // Any version that was read is recorded, even one that is not newer.
    g_latestVersion = info.latestVersion;
  }
  if (!known || !IsNewerVersion(info.latestVersion, hooks.programVersion)) {
    // Only a manual check reports "already latest". That box also appears when fetching failed,
    // and an automatic check stays silent.
    if (manual) hooks.ask(nullptr, L"提示", L"当前已是最新版！", L"确认", L"");
    return false;
  }
  // A mandatory update gives a box with one button, and its answer is ignored.
  const bool mandatory = hooks.allowForcedUpdate && info.forceUpdate > 0;
  const int answer = hooks.ask(nullptr, L"提示", L"检测到新版本，是否关闭软件并更新？", L"更新", mandatory ? L"" : L"取消");
  if (answer != 1 && !mandatory) return false;

  std::wstring program;
  if (!hooks.programPath || !hooks.programPath(program)) {
    hooks.ask(owner, L"提示", L"Error:无法获取本产品路径", L"确认", L"");
    return false;
  }
  UpdaterCommand command;
  command.urlBaseMain = baseAddress;
  command.versionInfo = info.versionInfo;
  command.appFile = program;
  command.parentPid = hooks.processId;
  int result = VerifyUpdaterProgram(hooks.updaterPath);
  // A verification error is reported without any attempt to start. A missing start hook gives
  // SE_ERR_FNF.
  if (result == 0) result = hooks.start ? hooks.start(BuildUpdaterArgv(hooks.updaterPath, command)) : SE_ERR_FNF;
  // Values above 32 mean success; the default start returns 33 for a spawned process.
  if (result > 32) return true;
  hooks.ask(owner, L"提示", win32::StringFormatW(L"Error:无法启动更新器,%d", result), L"确认", L"");
  return false;
}

UpdateCheckHooks DefaultUpdateCheckHooks() {
  UpdateCheckHooks hooks;
  const CServicesConfig& config = CServicesConfig::Instance();
  const std::wstring infoUrl = config.updateInfoUrl;
  hooks.fetchInfo = [infoUrl](UpdateInfo& info) {
    if (infoUrl.empty()) return false;
    CCurlHttpQuery query(win32::WideToUtf8Str(infoUrl).c_str(), 0, 5000, 15000);
    // Only a successful request with status 200 is parsed. Anything else means no update info.
    if (!query.Request() || query.GetStatusCode() != 200) return false;
    std::size_t size = 0;
    const char* body = query.GetResponse(&size);
    return ParseUpdateInfo(std::string(body, size), info);
  };
  hooks.programVersion = GetProgramVersionText();
  hooks.ask = [](HWND owner, const std::wstring& title, const std::wstring& text, const std::wstring&,
                 const std::wstring& second) {
    // The given button texts are ignored: the box shows OK, or OK and Cancel, and only OK maps to
    // 1.
    const int id = MessageBoxW(owner, text.c_str(), title.c_str(), second.empty() ? MB_OK : MB_OKCANCEL);
    return id == IDOK ? 1 : 2;
  };
  hooks.programPath = [](std::wstring& out) { return GetModulePath(out); };
  hooks.updaterPath = win32::FindInstalledPart(win32::GetProgramFolder(), L"ZiRo", win32::InstallKind::kModule);
  hooks.processId = GetCurrentProcessId();
  hooks.allowForcedUpdate = config.allowForcedUpdate;
  hooks.start = [](const std::vector<std::wstring>& argv) {
    win32::SpawnOptions options;
    // With search_path off, argv[0] is used as the given path and not looked up through PATH.
    options.search_path = false;
    return win32::SpawnProcess(argv, options) ? 33 : SE_ERR_FNF;
  };
  return hooks;
}

bool CheckForUpdate(HWND owner, const std::wstring& baseAddress, bool manual) {
  return CheckForUpdate(owner, baseAddress, manual, DefaultUpdateCheckHooks());
}
