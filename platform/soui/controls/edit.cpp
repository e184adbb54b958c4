// Editable text: caret, selection, clipboard, cue text, digits only, password, undo, multi-line.
#include <pango/pangocairo.h>

#include <cwchar>
#include <cwctype>

#include "soui/controls.h"
#include "soui/host.h"
#include "win32/text.h"
#include "win32/window.h"

namespace SOUI {
namespace {
int ToInt(const SStringW& v) { return static_cast<int>(wcstol(v.c_str(), nullptr, 10)); }
bool ToBool(const SStringW& v) { return ToInt(v) != 0 || v.CompareNoCase(L"true") == 0; }
struct LayoutPtr {
  PangoLayout* p;
  ~LayoutPtr() { if (p) g_object_unref(p); }
};
bool KeyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
constexpr UINT kCaretTimer = 1;
}  // namespace

SRichEdit::SRichEdit() {
  focusable_ = true;
  cursor_ = L"ibeam";
  events_.AddEvent(EVT_RE_NOTIFY, EventNameOfId(EVT_RE_NOTIFY));
  for (auto& s : inset_) s = SLayoutSize::Px(0);
  // The inset_ slots are left, top, right, bottom, the order TextRect passes them to DeflateRect,
  // so the text starts 4 px in from each side and 2 px from the top and bottom.
  inset_[0] = inset_[2] = SLayoutSize::Px(4);
  inset_[1] = inset_[3] = SLayoutSize::Px(2);
}

SEdit::SEdit() {}

// Names are matched exactly as written. A name handled here returns true and never reaches SPanel;
// anything else falls through to SPanel at the end.
bool SRichEdit::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"readonly") { read_only_ = ToBool(v); return true; }
  if (n == L"multilines" || n == L"multiline") { multi_line_ = ToBool(v); return true; }
  if (n == L"password") { password_ = ToBool(v); return true; }
  // Only the first character is kept; an empty value leaves the current mask character unchanged.
  if (n == L"passwordchar") { if (!v.IsEmpty()) password_char_ = v[0]; return true; }
  // Zero or a negative value means no limit, since InsertText only checks when max_len_ is above
  // zero.
  if (n == L"maxbuf") { max_len_ = ToInt(v); return true; }
  if (n == L"number") { number_ = ToBool(v); return true; }
  if (n == L"wantreturn") { want_return_ = ToBool(v); return true; }
  if (n == L"cuetext") { cue_text_ = TR(v, L"text"); return true; }
  if (n == L"cuecolor") { cue_color_ = ParseColor(v); return true; }
  if (n == L"colorselbkgnd") { sel_color_ = ParseColor(v); return true; }
  if (n == L"inset") {
    int a[4] = {0, 0, 0, 0};
    // One number sets all four sides, and two numbers mean horizontal then vertical: "6" gives
    // 6,6,6,6 and "6,2" gives 6,2,6,2. With three numbers the bottom stays 0.
    int k = swscanf(v.c_str(), L"%d,%d,%d,%d", &a[0], &a[1], &a[2], &a[3]);
    if (k == 1) a[1] = a[2] = a[3] = a[0];
    if (k == 2) { a[2] = a[0]; a[3] = a[1]; }
    for (int i = 0; i < 4; ++i) {
      inset_[i] = SLayoutSize::Px(a[i]);
      SApplication* app = SApplication::getSingletonPtr();
      // When an application exists, each side takes its default unit instead of plain pixels, so
      // TextRect scales it.
      if (app) inset_[i].unit = app->GetDefaultUnit();
    }
    return true;
  }
  if (n == L"align") {
    // Any value other than center or right, including an empty one, gives left alignment.
    align_ = v.CompareNoCase(L"center") == 0 ? DT_CENTER : v.CompareNoCase(L"right") == 0 ? DT_RIGHT : DT_LEFT;
    return true;
  }
  // These names are accepted and ignored so they do not reach SPanel.
  if (n == L"autosel" || n == L"autohscroll" || n == L"autovscroll" || n == L"wordwrap" || n == L"enablebeep" ||
      n == L"richtext" || n == L"transparent" || n == L"rtffile" || n == L"undo" || n == L"enabledragdrop")
    return true;
  return SPanel::OnAttribute(n, v, loading);
}

SStringW SRichEdit::GetWindowText(bool) const { return SStringW(text_buf_); }

