#pragma once
// CUIEventDispatcher carries events from any thread to the UI thread: an event is posted (or sent)
// to the UI window with WM_MARSHAL_EVENT and run there. Events raised before the UI window exists
// wait until the window's WM_INITDIALOG flushes them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "win32/win32_types.h"

constexpr UINT WM_MARSHAL_EVENT = 31027;

class CUIEvent {
 public:
  using Callback = std::function<void(LPARAM, LPARAM, LPARAM)>;
  CUIEvent(std::uint32_t channelId, std::uint32_t eventId, Callback callback, LPARAM a = 0, LPARAM b = 0,
           LPARAM c = 0, bool send = false)
      : channelId(channelId), eventId(eventId), callback(std::move(callback)), values{a, b, c}, send(send) {}

  void Run() const {
    if (callback) callback(values[0], values[1], values[2]);
  }

  std::uint32_t channelId;
  std::uint32_t eventId;
  Callback callback;
  LPARAM values[3];
  bool send;  // true: the raiser waits until the UI thread has run it
};

// A channel owns the events raised on it until the UI thread has run them.
class CUIEventChannel {
 public:
  explicit CUIEventChannel(std::uint32_t id) : id_(id) {}
  std::uint32_t Id() const { return id_; }
  // Takes the event; an earlier event with the same id is replaced.
  CUIEvent* AddEvent(std::unique_ptr<CUIEvent> event);
  // Compares addresses only, so a stale pointer is never read.
  bool Knows(const CUIEvent* event);
  // Forgets the event and destroys it.
  bool Retire(const CUIEvent* event);

 private:
  std::uint32_t id_;
  std::mutex lock_;
  std::map<std::uint32_t, std::unique_ptr<CUIEvent>> events_;
};

class CUIEventDispatcher {
 public:
  static CUIEventDispatcher& Instance();

  void SetUIWindow(HWND wnd);
  HWND GetUIWindow();
  void RegisterChannel(std::shared_ptr<CUIEventChannel> channel);
  void UnregisterChannel(std::uint32_t channelId);
  std::shared_ptr<CUIEventChannel> FindHandler(std::uint32_t channelId);

  void Dispatch(std::uint32_t channelId, CUIEvent* event, bool send);
  // On the UI thread, from the window base's WM_INITDIALOG.
  void FlushPending();
  // The window base's handling of WM_MARSHAL_EVENT; true when the event ran.
  bool HandleMarshalEvent(HWND wnd, WPARAM wParam, LPARAM lParam);

  // Tests: forget the window, the channels and the queue, and take the calling thread as UI thread.
  void ResetForTesting();

 private:
  CUIEventDispatcher();
  bool OnUIThread();
  bool RunAndRetire(std::uint32_t channelId, CUIEvent* event);

  std::mutex lock_;
  std::thread::id uiThread_;
  HWND uiWindow_ = nullptr;
  std::map<std::uint32_t, std::map<std::uint32_t, CUIEvent*>> pending_;
  std::map<std::uint32_t, std::shared_ptr<CUIEventChannel>> channels_;
};
