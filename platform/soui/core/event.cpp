/*
 * Keeps, per event id, a list of handler slots identified by cookies, resolves event names to ids
 * and fires events to every slot of an id. Subscribing by name looks up registered names first,
 * then the built-in names from EventNameOfId. Firing walks a copy of the slot list and counts each
 * handler that returns true in the event's handled field. EventArgs records the sender's id and
 * name at construction, so handlers can read them without touching the sender.
 */
#include "soui/event.h"

#include "soui/swnd.h"

namespace SOUI {

// A null sender leaves idFrom and nameFrom unset here.
EventArgs::EventArgs(SWindow* s, int id) : sender(s), id_(id) {
  if (s) {
    idFrom = s->GetID();
    nameFrom = s->GetName();
  }
}

void SEventSet::AddEvent(int id, const SStringW& name) {
  // operator[] creates the entry when it is missing, so adding an id twice keeps its slots; an
  // empty name never overwrites a name set earlier.
  Event& e = events_[id];
  if (!name.IsEmpty()) e.name = name;
}

// Registered names win over built-in ones and matching ignores case; 0 means no match, which
// SubscribeEvent by name treats as failure.
int SEventSet::IdOfName(const SStringW& name) const {
  for (const auto& [id, e] : events_)
    if (e.name.CompareNoCase(name) == 0) return id;
  for (int id : {EVT_STATECHANGED, EVT_MOUSE_HOVER, EVT_MOUSE_LEAVE, EVT_CMD, EVT_CTXMENU, EVT_SETFOCUS, EVT_KILLFOCUS,
                 EVT_ITEMPANEL_CLICK, EVT_LB_SELCHANGING, EVT_LB_SELCHANGED, EVT_LV_SELCHANGING, EVT_LV_SELCHANGED,
                 EVT_RE_NOTIFY, EVT_SLIDER_POS, EVT_HEADER_CLICK, EVT_HEADER_ITEMCHANGING, EVT_HEADER_ITEMSWAP,
                 EVT_CB_SELCHANGE, EVT_TAB_SELCHANGING, EVT_TAB_SELCHANGED}) {
    const wchar_t* n = EventNameOfId(id);
    if (n && name.CompareNoCase(n) == 0) return id;
  }
  return 0;
}

int SEventSet::SubscribeEvent(int id, EventHandler handler) {
  // Unknown ids are accepted: the program subscribes to its own ids on toolkit objects too.
  Event& e = events_[id];
  // One counter serves every id of this set, so a cookie is unique across ids and UnsubscribeEvent
  // can search all of them for it.
  const int cookie = next_cookie_++;
  e.slots.push_back({cookie, std::move(handler)});
  return cookie;
}

int SEventSet::SubscribeEvent(const SStringW& name, EventHandler handler) {
  const int id = IdOfName(name);
  if (id == 0) return 0;
  return SubscribeEvent(id, std::move(handler));
}

// Removes at most the first matching slot; an unknown cookie does nothing.
void SEventSet::UnsubscribeEvent(int cookie) {
  for (auto& [id, e] : events_) {
    for (auto it = e.slots.begin(); it != e.slots.end(); ++it) {
      if (it->cookie == cookie) {
        e.slots.erase(it);
        return;
      }
    }
  }
}

void SEventSet::FireEvent(EventArgs& evt) {
  // While muted_ is above zero every event is dropped, and handled is left untouched.
  if (muted_ > 0) return;
  auto it = events_.find(evt.GetID());
  if (it == events_.end()) return;
  // Copy: a handler may subscribe or unsubscribe while we walk.
  std::vector<Slot> slots = it->second.slots;
  for (auto& s : slots) {
    // Empty handlers are skipped; for example, two handlers that return true raise handled by 2.
    if (s.handler && s.handler(&evt)) ++evt.handled;
  }
}

// Maps built-in event ids to the names used when subscribing by name; unknown ids give nullptr,
// which IdOfName skips.
const wchar_t* EventNameOfId(int id) {
  switch (id) {
    case EVT_STATECHANGED: return L"on_state_changed";
    case EVT_MOUSE_HOVER: return L"on_mouse_hover";
    case EVT_MOUSE_LEAVE: return L"on_mouse_leave";
    case EVT_CMD: return L"on_command";
    case EVT_CTXMENU: return L"on_conext_menu";
    case EVT_SETFOCUS: return L"on_set_focus";
    case EVT_KILLFOCUS: return L"on_kill_focus";
    case EVT_ITEMPANEL_CLICK: return L"on_itemparem_click";
    case EVT_TAB_SELCHANGING: return L"on_tab_sel_changing";
    case EVT_TAB_SELCHANGED: return L"on_tab_sel_changed";
    case EVT_LB_SELCHANGING: return L"on_listbox_sel_changing";
    case EVT_LB_SELCHANGED: return L"on_listbox_sel_changed";
    case EVT_LV_SELCHANGING: return L"on_listview_select_changing";
    case EVT_LV_SELCHANGED: return L"on_listview_select_changed";
    case EVT_RE_NOTIFY: return L"on_richedit_notify";
    case EVT_SLIDER_POS: return L"on_slider_pos";
    case EVT_HEADER_CLICK: return L"on_header_click";
    case EVT_HEADER_ITEMCHANGING: return L"on_header_item_changing";
    case EVT_HEADER_ITEMCHANGED: return L"on_header_item_changed";
    case EVT_HEADER_ITEMSWAP: return L"on_header_item_swap";
    case EVT_CB_SELCHANGE: return L"on_combobox_sel_change";
    default: return nullptr;
  }
}

}  // namespace SOUI