// Replaces the whole text without going through InsertText's filters. A single-line box turns each
// CR and LF into one space, so "a\r\nb" becomes "a  b". The caret goes to the end with nothing
// selected, and the undo history is dropped.
void SRichEdit::SetWindowText(const SStringW& text) {
  std::wstring t = text.str();
  if (!multi_line_) {
    for (auto& c : t) if (c == L'\r' || c == L'\n') c = L' ';
  }
  text_buf_ = t;
  text_ = text;
  caret_ = anchor_ = static_cast<int>(text_buf_.size());
  scroll_x_ = 0;
  undo_.clear();
  // A multi-line box measures again, because the new text may need the scroll bar or may no longer
  // need it.
  if (multi_line_) OnRelayout(rc_window_);
  Invalidate();
  Notify(EN_CHANGE);
}

// The mask has one character per code unit of the text, so every caret and selection index into
// text_buf_ is also valid in the displayed string.
std::wstring SRichEdit::DisplayText() const {
  if (password_) return std::wstring(text_buf_.size(), password_char_);
  return text_buf_;
}

CRect SRichEdit::TextRect() const {
  CRect rc = GetClientRect();
  const int s = GetScale();
  rc.DeflateRect(CRect(inset_[0].toPixelSize(s), inset_[1].toPixelSize(s), inset_[2].toPixelSize(s), inset_[3].toPixelSize(s)));
  return rc;
}

// The anchor can lie on either side of the caret; the pair is returned in ascending order.
void SRichEdit::GetSel(int* start, int* end) const {
  if (start) *start = std::min(caret_, anchor_);
  if (end) *end = std::max(caret_, anchor_);
}

void SRichEdit::SetSel(int start, int end, bool noScroll) {
  const int n = static_cast<int>(text_buf_.size());
  // A negative start means no selection, with the caret at the end. A negative or too-large end
  // means the end of the text, so SetSel(0, -1) selects everything. The caret lands on the end
  // argument.
  if (start < 0) { start = end = n; }
  if (end < 0 || end > n) end = n;
  start = std::clamp(start, 0, n);
  anchor_ = start;
  caret_ = end;
  if (!noScroll) EnsureCaretVisible();
  Invalidate();
}

SStringW SRichEdit::GetSelText() const {
  int a, b;
  GetSel(&a, &b);
  return SStringW(text_buf_.substr(a, b - a));
}

// EN_CHANGE fires only when the text differs from the last text reported, so an edit that leaves
// it unchanged is silent. Every other code always fires.
void SRichEdit::Notify(int code) {
  if (code == EN_CHANGE) {
    if (text_buf_ == last_notified_) return;
    last_notified_ = text_buf_;
  }
  EventRENotify evt(this);
  evt.iNotify = code;
  FireEvent(evt);
}

// Saves a snapshot of the whole text and the caret before erasing. An empty range changes nothing
// and saves nothing. Callers run CommitEdit afterwards to repaint and notify.
void SRichEdit::DeleteRange(int a, int b) {
  if (a >= b) return;
  undo_.emplace_back(text_buf_, caret_);
  text_buf_.erase(a, b - a);
  caret_ = anchor_ = a;
}

// Drops CR always, LF in a single-line box, non-digits in number mode, and other control
// characters except LF and tab. The filtered text then replaces the selection.
void SRichEdit::InsertText(const std::wstring& in) {
  std::wstring t;
  for (wchar_t c : in) {
    if (c == L'\r') continue;
    if (c == L'\n' && !multi_line_) continue;
    if (number_ && !IsDigitChar(c)) continue;
    if (c < 32 && c != L'\n' && c != L'\t') continue;
    t += c;
  }
  int a, b;
  GetSel(&a, &b);
  // keep is the length left outside the selection, and the new text is trimmed from its end until
  // it fits. With a limit of 5 and "bc" selected in "abcd", keep is 2, so a paste of "xyzw"
  // becomes "xyz" and the result is "axyzd".
  if (max_len_ > 0) {
    // The limit counts UTF-16 code units, as the program's limits do.
    const size_t keep = win32::Utf16Length(text_buf_) - win32::Utf16Length(text_buf_.substr(a, b - a));
    while (!t.empty() && keep + win32::Utf16Length(t) > static_cast<size_t>(max_len_)) t.pop_back();
    // When nothing fits and nothing is selected, the text is left alone and EN_MAXTEXT is
    // reported. With a selection, the empty text still replaces the selection, so the selection is
    // deleted.
    if (t.empty() && a == b) {
      Notify(EN_MAXTEXT);
      return;
    }
  }
  undo_.emplace_back(text_buf_, caret_);
  text_buf_.replace(a, b - a, t);
  // The caret goes just past the inserted text, counted in code units of the filtered string.
  caret_ = anchor_ = a + static_cast<int>(t.size());
  CommitEdit(true);
}

