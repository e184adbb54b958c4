// Posted and sent messages, timers and the loops. Sends from other threads and posted messages
// take turns: a pass serves one bounded slice of sends (native events in between) and takes one
// message; the passes after it take what waited by the slice's end without serving sends.
// The message a pass takes: a posted message (input included), WM_QUIT, WM_PAINT (headless), or
// one WM_TIMER for a due timer; a paint or a timer that a pass saw waiting goes before the posts
// queued after that pass looked. So neither sends nor posts without pause starve the others.
#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "win32/src/window/window_state.h"

namespace win32::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long one pass serves sends before it turns to input, painting and timers. Real time:
// the headless clock moves only when a test says so.
constexpr auto kSendSlice = std::chrono::milliseconds(10);

// Called with the state's mutex held.
void QueueSent(State& s, const std::shared_ptr<SentMessage>& item) {
  item->seq = s.nextSendSeq++;
  s.sent.push_back(item);
}

// Serves, in order, the sends queued when it is called: every sender waits for its answer,
// so that is at most one per sending thread. Stops early once `deadline` has passed, after
// at least one.
void ServeSends(Clock::time_point deadline) {
  State& s = S();
  std::uint64_t limit = 0;
  for (bool first = true;; first = false) {
    std::shared_ptr<SentMessage> item;
    {
      std::lock_guard lock(s.mutex);
      if (first) limit = s.nextSendSeq;
      if (s.sent.empty() || s.sent.front()->seq >= limit) return;
      item = s.sent.front();
      s.sent.pop_front();
    }
    LRESULT result = 0;
    if (auto w = Find(item->hwnd)) {
      result = item->task ? item->task() : CallProc(w, item->msg, item->wParam, item->lParam);
    }
    {
      std::lock_guard lock(s.mutex);
      item->result = result;
      item->done = true;
    }
    s.sentDone.notify_all();
    if (Clock::now() >= deadline) return;
  }
}

}  // namespace

void FailPendingSends(HWND hwnd) {
  State& s = S();
  {
    std::lock_guard lock(s.mutex);
    for (auto it = s.sent.begin(); it != s.sent.end();) {
      if (!hwnd || (*it)->hwnd == hwnd) {
        (*it)->result = 0;
        (*it)->done = true;
        it = s.sent.erase(it);
      } else {
        ++it;
      }
    }
  }
  s.sentDone.notify_all();
}

void PurgeWindowMessages(HWND hwnd) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.posted.erase(std::remove_if(s.posted.begin(), s.posted.end(),
                                [&](const PostedMessage& p) { return p.msg.hwnd == hwnd; }),
                 s.posted.end());
}

void ServeSentMessages() { ServeSends(Clock::now() + kSendSlice); }

