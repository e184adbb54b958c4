#pragma once
// SWindow: the node of the DirectUI tree with attributes, state, layout, painting and input.
#include <pugixml.hpp>

#include <functional>
#include <map>
#include <vector>

#include "soui/event.h"
#include "soui/layout.h"

namespace SOUI {

class SWindow;
using SWND = DWORD;  // a window's handle: unique, never reused

// What a window needs of its host: painting, focus, capture, timers and event delivery.
class ISwndContainer {
 public:
  virtual ~ISwndContainer() = default;
  virtual HWND GetHostHwnd() const = 0;
  virtual void OnRedraw(const CRect& rc) = 0;
  virtual void OnRelayout() = 0;  // some window asked for a new layout
  virtual bool OnFireEvent(EventArgs& evt) = 0;  // the host's event handler
  virtual SWND GetFocus() const = 0;
  virtual void SetFocus(SWND swnd) = 0;
  virtual SWND GetCapture() const = 0;
  virtual SWND SetCapture(SWND swnd) = 0;
  virtual bool ReleaseCapture(SWND swnd) = 0;
  virtual SWND GetHover() const = 0;
  virtual bool SetTimer(SWND swnd, UINT id, UINT elapse) = 0;
  virtual void KillTimer(SWND swnd, UINT id) = 0;
  virtual void OnWindowDestroyed(SWND swnd) = 0;
  virtual void UpdateTooltip() {}
  virtual int GetScale() const { return 100; }

 protected:
  // Moves the focus held in `focus` to swnd: the window losing it hears WM_KILLFOCUS first,
  // then the one gaining it WM_SETFOCUS. Nothing happens when swnd has it already.
  static void HandOverFocus(SWND& focus, SWND swnd);
};

// Looks a live window up by handle (null once destroyed).
SWindow* SWindowFromHandle(SWND swnd);

// Declares a class's tag and base for the factories and the class chain.
#define SOUI_CLASS_NAME(Cls, Base, Tag)                                                   \
 public:                                                                                  \
  static const wchar_t* GetClassName() { return Tag; }                                    \
  static const wchar_t* BaseClassName() { return Base::GetClassName(); }                  \
  const wchar_t* GetObjectClass() const override { return Tag; }                          \
  bool IsClass(const wchar_t* name) const override {                                      \
    return ::SOUI::ClassNameEquals(name, Tag) || Base::IsClass(name);                     \
  }

bool ClassNameEquals(const wchar_t* a, const wchar_t* b);

class SWindow {
 public:
  SWindow();
  virtual ~SWindow();
  SWindow(const SWindow&) = delete;
  SWindow& operator=(const SWindow&) = delete;

  static const wchar_t* GetClassName() { return L"window"; }
  static const wchar_t* BaseClassName() { return L""; }
  virtual const wchar_t* GetObjectClass() const { return L"window"; }
  virtual bool IsClass(const wchar_t* name) const { return ClassNameEquals(name, L"window"); }

  // --- identity -----------------------------------------------------------------------------
  SWND GetSwnd() const { return swnd_; }
  int GetID() const { return id_; }
  void SetID(int id) { id_ = id; }
  const SStringW& GetName() const { return name_; }
  void SetName(const SStringW& name) { name_ = name; }
  ULONG_PTR GetUserData() const { return user_data_; }
  ULONG_PTR SetUserData(ULONG_PTR data) { std::swap(data, user_data_); return data; }

  // --- tree ---------------------------------------------------------------------------------
  SWindow* GetParent() const { return parent_; }
  SWindow* GetRoot();
  int GetChildrenCount() const { return static_cast<int>(children_.size()); }
  // Index from 1, as the program uses it; null when out of range.
  SWindow* GetChild(int index) const;
  const std::vector<SWindow*>& Children() const { return children_; }
  SWindow* GetPrevSibling() const;
  SWindow* GetNextSibling() const;
  void InsertChild(SWindow* child, int index = -1);  // takes ownership; -1 appends
  bool RemoveChild(SWindow* child);                  // gives ownership back
  bool DestroyChild(SWindow* child);
  void DestroyAllChildren();
  // Any depth below this window (-1), or up to a depth.
  SWindow* FindChildByName(const SStringW& name, int depth = -1) const;
  SWindow* FindChildByID(int id, int depth = -1) const;
  template <class T>
  T* FindChildByName2(const SStringW& name, int depth = -1) const {
    SWindow* w = FindChildByName(name, depth);
    return (w && w->IsClass(T::GetClassName())) ? static_cast<T*>(w) : nullptr;
  }
  template <class T>
  T* FindChildByID2(int id, int depth = -1) const {
    SWindow* w = FindChildByID(id, depth);
    return (w && w->IsClass(T::GetClassName())) ? static_cast<T*>(w) : nullptr;
  }
  // Creates children from the elements of `node` (or from XML text with one root holding them).
  bool CreateChildren(pugi::xml_node node);
  SWindow* CreateChildren(const SStringW& xmlText);  // returns the last child created
  virtual bool InitFromXml(pugi::xml_node node);

