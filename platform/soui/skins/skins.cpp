/*
 * Implements the skins declared in skin.h: it parses attribute text (integers, booleans, margins,
 * filter levels and colours), maps window state bits to state columns, and draws image lists,
 * nine-patch frames, colour rectangles, scroll-bar sheets and animated pictures. InitFromXml
 * passes every XML attribute to the virtual SetAttribute. Each subclass checks its own names and
 * hands the rest to its base, ending at ISkinObj, which returns false. DrawByIndex multiplies the
 * caller's alpha by the skin's own alpha_. Image, buffer and "@color/" references are resolved
 * through the SApplication singleton when one exists.
 */
#include <cwchar>

#include "soui/app.h"
#include "soui/skin.h"
#include "win32/text.h"

namespace SOUI {
namespace {

// wcstol stops at the first non-digit, so "12px" gives 12 and unreadable text gives 0.
int ToInt(const SStringW& v) { return static_cast<int>(wcstol(v.c_str(), nullptr, 10)); }

// True for any nonzero number or for "true" in any case. "yes" gives false.
bool ToBool(const SStringW& v) { return ToInt(v) != 0 || v.CompareNoCase(L"true") == 0; }

// "l,t,r,b", "x,y" or "n".
CRect ParseMargin(const SStringW& v) {
  // swscanf reports how many numbers it matched. "4" gives (4,4,4,4). "2,6" gives left and right
  // 2, top and bottom 6. "1,2,3" gives (1,2,3,0). Empty text leaves all four at zero.
  int a[4] = {0, 0, 0, 0};
  int n = swscanf(v.c_str(), L"%d,%d,%d,%d", &a[0], &a[1], &a[2], &a[3]);
  if (n == 1) return CRect(a[0], a[0], a[0], a[0]);
  if (n == 2) return CRect(a[0], a[1], a[0], a[1]);
  return CRect(a[0], a[1], a[2], a[3]);
}

// Any text other than none, medium or high selects the low filter.
FilterLevel ParseFilter(const SStringW& v) {
  if (v.CompareNoCase(L"none") == 0) return kNone_FilterLevel;
  if (v.CompareNoCase(L"medium") == 0) return kMedium_FilterLevel;
  if (v.CompareNoCase(L"high") == 0) return kHigh_FilterLevel;
  return kLow_FilterLevel;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

// Works on a trimmed copy, so the input is left unchanged and surrounding spaces are allowed.
COLORREF ParseColor(const SStringW& text0) {
  SStringW text(text0);
  text.Trim();
  if (text.IsEmpty()) return CR_INVALID;
  // The prefix check ignores case. Mid(7) drops the seven prefix characters and passes the rest as
  // the colour name. Without an application the result is CR_INVALID.
  if (text.StartsWith(L"@color/", true)) {
    SApplication* app = SApplication::getSingletonPtr();
    return app ? app->GetColor(text.Mid(7)) : CR_INVALID;
  }
  if (text[0] == L'#') {
    // n counts the digits after '#'. Only 3, 6 or 8 digits are accepted.
    const int n = text.GetLength() - 1;
    if (n != 6 && n != 8 && n != 3) return CR_INVALID;
    // Room for eight digits, the longest form accepted.
    int v[8] = {0};
    for (int i = 0; i < n; ++i) {
      v[i] = HexDigit(text[i + 1]);
      if (v[i] < 0) return CR_INVALID;
    }
    // Multiplying by 17 repeats each short digit: "#f80" gives r=255, g=136, b=0, with full alpha.
    if (n == 3) return RGBA(v[0] * 17, v[1] * 17, v[2] * 17, 255);
    // With eight digits the last pair is alpha: "#11223380" gives alpha 0x80. Six digits mean
    // opaque.
    const BYTE a = n == 8 ? static_cast<BYTE>(v[6] * 16 + v[7]) : 255;
    return RGBA(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5], a);
  }
  int r = 0, g = 0, b = 0, a = 255;
  // The rgba form is tried first. If it does not match, the rgb form leaves a at 255. Components
  // are not range-checked: converting to BYTE keeps the low 8 bits, so 300 becomes 44.
  if (swscanf(text.c_str(), L"rgba(%d,%d,%d,%d)", &r, &g, &b, &a) == 4 ||
      swscanf(text.c_str(), L"rgb(%d,%d,%d)", &r, &g, &b) == 3)
    return RGBA(r, g, b, a);
  return CR_INVALID;
}

// --- base ------------------------------------------------------------------------------------

int ISkinObj::State2Index(DWORD state, int states) {
  // Priority is disabled, then pushed, then hover. Missing columns collapse downward: with 2
  // columns, pushed maps to 1, and disabled with 3 or fewer columns maps to 0. Checked adds 4 when
  // there are at least 8 columns (checked hover on 8 gives 5). With 2 or 3 columns, checked and
  // not disabled selects the last column, whatever the hover state.
  int idx = 0;
  if (state & WndState_Disable) idx = states > 3 ? 3 : 0;
  else if (state & WndState_PushDown) idx = states > 2 ? 2 : (states > 1 ? 1 : 0);
  else if (state & WndState_Hover) idx = states > 1 ? 1 : 0;
  // Check boxes carry the checked states in a second set of four.
  if ((state & WndState_Check) && states >= 8) idx += 4;
  else if ((state & WndState_Check) && states > 1 && states < 4 && !(state & WndState_Disable)) idx = states - 1;
  return idx;
}

void ISkinObj::DrawByState(IRenderTarget* rt, const RECT& rc, DWORD state, BYTE alpha) const {
  DrawByIndex(rt, rc, State2Index(state, GetStates()), alpha);
}

// Alpha goes through ToInt and is then narrowed to a byte.
bool ISkinObj::SetAttribute(const SStringW& name, const SStringW& value) {
  if (name.CompareNoCase(L"name") == 0) { name_ = value; return true; }
  if (name.CompareNoCase(L"alpha") == 0) { alpha_ = static_cast<BYTE>(ToInt(value)); return true; }
  return false;
}

// Attribute names and values are UTF-8 in the XML and are widened first. SetAttribute's result is
// ignored, so unknown attributes are skipped. Attributes are applied in document order, so a later
// one wins when two set the same field (margin then margin-x).
void ISkinObj::InitFromXml(pugi::xml_node node) {
  for (pugi::xml_attribute a : node.attributes())
    SetAttribute(SStringW(win32::Utf8ToWideStr(a.name())), SStringW(win32::Utf8ToWideStr(a.value())));
}

// --- image list -----------------------------------------------------------------------------

CRect SSkinImgList::SourceRect(int index) const {
  // The sheet is divided by integer division. A 100-pixel-wide sheet with 3 states gives columns
  // 33 wide, so index 2 is (66,0,99,h) and the last pixel column is never drawn. Out-of-range
  // indices use column 0.
  if (!bmp_) return CRect();
  if (index < 0 || index >= states_) index = 0;
  if (vertical_) {
    const int h = bmp_->Height() / states_;
    return CRect(0, index * h, bmp_->Width(), (index + 1) * h);
  }
  const int w = bmp_->Width() / states_;
  return CRect(index * w, 0, (index + 1) * w, bmp_->Height());
}

CSize SSkinImgList::GetSkinSize() const {
  // Reports the size of one column, not of the whole sheet.
  if (!bmp_) return CSize();
  return SourceRect(0).Size();
}

void SSkinImgList::DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const {
  if (!bmp_) return;
  // Combined alpha uses int arithmetic: a caller alpha of 128 and alpha_ of 200 give 128*200/255 =
  // 100.
  rt->DrawBitmapEx(rc, bmp_.get(), SourceRect(iState), tile_ ? EM_TILE : EM_STRETCH,
                   static_cast<BYTE>(alpha * alpha_ / 255), filter_);
}

bool SSkinImgList::SetAttribute(const SStringW& name, const SStringW& value) {
  // Replaces the picture even when loading fails, and without an application it clears it. Either
  // way the attribute counts as handled.
  if (name.CompareNoCase(L"src") == 0) {
    SApplication* app = SApplication::getSingletonPtr();
    bmp_ = app ? app->LoadImage(value) : SAutoRefPtr<IBitmap>();
    return true;
  }
  // SetStates raises values below 1 to 1, which keeps the division in SourceRect from dividing by
  // zero.
  if (name.CompareNoCase(L"states") == 0) { SetStates(ToInt(value)); return true; }
  if (name.CompareNoCase(L"vertical") == 0) { vertical_ = ToBool(value); return true; }
  if (name.CompareNoCase(L"tile") == 0) { tile_ = ToBool(value); return true; }
  if (name.CompareNoCase(L"filterLevel") == 0 || name.CompareNoCase(L"filter") == 0) {
    filter_ = ParseFilter(value);
    return true;
  }
  if (name.CompareNoCase(L"autoFit") == 0) { auto_fit_ = ToBool(value); return true; }
  return ISkinObj::SetAttribute(name, value);
}

// --- nine patch -----------------------------------------------------------------------------

void SSkinImgFrame::DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const {
  if (!bmp_) return;
  // The column picked by SourceRect is cut into nine patches by margin_, so the corners keep their
  // size while the edges and centre stretch or tile.
  rt->DrawBitmap9Patch(rc, bmp_.get(), SourceRect(iState), margin_, tile_ ? EM_TILE : EM_STRETCH,
                       static_cast<BYTE>(alpha * alpha_ / 255));
}

bool SSkinImgFrame::SetAttribute(const SStringW& name, const SStringW& value) {
  // margin-x (alias left) and margin-y (alias top) each set a pair of opposite margins. They can
  // follow margin to override one axis.
  if (name.CompareNoCase(L"margin") == 0) { margin_ = ParseMargin(value); return true; }
  if (name.CompareNoCase(L"margin-x") == 0 || name.CompareNoCase(L"left") == 0) {
    margin_.left = margin_.right = ToInt(value);
    return true;
  }
  if (name.CompareNoCase(L"margin-y") == 0 || name.CompareNoCase(L"top") == 0) {
    margin_.top = margin_.bottom = ToInt(value);
    return true;
  }
  return SSkinImgList::SetAttribute(name, value);
}

// --- colour rectangle -----------------------------------------------------------------------

void SSkinColorRect::DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const {
  // Indices outside the four state slots draw the normal state.
  if (iState < 0 || iState > 3) iState = 0;
  // A state without its own colour falls back to the normal one.
  COLORREF fill = colors[iState] != CR_INVALID ? colors[iState] : colors[0];
  COLORREF border = borders[iState] != CR_INVALID ? borders[iState] : borders[0];
  // The fill and border calls take no alpha, so the combined alpha is applied by scaling the
  // target's alpha. The old value is restored afterwards. With target alpha 255 and a = 128,
  // drawing happens at 128.
  const BYTE a = static_cast<BYTE>(alpha * alpha_ / 255);
  const BYTE old = rt->GetAlpha();
  rt->SetAlpha(static_cast<BYTE>(old * a / 255));
  if (fill != CR_INVALID) {
    // Rounded corners are used when either corner radius is positive.
    if (corner.x > 0 || corner.y > 0) rt->FillRoundRect(rc, corner, fill);
    else rt->FillSolidRect(rc, fill);
  }
  // The border is drawn after the fill so it sits on top. A width of zero or less turns it off.
  if (border != CR_INVALID && border_width > 0) {
    if (corner.x > 0 || corner.y > 0) rt->DrawRoundRect(rc, corner, border, border_width);
    else rt->DrawRectangle(rc, border, border_width);
  }
  rt->SetAlpha(old);
}

bool SSkinColorRect::SetAttribute(const SStringW& name, const SStringW& value) {
  // Each row lists the accepted names for one state slot. Empty strings fill unused slots and are
  // skipped by the *n test. The first matching name wins.
  static const wchar_t* kFill[4][3] = {{L"normal", L"color", L"colorNormal"},
                                       {L"hover", L"colorHover", L""},
                                       {L"pushdown", L"push", L"colorPushdown"},
                                       {L"disable", L"disabled", L"colorDisable"}};
  static const wchar_t* kBorder[4][2] = {{L"border", L"borderNormal"}, {L"borderHover", L""},
                                         {L"borderPushdown", L"borderPush"}, {L"borderDisable", L""}};
  for (int i = 0; i < 4; ++i) {
    for (const wchar_t* n : kFill[i])
      if (*n && name.CompareNoCase(n) == 0) { colors[i] = ParseColor(value); return true; }
    for (const wchar_t* n : kBorder[i])
      if (*n && name.CompareNoCase(n) == 0) { borders[i] = ParseColor(value); return true; }
  }
  if (name.CompareNoCase(L"cornerSize") == 0 || name.CompareNoCase(L"corner") == 0) {
    // y starts at -1 so that a single number sets both radii: "4" gives (4,4) and "4,6" gives
    // (4,6). An explicit negative y also falls back to x.
    int x = 0, y = -1;
    swscanf(value.c_str(), L"%d,%d", &x, &y);
    corner = CPoint(x, y < 0 ? x : y);
    return true;
  }
  if (name.CompareNoCase(L"frameSize") == 0 || name.CompareNoCase(L"borderWidth") == 0) {
    border_width = ToInt(value);
    return true;
  }
  return ISkinObj::SetAttribute(name, value);
}

// --- scroll bar -----------------------------------------------------------------------------

void SSkinScrollbar::DrawPart(IRenderTarget* rt, const RECT& rc, int part, int state, bool vertical, BYTE alpha) const {
  (void)vertical;
  // Without a picture the thumb turns darker from state 1 up, and the arrow parts draw nothing.
  if (!bmp_) {
    // No picture: a thin grey bar still shows where the view is.
    if (part == SB_THUMB) rt->FillRoundRect(rc, CPoint(3, 3), state >= 1 ? RGBA(0x99, 0x99, 0x99, 255) : RGBA(0xC8, 0xC8, 0xC8, 255));
    else if (part == SB_RAIL) rt->FillSolidRect(rc, RGBA(0xF2, 0xF2, 0xF2, 255));
    return;
  }
  // The sheet is a 4x4 grid with state as the column and part as the row. On a 64x64 sheet, the
  // hovered thumb is (16,32,32,48).
  const int cols = 4, rows = 4;
  const int w = bmp_->Width() / cols, h = bmp_->Height() / rows;
  const CRect src(state * w, part * h, (state + 1) * w, (part + 1) * h);
  // Thumb and rail are stretched through the nine-patch margins. Arrows are stretched whole.
  if (part == SB_THUMB || part == SB_RAIL)
    rt->DrawBitmap9Patch(rc, bmp_.get(), src, margin_, EM_STRETCH, static_cast<BYTE>(alpha * alpha_ / 255));
  else
    rt->DrawBitmapEx(rc, bmp_.get(), src, EM_STRETCH, static_cast<BYTE>(alpha * alpha_ / 255));
}

// Drawing by index alone draws only the rail part, using the index as the state column.
void SSkinScrollbar::DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const {
  DrawPart(rt, rc, SB_RAIL, iState, true, alpha);
}

bool SSkinScrollbar::SetAttribute(const SStringW& name, const SStringW& value) {
  if (name.CompareNoCase(L"margin") == 0) { margin_ = ParseMargin(value); return true; }
  if (name.CompareNoCase(L"hasArrows") == 0 || name.CompareNoCase(L"arrows") == 0) {
    has_arrows_ = ToBool(value);
    return true;
  }
  return SSkinImgList::SetAttribute(name, value);
}

// --- gif --------------------------------------------------------------------------------------

void SSkinGif::DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const {
  // With no frames loaded, nothing is drawn. An out-of-range index draws the first frame.
  if (frames_.empty()) return;
  if (iState < 0 || iState >= static_cast<int>(frames_.size())) iState = 0;
  const IBitmap* b = frames_[iState].bitmap.get();
  rt->DrawBitmapEx(rc, b, CRect(0, 0, b->Width(), b->Height()), EM_STRETCH, static_cast<BYTE>(alpha * alpha_ / 255));
}

// Reports the first frame's size, or an empty size when there are no frames.
CSize SSkinGif::GetSkinSize() const { return frames_.empty() ? CSize() : frames_[0].bitmap->Size(); }

int SSkinGif::GetFrameDelay(int frame) const {
  // Out-of-range frames report a delay of 0.
  if (frame < 0 || frame >= static_cast<int>(frames_.size())) return 0;
  return frames_[frame].delay_ms;
}

bool SSkinGif::LoadFromMemory(const void* data, size_t size) {
  // Replaces all frames. It returns false when decoding produced none, which leaves the skin
  // empty.
  frames_ = LoadAnimationFromMemory(data, size);
  return !frames_.empty();
}

bool SSkinGif::SetAttribute(const SStringW& name, const SStringW& value) {
  // Counts as handled even when the buffer cannot be loaded. In that case the existing frames
  // stay.
  if (name.CompareNoCase(L"src") == 0) {
    std::string buf;
    SApplication* app = SApplication::getSingletonPtr();
    if (app && app->LoadRawBuffer(value, buf)) LoadFromMemory(buf.data(), buf.size());
    return true;
  }
  return ISkinObj::SetAttribute(name, value);
}

}  // namespace SOUI
