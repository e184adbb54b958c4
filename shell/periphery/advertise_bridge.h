#pragma once
// The advertisement bridge: CBLLAdvertiseMgrLoader loads libpromobox.so by absolute path from
// the program's folder; CBLLAdvertiseUI is the callback the module's manager calls. Status
// texts become the banner script "adStatus('...')" with the text as an escaped string
// literal; the banner's "adClick" comes back through CBLLAdvertiseUI::OnAdClick.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/modules/promobox_api.h"
#include "win32/win32_types.h"

class CBLLAdvertiseMgrLoader {
 public:
  enum class LoadResult { kLoaded, kNoModule, kNoExport };

  CBLLAdvertiseMgrLoader() = default;
  virtual ~CBLLAdvertiseMgrLoader();
  CBLLAdvertiseMgrLoader(const CBLLAdvertiseMgrLoader&) = delete;
  CBLLAdvertiseMgrLoader& operator=(const CBLLAdvertiseMgrLoader&) = delete;

  // Loads folder + "/libpromobox.so" and resolves the four exports in their order, stopping
  // at the first that is missing. The folder must be absolute.
  LoadResult Load(const std::wstring& folder);
  // releaseBLLAdvertiseMgrDLL when the manager was taken, then unloads.
  void Unload();

  virtual IBLLAdvertiseMgr* GetManager();  // getBLLAdvertiseMgrDLL, called once
  bool IsLoaded() const { return module_ != nullptr; }

 private:
  void* module_ = nullptr;
  GetBLLAdvertiseMgrFn get_ = nullptr;
  GetBLLAdvertiseMgrFn get2_ = nullptr;
  ReleaseBLLAdvertiseMgrFn release_ = nullptr;
  ReleaseBLLAdvertiseMgrFn release2_ = nullptr;
  IBLLAdvertiseMgr* manager_ = nullptr;
};

// The texts of the two failures, as the user sees them.
std::wstring AdvertiseLoadFailureText(CBLLAdvertiseMgrLoader::LoadResult result);

// Start-up: without the module or one of its exports the program cannot run. Shows the
// system-modal box (text through translate, title "提示") and calls exitProcess(0). The
// defaults are identity, MessageBoxW and std::exit.
struct AdvertiseStartHooks {
  std::function<std::wstring(const std::wstring&)> translate;
  std::function<void(int)> exitProcess;
};
bool EnsureAdvertisementModule(CBLLAdvertiseMgrLoader& loader, const std::wstring& folder,
                               const AdvertiseStartHooks& hooks = {});

// Escapes a text for a single-quoted JavaScript string literal: quotes, backslashes, line
// ends, control characters and "<" cannot end the literal or the script element.
std::wstring EscapeJsStringLiteral(const std::wstring& text);
// "adStatus('" + escaped text + "')".
std::wstring BuildAdStatusScript(const std::wstring& status);

// The script request that reaches the bottom bar by WM_COPYDATA (dwData 0). It holds an
// address, so it never leaves the process.
struct AdScriptRequest {
  std::int32_t code = 20002;
  char16_t text[260] = {};
  const char16_t* script = nullptr;  // NUL-terminated UTF-16, valid during SendMessageW
};
inline constexpr std::int32_t kAdScriptRequestCode = 20002;

// The requests on their way to a window right now, so the window runs only these: one that
// came from another process would carry an address that means nothing here.
class AdScriptRequestTracker {
 public:
  bool IsPending(const void* request) const;

 private:
  friend void SendAdScriptRequest(HWND, const std::wstring&, AdScriptRequestTracker*);
  void Add(const void* request);
  void Remove(const void* request);

  mutable std::mutex mutex_;
  std::vector<const void*> pending_;
};

// Sends the script to the window as an AdScriptRequest by WM_COPYDATA (dwData 0); with a
// tracker, the request is pending there while the window handles it.
void SendAdScriptRequest(HWND target, const std::wstring& script, AdScriptRequestTracker* tracker = nullptr);

// The bottom bar's side: hands the signed-in user to the bridge's manager.
class CBLLAdvertiseUI;
class IBLLAdvertiseUI {
 public:
  virtual void UpdateAdUser(CBLLAdvertiseUI* bridge) = 0;

 protected:
  ~IBLLAdvertiseUI() = default;
};

class CBLLAdvertiseUI : public IBLLAdvertiseMgrInterface {
 public:
  // Takes the loaded loader, takes its manager and registers itself with it.
  CBLLAdvertiseUI(void* bannerView, HWND window, IBLLAdvertiseUI* partner,
                  std::unique_ptr<CBLLAdvertiseMgrLoader> loader);
  ~CBLLAdvertiseUI() override;

  // Called by the manager on any thread; the script reaches the UI thread by SendMessageW.
  void OnAdStatus(const wchar_t* status) override;
  // Binds "adClick" through the binder the web view gives (name, arity, handler).
  using ScriptBinder = std::function<bool(const char* name, int argCount,
                                          std::function<void(const std::wstring&, const std::wstring&, const std::wstring&)>)>;
  bool BindScripts(const ScriptBinder& bind);
  // The page's "adClick"(a, b, c).
  void OnAdClick(const std::wstring& a, const std::wstring& b, const std::wstring& c);

  IBLLAdvertiseMgr* Manager() const { return manager_; }
  void SetUserId(const std::wstring& userId);

  // How the script leaves the bridge; the default sends WM_COPYDATA to the window.
  using ScriptSink = std::function<void(HWND window, const std::wstring& script)>;
  void SetScriptSink(ScriptSink sink) { sink_ = std::move(sink); }

 private:
  HWND window_ = nullptr;
  IBLLAdvertiseUI* partner_ = nullptr;
  IBLLAdvertiseMgr* manager_ = nullptr;
  std::unique_ptr<CBLLAdvertiseMgrLoader> loader_;
  ScriptSink sink_;
};
