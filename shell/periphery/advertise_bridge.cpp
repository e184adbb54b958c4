/*
 * Loads the promobox module and its manager, turns the manager's status texts into banner scripts
 * sent by WM_COPYDATA, and passes banner clicks back to the manager. Load resolves the exports as
 * a chain, each lookup only after the one before it succeeded, and it reports kLoaded only when
 * the last one resolves. GetManager then takes the manager lazily. CBLLAdvertiseUI owns a loader
 * and registers itself as the manager's callback; on destruction it unregisters and then unloads
 * the module.
 */
#include "shell/periphery/advertise_bridge.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

#include "win32/format.h"
#include "win32/text.h"
#include "win32/window.h"

CBLLAdvertiseMgrLoader::~CBLLAdvertiseMgrLoader() { Unload(); }

CBLLAdvertiseMgrLoader::LoadResult CBLLAdvertiseMgrLoader::Load(const std::wstring& folder) {
  // Any earlier module is released first, so a second load leaves only the new module.
  Unload();
  // Only an absolute path: a bare name would let the loader search elsewhere.
  if (folder.empty() || folder.front() != L'/') return LoadResult::kNoModule;
  std::wstring path = folder;
  // A folder of "/opt/app" or "/opt/app/" gives "/opt/app/" followed by the module name in both
  // cases.
  if (path.back() != L'/') path += L'/';
  path += win32::Utf8ToWideStr(kPromoboxModuleName);
  module_ = ::dlopen(win32::WideToUtf8Str(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) return LoadResult::kNoModule;
  get_ = reinterpret_cast<GetBLLAdvertiseMgrFn>(::dlsym(module_, "getBLLAdvertiseMgrDLL"));
  // Each lookup runs only when the previous one found its symbol, so a missing first export leaves
  // all four null and the result is kNoExport.
  if (get_) get2_ = reinterpret_cast<GetBLLAdvertiseMgrFn>(::dlsym(module_, "getBLLAdvertiseMgrDLL2"));
  if (get2_) release_ = reinterpret_cast<ReleaseBLLAdvertiseMgrFn>(::dlsym(module_, "releaseBLLAdvertiseMgrDLL"));
  if (release_) release2_ = reinterpret_cast<ReleaseBLLAdvertiseMgrFn>(::dlsym(module_, "releaseBLLAdvertiseMgrDLL2"));
  return release2_ ? LoadResult::kLoaded : LoadResult::kNoExport;
}

void CBLLAdvertiseMgrLoader::Unload() {
  // The manager is handed back only when one was taken and the release export resolved.
  if (manager_ && release_) release_();
  manager_ = nullptr;
  if (module_) ::dlclose(module_);
  module_ = nullptr;
  get_ = get2_ = nullptr;
  release_ = release2_ = nullptr;
}

IBLLAdvertiseMgr* CBLLAdvertiseMgrLoader::GetManager() {
  // The manager is taken at most once per load, and only when the whole chain of exports resolved.
  if (!manager_ && get_ && release2_) manager_ = get_();
  return manager_;
}

std::wstring AdvertiseLoadFailureText(CBLLAdvertiseMgrLoader::LoadResult result) {
  switch (result) {
    case CBLLAdvertiseMgrLoader::LoadResult::kNoModule: return L"error:can't load promobox,please reinstall";
    case CBLLAdvertiseMgrLoader::LoadResult::kNoExport: return L"error:can't get promobox function,,please reinstall";
    default: return {};
  }
}

bool EnsureAdvertisementModule(CBLLAdvertiseMgrLoader& loader, const std::wstring& folder,
                               const AdvertiseStartHooks& hooks) {
  const auto result = loader.Load(folder);
  if (result == CBLLAdvertiseMgrLoader::LoadResult::kLoaded) return true;
  // The partly loaded module is unloaded before the box is shown.
  loader.Unload();
  const std::wstring raw = AdvertiseLoadFailureText(result);
  const std::wstring text = hooks.translate ? hooks.translate(raw) : raw;
  MessageBoxW(nullptr, text.c_str(), L"提示", MB_SYSTEMMODAL);
  // If an exitProcess hook returns, execution continues and the function returns false.
  if (hooks.exitProcess) hooks.exitProcess(0);
  else std::exit(0);
  return false;
}

std::wstring EscapeJsStringLiteral(const std::wstring& text) {
  std::wstring out;
  // The 8 extra characters cover a few escapes without regrowing; longer results simply grow the
  // string.
  out.reserve(text.size() + 8);
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'\'': out += L"\\'"; break;
      case L'"': out += L"\\\""; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      // Angle brackets become hex escapes so the text cannot close a script element: "</script>"
      // becomes "\x3C/script\x3E".
      case L'<': out += L"\\x3C"; break;
      case L'>': out += L"\\x3E"; break;
      default:
        // Line and paragraph separators end a line inside a literal in older engines.
        if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029) out += win32::StringFormatW(L"\\u%04X", static_cast<unsigned>(c));
        else out += c;
    }
  }
  return out;
}

