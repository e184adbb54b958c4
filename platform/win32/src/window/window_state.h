#pragma once
// Private state of the window layer: the window table, the queues and the timers.
// One mutex guards what other threads touch (table lookups, posted and sent queues);
// window fields change on the UI thread only.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "win32/backend/backend.h"
#include "win32/window.h"

namespace win32::detail {

struct Window {
  std::uintptr_t id = 0;
  HWND hwnd = nullptr;
  std::wstring className;
  UINT classStyle = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::wstring title;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // WS_CHILD windows
  HWND owner = nullptr;   // owned top-level windows
  LONG_PTR userData = 0;
  LONG_PTR ctrlId = 0;
  RECT rect;         // screen coordinates for top-level windows, parent client for children
  RECT restoreRect;  // before maximising
  bool visible = false;
  bool enabled = true;
  bool iconic = false;
  bool maximized = false;
  bool topmost = false;
  bool destroying = false;
  bool dead = false;
  bool invalid = false;
  RECT invalidRect;
  // The posted-message number when a loop first saw it waiting for WM_PAINT (headless);
  // guarded by the state's mutex like the queues.
  std::optional<std::uint64_t> paintSeenAt;
  void* paintCr = nullptr;  // cairo_t* while a paint runs
  bool inPaint = false;
  IDropTarget* dropTarget = nullptr;
  bool acceptFiles = false;
  bool trackLeave = false;
  bool pointerInside = false;
  bool published = false;  // in the per-user registry of top-level windows
  UINT dpi = 0;  // of its monitor when last looked at; a change sends WM_DPICHANGED
  int minWidth = 0;
  int minHeight = 0;

  bool IsTopLevel() const { return (style & WS_CHILD) == 0; }
};

struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  std::uint64_t seq = 0;  // queue order: a pass serves those queued when it began
  std::function<LRESULT()> task;  // set: run this on the UI thread instead of the window procedure
};

struct Timer {
  UINT interval = 0;
  std::uint64_t due = 0;
  TIMERPROC proc = nullptr;
  // The posted-message number when a loop first saw it due; posts from then on wait for it.
  std::optional<std::uint64_t> seenAt;
};

struct PostedMessage {
  MSG msg;
  std::uint64_t seq = 0;
};

// A mouse button held down: the window its press went to and the press's place in the queue.
// A window disabled, hidden or covered by a modal loop before the release ends the press; the
// window is then null and the release is no click.
struct Press {
  HWND window = nullptr;
  std::uint64_t postSeq = 0;
};

struct State {
  std::mutex mutex;
  std::condition_variable sentDone;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<HWND> order;  // creation order, for lookups that walk top-level windows
  std::uintptr_t nextId = 0x100;
  std::deque<PostedMessage> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::uint64_t nextPostSeq = 0;
  std::uint64_t nextSendSeq = 0;
  std::uint64_t postsOwedBefore = 0;  // posts queued before the last send slice ended
  bool quitPending = false;
  int quitCode = 0;
  bool servingStopped = false;  // the outer loop ended: sends from workers complete with 0
  std::map<std::pair<HWND, UINT_PTR>, Timer> timers;
  std::thread::id uiThread;
  bool uiThreadSet = false;
  DWORD uiTid = 0;

  // The backend once it exists, for other threads (wake-ups and the clock).
  std::atomic<Backend*> live{nullptr};
  // UI thread only.
  std::unique_ptr<Backend> backend;
  BackendKind kind = BackendKind::Automatic;
  std::map<std::wstring, WNDCLASSEXW> classes;  // key: lower-case name
  std::map<std::wstring, std::wstring> classNames;
  std::vector<HWND> modalStack;
  MessageFilter filter;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  ULONG_PTR cursor = 32512;
  HWND caretWindow = nullptr;
  RECT caret;  // client coordinates of caretWindow
  DWORD lastMessageTime = 0;
  std::uint8_t keys[256] = {};
  // Double clicks.
  UINT lastDownButton = 0;
  HWND lastDownWindow = nullptr;
  DWORD lastDownTime = 0;  // the press's own time, as the window system stamped it
  POINT lastDownPoint;
  bool lastDownWasDouble = false;
  Press presses[3];  // left, right, middle
  MessageBoxHook messageBoxHook;
  FileDialogHook fileDialogHook;
  bool clipboardOpen = false;
  // Windows are listed for other processes (GTK always; headless only when a test asks).
  bool crossProcess = false;
};

State& S();
Backend& B();  // creates the backend on first use
bool OnUiThread();
void MarkUiThread();

