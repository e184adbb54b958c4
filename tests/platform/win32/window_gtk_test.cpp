// A real GTK window under the display (Xvfb in CI): it shows, paints with a cairo context and
// takes a click from xdotool. The window lives in a child process, because the backend is
// chosen once per process and the other tests use the headless one.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "win32/src/window/window_state.h"
#include "win32/text.h"
#include "win32/window.h"
#include "support/private_x_server.h"

extern char** environ;

namespace {

// How long a wait for a window, a dialog or a helper may take: room for a machine ten times
// slower than a quiet one and busy besides. Passing runs end their waits long before.
constexpr int kPatienceS = 60;
// A helper that saw nothing it waited for ends itself after this, well past every wait of
// the test, so a failing run ends with the helper's code instead of hanging.
constexpr int kHelperGuardS = 4 * kPatienceS;
// The patience as the argument of timeout(1).
const std::string kPatienceArg = std::to_string(kPatienceS);

bool g_painted = false;
bool g_clicked = false;
bool g_dropped = false;
bool g_boxAnswered = false;
HWND g_main = nullptr;
std::wstring g_typed;  // WM_CHAR text
std::wstring g_stray;  // WM_CHAR text of the second window
std::string g_keys;    // WM_KEYDOWN codes of letters
std::atomic<bool> g_sendServed{false};

// Quits once the window took both a click and the expected drop.
void QuitWhenDone() {
  if (g_clicked && g_boxAnswered && g_typed == L"aZ" && g_keys == "AZ" && g_stray == L"b" && g_dropped) PostQuitMessage(0);
}

class FileDrop final : public IDropTarget {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    entered = true;
    *effect = DROPEFFECT_LINK;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_LINK;
    return S_OK;
  }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    FORMATETC fmt{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium;
    if (data->GetData(&fmt, &medium) != S_OK) return S_FALSE;
    auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
    wchar_t name[260] = {};
    DragQueryFileW(drop, 0, name, 260);
    DragFinish(drop);
    GlobalUnlock(medium.hGlobal);
    g_dropped = entered && std::wcscmp(name, L"/tmp/拖放 文件.png") == 0;
    *effect = DROPEFFECT_LINK;
    QuitWhenDone();
    return S_OK;
  }
  bool entered = false;
};
FileDrop g_drop;

// Tells the test where the window is: the line StartHelper waits for.
void ReportReady(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  std::printf("ready %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top));
  std::fflush(stdout);
}

// Paints the window in one colour; false when the paint came without a context (not drawn).
bool PaintSolid(HWND hwnd, double r, double g, double b) {
  PAINTSTRUCT ps;
  BeginPaint(hwnd, &ps);
  const bool drawn = ps.cr != nullptr;
  if (drawn) {
    cairo_set_source_rgb(ps.cr, r, g, b);
    cairo_paint(ps.cr);
  }
  EndPaint(hwnd, &ps);
  return drawn;
}

// Shows one GTK window of its own class and runs the loop; timer 1 is the helper's guard.
int RunGuardedWindow(WNDPROC proc, const wchar_t* className, const wchar_t* title) {
  if (!win32::SelectBackend(win32::BackendKind::Gtk) || win32::ActiveBackend() != win32::BackendKind::Gtk) return 77;
  WNDCLASSEXW wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = className;
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, className, title, WS_POPUP | WS_VISIBLE, 40, 40, 200, 120, nullptr, nullptr, nullptr,
                              nullptr);
  if (!hwnd) return 4;
  SetTimer(hwnd, 1, kHelperGuardS * 1000, nullptr);
  return win32::RunMessageLoop();
}

