#pragma once
// Skins: how a control's background and parts are drawn in each state.
#include <pugixml.hpp>

#include <vector>

#include "soui/render.h"

namespace SOUI {

class ISkinObj : public IObjRef {
 public:
  // iState: a state column (0 normal, 1 hover, 2 pushed, 3 disabled, ...) or an item index.
  virtual void DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha = 255) const = 0;
  // Draws the column that matches window state bits (WndState_*).
  void DrawByState(IRenderTarget* rt, const RECT& rc, DWORD state, BYTE alpha = 255) const;
  virtual CSize GetSkinSize() const { return CSize(); }
  virtual int GetStates() const { return 1; }
  // Skin attributes; names compared without case. False when unknown.
  virtual bool SetAttribute(const SStringW& name, const SStringW& value);
  void InitFromXml(pugi::xml_node node);
  const SStringW& GetName() const { return name_; }
  virtual const wchar_t* GetObjectClass() const = 0;
  virtual int GetScale() const { return 100; }
  virtual bool IsClassGif() const { return false; }

  // Maps window state bits to a state column for a skin with `states` columns.
  static int State2Index(DWORD state, int states);

 protected:
  SStringW name_;
  BYTE alpha_ = 255;
};

// A picture sheet cut into equal columns (or rows with vertical="1").
class SSkinImgList : public ISkinObj {
 public:
  static const wchar_t* GetClassName() { return L"imglist"; }
  static const wchar_t* BaseClassName() { return L"skinobj"; }
  void DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const override;
  CSize GetSkinSize() const override;
  int GetStates() const override { return states_; }
  bool SetAttribute(const SStringW& name, const SStringW& value) override;
  const wchar_t* GetObjectClass() const override { return L"imglist"; }
  void SetImage(IBitmap* bmp) { bmp_ = bmp; }
  IBitmap* GetImage() const { return bmp_.get(); }
  void SetStates(int n) { states_ = n > 0 ? n : 1; }

 protected:
  CRect SourceRect(int index) const;
  SAutoRefPtr<IBitmap> bmp_;
  int states_ = 1;
  bool vertical_ = false;
  bool tile_ = false;
  bool auto_fit_ = true;
  FilterLevel filter_ = kLow_FilterLevel;
};

// Image list drawn as nine patches around "margin".
class SSkinImgFrame : public SSkinImgList {
 public:
  static const wchar_t* GetClassName() { return L"imgframe"; }
  static const wchar_t* BaseClassName() { return L"imglist"; }
  void DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const override;
  bool SetAttribute(const SStringW& name, const SStringW& value) override;
  const wchar_t* GetObjectClass() const override { return L"imgframe"; }
  CRect Margin() const { return margin_; }

 private:
  CRect margin_;
};

// Fill, border and corners in per-state colours.
class SSkinColorRect : public ISkinObj {
 public:
  static const wchar_t* GetClassName() { return L"colorrect"; }
  static const wchar_t* BaseClassName() { return L"skinobj"; }
  void DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const override;
  int GetStates() const override { return 4; }
  bool SetAttribute(const SStringW& name, const SStringW& value) override;
  const wchar_t* GetObjectClass() const override { return L"colorrect"; }
  COLORREF colors[4] = {CR_INVALID, CR_INVALID, CR_INVALID, CR_INVALID};
  COLORREF borders[4] = {CR_INVALID, CR_INVALID, CR_INVALID, CR_INVALID};
  int border_width = 1;
  CPoint corner;
};

// Scroll-bar parts cut from one sheet: rows are arrows up/down, thumb, rail (vertical), each with 4 states.
class SSkinScrollbar : public SSkinImgList {
 public:
  static const wchar_t* GetClassName() { return L"scrollbar"; }
  static const wchar_t* BaseClassName() { return L"imglist"; }
  enum Part { SB_LINEUP = 0, SB_LINEDOWN = 1, SB_THUMB = 2, SB_RAIL = 3 };
  void DrawPart(IRenderTarget* rt, const RECT& rc, int part, int state, bool vertical, BYTE alpha = 255) const;
  void DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const override;
  bool SetAttribute(const SStringW& name, const SStringW& value) override;
  const wchar_t* GetObjectClass() const override { return L"scrollbar"; }
  CRect Margin() const { return margin_; }
  bool HasArrows() const { return has_arrows_; }

 private:
  CRect margin_;
  bool has_arrows_ = true;
};

// Animated picture: each frame is a state.
class SSkinGif : public ISkinObj {
 public:
  void DrawByIndex(IRenderTarget* rt, const RECT& rc, int iState, BYTE alpha) const override;
  CSize GetSkinSize() const override;
  int GetStates() const override { return static_cast<int>(frames_.size()); }
  bool SetAttribute(const SStringW& name, const SStringW& value) override;
  const wchar_t* GetObjectClass() const override { return L"gif"; }
  bool IsClassGif() const override { return true; }
  int GetFrameDelay(int frame) const;
  bool LoadFromMemory(const void* data, size_t size);
  static const wchar_t* GetClassName() { return L"gif"; }
  static const wchar_t* BaseClassName() { return L"skinani"; }

 private:
  std::vector<SAnimFrame> frames_;
};

// Parses "#RRGGBB", "#RRGGBBAA", "rgb(r,g,b)", "rgba(r,g,b,a)" and "@color/name". CR_INVALID when unreadable.
COLORREF ParseColor(const SStringW& text);

}  // namespace SOUI