  // --- host ---------------------------------------------------------------------------------
  ISwndContainer* GetContainer() const;
  void SetContainer(ISwndContainer* c);  // roots only; children ask their parents
  HWND GetHostHwnd() const;

  // --- attributes ---------------------------------------------------------------------------
  // Names without regard to case. Returns false for a name no class understood (it is kept anyway).
  bool SetAttribute(const SStringW& name, const SStringW& value, bool loading = false);
  SStringW GetAttribute(const SStringW& name) const;
  // Every class chains to its base for names it does not know.
  virtual bool OnAttribute(const SStringW& lowerName, const SStringW& value, bool loading);
  void ApplyStyleClass(const SStringW& className);

  // --- text, tip, state ---------------------------------------------------------------------
  virtual SStringW GetWindowText(bool raw = false) const;
  virtual void SetWindowText(const SStringW& text);
  const SStringW& GetToolTipText() const { return tip_; }
  void SetToolTipText(const SStringW& tip) { tip_ = tip; }
  // The window whose tip shows while the pointer is over this one: itself or its nearest parent
  // with a tip. Lists answer for the child of the row under the pointer.
  virtual SWindow* TipOwner();
  DWORD GetState() const { return state_; }
  // Adds and removes state bits; fires EVT_STATECHANGED when they change. Returns the old state.
  DWORD ModifyState(DWORD add, DWORD remove, bool update = false);
  bool IsVisible(bool checkParents = false) const;
  void SetVisible(bool visible, bool update = false);
  bool IsDisabled(bool checkParents = false) const;
  // Disabling reaches every child; enabling restores the children that were not disabled on their own.
  void EnableWindow(bool enable, bool update = false);
  bool IsChecked() const { return (state_ & WndState_Check) != 0; }
  virtual void SetCheck(bool check);
  bool IsFocusable() const { return focusable_; }
  bool IsMsgTransparent() const { return msg_transparent_; }

  // --- geometry -----------------------------------------------------------------------------
  CRect GetWindowRect() const { return rc_window_; }
  void GetWindowRect(RECT* rc) const { *rc = rc_window_; }
  virtual CRect GetClientRect() const;  // window rect minus the margin (non-client border)
  void GetClientRect(RECT* rc) const { *rc = GetClientRect(); }
  CRect GetChildrenLayoutRect() const;  // client rect minus padding
  // Moves the window (host coordinates); children are laid out again when the size changes.
  void Move(const CRect& rc);
  void Move(int x, int y, int cx = -1, int cy = -1);
  SLayoutParam& GetLayoutParam() { return layout_param_; }
  const SLayoutParam& GetLayoutParam() const { return layout_param_; }
  LayoutType GetLayoutType() const { return layout_type_; }
  int GetGravity() const { return gravity_; }
  int GetInterval() const;
  CRect GetPaddingPx() const;
  CRect GetMarginPx() const;
  int GetScale() const;
  virtual void SetScale(int scale);  // reaches children; relayout follows
  // Size this window wants for the given hints (pixels, -1 = unbounded).
  virtual CSize GetDesiredSize(int widthHint, int heightHint);
  int LayoutLength(const SLayoutSize& s) const { return s.isSpecifiedSize() ? s.toPixelSize(GetScale()) : 0; }
  void RequestRelayout();  // marks the layout dirty and tells the host
  void UpdateLayout();     // lays the children out now
  bool IsLayoutDirty() const { return layout_dirty_; }
  void UpdateChildrenPosition();
  virtual void OnRelayout(const CRect& rc);  // called after the window's rect changed

  // --- painting -----------------------------------------------------------------------------
  void Invalidate();
  void InvalidateRect(const CRect& rc);
  // Paints this window and its children that meet `dirty`.
  void RedrawRegion(IRenderTarget* rt, const CRect& dirty);
  virtual void OnPaint(IRenderTarget* rt);
  virtual void OnNcPaint(IRenderTarget* rt);
  virtual void OnEraseBkgnd(IRenderTarget* rt);
  // Text colour and font for the current state.
  COLORREF GetTextColorForState() const;
  IFont* GetFont() const;
  void BeforePaint(IRenderTarget* rt);
  ISkinObj* GetBkgndSkin() const { return skin_.get(); }
  void SetSkin(ISkinObj* skin) { skin_ = skin; Invalidate(); }
  UINT GetTextAlign() const { return text_align_; }
  COLORREF GetBkgndColor() const { return color_bkgnd_; }

  // --- input --------------------------------------------------------------------------------
  // Deepest visible, enabled-or-not child under the point, or this window.
  virtual SWindow* SwndFromPoint(CPoint pt, bool includeMsgTransparent = false);
  virtual bool IsContainPoint(CPoint pt, bool clientOnly) const;
  void SetFocus();
  void KillFocus();
  bool IsFocused() const;
  void SetCapture();
  void ReleaseCapture();
  bool SetTimer(UINT id, UINT elapse);
  void KillTimer(UINT id);
  // Routes a message to this window's handlers; `handled` reports whether one took it.
  LRESULT SSendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0, BOOL* handled = nullptr);
  // The message map: returns true when handled. Subclasses chain to their base.
  virtual bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void SetMsgHandled(BOOL handled) { msg_handled_ = handled; }
  BOOL IsMsgHandled() const { return msg_handled_; }
  virtual UINT OnGetDlgCode() const { return 0; }
  const SStringW& GetCursorName() const { return cursor_; }
  const SStringW& GetAccelText() const { return accel_; }