LRESULT GtkTestProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      if (ps.cr && !g_painted && hwnd == g_main) {
        g_painted = true;
        ReportReady(hwnd);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      g_clicked = GET_X_LPARAM(l) >= 0 && GET_Y_LPARAM(l) >= 0;
      if (g_clicked && !g_boxAnswered) PostMessageW(hwnd, WM_USER + 20, 0, 0);
      return 0;
    case WM_USER + 20: {
      // A worker's send must be served while the message box waits for its answer.
      std::thread worker([hwnd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        DWORD_PTR result = 0;
        SendMessageTimeoutW(hwnd, WM_USER + 21, 0, 0, SMTO_NORMAL, kPatienceS * 1000, &result);
      });
      const int answer = MessageBoxW(hwnd, L"文本", L"LpBox提示", MB_OKCANCEL);
      worker.join();
      g_boxAnswered = answer == IDOK && g_sendServed;
      // A window shown after the box went away takes the keyboard, window manager or not.
      CreateWindowExW(0, L"LpGtkTest", L"GTK 其他", WS_POPUP | WS_VISIBLE, 300, 250, 100, 80, nullptr, nullptr, nullptr,
                      nullptr);
      QuitWhenDone();
      return 0;
    }
    case WM_USER + 21:
      g_sendServed = true;
      return 1;
    case WM_CHAR:
      (hwnd == g_main ? g_typed : g_stray).push_back(static_cast<wchar_t>(w));
      return 0;
    case WM_KEYDOWN:
      if (w >= 'A' && w <= 'Z' && hwnd == g_main) g_keys.push_back(static_cast<char>(w));
      return 0;
    case WM_TIMER:
      PostQuitMessage(3);  // nothing came
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

int GtkWindowHelper() {
  if (!win32::SelectBackend(win32::BackendKind::Gtk) || win32::ActiveBackend() != win32::BackendKind::Gtk) return 77;
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &GtkTestProc;
  wc.lpszClassName = L"LpGtkTest";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, L"LpGtkTest", L"GTK 窗口", WS_POPUP | WS_VISIBLE, 40, 40, 200, 120, nullptr, nullptr,
                              nullptr, nullptr);
  if (!hwnd) return 4;
  g_main = hwnd;
  // The real display's monitor and the clipboard answer too.
  MONITORINFO mi;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi) || mi.rcMonitor.right <= 0) return 5;
  if (!win32::SetClipboardText(L"剪贴板 text") || win32::GetClipboardText() != L"剪贴板 text") return 6;
  RegisterDragDrop(hwnd, &g_drop);
  SetTimer(hwnd, 1, kHelperGuardS * 1000, nullptr);
  return win32::RunMessageLoop();
}

// Another program's window to drag a file from, in plain GTK.
int DragSourceHelper() {
  if (!gtk_init_check(nullptr, nullptr)) return 77;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_move(GTK_WINDOW(win), 300, 40);
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  static GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(box, "drag-data-get", G_CALLBACK((+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                                         guint, gpointer) {
    gchar* uri = g_filename_to_uri("/tmp/拖放 文件.png", nullptr, nullptr);
    gchar* uris[] = {uri, nullptr};
    gtk_selection_data_set_uris(data, uris);
    g_free(uri);
  })), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }), nullptr);
  // Says when the window under the pointer took the drag: a release before that is no drop.
  g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer) {
    g_signal_connect(context, "action-changed", G_CALLBACK(+[](GdkDragContext*, GdkDragAction action, gpointer) {
      static bool told = false;
      if (action == 0 || told) return;
      told = true;
      std::printf("accepted\n");
      std::fflush(stdout);
    }), nullptr);
  }), nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
    std::printf("ready 300 40\n");
    std::fflush(stdout);
    return FALSE;
  }), nullptr);
  g_timeout_add(kHelperGuardS * 1000, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

// Opens the file chooser on the folder named by LP_WIN32_TEST_FOLDER and prints the choice.
int FileDialogHelper() {
  alarm(kHelperGuardS);  // never outlive the test
  setenv("GSETTINGS_BACKEND", "memory", 1);  // the chooser's settings stay out of the user's dconf
  if (!win32::SelectBackend(win32::BackendKind::Gtk) || win32::ActiveBackend() != win32::BackendKind::Gtk) return 77;
  std::printf("ready 0 0\n");
  std::fflush(stdout);
  win32::FileDialogOptions o;
  o.title = L"LpPick选择";
  o.initialFolder = win32::Utf8ToWideStr(std::getenv("LP_WIN32_TEST_FOLDER"));
  o.filters = {{L"Pictures", {L"*.jpg"}}};
  const auto chosen = win32::ShowFileDialog(o);
  if (chosen.size() != 1) return 8;
  std::printf("chosen %s\n", win32::WideToUtf8Str(chosen[0]).c_str());
  return chosen[0] == o.initialFolder + L"/pick.JPG" ? 0 : 9;
}


// A white window with a translucent card over it: a disc on a transparent ground. Without a
// compositing manager the card is cut to its painted pixels, so its corners show the white
// window below, never black.
LRESULT CardProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    if (auto* cr = static_cast<cairo_t*>(ps.cr)) {
      RECT r;
      GetClientRect(hwnd, &r);
      if (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgb(cr, 0.0, 0.4, 1.0);
        cairo_arc(cr, r.right / 2.0, r.bottom / 2.0, r.right / 2.0 - 4, 0, 2 * G_PI);
        cairo_fill(cr);
        std::printf("ready %d %d\n", 0, 0);
        std::fflush(stdout);
      } else {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // The card shows once the window below has been drawn.
        static bool shown = false;
        if (!shown) PostMessageW(hwnd, WM_USER + 1, 0, 0);
        shown = true;
      }
    }
    EndPaint(hwnd, &ps);
    return 0;
  }
  if (msg == WM_USER + 1) {
    CreateWindowExW(WS_EX_LAYERED, L"LpGtkCard", L"card", WS_POPUP | WS_VISIBLE, 100, 100, 120, 120, hwnd, nullptr,
                    nullptr, nullptr);
    return 0;
  }
  if (msg == WM_TIMER) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

