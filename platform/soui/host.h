#pragma once
// Hosts of a window tree: the shared container logic, an off-screen host for tools and tests,
// real host windows and modal dialogs on the window layer, tooltips, filters, accelerators, timelines.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "soui/swnd.h"
#include "win32/window.h"

namespace SOUI {

// The toolkit's set-scale message sent to a window tree.
constexpr UINT UM_SETSCALE = 2024;

// A filter sees every message of the loop first; true = consumed.
class IMessageFilter {
 public:
  virtual ~IMessageFilter() = default;
  virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
};

// The loop's filter list (installed once into the window layer's loop).
class SMessageLoop {
 public:
  static SMessageLoop& Instance();
  void AddMessageFilter(IMessageFilter* f);
  void RemoveMessageFilter(IMessageFilter* f);
  bool PreTranslateMessage(MSG* msg);
  int Run() { return win32::RunMessageLoop(); }

 private:
  SMessageLoop();
  std::vector<IMessageFilter*> filters_;
};

// Called for each animation frame (every 10 ms) while registered.
class ITimelineHandler {
 public:
  virtual ~ITimelineHandler() = default;
  virtual void OnNextFrame() = 0;
};

// Tooltip shown for the hovered control.
class IToolTip : public IMessageFilter {
 public:
  virtual void UpdateTip(const RECT& rcTarget, const SStringW& text) = 0;  // text empty: hide
  virtual void ClearTip() = 0;
  virtual void RelayEvent(const MSG* msg) { (void)msg; }
  virtual SStringW CurrentText() const = 0;
};

// Accelerator text "ctrl+shift+s", "esc", "alt+f4", "return" <-> key code and modifiers.
struct SAccelerator {
  UINT vk = 0;
  bool ctrl = false, alt = false, shift = false;
  static bool Parse(const SStringW& text, SAccelerator& out);
  bool operator==(const SAccelerator& o) const { return vk == o.vk && ctrl == o.ctrl && alt == o.alt && shift == o.shift; }
};

class IAcceleratorTarget {
 public:
  virtual ~IAcceleratorTarget() = default;
  virtual bool OnAcceleratorPressed(const SAccelerator& acc) = 0;
};

// Focus, capture, hover, input routing, accelerators, events and painting of one window tree.
class SwndContainerImpl : public ISwndContainer {
 public:
  SwndContainerImpl();
  ~SwndContainerImpl() override;

  SWindow* GetRoot() { return root_.get(); }
  // Sets the root's rectangle and lays the tree out.
  void SetRootRect(const CRect& rc);
  // Paints the part of the tree that meets `rc` (host coordinates).
  void PaintTree(IRenderTarget* rt, const CRect& rc);
  void UpdateLayoutIfNeeded();
  CRect TakeDirtyRect();

  // Input in host coordinates. Returns true when a control handled it.
  bool DispatchMouse(UINT msg, WPARAM wp, LPARAM lp);
  bool DispatchKey(UINT msg, WPARAM wp, LPARAM lp);
  void OnHostMouseLeave();
  void OnHostKillFocus();
  void DispatchControlTimer(SWND swnd, UINT id);
  // Tab and Shift+Tab.
  void MoveFocus(bool backwards);
  // The press in progress ends without its release: the pressed and the captured controls get
  // WM_CANCELMODE (they leave the pressed state; no click follows) and the capture is dropped.
  void CancelPress();

  // Host events by control id or name (delivered after the control's subscribers and owner).
  void SubscribeHostEvent(int evtId, int ctrlId, EventHandler h);
  void SubscribeHostEvent(int evtId, const SStringW& ctrlName, EventHandler h);
  // The host's event map; derived hosts override it.
  virtual bool _HandleEvent(EventArgs* evt);

  // Accelerators registered by code, besides the "accel" attributes of controls.
  void RegisterAccelerator(const SAccelerator& acc, IAcceleratorTarget* target);
  void UnregisterAccelerator(const SAccelerator& acc, IAcceleratorTarget* target);

  void RegisterTimelineHandler(ITimelineHandler* h);
  void UnregisterTimelineHandler(ITimelineHandler* h);
  void OnTimelineFrame();

  void SetToolTip(IToolTip* tip) { tooltip_ = tip; }
  IToolTip* GetToolTip() const { return tooltip_; }

