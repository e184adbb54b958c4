/*
 * Carries events from any thread to the UI thread. Channels own events through unique pointers
 * keyed by event id, while the dispatcher moves only raw pointers: WM_MARSHAL_EVENT carries the
 * channel id in wParam and the event pointer in lParam. On the UI thread, HandleMarshalEvent looks
 * the channel up again and runs the event only if that channel still holds the same address; it
 * then retires the event, which destroys it. Posts raised before SetUIWindow wait in pending_
 * until FlushPending. A send with no window runs in place on the UI thread, and on any other
 * thread it waits for a window.
 */
#include "foundation/ui_event_dispatcher.h"

#include <chrono>
#include <vector>

#include "foundation/os_bridge.h"

CUIEvent* CUIEventChannel::AddEvent(std::unique_ptr<CUIEvent> event) {
  std::lock_guard<std::mutex> guard(lock_);
  CUIEvent* raw = event.get();
  const std::uint32_t id = event->eventId;
  // An entry with the same id is replaced and its older event destroyed under the lock, so a raw
  // pointer to it that is still in flight fails Knows later.
  events_[id] = std::move(event);
  return raw;
}

bool CUIEventChannel::Knows(const CUIEvent* event) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& entry : events_) {
    if (entry.second.get() == event) return true;
  }
  return false;
}

bool CUIEventChannel::Retire(const CUIEvent* event) {
  // Declared outside the lock, so the event is destroyed only after the lock is released.
  std::unique_ptr<CUIEvent> doomed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->second.get() == event) {
        doomed = std::move(it->second);
        events_.erase(it);
        break;
      }
    }
  }
  return doomed != nullptr;
}

CUIEventDispatcher& CUIEventDispatcher::Instance() {
  static CUIEventDispatcher instance;
  return instance;
}

CUIEventDispatcher::CUIEventDispatcher() : uiThread_(std::this_thread::get_id()) {}

bool CUIEventDispatcher::OnUIThread() {
  std::lock_guard<std::mutex> guard(lock_);
  return uiThread_ == std::this_thread::get_id();
}

void CUIEventDispatcher::SetUIWindow(HWND wnd) {
  std::lock_guard<std::mutex> guard(lock_);
  uiWindow_ = wnd;
}

HWND CUIEventDispatcher::GetUIWindow() {
  std::lock_guard<std::mutex> guard(lock_);
  return uiWindow_;
}

void CUIEventDispatcher::RegisterChannel(std::shared_ptr<CUIEventChannel> channel) {
  if (!channel) return;
  std::lock_guard<std::mutex> guard(lock_);
  channels_[channel->Id()] = std::move(channel);
}

void CUIEventDispatcher::UnregisterChannel(std::uint32_t channelId) {
  // Declared before the guard, so the channel, with any events it still owns, is destroyed after
  // the lock is released.
  std::shared_ptr<CUIEventChannel> gone;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return;
  gone = std::move(it->second);
  channels_.erase(it);
  // Queued events of the channel died with it.
  pending_.erase(channelId);
}

std::shared_ptr<CUIEventChannel> CUIEventDispatcher::FindHandler(std::uint32_t channelId) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = channels_.find(channelId);
  return it == channels_.end() ? nullptr : it->second;
}

bool CUIEventDispatcher::RunAndRetire(std::uint32_t channelId, CUIEvent* event) {
  auto channel = FindHandler(channelId);
  // The shared pointer keeps the channel alive through Run even if it is unregistered meanwhile,
  // and no lock is held while the callback runs.
  if (!channel || !channel->Knows(event)) return false;
  event->Run();
  channel->Retire(event);
  return true;
}

void CUIEventDispatcher::Dispatch(std::uint32_t channelId, CUIEvent* event, bool send) {
  if (event == nullptr) return;
  const HWND wnd = GetUIWindow();
  const auto wParam = static_cast<WPARAM>(channelId);
  const auto lParam = reinterpret_cast<LPARAM>(event);
  if (wnd != nullptr) {
    if (send) {
      foundation::detail::SendToWindow(wnd, WM_MARSHAL_EVENT, wParam, lParam);
    } else if (!foundation::detail::PostToWindow(wnd, WM_MARSHAL_EVENT, wParam, lParam)) {
      // Nobody will run it: let its channel destroy it.
      if (auto channel = FindHandler(channelId)) channel->Retire(event);
    }
    return;
  }
  if (!send) {
    std::lock_guard<std::mutex> guard(lock_);
    // Keyed by event id, so a later event with the same id replaces the queued pointer.
    pending_[channelId][event->eventId] = event;
    return;
  }
  if (OnUIThread()) {
    // No window to send to, but this is the UI thread: run it in place.
    RunAndRetire(channelId, event);
    return;
  }
  HWND target = nullptr;
  while ((target = GetUIWindow()) == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  foundation::detail::SendToWindow(target, WM_MARSHAL_EVENT, wParam, lParam);
}

void CUIEventDispatcher::FlushPending() {
  std::map<std::uint32_t, std::map<std::uint32_t, CUIEvent*>> taken;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (uiWindow_ == nullptr) return;
    // The queue is swapped out under the lock because Dispatch below takes the same lock; each
    // event is re-dispatched with its own send flag.
    taken.swap(pending_);
  }
  for (auto& [channelId, events] : taken) {
    auto channel = FindHandler(channelId);
    if (!channel) continue;  // its events went with it
    for (auto& [eventId, event] : events) {
      if (channel->Knows(event)) Dispatch(channelId, event, event->send);
    }
  }
}

bool CUIEventDispatcher::HandleMarshalEvent(HWND wnd, WPARAM wParam, LPARAM lParam) {
  if (wnd == nullptr || wnd != GetUIWindow()) return false;
  return RunAndRetire(static_cast<std::uint32_t>(wParam), reinterpret_cast<CUIEvent*>(lParam));
}

void CUIEventDispatcher::ResetForTesting() {
  std::lock_guard<std::mutex> guard(lock_);
  uiThread_ = std::this_thread::get_id();
  uiWindow_ = nullptr;
  pending_.clear();
  channels_.clear();
}