int TranslucentCardHelper() {
  if (!win32::SelectBackend(win32::BackendKind::Gtk) || win32::ActiveBackend() != win32::BackendKind::Gtk) return 77;
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &CardProc;
  wc.lpszClassName = L"LpGtkCard";
  RegisterClassExW(&wc);
  HWND below = CreateWindowExW(0, L"LpGtkCard", L"below", WS_POPUP | WS_VISIBLE, 20, 20, 300, 300, nullptr, nullptr,
                               nullptr, nullptr);
  SetTimer(below, 1, kHelperGuardS * 1000, nullptr);
  return win32::RunMessageLoop();
}

// Threads that send to the window without pause while it must still paint, run GLib's own
// events and take a click; then, at rest, the window thread must use next to no CPU.
namespace flood {

constexpr int kSenders = 4;
constexpr UINT kSend = WM_USER + 30;
constexpr UINT kStart = WM_USER + 31;
constexpr UINT kEnded = WM_USER + 32;
bool g_flooding = false;  // window thread: senders started
std::atomic<int> g_running{0};
std::atomic<bool> g_stop{false};
std::vector<std::thread> g_senders;
// Each seen while every sender was still sending.
bool g_paint = false, g_glib = false, g_click = false;
// Each seen at all after the flood began.
bool g_paintSeen = false, g_glibSeen = false, g_clickSeen = false;
// When the rest began: the window thread's CPU time and the clock.
double g_restCpu = 0;
std::chrono::steady_clock::time_point g_restStart;

std::size_t PendingSends() {
  auto& s = win32::detail::S();
  std::lock_guard lock(s.mutex);
  return s.sent.size();
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void StopWhenAllSeen() {
  if (g_paintSeen && g_glibSeen && g_clickSeen) g_stop = true;
}

void Note(bool* during, bool* seen) {
  if (*seen) return;
  *seen = true;
  *during = g_running == kSenders && !g_stop;
  StopWhenAllSeen();
}

LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT:
      if (PaintSolid(hwnd, 0.2, 0.5, 0.2)) {
        if (!g_flooding) PostMessageW(hwnd, kStart, 0, 0);
        else Note(&g_paint, &g_paintSeen);
      }
      return 0;
    case kStart: {
      if (g_flooding) return 0;
      g_flooding = true;
      g_running = kSenders;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceS);
      for (int t = 0; t < kSenders; ++t)
        g_senders.emplace_back([hwnd, end] {
          while (!g_stop && std::chrono::steady_clock::now() < end) SendMessageW(hwnd, kSend, 0, 0);
          if (--g_running == 0) PostMessageW(hwnd, kEnded, 0, 0);
        });
      while (PendingSends() < kSenders) std::this_thread::sleep_for(std::chrono::microseconds(50));
      InvalidateRect(hwnd, nullptr, FALSE);
      g_timeout_add(1, +[](gpointer) -> gboolean {
        Note(&g_glib, &g_glibSeen);
        return G_SOURCE_REMOVE;
      }, nullptr);
      ReportReady(hwnd);
      return 0;
    }
    case kSend:
      // Answered only once every other sender has queued its next send: the queue never drains.
      for (int i = 0; i < 200000 && PendingSends() + 1 < static_cast<std::size_t>(g_running.load()); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      return 1;
    case WM_LBUTTONDOWN:
      if (g_flooding) Note(&g_click, &g_clickSeen);
      return 0;
    case kEnded: {
      for (auto& t : g_senders) t.join();
      // At rest: nothing waits but a timer a second away.
      SetTimer(hwnd, 2, 1000, nullptr);
      g_restCpu = ThreadCpuSeconds();
      g_restStart = std::chrono::steady_clock::now();
      return 0;
    }
    case WM_TIMER: {
      if (w != 2) {
        PostQuitMessage(3);  // the guard: nothing came
        return 0;
      }
      KillTimer(hwnd, 2);
      const double used = ThreadCpuSeconds() - g_restCpu;
      const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_restStart).count();
      std::fprintf(stderr, "flood: paint %d glib %d click %d during the sends; at rest %.3f s CPU in %.3f s\n",
                   g_paint, g_glib, g_click, used, waited);
      if (!(g_paint && g_glib && g_click)) PostQuitMessage(5);
      else if (used > 0.1 * waited) PostQuitMessage(6);
      else PostQuitMessage(0);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

int Helper() { return RunGuardedWindow(&Proc, L"LpGtkFlood", L"GTK 发送"); }

}  // namespace flood

namespace press {

// A press whose window is disabled before its release (as a modal box does to its owner, here
// closed again at once) gives no button-up; the next click gives one. Whatever the order in
// which the loop reads the events, the result is the same.
bool g_ready = false;
int g_downs = 0, g_ups = 0, g_cancels = 0;

LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT:
      if (PaintSolid(hwnd, 0.5, 0.2, 0.2) && !g_ready) {
        g_ready = true;
        ReportReady(hwnd);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetCapture(hwnd);
      if (++g_downs == 1) {
        EnableWindow(hwnd, FALSE);
        EnableWindow(hwnd, TRUE);
      }
      return 0;
    case WM_CANCELMODE:
      ++g_cancels;
      return DefWindowProcW(hwnd, msg, w, l);
    case WM_LBUTTONUP:
      ++g_ups;
      ReleaseCapture();
      if (g_downs >= 2) {
        std::fprintf(stderr, "press: %d downs, %d ups, %d cancels\n", g_downs, g_ups, g_cancels);
        PostQuitMessage(g_downs == 2 && g_ups == 1 && g_cancels == 1 ? 0 : 5);
      }
      return 0;
    case WM_TIMER:
      PostQuitMessage(3);  // the guard: the clicks never came
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

int Helper() { return RunGuardedWindow(&Proc, L"LpGtkPress", L"GTK 按下"); }

}  // namespace press

namespace late_double {

// Two presses 100 ms apart, the first served at once and held up by its window for longer than
// the double-click time: the second is served late, but its own time says it came within the
// double-click time, so it is the second press of a double click. The double-click time is the
// toolkit's setting, set here to 2 s (not its default) so that a busy machine cannot stretch
// the 100 ms between the presses past it.
constexpr int kDoubleClickMs = 2000;
bool g_ready = false;
int g_presses = 0;
DWORD g_firstTime = 0;

LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT:
      if (PaintSolid(hwnd, 0.2, 0.5, 0.2) && !g_ready) {
        g_ready = true;
        ReportReady(hwnd);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (++g_presses == 1) {
        g_firstTime = GetMessageTime();
        // Busy past the double-click time: the second press waits in the window system.
        std::this_thread::sleep_for(std::chrono::milliseconds(kDoubleClickMs + 500));
        return 0;
      }
      const DWORD apart = GetMessageTime() - g_firstTime;
      std::fprintf(stderr, "late double: %s %u ms after the first press, double-click time %u ms\n",
                   msg == WM_LBUTTONDBLCLK ? "double" : "single", static_cast<unsigned>(apart), GetDoubleClickTime());
      // 5: judged by when it was served, not by its own time; 6: the toolkit's setting not read.
      if (GetDoubleClickTime() != static_cast<UINT>(kDoubleClickMs)) PostQuitMessage(6);
      else PostQuitMessage(msg == WM_LBUTTONDBLCLK && apart <= GetDoubleClickTime() ? 0 : 5);
      return 0;
    }
    case WM_TIMER:
      PostQuitMessage(3);  // the guard: the clicks never came
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

int Helper() {
  if (!win32::SelectBackend(win32::BackendKind::Gtk) || win32::ActiveBackend() != win32::BackendKind::Gtk) return 77;
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", kDoubleClickMs, nullptr);
  return RunGuardedWindow(&Proc, L"LpGtkLateDouble", L"GTK 双击");
}

}  // namespace late_double

const int g_helper = [] {
  const char* role = std::getenv("LP_WIN32_TEST_HELPER");
  if (role && std::strcmp(role, "gtk-window") == 0) _exit(GtkWindowHelper());
  if (role && std::strcmp(role, "drag-source") == 0) _exit(DragSourceHelper());
  if (role && std::strcmp(role, "file-dialog") == 0) _exit(FileDialogHelper());
  if (role && std::strcmp(role, "translucent-card") == 0) _exit(TranslucentCardHelper());
  if (role && std::strcmp(role, "send-flood") == 0) _exit(flood::Helper());
  if (role && std::strcmp(role, "press-cancel") == 0) _exit(press::Helper());
  if (role && std::strcmp(role, "late-double") == 0) _exit(late_double::Helper());
  return 0;
}();

int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads from fd until a whole line came, the pipe closed or the patience ran out.
std::string ReadLine(int fd) {
  std::string line;
  pollfd pfd{fd, POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceS);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end && poll(&pfd, 1, 1000) >= 0) {
    if (!(pfd.revents & (POLLIN | POLLHUP))) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

// Starts this binary in a helper role and waits for its "ready X Y" line. With more, the
// helper's output stays open there for later lines.
bool StartHelper(const char* role, pid_t* child, long* x, long* y, int* more = nullptr) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  setenv("LP_WIN32_TEST_HELPER", role, 1);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};
  const int rc = posix_spawn(child, "/proc/self/exe", &actions, nullptr, argv, environ);
  unsetenv("LP_WIN32_TEST_HELPER");
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  const std::string line = ReadLine(out[0]);
  if (more) *more = out[0];
  else close(out[0]);
  return std::sscanf(line.c_str(), "ready %ld %ld", x, y) == 2;
}

int WaitExit(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit code when the child ends within the time, else -1 (it keeps running).
int WaitExitWithin(pid_t child, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    usleep(20 * 1000);
  }
  return -1;
}

// A private X server, so that the pointer and the windows are ours alone even when other
// tests share the display.
class PrivateDisplay {
 public:
  PrivateDisplay() : server_("800x600x24", kPatienceS * 1000) {
    if (server_.name().empty()) return;
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    setenv("DISPLAY", server_.name().c_str(), 1);
    ok_ = true;
  }
  ~PrivateDisplay() {
    if (!ok_) return;
    if (saved_.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", saved_.c_str(), 1);
  }
  bool ok() const { return ok_; }

 private:
  testsupport::PrivateXServer server_;
  bool ok_ = false;
  std::string saved_;
};

enum class Started { Ready, Skip, Failed };

// This binary's helper window in a role, on a private display, for xdotool to act on.
struct HelperWindow {
  explicit HelperWindow(const char* role) : started(Start(role)) {}

