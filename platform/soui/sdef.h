/*
 * Provides the geometry types built on the Win32 POINT, SIZE and RECT structs, colour packing
 * helpers, an intrusive atomic reference count with its owning smart pointer, and the DrawText and
 * window-state flag constants. CRect treats right and bottom as exclusive edges, so widths are
 * plain differences and PtInRect leaves the far edges out. A ref-counted object starts holding one
 * reference. MakeRef and SAutoRefPtr::Attach adopt that reference, while construction from a raw
 * pointer adds a second one. An object passed straight from new to that constructor therefore
 * still holds one reference after the pointer is destroyed.
 */
#pragma once
// Basic types of the toolkit: geometry, colours, reference counting and flags.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "win32/win32_types.h"

namespace SOUI {

class CPoint : public POINT {
 public:
  CPoint() = default;
  CPoint(LONG x_, LONG y_) { x = x_; y = y_; }
  CPoint(const POINT& p) { x = p.x; y = p.y; }
  bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
};

class CSize : public SIZE {
 public:
  CSize() = default;
  CSize(LONG w, LONG h) { cx = w; cy = h; }
  CSize(const SIZE& s) { cx = s.cx; cy = s.cy; }
  bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
};

class CRect : public RECT {
 public:
  CRect() = default;
  CRect(LONG l, LONG t, LONG r, LONG b) { left = l; top = t; right = r; bottom = b; }
  CRect(const RECT& r) : RECT(r) {}
  CRect(POINT pt, SIZE sz) { left = pt.x; top = pt.y; right = pt.x + sz.cx; bottom = pt.y + sz.cy; }
  LONG Width() const { return right - left; }
  LONG Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Integer division truncates, so the centre of (0,0,5,5) is (2,2).
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  // Zero or negative width or height both count as empty, so a rect that is not normalized reads
  // as empty.
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  // Half-open test: (0,0,10,10) contains (9,9) but not (10,5) or (5,10).
  bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void SetRect(LONG l, LONG t, LONG r, LONG b) { left = l; top = t; right = r; bottom = b; }
  void SetRectEmpty() { left = top = right = bottom = 0; }
  void OffsetRect(LONG dx, LONG dy) { left += dx; right += dx; top += dy; bottom += dy; }
  void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
  // Moves the rect so its top-left corner is at (x,y) and keeps its size.
  void MoveToXY(LONG x, LONG y) { OffsetRect(x - left, y - top); }
  void InflateRect(LONG dx, LONG dy) { left -= dx; right += dx; top -= dy; bottom += dy; }
  void InflateRect(LONG l, LONG t, LONG r, LONG b) { left -= l; top -= t; right += r; bottom += b; }
  void DeflateRect(LONG dx, LONG dy) { InflateRect(-dx, -dy); }
  // Each RECT field is a separate margin, not a coordinate: margins (1,2,3,4) applied to
  // (0,0,100,50) give (1,2,97,46).
  void DeflateRect(const RECT& m) { left += m.left; top += m.top; right -= m.right; bottom -= m.bottom; }
  void InflateRect(const RECT& m) { left -= m.left; top -= m.top; right += m.right; bottom += m.bottom; }
  void NormalizeRect() {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
  }
  // When the two rects do not overlap, the result is zeroed, so callers can test it with
  // IsRectEmpty or compare it with a default empty CRect.
  CRect operator&(const RECT& o) const {
    CRect r(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom));
    if (r.IsRectEmpty()) r.SetRectEmpty();
    return r;
  }
  // An empty operand is ignored and not merged: (0,0,0,0) | (5,5,10,10) gives (5,5,10,10), not
  // (0,0,10,10).
  CRect operator|(const RECT& o) const {
    if (IsRectEmpty()) return CRect(o);
    CRect ro(o);
    if (ro.IsRectEmpty()) return *this;
    return CRect(std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom));
  }
  bool operator==(const CRect& o) const { return left == o.left && top == o.top && right == o.right && bottom == o.bottom; }
};