void SRichEdit::ReplaceSel(const SStringW& text, bool) { InsertText(text.str()); }

void SRichEdit::Copy() {
  // Copying from a password box returns before the clipboard is touched. An empty selection also
  // leaves the clipboard unchanged.
  if (password_) return;  // a password never leaves the box
  const SStringW sel = GetSelText();
  if (!sel.IsEmpty()) win32::SetClipboardText(sel.str());
}

void SRichEdit::Cut() {
  // A password box also refuses to cut, because Copy would have put nothing on the clipboard.
  if (read_only_ || password_) return;
  Copy();
  DeleteSelection();
}

void SRichEdit::Paste() {
  if (read_only_) return;
  // Clipboard text goes through InsertText, so it is filtered and trimmed to the limit like typed
  // text.
  InsertText(win32::GetClipboardText());
}

void SRichEdit::Clear() {
  if (read_only_) return;
  DeleteSelection();
}

// Returns false and changes nothing when no text is selected. The commit does not scroll to the
// caret.
bool SRichEdit::DeleteSelection() {
  int a, b;
  GetSel(&a, &b);
  if (a == b) return false;
  DeleteRange(a, b);
  CommitEdit(false);
  return true;
}

// Keeps text_ in step with the buffer, then repaints and reports the change. Every change to the
// buffer ends here.
void SRichEdit::CommitEdit(bool revealCaret) {
  text_ = SStringW(text_buf_);
  if (revealCaret) EnsureCaretVisible();
  Invalidate();
  Notify(EN_CHANGE);
}

// Restores the newest snapshot and clamps its caret to the restored length, with no text selected.
// Undo saves no snapshot of its own, so an undo cannot be undone. A read-only box keeps its
// history untouched.
bool SRichEdit::Undo() {
  if (undo_.empty() || read_only_) return false;
  text_buf_ = undo_.back().first;
  caret_ = anchor_ = std::min<int>(undo_.back().second, static_cast<int>(text_buf_.size()));
  undo_.pop_back();
  CommitEdit(false);
  return true;
}

// Walks back to the character after the previous '\n', or to 0.
int SRichEdit::LineStart(int pos) const {
  while (pos > 0 && text_buf_[pos - 1] != L'\n') --pos;
  return pos;
}

// Returns the index of the next '\n', or the text length when there is none.
int SRichEdit::LineEnd(int pos) const {
  const int n = static_cast<int>(text_buf_.size());
  while (pos < n && text_buf_[pos] != L'\n') ++pos;
  return pos;
}

// Maps a point to a character index. The point is shifted into layout space by the scroll offsets,
// and pango's byte index is turned back into a character index. A point on the trailing half of a
// character counts as the position after it.
int SRichEdit::PosFromPoint(CPoint pt) {
  const CRect rc = TextRect();
  const std::wstring disp = DisplayText();
  LayoutPtr l{CreateTextLayout(GetFont(), disp, multi_line_ ? rc.Width() : -1)};
  int lw = 0, lh = 0;
  pango_layout_get_pixel_size(l.p, &lw, &lh);
  int x = pt.x - rc.left + scroll_x_, y = pt.y - rc.top + vs_.nPos;
  if (!multi_line_) {
    // A single-line box forces y to the middle of its one line, so a click at any height hits it.
    // The alignment offset OnPaint applies is removed from x.
    y = lh / 2;
    if (align_ == DT_CENTER) x -= (rc.Width() - lw) / 2;
    else if (align_ == DT_RIGHT) x -= rc.Width() - lw;
  }
  int index = 0, trailing = 0;
  // pango expects the coordinates in its own units, hence the PANGO_SCALE factor.
  pango_layout_xy_to_index(l.p, x * PANGO_SCALE, y * PANGO_SCALE, &index, &trailing);
  int ci = CharIndexOfUtf8(disp, index);
  return std::min<int>(ci + trailing, static_cast<int>(disp.size()));
}