  PrivateDisplay display;
  pid_t pid = 0;
  long x = 0, y = 0;
  std::string why;
  Started started;

 private:
  Started Start(const char* role) {
    if (RunProgram({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) return why = "xdotool missing", Started::Skip;
    if (!display.ok() && !std::getenv("DISPLAY")) return why = "no display", Started::Skip;
    if (StartHelper(role, &pid, &x, &y)) return Started::Ready;
    if (WaitExit(pid) == 77) return why = "the display did not open", Started::Skip;
    return why = "the window never painted", Started::Failed;
  }
};

TEST(GtkWindow, ShowsPaintsAndTakesClicksKeysAMessageBoxAnswerAndAFileDrop) {
  if (RunProgram({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) GTEST_SKIP() << "xdotool missing";
  PrivateDisplay display;
  if (!display.ok() && !std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  pid_t window = 0;
  long x = 0, y = 0;
  if (!StartHelper("gtk-window", &window, &x, &y)) {
    if (WaitExit(window) == 77) GTEST_SKIP() << "the display did not open";
    FAIL() << "the window never painted";
  }
  EXPECT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(x + 100), std::to_string(y + 60), "click", "1"}), 0);
  // The click opens a message box: answer it with the keyboard.
  EXPECT_EQ(RunProgram({"timeout", kPatienceArg, "xdotool", "sleep", "1", "search", "--sync", "--name", "^LpBox提示$",
                        "windowfocus", "--sync", "key", "Return"}),
            0);
  // The window shown after the box has the keyboard, though the pointer is over the first one;
  // a click takes it back, without a window manager too. Letters arrive as key codes and characters.
  EXPECT_EQ(RunProgram({"timeout", kPatienceArg, "xdotool", "search", "--sync", "--name", "^GTK 其他$", "sleep", "0.3",
                        "type", "b"}),
            0);
  EXPECT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(x + 150), std::to_string(y + 30), "click", "1", "sleep", "0.3",
                        "type", "--delay", "50", "aZ"}),
            0);
  pid_t source = 0;
  long sx = 0, sy = 0;
  int sourceOut = -1;
  ASSERT_TRUE(StartHelper("drag-source", &source, &sx, &sy, &sourceOut));
  // Press on the source, move across in steps (XDND needs motion), release over the window
  // once it took the drag: the window asks the source for the files first, which a busy
  // machine makes slow.
  std::vector<std::string> drag = {"xdotool", "mousemove", std::to_string(sx + 60), std::to_string(sy + 60),
                                   "mousedown", "1"};
  for (int i = 1; i <= 12; ++i) {
    const long px = sx + 60 + (x + 100 - (sx + 60)) * i / 12;
    const long py = sy + 60 + (y + 60 - (sy + 60)) * i / 12;
    for (const std::string& a : {std::string("sleep"), std::string("0.05"), std::string("mousemove"),
                                 std::to_string(px), std::to_string(py)})
      drag.push_back(a);
  }
  EXPECT_EQ(RunProgram(drag), 0);
  EXPECT_EQ(ReadLine(sourceOut), "accepted\n");
  close(sourceOut);
  EXPECT_EQ(RunProgram({"xdotool", "mouseup", "1"}), 0);
  EXPECT_EQ(WaitExit(source), 0);
  EXPECT_EQ(WaitExit(window), 0);  // 3: the click, the box's answer, the keys or the drop never arrived
}

TEST(GtkWindow, SendsWithoutPauseLeavePaintingNativeEventsAndClicksTheirTurnAndRestIsIdle) {
  HelperWindow helper("send-flood");
  if (helper.started == Started::Skip) GTEST_SKIP() << helper.why;
  ASSERT_EQ(helper.started, Started::Ready) << helper.why;
  const pid_t window = helper.pid;
  const long x = helper.x, y = helper.y;
  EXPECT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(x + 100), std::to_string(y + 60), "click", "1"}), 0);
  // 5: the paint, GLib's timeout or the click came only after the senders stopped;
  // 6: the window thread kept a CPU busy at rest.
  EXPECT_EQ(WaitExit(window), 0);
}