// Table lookups (any thread).
std::shared_ptr<Window> Find(HWND hwnd);
// Whether h is `root` or lies inside it (a child, a child's child...). Called with the state's
// mutex held: it walks the table directly.
bool IsWithin(const State& s, HWND h, HWND root);
std::uintptr_t HandleId(HWND hwnd);
HWND MakeHandle(std::uintptr_t id);
inline HWND kDesktop() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10)); }
bool IsRemoteHandle(HWND hwnd);

// Calls the window procedure (UI thread), keeping the window alive meanwhile.
LRESULT CallProc(const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam);

// Completes every pending send to hwnd (or all of them when hwnd is null) with 0.
void FailPendingSends(HWND hwnd);
void PurgeWindowMessages(HWND hwnd);
// Serves the sends queued now, in order, for one bounded slice (a loop's pass does the same).
void ServeSentMessages();

// Input from the backends (UI thread). Points are client coordinates of hwnd.
bool InputAllowed(HWND hwnd);  // false: dropped, the top modal window raised instead
// Posts like PostMessageW; answers the message's place in the queue, none when not posted.
// Without a time the message is stamped with the clock's time now.
std::optional<std::uint64_t> PostQueued(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                        std::optional<DWORD> time = std::nullopt);
// Input keeps the time its event was made (GetMessageTime), not when it is posted or read.
std::optional<std::uint64_t> PostInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                       std::optional<DWORD> time = std::nullopt);
// Ends the button presses held inside `within` (any window when null) without a click: their
// presses still queued are dropped, the holders get WM_CANCELMODE and lose the capture, and the
// releases post nothing. `dropQueuedClicks` also drops every button message queued for a window
// inside `within` (one disabled or hidden, as a click is judged when it is read).
void CancelPresses(HWND within, bool dropQueuedClicks);
void OnMouseMove(HWND hwnd, int x, int y);
// button: 0 left, 1 right, 2 middle; time: the event's own time in ms on the window system's
// clock, which double clicks are measured by.
void OnMouseButton(HWND hwnd, int button, bool down, int x, int y, DWORD time);
void OnMouseWheel(HWND hwnd, int x, int y, int delta, bool horizontal);
void OnMouseLeave(HWND hwnd);
void OnKey(HWND hwnd, UINT vk, bool down);
void OnChar(HWND hwnd, char32_t ch);
void OnCloseRequest(HWND hwnd);
void OnFocus(HWND hwnd, bool in);
void OnConfigure(HWND hwnd, const RECT& rect);  // the window system moved or resized it
void OnStateChange(HWND hwnd, int sizeState);   // SIZE_* from the window system
void OnDisplayChange();
void CheckDpi(const std::shared_ptr<Window>& w);
WORD MouseKeyFlags();
// Drag and drop (screen coordinates). Return the effect the target chose.
DWORD OnDragEnter(HWND hwnd, const std::vector<std::wstring>& paths, POINT screen);
DWORD OnDragOver(HWND hwnd, POINT screen);
void OnDragLeave(HWND hwnd);
DWORD OnDrop(HWND hwnd, const std::vector<std::wstring>& paths, POINT screen);
// Paints through the window procedure with a ready cairo context (GTK draw handler).
void PaintWithContext(HWND hwnd, void* cr, const RECT& area);

// Cross-process registry (remote.cpp).
void PublishWindow(const std::shared_ptr<Window>& w);
void UnpublishWindow(const std::shared_ptr<Window>& w);
HWND FindRemoteWindow(const wchar_t* className, const wchar_t* title);
LRESULT RemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* ok);
// Runs task on the UI thread as a cross-thread send to hwnd (0 when hwnd dies first).
// Runs task on the UI thread as a cross-thread send. With timeoutMs >= 0, a task the UI
// thread has not started by then is withdrawn and 0 returned.
LRESULT RunOnUiThread(HWND hwnd, std::function<LRESULT()> task, int timeoutMs = -1);
// Removes registry entries and sockets left by processes that ended; the registry folder.
std::string PruneWindowRegistry();
// Messages that may be sent to a window of another process.
bool CrossesProcesses(UINT msg);
// The check a window's socket makes of its peer.
bool PeerAllowed(unsigned peerUid, unsigned ownUid);
DWORD RemoteProcessId(HWND hwnd);
BOOL RemoteCall(HWND hwnd, int op, int arg);
bool RemoteIsWindow(HWND hwnd);
enum RemoteOp { kOpShow = 1, kOpIsIconic = 2, kOpForeground = 3, kOpRaise = 4, kOpIsVisible = 5 };

}  // namespace win32::detail