// Scrolls so the caret stays in view. A multi-line box uses the vertical bar; a single-line box
// uses scroll_x_ with a 2 px margin. For example, in a 100 px box a caret at x 150 with scroll 0
// exceeds 98, so scroll becomes 52.
void SRichEdit::EnsureCaretVisible() {
  const CRect rc = TextRect();
  const std::wstring disp = DisplayText();
  LayoutPtr l{CreateTextLayout(GetFont(), disp, multi_line_ ? rc.Width() : -1)};
  PangoRectangle pos;
  pango_layout_get_cursor_pos(l.p, Utf8IndexOfChar(disp, caret_), &pos, nullptr);
  if (multi_line_) {
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(l.p, &lw, &lh);
    const CRect outer = SWindow::GetClientRect();
    vs_.visible = lh > outer.Height();
    // The page size is read again from TextRect, because the bar's visibility, just set, changes
    // the text width.
    SetScrollInfo(true, lh - 1, TextRect().Height());
    const int y = pos.y / PANGO_SCALE, h = pos.height / PANGO_SCALE;
    if (y < vs_.nPos) SetScrollPos(true, y);
    else if (y + h > vs_.nPos + rc.Height()) SetScrollPos(true, y + h - rc.Height());
    return;
  }
  const int x = pos.x / PANGO_SCALE;
  if (x - scroll_x_ > rc.Width() - 2) scroll_x_ = x - rc.Width() + 2;
  if (x - scroll_x_ < 0) scroll_x_ = x;
  int lw = 0, lh = 0;
  pango_layout_get_pixel_size(l.p, &lw, &lh);
  // Text that fits needs no scroll. Otherwise the scroll is limited so no more than 2 px of empty
  // space shows past the end of the text.
  if (lw <= rc.Width()) scroll_x_ = 0;
  else scroll_x_ = std::clamp(scroll_x_, 0, lw - rc.Width() + 2);
}

// The rectangle argument is ignored and rc_window_ is used. A single-line box, or one not yet laid
// out, keeps no scroll bar state.
void SRichEdit::OnRelayout(const CRect&) {
  // A multi-line edit shows a scroll bar when its text is taller than the box.
  if (!multi_line_ || rc_window_.IsRectEmpty()) return;
  const CRect outer = SWindow::GetClientRect();
  const int s = GetScale();
  const int insetW = inset_[0].toPixelSize(s) + inset_[2].toPixelSize(s);
  const int insetH = inset_[1].toPixelSize(s) + inset_[3].toPixelSize(s);
  int lw = 0, lh = 0;
  {
    LayoutPtr l{CreateTextLayout(GetFont(), DisplayText(), outer.Width() - insetW)};
    pango_layout_get_pixel_size(l.p, &lw, &lh);
  }
  // The comparison uses the outer height minus the vertical insets, because the insets take space
  // from the text.
  vs_.visible = lh > outer.Height() - insetH;
  if (vs_.visible) {
    // The bar narrows the text: measure again at the narrower width.
    LayoutPtr l{CreateTextLayout(GetFont(), DisplayText(), TextRect().Width())};
    pango_layout_get_pixel_size(l.p, &lw, &lh);
  }
  SetScrollInfo(true, lh - 1, TextRect().Height());
}