TEST(GtkWindow, APressWhoseWindowIsDisabledBeforeTheReleaseGivesNoClick) {
  HelperWindow helper("press-cancel");
  if (helper.started == Started::Skip) GTEST_SKIP() << helper.why;
  ASSERT_EQ(helper.started, Started::Ready) << helper.why;
  const pid_t window = helper.pid;
  const long x = helper.x, y = helper.y;
  // The press disables the window and enables it again; the release comes after that.
  EXPECT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(x + 100), std::to_string(y + 60), "mousedown", "1",
                        "sleep", "0.6", "mouseup", "1", "sleep", "0.3", "click", "1"}),
            0);
  // 5: the cancelled press still gave a button-up, or no WM_CANCELMODE; 3: the clicks never came.
  EXPECT_EQ(WaitExit(window), 0);
}

TEST(GtkWindow, ADoubleClickServedLateIsJudgedByThePressesOwnTimes) {
  HelperWindow helper("late-double");
  if (helper.started == Started::Skip) GTEST_SKIP() << helper.why;
  ASSERT_EQ(helper.started, Started::Ready) << helper.why;
  EXPECT_EQ(RunProgram({"xdotool", "mousemove", std::to_string(helper.x + 100), std::to_string(helper.y + 60), "click",
                        "--repeat", "2", "--delay", "100", "1"}),
            0);
  // 5: the second press was judged by when it was served; 6: the setting was not read.
  EXPECT_EQ(WaitExit(helper.pid), 0);
}