  // ISwndContainer
  void OnRedraw(const CRect& rc) override;
  void OnRelayout() override;
  bool OnFireEvent(EventArgs& evt) override;
  SWND GetFocus() const override { return focus_; }
  void SetFocus(SWND swnd) override;
  SWND GetCapture() const override { return capture_; }
  SWND SetCapture(SWND swnd) override;
  bool ReleaseCapture(SWND swnd) override;
  SWND GetHover() const override { return hover_; }
  // The window whose tip is shown (a row's child inside a list included); 0 when none.
  SWND GetTipOwner() const { return tip_owner_; }
  void OnWindowDestroyed(SWND swnd) override;
  void UpdateTooltip() override;
  int GetScale() const override { return root_ ? root_->GetScale() : 100; }

 protected:
  virtual void OnInvalidate(const CRect& rc) { (void)rc; }
  virtual void OnTimelineChanged(bool any) { (void)any; }
  bool HandleAccelerator(UINT vk);
  void SetHover(SWND swnd, CPoint pt);

  std::unique_ptr<SWindow> root_;
  SWND focus_ = 0, capture_ = 0, hover_ = 0, tip_owner_ = 0;
  SWND pressed_ = 0;  // the control the last press went to, until its release
  CRect dirty_;
  bool relayout_ = true;
  IToolTip* tooltip_ = nullptr;
  std::vector<ITimelineHandler*> timelines_;
  std::vector<std::pair<SAccelerator, IAcceleratorTarget*>> accels_;
  struct HostSub { int evtId; int ctrlId; SStringW name; EventHandler h; };
  std::vector<HostSub> host_subs_;
};

// Loads "<SOUI>" layouts: window attributes, local style and skin blocks, and the root.
struct SHostAttr {
  SStringW title, name;
  // Unset sizes wrap the content.
  SLayoutSize width = Wrap(), height = Wrap();
  SLayoutSize minWidth = Wrap(), minHeight = Wrap();
  static SLayoutSize Wrap() { SLayoutSize s; s.mode = SIZE_WRAP_CONTENT; return s; }
  CRect margin;
  bool resizable = false, translucent = false, toolWindow = false, appWnd = false;
  BYTE alpha = 255;
  SStringW wndType, bigIcon, smallIcon;
};

// A tree drawn on an image surface with no window: layout tool, tests, benchmarks.
// Control timers are kept in a table and fired by Tick().
class SOffscreenHost : public SwndContainerImpl {
 public:
  SOffscreenHost();
  ~SOffscreenHost() override;
  // Loads a "<SOUI>" layout (or any element, as the root's content) from a resource reference.
  bool LoadLayout(const SStringW& ref);
  bool LoadLayoutFromXml(pugi::xml_node root);
  void SetScale(int scale);
  // Size: from the layout (width/height) or the content; then laid out.
  void Resize(int width, int height);
  CSize GetSize() const { return size_; }
  const SHostAttr& Attr() const { return attr_; }
  // Renders everything to the internal bitmap and returns it.
  IBitmap* Render();
  IBitmap* Bitmap() const { return bitmap_.get(); }
  int UnknownGlyphs() const { return unknown_glyphs_; }
  // Fires due control timers after moving the fake clock.
  void Tick(UINT ms);

  HWND GetHostHwnd() const override { return nullptr; }
  bool SetTimer(SWND swnd, UINT id, UINT elapse) override;
  void KillTimer(SWND swnd, UINT id) override;

 private:
  SHostAttr attr_;
  SAutoRefPtr<SStylePool> styles_;
  SAutoRefPtr<SSkinPool> skins_;
  CSize size_;
  SAutoRefPtr<IBitmap> bitmap_;
  int unknown_glyphs_ = 0;
  ULONGLONG now_ = 0;
  struct Timer { SWND swnd; UINT id; UINT elapse; ULONGLONG due; };
  std::vector<Timer> timers_;
};

// Reads the host attributes and local blocks of a "<SOUI>" element, creates the tree under `root`.
// Local styles and skins go to the given pools, which are pushed on the application's stacks.
bool LoadHostLayout(pugi::xml_node soui, SWindow* root, SHostAttr& attr, SStylePool* styles, SSkinPool* skins);
// Takes a host's local pools off the application again, when it still runs.
void UnloadHostPools(SStylePool* styles, SSkinPool* skins);

// A top-level window of the window layer that hosts a tree.
class SHostWnd : public SwndContainerImpl {
 public:
  explicit SHostWnd(const SStringW& layout = SStringW());
  ~SHostWnd() override;

