/*
 * Shows the result dialog for a batch with failures: each failure reason becomes a title row
 * followed by numbered rows for its files, fed to a list view through an adapter. The adapter
 * sizes each row by its type from template heights. It shortens the row's text with dots to the
 * width the row shows and keeps the full text as a tooltip. At init the dialog fills its caption,
 * message and button from the constructor's values. It ends with 1 for OK or 2 for the outer
 * close; the other button calls a process-wide feedback handler and leaves the dialog open.
 */
#include "uikit/dialogs/error_result.h"

#include <cairo.h>

#include <algorithm>

#include "soui/controls.h"
#include "win32/format.h"

namespace SOUI {

namespace {
// A function-local static holds the handler, shared by every dialog; setting it replaces the
// previous one.
std::function<void(HWND)>& FeedbackHandler() {
  static std::function<void(HWND)> handler;
  return handler;
}
constexpr int kIdBtnOk = 1, kIdBtnCancel = 65591, kIdListView = 65910;
}  // namespace

// Reasons come in the map's sorted key order. For {a: [x, y]} the rows are title a, then "1. x"
// and "2. y"; numbering restarts for each reason.
std::vector<LVAdapterErrorResultData::Row> BuildErrorRows(
    const std::map<std::wstring, std::vector<std::wstring>>& failures) {
  std::vector<LVAdapterErrorResultData::Row> rows;
  for (const auto& [reason, files] : failures) {
    rows.push_back({1, SStringW(reason.c_str())});
    int n = 0;
    for (const auto& f : files) {
      SStringW line;
      line.Format(L"%d. %s", ++n, f.c_str());
      rows.push_back({0, line});
    }
  }
  return rows;
}

SStringW EllipsizeToWidth(SWindow* wnd, const SStringW& text, int width) {
  // A non-positive width or a missing window returns the text unchanged.
  if (width <= 0 || !wnd) return text;
  // A 1x1 surface is enough for a render target that measures text in the window's font.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  SStringW out = text;
  {
    IRenderTarget rt(s);
    rt.SelectFont(wnd->GetFont());
    if (rt.MeasureText(text.c_str()).cx > width) {
      std::wstring t = text.c_str();
      const std::wstring dots = L"...";
      // Longest head that fits together with the dots.
      size_t lo = 0, hi = t.size();
      // Binary search on the head length; mid rounds up so lo always moves. If 5 of 9 characters
      // fit, lo goes to 5, then hi drops to 6 and then to 5, and the loop ends with lo 5. If even
      // the dots alone are too wide, the result is just the dots.
      while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        const std::wstring c = t.substr(0, mid) + dots;
        if (rt.MeasureText(c.c_str()).cx <= width) lo = mid;
        else hi = mid - 1;
      }
      out = SStringW((t.substr(0, lo) + dots).c_str());
    }
  }
  cairo_surface_destroy(s);
  return out;
}

int LVAdapterErrorResultData::getItemViewType(int position, DWORD) {
  // Rows of type 1 map to view type 0 (title); every other row, out-of-range positions included,
  // maps to view type 1 (text).
  return position >= 0 && position < getCount() && rows_[position].type == 1 ? 0 : 1;
}

void LVAdapterErrorResultData::InitByTemplate(pugi::xml_node tpl) {
  // Unscaled heights, 34 for titles and 26 for text unless the template says otherwise;
  // getViewDesiredSize scales them with the item.
  heights_[0] = tpl.attribute("titleHeight").as_int(34);
  heights_[1] = tpl.attribute("textHeight").as_int(26);
}

void LVAdapterErrorResultData::getViewDesiredSize(SIZE* ret, int position, SWindow* item, int, int) {
  const int type = getItemViewType(position, 0);
  ret->cx = 0;
  // A missing item falls back to scale 100.
  ret->cy = DpToPx(heights_[type], item ? item->GetScale() : 100);
}

void LVAdapterErrorResultData::getView(int position, SWindow* item, pugi::xml_node tpl) {
  if (position < 0 || position >= getCount()) return;
  const Row& row = rows_[position];
  const int type = getItemViewType(position, 0);
  // A reused panel keeps the children it was built with; only an empty panel gets the title or
  // text template.
  if (item->GetChildrenCount() == 0) item->CreateChildren(tpl.child(type == 0 ? "itemtitle" : "itemtext"));
  SWindow* text = nullptr;
  if (type == 0) {
    if (SWindow* img = item->FindChildByName(L"img_header"))
      img->SetAttribute(L"class", export_ ? L"dlg_error_list_itemtitle_img_export" : L"dlg_error_list_itemtitle_img_import");
    text = item->FindChildByName(L"text_header");
  } else {
    text = item->FindChildByName(L"edit_txt");
    if (text && text->GetUserData() == 0) {
      // Subscribed once per panel; panels are reused.
      text->SetUserData(1);
      text->SubscribeEvent(EVT_STATECHANGED, [this](EventArgs* e) { return OnEditStateChanged(e); });
    }
  }
  if (!text) return;
  // Layout runs first so the text control's rectangle is current before it is measured.
  item->UpdateLayout();
  // The row may be narrower than the text control: fit what the row shows of it.
  const CRect rt = text->GetWindowRect();
  // Six scaled units stay free at the right. Text at 10..300 in a row ending at 250 gives 250 - 10
  // - 6 = 234 at scale 100.
  int width = std::min(rt.right, item->GetWindowRect().right) - rt.left - DpToPx(6, text->GetScale());
  // When the control has no width yet, a fixed layout width is used instead.
  if (rt.Width() <= 0 && text->GetLayoutParam().width.isSpecifiedSize())
    width = text->GetLayoutParam().width.toPixelSize(text->GetScale());
  text->SetWindowText(EllipsizeToWidth(text, row.text, width));
  text->SetToolTipText(row.text);
}

