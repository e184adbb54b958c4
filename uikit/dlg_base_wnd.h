#pragma once
// The program's modeless window base (main window, toasts, tooltips, masks, busy overlay) and
// the part controls through which a window hands messages to the pieces of its content.
#include <memory>
#include <vector>

#include "soui/controls.h"
#include "soui/host.h"

namespace SOUI {

class SCtrlPart;
class SMgrTooltip;

// "captionex": the toolkit's caption (drag moves the host, double click maximises/restores).
class SCaptionEx : public SCaption {
  SOUI_CLASS_NAME(SCaptionEx, SCaption, L"captionex")
};

// Receives the messages a window routes to a part.
class ISCtrlPartHandler {
 public:
  ISCtrlPartHandler(SHostWnd* host, SCtrlPart* part) : m_pHost(host), m_pPart(part) {}
  virtual ~ISCtrlPartHandler() = default;
  ISCtrlPartHandler(const ISCtrlPartHandler&) = delete;
  ISCtrlPartHandler& operator=(const ISCtrlPartHandler&) = delete;

  virtual void OnInitDialog() = 0;
  virtual void OnCommand(UINT notifyCode, int id, HWND ctrl) = 0;
  virtual LRESULT OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) = 0;
  virtual void OnCopyData(WPARAM wp, LPARAM lp) = 0;
  // The default leaves the message unclaimed.
  virtual void OnTimer(UINT_PTR id);

  // A window of that name at any depth below the part; null when none.
  SWindow* FindChildByName(const SStringW& name) const;
  template <class T>
  T* FindChildByName2(const SStringW& name) const {
    SWindow* w = FindChildByName(name);
    return (w && w->IsClass(T::GetClassName())) ? static_cast<T*>(w) : nullptr;
  }
  // A handler claims a routed message by setting the part's handled flag.
  void SetMsgHandled(BOOL handled);

  SHostWnd* m_pHost;
  SCtrlPart* m_pPart;
};

// "part": includes the layout named by "src" and hands routed messages to its handler.
class SCtrlPart : public SCaptionEx {
  SOUI_CLASS_NAME(SCtrlPart, SCaptionEx, L"part")
 public:
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  // The part's message hook: true when the handler claimed the message.
  bool RouteToHandler(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void SetHandler(ISCtrlPartHandler* h) { m_pHandler = h; }
  ISCtrlPartHandler* GetHandler() const { return m_pHandler; }

  SStringW m_strSrc;
  ISCtrlPartHandler* m_pHandler = nullptr;
};

// Registers "captionex" and "part"; returns how many were registered (a second registration
// without replace is refused).
int RegisterWindowBaseControls(SApplication& app, bool replace = false);

// Hands a message to each part in order until one claims it. The window's result is always 0.
void RouteToParts(const std::vector<SCtrlPart*>& parts, UINT msg, WPARAM wp, LPARAM lp);
// Messages that go to the parts: WM_COPYDATA, WM_COMMAND, WM_TIMER and 1024 up except 31027.
bool IsRoutedMessage(UINT msg);
// The process-wide DPI switch: on when the default layout unit is dp.
bool IsDpiScalingOn();
// WM_DISPLAYCHANGE: grows a window whose height fell below the layout's minimum back towards
// it, within the new screen size (lParam).
void GrowBackToMinSize(SHostWnd* host, LPARAM lp);

class SDlgBaseWnd : public SHostWnd, public SDpiHandler<SDlgBaseWnd> {
 public:
  explicit SDlgBaseWnd(const SStringW& layout);
  ~SDlgBaseWnd() override;

  BOOL InitFromXml(pugi::xml_node soui) override;
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

  // Appends the part, sets its handler and sends it WM_INITDIALOG.
  void RegisterPart(SCtrlPart* part, ISCtrlPartHandler* handler);
  // Removes the first occurrence of the part.
  void UnregisterPart(SCtrlPart* part);
  // The program's tooltip manager of this window (null before WM_CREATE or when switched off).
  SMgrTooltip* GetMgrTooltip() const { return m_pMgrTooltip.get(); }

  std::vector<SCtrlPart*> m_arrParts;

 protected:
  SAutoRefPtr<SStylePool> m_pThemePool;
  bool m_bOwnTooltip = true;  // tooltip windows switch it off in their constructors
  std::unique_ptr<SMgrTooltip> m_pMgrTooltip;
};

// Installs the program's tooltip manager on a host (WM_CREATE) and takes it away (WM_DESTROY).
void InstallMgrTooltip(SHostWnd* host, std::unique_ptr<SMgrTooltip>& slot);
void RemoveMgrTooltip(SHostWnd* host, std::unique_ptr<SMgrTooltip>& slot);

}  // namespace SOUI