  // Creates the window (WM_CREATE loads the layout) and sends WM_INITDIALOG.
  HWND Create(HWND owner, DWORD style = WS_POPUP | WS_CLIPCHILDREN, DWORD exStyle = 0, int x = 0, int y = 0,
              int cx = 0, int cy = 0);
  HWND CreateEx(HWND owner, DWORD style, DWORD exStyle, int x, int y, int cx, int cy) {
    return Create(owner, style, exStyle, x, y, cx, cy);
  }
  HWND m_hWnd = nullptr;
  HWND GetHostHwnd() const override { return m_hWnd; }
  bool IsWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
  LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageW(m_hWnd, m, w, l); }
  BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) { return ::PostMessageW(m_hWnd, m, w, l); }
  void CenterWindow(HWND over = nullptr);
  CRect GetWindowRect() const;
  CRect GetClientRect() const;

  // The layout: loaded in WM_CREATE from the name given to the constructor.
  const SStringW& LayoutName() const { return layout_; }
  const SHostAttr& HostAttr() const { return attr_; }
  // The build-from-layout step; derived hosts extend it and chain.
  virtual BOOL InitFromXml(pugi::xml_node soui);
  // Window messages: return TRUE when handled, result in `lResult`. Derived hosts chain to it.
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID = 0);
  // Called after WM_NCDESTROY; the object may delete itself here.
  virtual void OnFinalMessage(HWND hWnd) { (void)hWnd; }
  void SetMsgHandled(BOOL h) { handled_ = h; }
  BOOL IsMsgHandled() const { return handled_; }

  // Scale of the tree (100..300); sends UM_SETSCALE to the tree and resizes to the new scale.
  void SetScale(int scale, const CRect* target = nullptr);
  CSize GetMinSize() const;  // pixels at the current scale

  // Drop targets per control, consulted by the host's own drop target.
  // The host registers one drop target with the window and hands each drag to the control under
  // the pointer (or its nearest ancestor) that registered one. Targets are reference counted.
  void RegisterDragDrop(SWND swnd, IDropTarget* target);
  void RevokeDragDrop(SWND swnd);
  IDropTarget* DropTargetOf(SWND swnd) const;
  // Registers the host's own drop target with its window now (once); the window layer's answer.
  HRESULT RegisterHostDropTarget();
  // The tooltip the host made at creation (null once the program replaced or removed it).
  IToolTip* GetDefaultToolTip() const { return own_tooltip_; }
  // Takes the host's tooltip off the loop's filter list and destroys it through the factory.
  void DestroyToolTip();

  bool SetTimer(SWND swnd, UINT id, UINT elapse) override;
  void KillTimer(SWND swnd, UINT id) override;
  static UINT_PTR ControlTimerId(SWND swnd, UINT id) { return win32::MakeControlTimerId(swnd, id); }

 protected:
  void OnInvalidate(const CRect& rc) override;
  void OnTimelineChanged(bool any) override;
  static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT DefaultHandler(UINT msg, WPARAM wp, LPARAM lp, bool& handled);
  void OnPaint();
  void EnsureLoaded();
  void UpdateCursor();
  // Resizing a borderless window by its edges (layouts with resizable="1").
  int EdgeAt(CPoint pt) const;  // bit 1 left, 2 top, 4 right, 8 bottom; 0 inside
  bool HandleResize(UINT msg, LPARAM lp);
  // Lets the pointer go at a release of ours; any other loss of it cancels the press.
  void ReleaseOwnCapture();
  // The window layer cancelled the press (WM_CANCELMODE) or the window lost the pointer.
  void CancelHostPress();
  bool releasing_capture_ = false;
  LPCWSTR cursor_ = nullptr;
  int resize_edges_ = 0;
  POINT resize_start_{};
  CRect resize_rect_;

  SStringW layout_;
  SHostAttr attr_;
  SAutoRefPtr<SStylePool> styles_;
  SAutoRefPtr<SSkinPool> skins_;
  bool loaded_ = false;
  bool app_root_loaded_ = false;
  BOOL handled_ = FALSE;
  bool tracking_leave_ = false;
  std::map<SWND, IDropTarget*> drop_targets_;
  class HostDropTarget;
  std::unique_ptr<HostDropTarget> host_drop_;
  bool drop_registered_ = false;
  IToolTip* own_tooltip_ = nullptr;
  bool create_tooltip_ = true;

 public:
  // Windows that are tooltips themselves switch this off before Create.
  void SetCreateToolTip(bool on) { create_tooltip_ = on; }
};

// A modal host: DoModal runs a nested loop until EndDialog.
class SHostDialog : public SHostWnd {
 public:
  explicit SHostDialog(const SStringW& layout = SStringW()) : SHostWnd(layout) {}
  virtual INT_PTR DoModal(HWND owner = nullptr);
  // The first code given wins; later calls change nothing.
  virtual void EndDialog(INT_PTR code);
  bool IsEnded() const { return ended_; }
  INT_PTR GetEndCode() const { return code_; }
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  bool _HandleEvent(EventArgs* evt) override;