bool LVAdapterErrorResultData::OnEditStateChanged(EventArgs* evt) {
  auto* e = static_cast<EventSwndStateChanged*>(evt);
  // Hover switches the edit to the second class; every other state restores the first.
  evt->sender->SetAttribute(L"class", e->dwNewState == WndState_Hover ? L"dlg_error_list_itemedit2" : L"dlg_error_list_itemedit1");
  return true;
}

SDlgErrorResult::SDlgErrorResult(int kind, SStringW message, FailureMap failures, SStringW buttonText, SStringW caption)
    : SDlgBase(L"LAYOUTGLOBAL:XML_DLG_ERROR_RESULT"),
      kind_(kind),
      message_(std::move(message)),
      button_text_(std::move(buttonText)),
      caption_(std::move(caption)),
      failures_(std::move(failures)),
      adapter_(new LVAdapterErrorResultData()) {}

// The dialog holds one reference to the adapter from construction and releases it here.
SDlgErrorResult::~SDlgErrorResult() { adapter_->Release(); }

void SDlgErrorResult::SetFeedbackHandler(std::function<void(HWND)> handler) { FeedbackHandler() = std::move(handler); }

void SDlgErrorResult::OnInitDialog() {
  SWindow* root = GetRoot();
  SStringW def = L"确定";
  if (SWindow* ok = root->FindChildByName(L"btn_ok")) {
    // Kinds 0 and 1 keep the first default label with wide padding; any other kind uses the export
    // style, narrower padding and a different default label.
    if (kind_ == 0 || kind_ == 1) {
      ok->SetAttribute(L"class", kind_ == 0 ? L"dlg_error_bottom_btnok_import" : L"dlg_error_bottom_btnok_export");
      ok->SetAttribute(L"padding", L"24,8,24,8");
    } else {
      ok->SetAttribute(L"class", L"dlg_error_bottom_btnok_export");
      ok->SetAttribute(L"padding", L"16,8,16,8");
      def = L"前往导出文件夹";
    }
  }
  // An empty button text from the constructor takes the kind's default.
  if (button_text_.GetLength() == 0) button_text_ = def;
  if (SWindow* logo = root->FindChildByName(L"imgLogo")) logo->SetVisible(false);
  // Without its icon the caption starts at the content's left edge, in line with the tip strip;
  // placed after the hidden icon's box it looked indented for a missing picture.
  if (SWindow* cap = root->FindChildByName(L"caption_text")) {
    cap->SetAttribute(L"pos", L"0,|0");
    cap->SetWindowText(caption_);
  }
  if (SWindow* msg = root->FindChildByName(L"text_message")) msg->SetWindowText(message_);
  if (SWindow* ok = root->FindChildByName(L"btn_ok")) ok->SetWindowText(button_text_);
  if (SWindow* bottom = root->FindChildByName(L"window_bottom")) {
    // The bottom strip is laid out again because the button's class, padding and text may have
    // changed its size.
    bottom->RequestRelayout();
    bottom->Invalidate();
  }
  adapter_->SetRows(BuildErrorRows(failures_));
  // Every kind other than 0 shows the export header image.
  adapter_->SetExport(kind_ != 0);
  if (auto* lv = root->FindChildByID2<SListView>(kIdListView)) lv->SetAdapter(adapter_);
  // The notification follows SetAdapter, so the list builds its rows from the data set above.
  adapter_->NotifyChanged();
}

BOOL SDlgErrorResult::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  // Only with id 0 does the dialog fill itself; the base class then handles the message as usual.
  if (msg == WM_INITDIALOG && id == 0) OnInitDialog();
  return SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

bool SDlgErrorResult::_HandleEvent(EventArgs* evt) {
  if (evt->GetID() == EVT_CMD) {
    // The outer close ends with 2 and OK with 1, so callers can tell them apart by the result.
    if (evt->nameFrom == L"btn_outset_close") { EndDialog(2); return true; }
    if (evt->idFrom == kIdBtnOk) { EndDialog(1); return true; }
    if (evt->idFrom == kIdBtnCancel) {
      // Without a handler the button does nothing; with one, the handler gets the dialog's window
      // and the dialog stays open.
      if (FeedbackHandler()) FeedbackHandler()(m_hWnd);
      return true;
    }
  }
  return SDlgBase::_HandleEvent(evt);
}

}  // namespace SOUI