namespace {

// Called with the state's mutex held: walks the table directly.
bool Matches(const State& s, const MSG& m, HWND hwnd, UINT min, UINT max) {
  // A filter window also takes its children's messages.
  if (hwnd && !IsWithin(s, m.hwnd, hwnd)) return false;
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

// The first posted message this look may take. Called with the state's mutex held.
std::deque<PostedMessage>::iterator FirstMatch(State& s, HWND hwnd, UINT min, UINT max) {
  auto it = s.posted.begin();
  while (it != s.posted.end() && !Matches(s, it->msg, hwnd, min, max)) ++it;
  return it;
}

// Whether this look would take something that waited when the last slice of sends ended: a
// post queued before that, or a paint or due timer a pass has seen waiting. Called with the
// state's mutex held.
bool OwedWaits(State& s, HWND hwnd, UINT min, UINT max) {
  const auto head = FirstMatch(s, hwnd, min, max);
  if (head != s.posted.end() && head->seq < s.postsOwedBefore) return true;
  if ((min == 0 && max == 0) || (WM_TIMER >= min && WM_TIMER <= max)) {
    for (const auto& [key, t] : s.timers)
      if (t.seenAt && (!hwnd || key.first == hwnd)) return true;
  }
  if (s.backend->Kind() != BackendKind::Headless) return false;
  for (HWND h : s.order) {
    auto it = s.windows.find(HandleId(h));
    if (it == s.windows.end() || (hwnd && h != hwnd)) continue;
    const Window& w = *it->second;
    if (w.paintSeenAt && w.invalid && w.visible && !w.iconic && !w.dead && w.IsTopLevel()) return true;
  }
  return false;
}

struct Waiting {
  bool found = false;
  std::uint64_t seenAt = 0;  // posts numbered from here on wait for it
};

// The first top-level window waiting for WM_PAINT (headless; GTK paints from its own events).
// Called with the state's mutex held; marks every waiting window with `seen` the first time a
// pass sees it waiting.
Waiting FindPaint(State& s, std::uint64_t seen, HWND filter, MSG* out) {
  Waiting found;
  if (s.backend->Kind() != BackendKind::Headless) return found;
  for (HWND h : s.order) {
    auto it = s.windows.find(HandleId(h));
    if (it == s.windows.end() || !it->second->IsTopLevel()) continue;
    Window& w = *it->second;
    if (w.dead || !w.invalid || !w.visible || w.iconic) {
      w.paintSeenAt.reset();
      continue;
    }
    if (!w.paintSeenAt) w.paintSeenAt = seen;
    if (found.found || (filter && filter != h)) continue;
    found = Waiting{true, *w.paintSeenAt};
    *out = MSG{};
    out->hwnd = h;
    out->message = WM_PAINT;
  }
  return found;
}

// The due timer that fell due first. Called with the state's mutex held; marks every due
// timer with `seen` the first time a pass sees it due.
Waiting FindTimer(State& s, std::uint64_t now, std::uint64_t seen, HWND filter, UINT min, UINT max,
                  std::map<std::pair<HWND, UINT_PTR>, Timer>::iterator* best) {
  *best = s.timers.end();
  const bool wanted = (min == 0 && max == 0) || (WM_TIMER >= min && WM_TIMER <= max);
  for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
    Timer& t = it->second;
    if (t.due > now) {
      t.seenAt.reset();
      continue;
    }
    if (!t.seenAt) t.seenAt = seen;
    if (!wanted || (filter && it->first.first != filter)) continue;
    if (*best == s.timers.end() || t.due < (*best)->second.due) *best = it;
  }
  if (*best == s.timers.end()) return Waiting{};
  return Waiting{true, *(*best)->second.seenAt};
}

void TakeTimer(MSG* out, std::map<std::pair<HWND, UINT_PTR>, Timer>::iterator best, std::uint64_t now,
               bool remove) {
  out->hwnd = best->first.first;
  out->message = WM_TIMER;
  out->wParam = best->first.second;
  out->lParam = reinterpret_cast<LPARAM>(best->second.proc);
  out->time = static_cast<DWORD>(now);
  // Late timers do not pile up: one WM_TIMER, then the next period counts from now.
  if (remove) {
    best->second.due = now + std::max<UINT>(best->second.interval, 1);
    best->second.seenAt.reset();
  }
}

// Hands a send from another thread to the UI thread and waits until it has been served;
// 0 without waiting when the window is gone or going, or the loop serves no more sends.
// With a time-out, a send the UI thread has not started by then is withdrawn (0).
LRESULT QueueSentAndWait(State& s, const std::shared_ptr<SentMessage>& item, int timeoutMs = -1) {
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(HandleId(item->hwnd));
    if (it == s.windows.end() || it->second->dead || it->second->destroying || s.servingStopped) return 0;
    QueueSent(s, item);
  }
  if (Backend* b = s.live.load()) b->Wake();
  std::unique_lock lock(s.mutex);
  if (timeoutMs >= 0 &&
      !s.sentDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return item->done; })) {
    auto it = std::find(s.sent.begin(), s.sent.end(), item);
    if (it != s.sent.end()) {
      s.sent.erase(it);
      return 0;
    }
  }
  s.sentDone.wait(lock, [&] { return item->done; });
  return item->result;
}

}  // namespace