std::wstring BuildAdStatusScript(const std::wstring& status) {
  return L"adStatus('" + EscapeJsStringLiteral(status) + L"')";
}

bool AdScriptRequestTracker::IsPending(const void* request) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(pending_.begin(), pending_.end(), request) != pending_.end();
}

void AdScriptRequestTracker::Add(const void* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(request);
}

void AdScriptRequestTracker::Remove(const void* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(std::find(pending_.begin(), pending_.end(), request));
}

void SendAdScriptRequest(HWND target, const std::wstring& script, AdScriptRequestTracker* tracker) {
  const std::u16string text = win32::WideToUtf16(script);
  AdScriptRequest request;
  // The request holds only a pointer into text, which lives until this function returns.
  // SendMessageW returns only after the window has handled the message, so the pointer stays valid
  // for that whole time.
  request.script = text.c_str();
  COPYDATASTRUCT data;
  data.dwData = 0;
  data.cbData = sizeof(request);
  data.lpData = &request;
  // The request counts as pending only for the length of the synchronous send.
  if (tracker) tracker->Add(&request);
  SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  if (tracker) tracker->Remove(&request);
}

CBLLAdvertiseUI::CBLLAdvertiseUI(void* /*bannerView*/, HWND window, IBLLAdvertiseUI* partner,
                                 std::unique_ptr<CBLLAdvertiseMgrLoader> loader)
    : window_(window), partner_(partner), loader_(std::move(loader)) {
  // The default sink sends without a tracker, so nothing is marked pending.
  sink_ = [](HWND target, const std::wstring& script) { SendAdScriptRequest(target, script); };
  if (loader_) manager_ = loader_->GetManager();
  if (manager_) manager_->RegisterCallback(this);
}

CBLLAdvertiseUI::~CBLLAdvertiseUI() {
  // The callback is unregistered before the loader unloads the module.
  if (manager_) manager_->RegisterCallback(nullptr);
  manager_ = nullptr;
  if (loader_) loader_->Unload();
}

void CBLLAdvertiseUI::OnAdStatus(const wchar_t* status) {
  // A null status becomes an empty text, which gives "adStatus('')".
  const std::wstring script = BuildAdStatusScript(status ? status : L"");
  if (window_ && sink_) sink_(window_, script);
}

bool CBLLAdvertiseUI::BindScripts(const ScriptBinder& bind) {
  if (bind)
    bind("adClick", 1, [this](const std::wstring& a, const std::wstring& b, const std::wstring& c) { OnAdClick(a, b, c); });
  // Returns true whether or not a binder was given.
  return true;
}

void CBLLAdvertiseUI::OnAdClick(const std::wstring& a, const std::wstring& b, const std::wstring& c) {
  // The partner is asked to update the user before the click is passed on. A click with an empty
  // first argument goes no further than this.
  if (partner_) partner_->UpdateAdUser(this);
  if (!a.empty() && manager_) manager_->HandleClick(a.c_str(), b.c_str(), c.c_str());
}

void CBLLAdvertiseUI::SetUserId(const std::wstring& userId) {
  if (manager_) manager_->SetUserId(userId.c_str());
}