// Paints inside the clip of the text rectangle. An empty box shows only the cue text and a bare
// caret. Otherwise it paints, in order, the selection behind the text, then the text, then the
// caret.
void SRichEdit::OnPaint(IRenderTarget* rt) {
  const CRect rc = TextRect();
  cairo_t* cr = rt->Context();
  rt->PushClipRect(rc);
  const std::wstring disp = DisplayText();
  if (disp.empty()) {
    if (!cue_text_.IsEmpty()) {
      rt->SetTextColor(cue_color_);
      CRect r = rc;
      rt->DrawText(cue_text_.c_str(), cue_text_.GetLength(), &r,
                   (multi_line_ ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER) | align_ | DT_NOPREFIX);
    }
  } else {
    LayoutPtr l{CreateTextLayout(GetFont(), disp, multi_line_ ? rc.Width() : -1)};
    if (multi_line_) pango_layout_set_alignment(l.p, align_ == DT_CENTER ? PANGO_ALIGN_CENTER : align_ == DT_RIGHT ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(l.p, &lw, &lh);
    // A multi-line box scrolls vertically only; its alignment comes from pango. A single-line box
    // is centred vertically, and its alignment applies only while the text fits. Wider text stays
    // left-aligned and scrolls.
    double ox = rc.left - scroll_x_, oy = rc.top - vs_.nPos;
    if (!multi_line_) {
      oy = rc.top + (rc.Height() - lh) / 2;
      if (lw <= rc.Width()) {
        if (align_ == DT_CENTER) ox = rc.left + (rc.Width() - lw) / 2;
        else if (align_ == DT_RIGHT) ox = rc.right - lw;
      }
    }
    int a, b;
    GetSel(&a, &b);
    // The selection is drawn only while the box has focus. pango needs it in byte indices of the
    // displayed string.
    if (a != b && IsFocused()) {
      const int ba = Utf8IndexOfChar(disp, a), bb = Utf8IndexOfChar(disp, b);
      PangoLayoutIter* it = pango_layout_get_iter(l.p);
      do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        int y0, y1;
        pango_layout_iter_get_line_yrange(it, &y0, &y1);
        int* ranges = nullptr;
        int n = 0;
        // For each line, pango returns pairs of x start and end in its units for the part of the
        // selection on that line; the array is freed with g_free.
        pango_layout_line_get_x_ranges(line, ba, bb, &ranges, &n);
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        for (int i = 0; i < n; ++i) {
          const int x0 = ranges[2 * i] / PANGO_SCALE, x1 = ranges[2 * i + 1] / PANGO_SCALE;
          rt->FillSolidRect(CRect(static_cast<LONG>(ox + x0), static_cast<LONG>(oy + y0 / PANGO_SCALE),
                                  static_cast<LONG>(ox + x1), static_cast<LONG>(oy + y1 / PANGO_SCALE)),
                            sel_color_);
        }
        g_free(ranges);
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
    }
    const COLORREF c = GetTextColorForState();
    // The text colour's channels are scaled from 0–255 to cairo's 0–1 range.
    cairo_set_source_rgba(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0, GetAValue(c) / 255.0);
    cairo_move_to(cr, ox, oy);
    pango_cairo_show_layout(cr, l.p);
    // The caret is a 1 px bar as tall as pango's cursor rectangle, shown while caret_on_ is set;
    // the blink timer flips caret_on_.
    if (IsFocused() && caret_on_) {
      PangoRectangle pos;
      pango_layout_get_cursor_pos(l.p, Utf8IndexOfChar(disp, caret_), &pos, nullptr);
      const int x = static_cast<int>(ox) + pos.x / PANGO_SCALE, y = static_cast<int>(oy) + pos.y / PANGO_SCALE;
      rt->FillSolidRect(CRect(x, y, x + 1, y + pos.height / PANGO_SCALE), c);
    }
  }
  if (disp.empty() && IsFocused() && caret_on_) {
    // With no text there is no layout, so the caret takes the height of a one-character sample and
    // is placed by the alignment.
    const int h = MeasureTextSize(GetFont(), L"A").cy;
    int x = rc.left;
    if (align_ == DT_CENTER) x = rc.left + rc.Width() / 2;
    else if (align_ == DT_RIGHT) x = rc.right - 1;
    const int y = multi_line_ ? rc.top : rc.top + (rc.Height() - h) / 2;
    rt->FillSolidRect(CRect(x, y, x + 1, y + h), GetTextColorForState());
  }
  rt->PopClip();
}

// Clamps to the text. Without extend the anchor follows, so any selection collapses. The caret is
// made visible at once, so the blink restarts with it shown.
void SRichEdit::MoveCaret(int pos, bool extend) {
  caret_ = std::clamp(pos, 0, static_cast<int>(text_buf_.size()));
  if (!extend) anchor_ = caret_;
  caret_on_ = true;
  EnsureCaretVisible();
  Invalidate();
}

void SRichEdit::OnLButtonDown(UINT, CPoint pt) {
  SetFocus();
  // The mouse is captured so a drag keeps selecting outside the box. Shift extends from the
  // existing anchor.
  SetCapture();
  selecting_ = true;
  MoveCaret(PosFromPoint(pt), KeyDown(VK_SHIFT));
}

void SRichEdit::OnMouseMove(UINT, CPoint pt) {
  if (selecting_) MoveCaret(PosFromPoint(pt), true);
}

void SRichEdit::OnLButtonUp(UINT, CPoint) {
  selecting_ = false;
  ReleaseCapture();
}

void SRichEdit::OnCancelMode() {
  selecting_ = false;
  SPanel::OnCancelMode();
}

void SRichEdit::OnLButtonDbClick(UINT, CPoint pt) {
  // A double click selects the word under the pointer (all of it in a password box). Its first
  // press may have gone elsewhere (the click that closed a drop-down), so it takes the focus too.
  SetFocus();
  // Word characters are letters, digits, '_' and anything above U+2E80. A point on a non-word
  // character gives an empty selection there.
  const int p = PosFromPoint(pt);
  if (password_) { SetSel(0, -1); return; }
  auto word = [](wchar_t c) { return std::iswalnum(c) || c == L'_' || c > 0x2E80; };
  int a = p, b = p;
  while (a > 0 && word(text_buf_[a - 1])) --a;
  while (b < static_cast<int>(text_buf_.size()) && word(text_buf_[b])) ++b;
  SetSel(a, b);
}

// A handler of the context-menu event can cancel it or mark it handled to suppress the built-in
// menu.
void SRichEdit::OnRButtonUp(UINT, CPoint pt) {
  EventCtxMenu evt(this);
  evt.pt = pt;
  FireEvent(evt);
  if (evt.bCancel || evt.handled) return;
  // The edit menu: the package's "XML:SYS_XML_EDITMENU" when it has one, else a built-in one.
  SMenuEx menu;
  if (!menu.LoadMenu(L"XML:SYS_XML_EDITMENU")) {
    pugi::xml_document d;
    // The built-in menu uses ids 1 to 6, the same ids the switch below handles.
    d.load_string("<menu itemHeight=\"30\" width=\"120\"><item id=\"1\">撤销</item><sep/><item id=\"2\">剪切</item>"
                  "<item id=\"3\">复制</item><item id=\"4\">粘贴</item><item id=\"5\">删除</item><sep/>"
                  "<item id=\"6\">全选</item></menu>");
    menu.LoadMenuFromXml(d.document_element());
  }
  HWND host = GetHostHwnd();
  POINT spt{pt.x, pt.y};
  if (host) ClientToScreen(host, &spt);
  // The handle is taken before the menu's modal loop, so it can be looked up afterwards without
  // touching this object.
  const SWND self = GetSwnd();
  // TPM_RETURNCMD returns the chosen id, or 0 when the menu is dismissed, which the default case
  // ignores.
  const UINT cmd = menu.TrackPopupMenu(TPM_RETURNCMD, spt.x, spt.y, host);
  if (!SWindowFromHandle(self)) return;  // closed while the menu was open
  // The edit menu's ids: 1 undo, 2 cut, 3 copy, 4 paste, 5 delete, 6 select all.
  switch (cmd) {
    case 1: Undo(); break;
    case 2: Cut(); break;
    case 3: Copy(); break;
    case 4: Paste(); break;
    case 5: Clear(); break;
    case 6: SetSel(0, -1); break;
    default: break;
  }
}

// Ctrl shortcuts are checked first. Any other key held with Ctrl falls through to navigation,
// where Ctrl+Home and Ctrl+End go to the ends of the whole text.
void SRichEdit::OnKeyDown(UINT vk, UINT, UINT) {
  const bool shift = KeyDown(VK_SHIFT), ctrl = KeyDown(VK_CONTROL);
  int a, b;
  GetSel(&a, &b);
  if (ctrl) {
    switch (vk) {
      case 'A': SetSel(0, -1); return;
      case 'C': Copy(); return;
      case 'X': Cut(); return;
      case 'V': Paste(); return;
      case 'Z': Undo(); return;
      default: break;
    }
  }
  switch (vk) {
    // Without Shift, an arrow key over a selection collapses it to that side; otherwise the caret
    // moves by one character, clamped by MoveCaret.
    case VK_LEFT: MoveCaret(!shift && a != b ? a : caret_ - 1, shift); return;
    case VK_RIGHT: MoveCaret(!shift && a != b ? b : caret_ + 1, shift); return;
    case VK_HOME: MoveCaret(multi_line_ && !ctrl ? LineStart(caret_) : 0, shift); return;
    case VK_END: MoveCaret(multi_line_ && !ctrl ? LineEnd(caret_) : static_cast<int>(text_buf_.size()), shift); return;
    case VK_UP:
    case VK_DOWN:
      if (multi_line_) {
        // Up keeps the column but stops at the end of the previous line. In "ab\ncdef" with the
        // caret at 6 (column 3), prev is 0 and min(3, 2) gives 2, the end of "ab". On the first
        // line the caret goes to 0.
        const int col = caret_ - LineStart(caret_);
        if (vk == VK_UP) {
          const int ls = LineStart(caret_);
          if (ls == 0) { MoveCaret(0, shift); return; }
          const int prev = LineStart(ls - 1);
          MoveCaret(std::min(prev + col, ls - 1), shift);
        } else {
          // Down on the last line goes to its end. Otherwise it keeps the column, capped at the
          // end of the next line.
          const int le = LineEnd(caret_);
          if (le >= static_cast<int>(text_buf_.size())) { MoveCaret(le, shift); return; }
          MoveCaret(std::min(le + 1 + col, LineEnd(le + 1)), shift);
        }
      }
      // A single-line box ignores Up and Down.
      return;
    case VK_DELETE:
      if (read_only_) return;
      // With no selection, Delete removes the character after the caret and Backspace below
      // removes the one before. At the text's end or start they do nothing.
      if (a == b && b < static_cast<int>(text_buf_.size())) b = a + 1;
      if (a != b) {
        DeleteRange(a, b);
        CommitEdit(true);
      }
      return;
    case VK_BACK:
      if (read_only_) return;
      if (a == b && a > 0) a = a - 1;
      if (a != b) {
        DeleteRange(a, b);
        CommitEdit(true);
      }
      return;
    case VK_RETURN:
      // Only a writable multi-line box takes Enter, as a newline through InsertText.
      if (multi_line_ && !read_only_) InsertText(L"\n");
      return;
    default: return;
  }
}

void SRichEdit::OnChar(UINT ch, UINT, UINT) {
  if (read_only_) return;
  if (ch < 32 || ch == 127) return;  // control keys were handled as key downs
  // Ctrl held with Alt is let through, since AltGr reports as Ctrl+Alt and produces characters;
  // Ctrl alone was a shortcut handled in OnKeyDown.
  if (KeyDown(VK_CONTROL) && !KeyDown(VK_MENU)) return;
  InsertText(std::wstring(1, static_cast<wchar_t>(ch)));
}

void SRichEdit::OnSetFocus(SWND old) {
  caret_on_ = true;
  // The caret blinks by a 500 ms timer that OnTimer uses to flip caret_on_; OnKillFocus stops it.
  SetTimer(kCaretTimer, 500);
  SWindow::OnSetFocus(old);
  EventRENotify evt(this);
  evt.iNotify = EN_SETFOCUS;
  FireEvent(evt);
}

void SRichEdit::OnKillFocus(SWND next) {
  // Losing focus hides the caret and ends any drag selection, since OnLButtonUp may never arrive.
  caret_on_ = false;
  selecting_ = false;
  KillTimer(kCaretTimer);
  SWindow::OnKillFocus(next);
  Notify(EN_KILLFOCUS);
}

void SRichEdit::OnTimer(UINT id) {
  if (id != kCaretTimer) return;
  caret_on_ = !caret_on_;
  Invalidate();
}

// Without a set height, the box is at least one text line plus the vertical insets and margins
// tall. Without a set width, it is at least 100 dp wide.
CSize SRichEdit::GetDesiredSize(int wh, int hh) {
  CSize s = SWindow::GetDesiredSize(wh, hh);
  const int line = MeasureTextSize(GetFont(), L"国A").cy;
  const CRect m = GetMarginPx();
  if (!layout_param_.height.isSpecifiedSize()) s.cy = std::max<LONG>(s.cy, line + inset_[1].toPixelSize(GetScale()) + inset_[3].toPixelSize(GetScale()) + m.top + m.bottom);
  if (!layout_param_.width.isSpecifiedSize()) s.cx = std::max<LONG>(s.cx, DpToPx(100, GetScale()));
  return s;
}

}  // namespace SOUI