// One pass over every source; false when nothing waits.
bool PeekCore(MSG* out, HWND hwnd, UINT min, UINT max, UINT flags) {
  State& s = S();
  const bool remove = (flags & PM_REMOVE) != 0;
  // Sends and the rest take turns: a slice of sends, then what waited by its end, then the
  // next slice. A look that would leave that in the queue serves sends every time, so a wait
  // that only peeks still answers its workers.
  bool owed = false;
  if (remove) {
    std::lock_guard lock(s.mutex);
    owed = OwedWaits(s, hwnd, min, max);
  }
  if (owed) {
    s.backend->Pump();
  } else {
    // Native events come between, and sends that came meanwhile follow while the slice lasts.
    const auto deadline = Clock::now() + kSendSlice;
    ServeSends(deadline);
    s.backend->Pump();
    if (Clock::now() < deadline) ServeSends(deadline);
  }
  const std::uint64_t now = s.backend->NowMs();
  std::lock_guard lock(s.mutex);
  s.servingStopped = false;
  if (!owed) s.postsOwedBefore = s.nextPostSeq;
  // Posts numbered from `seen` on are newer than this look.
  const std::uint64_t seen = s.nextPostSeq;
  MSG paint;
  const Waiting paintWaits = FindPaint(s, seen, hwnd, &paint);
  auto timer = s.timers.end();
  const Waiting timerWaits = FindTimer(s, now, seen, hwnd, min, max, &timer);
  const auto head = FirstMatch(s, hwnd, min, max);
  const bool posted = head != s.posted.end();
  // A paint or a timer goes before posts that came after a pass first saw it waiting; posts
  // queued before that still come first, as does WM_QUIT when no post waits.
  const auto goesFirst = [&](const Waiting& w) { return w.found && (!posted || w.seenAt <= head->seq); };
  if (posted && !goesFirst(paintWaits) && !goesFirst(timerWaits)) {
    *out = head->msg;
    if (remove) s.posted.erase(head);
    s.lastMessageTime = out->time;
    return true;
  }
  if (!posted && s.quitPending) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(s.quitCode);
    if (remove) s.quitPending = false;
    return true;
  }
  if (goesFirst(paintWaits)) {
    *out = paint;
    return true;
  }
  if (goesFirst(timerWaits)) {
    TakeTimer(out, timer, now, remove);
    return true;
  }
  return false;
}

// Blocks until something may have arrived.
void WaitForWork() {
  State& s = S();
  int timeout = -1;
  {
    std::lock_guard lock(s.mutex);
    if (!s.sent.empty() || !s.posted.empty() || s.quitPending) return;
    if (!s.timers.empty()) {
      const std::uint64_t now = s.backend->NowMs();
      std::uint64_t next = UINT64_MAX;
      for (auto& [key, t] : s.timers) next = std::min(next, t.due);
      timeout = next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(next - now, 60000));
    }
  }
  if (timeout == 0) return;
  s.backend->Wait(timeout);
}

}  // namespace win32::detail

using namespace win32::detail;

namespace win32::detail {

std::optional<std::uint64_t> PostQueued(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::optional<DWORD> time) {
  if (!hwnd || IsRemoteHandle(hwnd) || hwnd == kDesktop()) return std::nullopt;
  State& s = S();
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(HandleId(hwnd));
    if (it == s.windows.end() || it->second->dead) return std::nullopt;
    MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = time ? *time : static_cast<DWORD>(GetTickCount64());
    seq = s.nextPostSeq++;
    s.posted.push_back(PostedMessage{m, seq});
  }
  if (Backend* b = s.live.load()) b->Wake();
  return seq;
}

}  // namespace win32::detail

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostQueued(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd || hwnd == kDesktop()) return 0;
  if (IsRemoteHandle(hwnd)) return RemoteSend(hwnd, msg, wParam, lParam, nullptr);
  State& s = S();
  if (OnUiThread()) {
    auto w = Find(hwnd);
    return w ? CallProc(w, msg, wParam, lParam) : 0;
  }
  auto item = std::make_shared<SentMessage>();
  item->hwnd = hwnd;
  item->msg = msg;
  item->wParam = wParam;
  item->lParam = lParam;
  return QueueSentAndWait(s, item);
}

namespace win32::detail {

LRESULT RunOnUiThread(HWND hwnd, std::function<LRESULT()> task, int timeoutMs) {
  State& s = S();
  if (OnUiThread()) return Find(hwnd) ? task() : 0;
  auto item = std::make_shared<SentMessage>();
  item->hwnd = hwnd;
  item->task = std::move(task);
  return QueueSentAndWait(s, item, timeoutMs);
}

}  // namespace win32::detail

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs,
                            DWORD_PTR* result) {
  if (IsRemoteHandle(hwnd)) {
    bool ok = false;
    LRESULT r = RemoteSend(hwnd, msg, wParam, lParam, &ok);
    if (result) *result = static_cast<DWORD_PTR>(r);
    return ok ? 1 : 0;
  }
  if (!IsWindow(hwnd)) return 0;
  if (OnUiThread()) {
    LRESULT r = SendMessageW(hwnd, msg, wParam, lParam);
    if (result) *result = static_cast<DWORD_PTR>(r);
    return 1;
  }
  State& s = S();
  auto item = std::make_shared<SentMessage>();
  item->hwnd = hwnd;
  item->msg = msg;
  item->wParam = wParam;
  item->lParam = lParam;
  {
    std::lock_guard lock(s.mutex);
    if (s.servingStopped) return 0;
    QueueSent(s, item);
  }
  if (Backend* b = s.live.load()) b->Wake();
  std::unique_lock lock(s.mutex);
  if (!s.sentDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return item->done; })) {
    // Withdrawn: the receiver never sees it. The message's pointers stay the caller's.
    auto it = std::find(s.sent.begin(), s.sent.end(), item);
    if (it != s.sent.end()) {
      s.sent.erase(it);
      return 0;
    }
    s.sentDone.wait(lock, [&] { return item->done; });
  }
  if (result) *result = static_cast<DWORD_PTR>(item->result);
  return 1;
}

