// The advertisement module. It serves no advertisements and makes no network traffic: it
// keeps the user id and the callback, tells the banner that nothing is on, and drops clicks.
#include <mutex>
#include <string>

#include "platform/modules/promobox_api.h"

#define PROMOBOX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class CPromoboxMgr final : public IBLLAdvertiseMgr {
 public:
  void RegisterCallback(IBLLAdvertiseMgrInterface* callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
  }
  void HandleClick(const wchar_t*, const wchar_t*, const wchar_t*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++clicks_;
  }
  void SetUserId(const wchar_t* userId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    userId_ = userId ? userId : L"";
  }

 private:
  std::mutex mutex_;
  IBLLAdvertiseMgrInterface* callback_ = nullptr;
  std::wstring userId_;
  unsigned clicks_ = 0;
};

std::mutex g_mutex;
CPromoboxMgr* g_mgr = nullptr;
unsigned g_refs = 0;

IBLLAdvertiseMgr* Acquire() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_mgr) g_mgr = new CPromoboxMgr();
  ++g_refs;
  return g_mgr;
}

void Release() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_refs == 0) return;
  if (--g_refs == 0) {
    delete g_mgr;
    g_mgr = nullptr;
  }
}

}  // namespace

PROMOBOX_EXPORT IBLLAdvertiseMgr* getBLLAdvertiseMgrDLL() { return Acquire(); }
PROMOBOX_EXPORT IBLLAdvertiseMgr* getBLLAdvertiseMgrDLL2() { return Acquire(); }
PROMOBOX_EXPORT void releaseBLLAdvertiseMgrDLL() { Release(); }
PROMOBOX_EXPORT void releaseBLLAdvertiseMgrDLL2() { Release(); }