// Colours are stored as r | g<<8 | b<<16 | a<<24, the toolkit's COLORREF with alpha.
using COLORREF = DWORD;
// Red goes in the lowest byte and alpha in the highest: RGBA(0x12,0x34,0x56,0xFF) is 0xFF563412.
constexpr COLORREF RGBA(BYTE r, BYTE g, BYTE b, BYTE a) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16) |
         (static_cast<COLORREF>(a) << 24);
}
constexpr BYTE GetRValue(COLORREF c) { return c & 0xff; }
constexpr BYTE GetGValue(COLORREF c) { return (c >> 8) & 0xff; }
constexpr BYTE GetBValue(COLORREF c) { return (c >> 16) & 0xff; }
constexpr BYTE GetAValue(COLORREF c) { return (c >> 24) & 0xff; }
// "No colour": fully transparent white, never drawn.
constexpr COLORREF CR_INVALID = 0x00ffffff;

// Intrusive reference count shared by skins, bitmaps, fonts and style pools.
class IObjRef {
 public:
  virtual ~IObjRef() = default;
  long AddRef() { return ++refs_; }
  // The result is read from the local n, so the object is not touched after it deletes itself at
  // zero.
  long Release() {
    long n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  long RefCount() const { return refs_; }

 private:
  // Starts at 1 because the creator already holds the first reference.
  std::atomic<long> refs_{1};
};

template <class T>
class SAutoRefPtr {
 public:
  SAutoRefPtr() = default;
  // Adds a reference, so the caller keeps the one it already had.
  SAutoRefPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
  SAutoRefPtr(const SAutoRefPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  SAutoRefPtr(SAutoRefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  SAutoRefPtr(const SAutoRefPtr<U>& o) : p_(o.get()) { if (p_) p_->AddRef(); }
  ~SAutoRefPtr() { if (p_) p_->Release(); }
  SAutoRefPtr& operator=(const SAutoRefPtr& o) { reset(o.p_); return *this; }
  // The moved-from pointer is left null, so only one of the two pointers releases the object.
  SAutoRefPtr& operator=(SAutoRefPtr&& o) noexcept {
    if (this != &o) { if (p_) p_->Release(); p_ = o.p_; o.p_ = nullptr; }
    return *this;
  }
  SAutoRefPtr& operator=(T* p) { reset(p); return *this; }
  // AddRef comes before Release, so resetting to the pointer already held cannot drop its count to
  // zero and delete it in the middle.
  void reset(T* p = nullptr) {
    if (p) p->AddRef();
    if (p_) p_->Release();
    p_ = p;
  }
  // Takes over a reference that the caller already owns (a fresh object starts at 1).
  void Attach(T* p) { if (p_) p_->Release(); p_ = p; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // The implicit conversion lets the smart pointer be passed wherever a raw T* is expected,
  // without changing the count.
  operator T*() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Makes a fresh ref-counted object and hands the single reference to the smart pointer.
template <class T, class... A>
SAutoRefPtr<T> MakeRef(A&&... a) {
  // After Attach the new object's count is exactly 1, and that reference belongs to the returned
  // pointer.
  SAutoRefPtr<T> p;
  p.Attach(new T(std::forward<A>(a)...));
  return p;
}

// DrawText flags, Windows' values.
enum : UINT {
  // DT_TOP and DT_LEFT are zero, so they are the defaults when no alignment bit is set.
  DT_TOP = 0x0, DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
  DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100, DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800, DT_END_ELLIPSIS = 0x8000, DT_PATH_ELLIPSIS = 0x4000, DT_WORD_ELLIPSIS = 0x40000,
};

// Window states of the toolkit.
enum : DWORD {
  WndState_Normal = 0, WndState_Hover = 1, WndState_PushDown = 2, WndState_Check = 4,
  WndState_Invisible = 8, WndState_Disable = 16,
};

}  // namespace SOUI
