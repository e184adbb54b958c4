/*
 * Defines the toolkit's event ids, one argument record per event, and SEventSet, the per-object
 * table of offered events and their subscribers. A sender builds a record derived from EventArgs,
 * which stores the id and sender, and hands it to FireEvent. FireEvent finds the subscribers under
 * the record's id and counts each handler that claims it in `handled`. Subscriptions are keyed by
 * id, or by a name that maps to an id, and are removed with the cookie returned when subscribing.
 */
#pragma once
// Events: ids of the toolkit, the argument records and the per-object event set.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "soui/sdef.h"
#include "soui/sstring.h"

namespace SOUI {

// Declared only, because records hold their sender as a pointer and never need its definition.
class SWindow;

// Each record below passes one of these ids to EventArgs in its constructor, and SEventSet uses
// the same ints as its keys. Each selection-changing id is followed by its changed id one number
// above it, e.g. 11000 and 11001 for tabs.
enum SEventId : int {
  EVT_STATECHANGED = 8106,
  EVT_MOUSE_HOVER = 9000,
  EVT_MOUSE_LEAVE = 9001,
  EVT_CMD = 10000,
  EVT_CTXMENU = 10001,
  EVT_SETFOCUS = 10002,
  EVT_KILLFOCUS = 10003,
  EVT_SCROLL = 10005,
  EVT_ITEMPANEL_CLICK = 10007,
  EVT_ITEMPANEL_DBCLICK = 10008,
  EVT_ITEMPANEL_RCLICK = 10009,
  EVT_ITEMPANEL_HOVER = 10010,
  EVT_ITEMPANEL_LEAVE = 10011,
  EVT_TAB_SELCHANGING = 11000,
  EVT_TAB_SELCHANGED = 11001,
  EVT_LB_SELCHANGING = 12000,
  EVT_LB_SELCHANGED = 12001,
  EVT_LB_DBCLICK = 12002,
  EVT_LV_SELCHANGING = 15100,
  EVT_LV_SELCHANGED = 15101,
  EVT_RE_NOTIFY = 16000,
  EVT_SLIDER_POS = 17000,
  EVT_HEADER_CLICK = 18000,
  EVT_HEADER_ITEMCHANGING = 18001,
  EVT_HEADER_ITEMCHANGED = 18002,
  EVT_HEADER_ITEMSWAP = 18003,
  EVT_CB_SELCHANGE = 19000,
  EVT_CB_DROPDOWN = 19001,
};

// Rich-edit notification codes carried by EVT_RE_NOTIFY.
enum : int { EN_CHANGE = 768, EN_SETFOCUS = 256, EN_KILLFOCUS = 512, EN_UPDATE = 1024, EN_MAXTEXT = 1281 };

// Handlers receive this base by pointer, so they must check GetID before casting to a derived
// record. The virtual destructor lets a derived record be destroyed through the base.
struct EventArgs {
  EventArgs(SWindow* sender, int id);
  virtual ~EventArgs() = default;
  int GetID() const { return id_; }
  SWindow* Sender() const { return sender; }