  virtual void OnMouseMove(UINT flags, CPoint pt);
  virtual void OnMouseHover(UINT flags, CPoint pt);
  virtual void OnMouseLeave();
  virtual void OnLButtonDown(UINT flags, CPoint pt);
  virtual void OnLButtonUp(UINT flags, CPoint pt);
  virtual void OnLButtonDbClick(UINT flags, CPoint pt);
  virtual void OnRButtonDown(UINT flags, CPoint pt);
  virtual void OnRButtonUp(UINT flags, CPoint pt);
  virtual bool OnMouseWheel(UINT flags, short delta, CPoint pt);
  virtual void OnKeyDown(UINT vk, UINT repeat, UINT flags);
  virtual void OnKeyUp(UINT vk, UINT repeat, UINT flags);
  virtual void OnChar(UINT ch, UINT repeat, UINT flags);
  virtual void OnSetFocus(SWND old);
  virtual void OnKillFocus(SWND next);
  virtual void OnTimer(UINT id);
  virtual void OnShowWindow(bool show);
  // The windows inside that are shown on their own appear on or leave the screen with an
  // ancestor or the host window: each gets OnShowWindow(shown).
  void NotifyChildrenShown(bool shown);
  virtual void OnEnable(bool enable);
  // A press on this window ended without its release (WM_CANCELMODE: the host was disabled,
  // hidden or covered by a modal window, or lost the pointer): it leaves its pressed state and
  // lets the capture go, so no click follows. Controls that drag end the drag where it is.
  virtual void OnCancelMode();
  virtual void OnScaleChanged(int scale);
  virtual void OnDestroy() {}
  // Click on a button-like window: fires EVT_CMD.
  virtual void OnClick();
  // Keyboard accelerator of this window was pressed.
  virtual bool OnAcceleratorPressed() { OnClick(); return true; }

  // --- events -------------------------------------------------------------------------------
  SEventSet* GetEventSet() { return &events_; }
  int SubscribeEvent(int evtId, EventHandler h) { return events_.SubscribeEvent(evtId, std::move(h)); }
  int SubscribeEvent(const SStringW& evtName, EventHandler h) { return events_.SubscribeEvent(evtName, std::move(h)); }
  // Subscribers, then the owner (or, without one, the host's handler). Owners may override it to
  // see the events of the windows they own first.
  virtual bool FireEvent(EventArgs& evt);
  bool FireCommand();
  SWindow* GetOwner() const;
  void SetOwner(SWindow* owner) { owner_ = owner ? owner->GetSwnd() : 0; }

 protected:
  void DrawTextInClient(IRenderTarget* rt, const SStringW& text, CRect rc, UINT format);
  friend void LayoutChildren(SWindow* parent);
  friend CSize MeasureChildren(SWindow* parent, int widthHint, int heightHint);

  SWND swnd_;
  SWindow* parent_ = nullptr;
  std::vector<SWindow*> children_;
  ISwndContainer* container_ = nullptr;
  SWND owner_ = 0;
  int id_ = 0;
  SStringW name_;
  SStringW text_, text_raw_;
  SStringW tip_;
  SStringW cursor_;
  SStringW accel_;
  ULONG_PTR user_data_ = 0;
  DWORD state_ = WndState_Normal;
  bool visible_ = true;
  bool disabled_self_ = false;  // disabled by its own attribute or call, not by a parent
  bool focusable_ = false;
  bool msg_transparent_ = false;
  bool hot_track_ = false;  // hover state is tracked only when a skin/colour needs it
  bool layout_dirty_ = true;
  BOOL msg_handled_ = FALSE;
  int scale_ = 100;
  BYTE alpha_ = 255;
  CRect rc_window_;
  SLayoutParam layout_param_;
  LayoutType layout_type_ = LayoutType::Anchor;
  int gravity_ = G_Left;
  SLayoutSize interval_;
  SLayoutSize padding_[4];
  SLayoutSize min_w_, min_h_;  // "minsize": the least a wrapped size may be
  SLayoutSize margin_[4];
  CPoint round_;
  SAutoRefPtr<ISkinObj> skin_, nc_skin_;
  COLORREF color_bkgnd_ = CR_INVALID;
  COLORREF color_border_ = CR_INVALID;
  COLORREF color_text_[4] = {CR_INVALID, CR_INVALID, CR_INVALID, CR_INVALID};  // normal, hover, pushed, disabled
  SStringW font_desc_;
  mutable SAutoRefPtr<IFont> font_;
  mutable int font_scale_ = 0;
  UINT text_align_ = DT_LEFT | DT_TOP | DT_WORDBREAK;
  bool draw_focus_rect_ = false;
  std::map<SStringW, SStringW> attrs_;  // every attribute set, lower-case names
  SEventSet events_;
};

}  // namespace SOUI
