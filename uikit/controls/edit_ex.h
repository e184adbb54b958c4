#pragma once
// "edit2": the number fields of the module pages, with an editing state that follows the
// focus and is reported as "on_richedit_edit_end". "chatedit": a rich edit that reports Enter.
#include "soui/controls.h"
#include "soui/host.h"

namespace SOUI {

constexpr int EVT_EDIT_STATE_CHANGED = 10000011;
struct SEvtEditStateChanged : EventArgs {
  explicit SEvtEditStateChanged(SWindow* s) : EventArgs(s, EVT_EDIT_STATE_CHANGED) {}
  bool bEditing = false;
};
constexpr int EVT_CHATEDIT_KEY_RETURN = 10000500;

class SCtrlEditEx : public SEdit, public IMessageFilter, public IAcceleratorTarget {
  SOUI_CLASS_NAME(SCtrlEditEx, SEdit, L"edit2")
 public:
  SCtrlEditEx();
  ~SCtrlEditEx() override;
  // While editing: a press or double click anywhere outside the edit, in any window of the loop,
  // ends it.
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnDestroy() override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  void OnSetFocus(SWND old) override;
  void OnKillFocus(SWND next) override;
  // Its accelerator, through the host's accelerator manager: ends the editing state.
  bool OnAcceleratorPressed(const SAccelerator& acc) override;
  using SEdit::OnAcceleratorPressed;
  void OnEnable(bool enable) override;
  void OnPaint(IRenderTarget* rt) override;
  bool IsEditing() const { return editing_; }
  DWORD Accelerator() const { return accel_key_; }
  COLORREF CueColor() const { return cue_color_; }

 protected:
  bool editing_ = false;
  bool filtering_ = false;
  DWORD accel_key_ = 0;
  // The container the accelerator is registered with; null while it is not.
  SwndContainerImpl* accel_host_ = nullptr;
  void RegisterAccel();
  void UnregisterAccel();
};

class SChatEdit : public SRichEdit {
  SOUI_CLASS_NAME(SChatEdit, SRichEdit, L"chatedit")
 public:
  SChatEdit();
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
};

// "ctrl+alt+shift+key" -> modifier bits in the high word, virtual key in the low; 0 when unreadable
// or longer than 99 characters.
DWORD ParseAccelerator(const SStringW& text);

}  // namespace SOUI
