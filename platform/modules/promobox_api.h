#pragma once
// The advertisement module's interface, shared by libpromobox.so and the program that
// loads it. Both sides are built by the same compiler, so plain virtual interfaces cross.
//
// The module exports four C functions, resolved by name:
//   getBLLAdvertiseMgrDLL, getBLLAdvertiseMgrDLL2, releaseBLLAdvertiseMgrDLL, releaseBLLAdvertiseMgrDLL2.
// The manager never touches the network; it reports states to the registered callback.

// What the manager calls back: status texts for the banner page. Any thread.
class IBLLAdvertiseMgrInterface {
 public:
  virtual void OnAdStatus(const wchar_t* status) = 0;
  virtual ~IBLLAdvertiseMgrInterface() = default;
};

// The manager the module hands out. Owned by the module.
class IBLLAdvertiseMgr {
 public:
  virtual void RegisterCallback(IBLLAdvertiseMgrInterface* callback) = 0;
  virtual void HandleClick(const wchar_t* a, const wchar_t* b, const wchar_t* c) = 0;
  virtual void SetUserId(const wchar_t* userId) = 0;

 protected:
  ~IBLLAdvertiseMgr() = default;
};

extern "C" {
using GetBLLAdvertiseMgrFn = IBLLAdvertiseMgr* (*)();
using ReleaseBLLAdvertiseMgrFn = void (*)();
}

inline constexpr const char* kPromoboxModuleName = "libpromobox.so";