  SWindow* sender = nullptr;
  int idFrom = 0;        // id of the sending window
  SStringW nameFrom;     // name of the sending window
  int id_ = 0;           // event id
  bool bubbleUp = true;  // go on to the owner and the host when no subscriber claims it
  int handled = 0;       // number of handlers that claimed it
};

struct EventCmd : EventArgs { explicit EventCmd(SWindow* s) : EventArgs(s, EVT_CMD) {} };
struct EventCtxMenu : EventArgs {
  explicit EventCtxMenu(SWindow* s) : EventArgs(s, EVT_CTXMENU) {}
  POINT pt{};
  bool bCancel = false;
};
struct EventSwndStateChanged : EventArgs {
  explicit EventSwndStateChanged(SWindow* s) : EventArgs(s, EVT_STATECHANGED) {}
  DWORD dwOldState = 0, dwNewState = 0;
  // A bit counts as changed when it differs between the old and new state. Example: old 0x3 and
  // new 0x1 give true for s = 0x2 (2 vs 0) and false for s = 0x1 (1 vs 1).
  bool CheckState(DWORD s) const { return (dwOldState & s) != (dwNewState & s); }
};
struct EventSwndMouseHover : EventArgs { explicit EventSwndMouseHover(SWindow* s) : EventArgs(s, EVT_MOUSE_HOVER) {} };
struct EventSwndMouseLeave : EventArgs { explicit EventSwndMouseLeave(SWindow* s) : EventArgs(s, EVT_MOUSE_LEAVE) {} };
struct EventSetFocus : EventArgs { explicit EventSetFocus(SWindow* s) : EventArgs(s, EVT_SETFOCUS) {} };
struct EventKillFocus : EventArgs { explicit EventKillFocus(SWindow* s) : EventArgs(s, EVT_KILLFOCUS) {} };
struct EventItemPanelClick : EventArgs {
  explicit EventItemPanelClick(SWindow* s) : EventArgs(s, EVT_ITEMPANEL_CLICK) {}
  UINT uMsg = 0; WPARAM wParam = 0; LPARAM lParam = 0;
};
struct EventTabSelChanging : EventArgs {
  explicit EventTabSelChanging(SWindow* s) : EventArgs(s, EVT_TAB_SELCHANGING) {}
  // The selection fields start at -1 and keep that value unless the sender fills them.
  int uOldSel = -1, uNewSel = -1; bool bCancel = false;
};
struct EventTabSelChanged : EventArgs {
  explicit EventTabSelChanged(SWindow* s) : EventArgs(s, EVT_TAB_SELCHANGED) {}
  int uOldSel = -1, uNewSel = -1;
};
struct EventLBSelChanging : EventArgs {
  explicit EventLBSelChanging(SWindow* s) : EventArgs(s, EVT_LB_SELCHANGING) {}
  int nNewSel = -1, nOldSel = -1; bool bCancel = false;
};
struct EventLBSelChanged : EventArgs {
  explicit EventLBSelChanged(SWindow* s) : EventArgs(s, EVT_LB_SELCHANGED) {}
  int nNewSel = -1, nOldSel = -1;
};
struct EventLVSelChanging : EventArgs {
  explicit EventLVSelChanging(SWindow* s) : EventArgs(s, EVT_LV_SELCHANGING) {}
  int iOldSel = -1, iNewSel = -1; bool bCancel = false;
};
struct EventLVSelChanged : EventArgs {
  explicit EventLVSelChanged(SWindow* s) : EventArgs(s, EVT_LV_SELCHANGED) {}
  int iOldSel = -1, iNewSel = -1;
};
struct EventRENotify : EventArgs {
  explicit EventRENotify(SWindow* s) : EventArgs(s, EVT_RE_NOTIFY) {}
  // iNotify is compared with the EN_ codes declared above.
  DWORD iNotify = 0; void* pv = nullptr; long hr = 0;
};
struct EventSliderPos : EventArgs {
  explicit EventSliderPos(SWindow* s) : EventArgs(s, EVT_SLIDER_POS) {}
  int nPos = 0;
};
struct EventHeaderClick : EventArgs {
  explicit EventHeaderClick(SWindow* s) : EventArgs(s, EVT_HEADER_CLICK) {}
  int iItem = -1;
};
struct EventHeaderItemChanging : EventArgs {
  explicit EventHeaderItemChanging(SWindow* s) : EventArgs(s, EVT_HEADER_ITEMCHANGING) {}
  int iItem = -1; int nWidth = 0;
};
struct EventHeaderItemChanged : EventArgs {
  explicit EventHeaderItemChanged(SWindow* s) : EventArgs(s, EVT_HEADER_ITEMCHANGED) {}
  int iItem = -1; int nWidth = 0;
};
struct EventHeaderItemSwap : EventArgs {
  explicit EventHeaderItemSwap(SWindow* s) : EventArgs(s, EVT_HEADER_ITEMSWAP) {}
  int iOldIndex = -1, iNewIndex = -1;
};
struct EventCBSelChange : EventArgs {
  explicit EventCBSelChange(SWindow* s) : EventArgs(s, EVT_CB_SELCHANGE) {}
  int nCurSel = -1;
};
struct EventCBDropdown : EventArgs {
  explicit EventCBDropdown(SWindow* s) : EventArgs(s, EVT_CB_DROPDOWN) {}
  SWindow* pDropDown = nullptr;
};
struct EventScroll : EventArgs {
  explicit EventScroll(SWindow* s) : EventArgs(s, EVT_SCROLL) {}
  int nSbCode = 0, nPos = 0; bool bVertical = true;
};

// A handler returns true when it claims the event.
using EventHandler = std::function<bool(EventArgs*)>;

// The events an object offers, each with an id and an optional name.
class SEventSet {
 public:
  void AddEvent(int id, const SStringW& name);
  // Only ids passed to AddEvent are in the map, so any other id reports false.
  bool IsEventKnown(int id) const { return events_.count(id) != 0; }
  int IdOfName(const SStringW& name) const;  // 0 when unknown
  // Returns a cookie for UnsubscribeEvent; 0 when the name is unknown.
  int SubscribeEvent(int id, EventHandler handler);
  int SubscribeEvent(const SStringW& name, EventHandler handler);
  void UnsubscribeEvent(int cookie);
  // Calls every subscriber of the event's id in subscription order; counts the claims.
  void FireEvent(EventArgs& evt);
  bool IsMuted() const { return muted_ > 0; }
  // This is a counter, not a flag. Two mutes followed by one unmute leave it at 1, so the set
  // stays muted. An unmute with no earlier mute takes it below zero, and IsMuted then stays false
  // until a mute brings it back above zero.
  void SetMutedState(bool mute) { muted_ += mute ? 1 : -1; }

 private:
  // The cookie stays with its handler so UnsubscribeEvent can find one slot among all events.
  struct Slot { int cookie; EventHandler handler; };
  // The vector's order is the subscription order that FireEvent follows.
  struct Event { SStringW name; std::vector<Slot> slots; };
  // Keyed by event id, so adding the same id twice still leaves a single entry.
  std::map<int, Event> events_;
  // Starts at 1, which keeps a valid cookie apart from the 0 that a failed subscription returns.
  int next_cookie_ = 1;
  // A nesting depth; IsMuted is true only while it is positive.
  int muted_ = 0;
};

// Event names of the toolkit's ids, for subscriptions by name.
const wchar_t* EventNameOfId(int id);

}  // namespace SOUI