TEST(GtkWindow, TheFileChooserReturnsTheChosenFile) {
  if (RunProgram({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) GTEST_SKIP() << "xdotool missing";
  PrivateDisplay display;
  if (!display.ok() && !std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  char tmpl[] = "/tmp/lp-chooser-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  // The filter matches without regard to case; the other file is filtered out.
  for (const char* name : {"/pick.JPG", "/other.txt"}) {
    FILE* f = std::fopen((folder + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  setenv("LP_WIN32_TEST_FOLDER", folder.c_str(), 1);
  pid_t child = 0;
  long x = 0, y = 0;
  const bool started = StartHelper("file-dialog", &child, &x, &y);
  unsetenv("LP_WIN32_TEST_FOLDER");
  ASSERT_TRUE(started);
  ASSERT_EQ(RunProgram({"timeout", kPatienceArg, "xdotool", "search", "--sync", "--name", "^LpPick选择$"}), 0);
  // On a loaded machine the chooser may not take the first keys (its folder still loading, the
  // location entry not yet open, completion racing the typing): type the name again until the
  // dialog answers. A wrong or partial name leaves the dialog open, so a retry is harmless.
  int code = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2 * kPatienceS);
  while (code == -1 && std::chrono::steady_clock::now() < end) {
    RunProgram({"timeout", kPatienceArg, "xdotool", "search", "--name", "^LpPick选择$", "windowfocus", "--sync", "sleep", "0.5",
                "key", "ctrl+l", "sleep", "0.2", "key", "ctrl+a", "type", "--delay", "20", "pick.JPG"});
    // `type` takes every argument after it as text: Return goes on its own.
    RunProgram({"xdotool", "sleep", "0.3", "key", "Return"});
    code = WaitExitWithin(child, 3000);
  }
  if (code == -1) code = WaitExit(child);
  RunProgram({"rm", "-rf", folder});
  if (code == 77) GTEST_SKIP() << "the display did not open";
  EXPECT_EQ(code, 0);
}

// The screen's colour at a point, as ImageMagick writes it ("#RRGGBB").
std::string ScreenPixel(long x, long y) {
  const std::string cmd = "import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                          " -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\\{6\\}' | head -1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[64] = {};
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(GtkWindow, ATranslucentWindowWithoutACompositorShowsWhatLiesBelowItsCorners) {
  if (RunProgram({"sh", "-c", "command -v import >/dev/null && command -v Xvfb >/dev/null"}) != 0)
    GTEST_SKIP() << "ImageMagick or Xvfb missing";
  PrivateDisplay display;  // no compositing manager runs there
  if (!display.ok()) GTEST_SKIP() << "no private display";
  pid_t child = 0;
  long x = 0, y = 0;
  if (!StartHelper("translucent-card", &child, &x, &y)) {
    const int code = WaitExit(child);
    if (code == 77) GTEST_SKIP() << "the display did not open";
    FAIL() << "the card never painted (" << code << ")";
  }
  // The disc's centre is blue; the corner pixel, outside the disc, shows the white window below.
  std::string corner, centre;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceS);
  while (std::chrono::steady_clock::now() < end) {
    usleep(100 * 1000);
    corner = ScreenPixel(101, 101);
    centre = ScreenPixel(160, 160);
    if (corner == "#FFFFFF" && centre == "#0066FF") break;
  }
  kill(child, SIGTERM);
  WaitExit(child);
  EXPECT_EQ(centre, "#0066FF");
  EXPECT_EQ(corner, "#FFFFFF");
}

}  // namespace