 protected:
  bool ended_ = false;
  INT_PTR code_ = 0;
  bool in_loop_ = false;
};

// Scales a host to its monitor: steps 100..300, message UM_SETSCALE to the tree, minimum size kept.
template <class T>
class SDpiHandler {
 public:
  static int SnapScale(int percent) {
    static const int kSteps[] = {100, 125, 150, 175, 200, 225, 250, 275, 300};
    int s = 100;
    for (int step : kSteps)
      if (percent >= step) s = step;
    return s;
  }
  static int GetWindowDpiPercent(HWND hwnd) { return static_cast<int>(GetDpiForWindow(hwnd) * 100 / 96); }
  // WM_INITDIALOG and WM_DPICHANGED.
  BOOL ProcessDpiMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    T* self = static_cast<T*>(this);
    if (msg == WM_INITDIALOG) {
      const int scale = SnapScale(GetWindowDpiPercent(hwnd));
      CRect rc = self->GetWindowRect();
      const CPoint c = rc.CenterPoint();
      const int w = rc.Width() * scale / 100, h = rc.Height() * scale / 100;
      CRect target(c.x - w / 2, c.y - h / 2, c.x - w / 2 + w, c.y - h / 2 + h);
      OnScaleChanged(scale, target);
      return FALSE;  // WM_INITDIALOG goes on
    }
    if (msg == WM_DPICHANGED) {
      const int scale = SnapScale(HIWORD(wp) * 100 / 96);
      OnScaleChanged(scale, *reinterpret_cast<const RECT*>(lp));
      result = 0;
      return TRUE;
    }
    return FALSE;
  }
  void OnScaleChanged(int scale, const CRect& target) {
    T* self = static_cast<T*>(this);
    const int old = self->GetScale();
    if (old == scale) return;
    CRect rc = self->GetWindowRect();
    int w = rc.Width() * scale / old, h = rc.Height() * scale / old;
    self->SetScale(scale, nullptr);
    const CSize minSize = self->GetMinSize();
    w = std::max<int>(w, minSize.cx);
    h = std::max<int>(h, minSize.cy);
    SetWindowPos(self->m_hWnd, nullptr, target.left, target.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
};

// A popup host that closes itself when it loses the pointer's click outside (drop-downs, menus).
class SDropDownWnd : public SHostWnd {
 public:
  explicit SDropDownWnd(SWindow* owner) : owner_(owner) {}
  // Runs a nested loop until the drop-down closes; returns the code given to Close.
  virtual INT_PTR Popup(const CRect& screenRect, pugi::xml_node layout);
  void Close(INT_PTR code);
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  SWindow* GetOwnerCtrl() const { return owner_; }

 protected:
  SWindow* owner_;
  bool closed_ = false;
  INT_PTR code_ = 0;
};

// Popup menu from "<menu>" XML ("SMENUEX:menu"): items with id, text, icon, check, disable, separators.
class SMenuEx {
 public:
  SMenuEx() = default;
  bool LoadMenu(const SStringW& ref);
  bool LoadMenuFromXml(pugi::xml_node node);
  // Shows the menu at a screen point and runs a nested loop. With TPM_RETURNCMD the chosen id is
  // returned; otherwise WM_COMMAND(id, 0) is posted to `owner`. Returns 0 when nothing was chosen.
  UINT TrackPopupMenu(UINT flags, int x, int y, HWND owner);
  pugi::xml_node Xml() { return doc_.document_element(); }
  // Item count of the top level (separators included).
  int ItemCount() const;
  // Ends the menu that is open now, as if nothing was chosen (used when the owner closes).
  static void EndMenu(int code = 0);

 private:
  pugi::xml_document doc_;
};
constexpr UINT TPM_RETURNCMD = 0x0100;

// Default tooltip: a small popup host following the hovered control.
class SToolTip : public IToolTip {
 public:
  explicit SToolTip(HWND owner);
  ~SToolTip() override;
  void UpdateTip(const RECT& rcTarget, const SStringW& text) override;
  void ClearTip() override;
  SStringW CurrentText() const override { return text_; }
  BOOL PreTranslateMessage(MSG* pMsg) override;

 private:
  HWND owner_;
  SStringW text_;
  std::unique_ptr<SHostWnd> wnd_;
};

}  // namespace SOUI