BOOL InSendMessage() { return FALSE; }

void PostQuitMessage(int exitCode) {
  State& s = S();
  {
    std::lock_guard lock(s.mutex);
    s.quitPending = true;
    s.quitCode = exitCode;
  }
  if (Backend* b = s.live.load()) b->Wake();
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, UINT flags) {
  if (!msg) return FALSE;
  MarkUiThread();
  B();
  return PeekCore(msg, hwnd, min, max, flags) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) return -1;
  MarkUiThread();
  B();
  while (!PeekCore(msg, hwnd, min, max, PM_REMOVE)) WaitForWork();
  if (msg->message == WM_QUIT) {
    State& s = S();
    if (s.modalStack.empty()) {
      // The outer loop ends: nobody will serve senders any more.
      {
        std::lock_guard lock(s.mutex);
        s.servingStopped = true;
      }
      FailPendingSends(nullptr);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL WaitMessage() {
  MarkUiThread();
  B();
  WaitForWork();
  return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  // Backends deliver WM_CHAR themselves (input methods); nothing to translate.
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  auto w = Find(msg->hwnd);
  if (!w) return 0;
  LRESULT r = CallProc(w, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT && w->invalid && !w->dead) w->invalid = false;  // not painted: drop it
  return r;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  if (!hwnd || !Find(hwnd)) return 0;
  State& s = S();
  const std::uint64_t now = B().NowMs();
  {
    std::lock_guard lock(s.mutex);
    Timer& t = s.timers[{hwnd, id}];
    t.interval = std::max<UINT>(elapseMs, 10);  // USER_TIMER_MINIMUM
    t.due = now + t.interval;
    t.proc = proc;
    t.seenAt.reset();
  }
  if (Backend* b = s.live.load()) b->Wake();
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.timers.erase({hwnd, id}) ? TRUE : FALSE;
}

// Workers read the clock too: they must not be the ones to start the window system.
ULONGLONG GetTickCount64() {
  State& s = S();
  if (Backend* b = s.live.load()) return b->NowMs();
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
DWORD GetMessageTime() { return S().lastMessageTime; }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  if (IsRemoteHandle(hwnd)) {
    const DWORD pid = RemoteProcessId(hwnd);
    if (processId) *processId = pid;
    return pid ? pid : 0;
  }
  State& s = S();
  if (!Find(hwnd) && hwnd != kDesktop()) {
    if (processId) *processId = 0;
    return 0;
  }
  if (processId) *processId = static_cast<DWORD>(::getpid());
  std::lock_guard lock(s.mutex);
  return s.uiTid ? s.uiTid : static_cast<DWORD>(::gettid());
}

BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

namespace win32 {

void SetMessageFilter(MessageFilter filter) { S().filter = std::move(filter); }

bool RunMessageFilter(MSG* msg) {
  auto& f = S().filter;
  return f ? f(msg) : false;
}

int RunMessageLoop() {
  MSG msg;
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    if (RunMessageFilter(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

bool RunModalLoop(HWND window, const std::function<bool()>& done) {
  State& s = S();
  MarkUiThread();
  B();
  s.modalStack.push_back(window);
  // A button held when the loop begins was pressed on the windows beneath it: that press ends
  // here, and its release is no click.
  CancelPresses(nullptr, false);
  struct Pop {
    State& s;
    ~Pop() { s.modalStack.pop_back(); }
  } pop{s};
  MSG msg;
  for (;;) {
    if (done && done()) return true;
    if (window && !IsWindow(window)) return false;
    if (!PeekCore(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (done && done()) return true;
      WaitForWork();
      continue;
    }
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (RunMessageFilter(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

HWND TopModalWindow() {
  auto& st = S().modalStack;
  for (auto it = st.rbegin(); it != st.rend(); ++it)
    if (*it && IsWindow(*it)) return *it;
  return nullptr;
}

int ModalDepth() { return static_cast<int>(S().modalStack.size()); }

}  // namespace win32
