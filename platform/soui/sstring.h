/*
 * Implements TStringT, one template over the character type that wraps a std::basic_string and
 * offers the CString-style member set. SStringW and SStringA are its wide and narrow instances.
 * S_CW2A and S_CA2W convert between them through UTF-8, and a std::hash specialisation lets either
 * one key unordered containers. Null C-string arguments are treated as empty or ignored.
 * Out-of-range positions are clamped or give -1, except in GetAt, SetAt and operator[], which go
 * through std::basic_string::at and throw std::out_of_range. Case folding and space tests use
 * ASCII rules for narrow text and the C library's wide-character functions for wide text.
 */
#pragma once
// The toolkit's string types: SStringW (wide, UTF-32 here) and SStringA (narrow, UTF-8),
// with the CString-style API the program uses. Backed by std::basic_string; positions
// and lengths count characters of the underlying string.
#include <algorithm>
#include <compare>
#include <cstdarg>
#include <cstddef>
#include <cwctype>
#include <functional>
#include <string>
#include <string_view>

#include "win32/format.h"
#include "win32/text.h"

namespace SOUI {

template <typename Ch>
class TStringT {
 public:
  using Str = std::basic_string<Ch>;
  using View = std::basic_string_view<Ch>;

  TStringT() = default;
  // A null pointer gives an empty string.
  TStringT(const Ch* s) : s_(s ? s : Blank()) {}  // NOLINT: implicit like the toolkit's
  // A negative len means the length is measured up to the NUL.
  TStringT(const Ch* s, int len) : s_(s ? Str(s, len < 0 ? std::char_traits<Ch>::length(s) : len) : Str()) {}
  // A count of zero or less gives an empty string.
  TStringT(Ch c, int count = 1) : s_(count > 0 ? count : 0, c) {}
  TStringT(const Str& s) : s_(s) {}  // NOLINT
  TStringT(Str&& s) : s_(std::move(s)) {}  // NOLINT
  TStringT(View v) : s_(v) {}  // NOLINT

  // Access
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const Ch* c_str() const { return s_.c_str(); }
  // The implicit conversion lets strings go straight to C-style APIs. The pointer follows
  // std::basic_string rules and is valid only until the string is next changed or destroyed.
  operator const Ch*() const { return s_.c_str(); }  // NOLINT
  const Str& str() const { return s_; }
  Str& str() { return s_; }
  Ch GetAt(int i) const { return s_.at(i); }
  void SetAt(int i, Ch c) { s_.at(i) = c; }
  Ch operator[](int i) const { return s_.at(i); }

  // Raw buffer: GetBuffer(n) gives at least n characters; ReleaseBuffer trims at the NUL
  // (or at len when given).
  Ch* GetBuffer(int min_len = 0) {
    // Only grows: a smaller min_len keeps the current length. Added characters are NUL until the
    // caller writes them, and ReleaseBuffer then fixes the length.
    if (min_len > GetLength()) s_.resize(min_len);
    return s_.data();
  }
  Ch* GetBufferSetLength(int len) { s_.resize(len < 0 ? 0 : len); return s_.data(); }
  void ReleaseBuffer(int len = -1) {
    // Without len, the text ends at the first NUL: after GetBuffer(10) and writing "ab" plus a
    // NUL, the length is 2. A len past the current size is capped.
    if (len < 0) s_.resize(std::char_traits<Ch>::length(s_.c_str()));
    else s_.resize(std::min<std::size_t>(len, s_.size()));
  }

  // Pieces
  TStringT Mid(int first) const { return Mid(first, GetLength()); }
  // A negative first or count is raised to 0, and substr trims a count that runs past the end:
  // "abcdef".Mid(4,10) gives "ef".
  TStringT Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    if (first >= GetLength()) return {};
    return TStringT(s_.substr(first, count));
  }
  // A count past the end returns the whole string.
  TStringT Left(int count) const { return count <= 0 ? TStringT() : TStringT(s_.substr(0, count)); }
  TStringT Right(int count) const {
    if (count <= 0) return {};
    if (count >= GetLength()) return *this;
    return TStringT(s_.substr(s_.size() - count));
  }

  // Search: -1 when missing.
  int Find(Ch c, int start = 0) const { return Pos(start < 0 ? Str::npos : s_.find(c, start)); }
  int Find(const Ch* sub, int start = 0) const {
    // A start equal to the length is allowed, so an empty sub is found at the end.
    if (!sub || start < 0 || start > GetLength()) return -1;
    return Pos(s_.find(sub, start));
  }
  int ReverseFind(Ch c) const { return Pos(s_.rfind(c)); }
  int FindOneOf(const Ch* set) const { return set ? Pos(s_.find_first_of(set)) : -1; }

  // Edits
  int Replace(Ch from, Ch to) {
    int n = 0;
    for (auto& c : s_) if (c == from) { c = to; ++n; }
    return n;
  }
  int Replace(const Ch* from, const Ch* to) {
    if (!from || !*from) return 0;
    const View f(from);
    const View t(to ? to : Blank());
    int n = 0;
    // The search resumes after the inserted text, so a replacement that contains from is not
    // matched again: replacing "a" with "aa" in "aa" gives "aaaa" and returns 2.
    for (std::size_t pos = s_.find(f); pos != Str::npos; pos = s_.find(f, pos + t.size())) {
      s_.replace(pos, f.size(), t);
      ++n;
    }
    return n;
  }
  int Remove(Ch c) {
    const auto before = s_.size();
    std::erase(s_, c);
    return static_cast<int>(before - s_.size());
  }
  // The character is inserted through a one-character temporary string.
  int Insert(int index, Ch c) { return Insert(index, TStringT(c).c_str()); }
  int Insert(int index, const Ch* text) {
    if (index < 0) index = 0;
    if (index > GetLength()) index = GetLength();
    if (text) s_.insert(index, text);
    return GetLength();
  }
  int Delete(int index, int count = 1) {
    // erase clamps count at the end: "abc".Delete(1,10) leaves "a". An index out of range changes
    // nothing. The new length is returned either way.
    if (index >= 0 && index < GetLength() && count > 0) s_.erase(index, count);
    return GetLength();
  }
  TStringT& MakeLower() { for (auto& c : s_) c = Lower(c); return *this; }
  TStringT& MakeUpper() { for (auto& c : s_) c = Upper(c); return *this; }
  TStringT& MakeReverse() { std::reverse(s_.begin(), s_.end()); return *this; }

  TStringT& TrimRight() { while (!s_.empty() && IsSpace(s_.back())) s_.pop_back(); return *this; }
  TStringT& TrimLeft() {
    std::size_t i = 0;
    while (i < s_.size() && IsSpace(s_[i])) ++i;
    s_.erase(0, i);
    return *this;
  }
  // Trims the right side first, then the left. The result is the same in either order.
  TStringT& Trim() { return TrimRight().TrimLeft(); }
  TStringT& TrimRight(Ch c) { while (!s_.empty() && s_.back() == c) s_.pop_back(); return *this; }
  TStringT& TrimLeft(Ch c) {
    std::size_t i = 0;
    while (i < s_.size() && s_[i] == c) ++i;
    s_.erase(0, i);
    return *this;
  }
  TStringT& Trim(Ch c) { return TrimRight(c).TrimLeft(c); }

  // Formatting: the Windows meaning of %s (see win32/format.h).
  bool Format(const Ch* format, ...) {
    va_list args;
    va_start(args, format);
    // Format always reports success and replaces the whole text. AppendFormat adds to it instead.
    s_ = FormatV(format, args);
    va_end(args);
    return true;
  }
  void AppendFormat(const Ch* format, ...) {
    va_list args;
    va_start(args, format);
    s_ += FormatV(format, args);
    va_end(args);
  }

  // Comparison
  int Compare(const Ch* other) const { return View(s_).compare(View(other ? other : Blank())); }
  // Compares character by character after lowering, then by length: "abc" against "ABCD" gives -1,
  // and "abc" against "ABC" gives 0.
  int CompareNoCase(const Ch* other) const {
    const View a(s_), b(other ? other : Blank());
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const Ch x = Lower(a[i]), y = Lower(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  bool StartsWith(const TStringT& prefix, bool ignore_case = false) const {
    if (prefix.GetLength() > GetLength()) return false;
    // A prefix longer than the string never matches. Ignoring case compares only the leading piece
    // of the same length.
    return ignore_case ? Left(prefix.GetLength()).CompareNoCase(prefix) == 0 : s_.starts_with(prefix.s_);
  }
  bool EndsWith(const TStringT& suffix, bool ignore_case = false) const {
    if (suffix.GetLength() > GetLength()) return false;
    return ignore_case ? Right(suffix.GetLength()).CompareNoCase(suffix) == 0 : s_.ends_with(suffix.s_);
  }

  // Assigning null gives an empty string.
  TStringT& operator=(const Ch* s) { s_ = s ? s : Blank(); return *this; }
  TStringT& operator=(const Str& s) { s_ = s; return *this; }
  TStringT& operator=(Ch c) { s_.assign(1, c); return *this; }
  TStringT& operator+=(const TStringT& o) { s_ += o.s_; return *this; }
  TStringT& operator+=(const Ch* o) { if (o) s_ += o; return *this; }
  TStringT& operator+=(Ch c) { s_ += c; return *this; }
  TStringT& Append(const Ch* o, int len = -1) {
    if (o) s_.append(o, len < 0 ? std::char_traits<Ch>::length(o) : len);
    return *this;
  }

  friend TStringT operator+(const TStringT& a, const TStringT& b) { return TStringT(a.s_ + b.s_); }
  friend TStringT operator+(const TStringT& a, const Ch* b) { TStringT r(a); r += b; return r; }
  friend TStringT operator+(const Ch* a, const TStringT& b) { TStringT r(a); r += b; return r; }
  friend TStringT operator+(const TStringT& a, Ch b) { TStringT r(a); r += b; return r; }
  friend TStringT operator+(Ch a, const TStringT& b) { TStringT r(a); r += b; return r; }
  friend bool operator==(const TStringT& a, const TStringT& b) { return a.s_ == b.s_; }
  // Goes through Compare, so a null C string is equal to an empty string.
  friend bool operator==(const TStringT& a, const Ch* b) { return a.Compare(b) == 0; }
  friend bool operator==(const Ch* a, const TStringT& b) { return b.Compare(a) == 0; }
  friend bool operator!=(const TStringT& a, const TStringT& b) { return a.s_ != b.s_; }
  friend bool operator!=(const TStringT& a, const Ch* b) { return a.Compare(b) != 0; }
  friend bool operator!=(const Ch* a, const TStringT& b) { return b.Compare(a) != 0; }
  // Ordered containers compare the text: without this, C++20's synthesized comparison of
  // std::pair would pick the built-in pointer <=> through the implicit conversion.
  friend auto operator<=>(const TStringT& a, const TStringT& b) { return a.s_ <=> b.s_; }
  // Both operators compare code units in order, without case folding, consistent with operator<=>.
  friend bool operator<(const TStringT& a, const TStringT& b) { return a.s_ < b.s_; }
  friend bool operator>(const TStringT& a, const TStringT& b) { return a.s_ > b.s_; }

 private:
  // One shared empty C string stands in for null arguments.
  static const Ch* Blank() { static const Ch kEmpty[1] = {0}; return kEmpty; }
  static int Pos(std::size_t p) { return p == Str::npos ? -1 : static_cast<int>(p); }
  static bool IsSpace(Ch c) {
    // Narrow spaces are ' ' and '\t' through '\r' (tab, line feed, vertical tab, form feed,
    // carriage return). Other bytes, including UTF-8 bytes, are never spaces.
    if constexpr (sizeof(Ch) == 1) return c == ' ' || (c >= '\t' && c <= '\r');
    else return std::iswspace(static_cast<wint_t>(c)) || c == L' ' || (c >= L'\t' && c <= L'\r');
  }
  static Ch Lower(Ch c) {
    // The narrow form folds only A to Z, so UTF-8 multibyte characters pass through unchanged.
    if constexpr (sizeof(Ch) == 1) return (c >= 'A' && c <= 'Z') ? static_cast<Ch>(c + 32) : c;
    else return static_cast<Ch>(std::towlower(static_cast<wint_t>(c)));
  }
  static Ch Upper(Ch c) {
    if constexpr (sizeof(Ch) == 1) return (c >= 'a' && c <= 'z') ? static_cast<Ch>(c - 32) : c;
    else return static_cast<Ch>(std::towupper(static_cast<wint_t>(c)));
  }
  // The narrow or wide formatter is chosen at compile time from the character size.
  static Str FormatV(const Ch* format, va_list args) {
    if constexpr (sizeof(Ch) == 1) return win32::StringFormatVA(format, args);
    else return win32::StringFormatVW(format, args);
  }

  Str s_;
};

using SStringW = TStringT<wchar_t>;
using SStringA = TStringT<char>;
using SStringT = SStringW;

// Conversions between the two: narrow text is UTF-8 (the code page argument is accepted
// for the toolkit's signature and ignored: every narrow text here is UTF-8).
inline SStringA S_CW2A(const SStringW& s, unsigned int /*code_page*/ = 0) { return SStringA(win32::WideToUtf8Str(s.str())); }
// The code page is ignored in both directions: narrow text is always treated as UTF-8.
inline SStringW S_CA2W(const SStringA& s, unsigned int /*code_page*/ = 0) { return SStringW(win32::Utf8ToWideStr(s.str())); }

}  // namespace SOUI

template <typename Ch>
struct std::hash<SOUI::TStringT<Ch>> {
  // Hashes the underlying string, so strings that are equal under operator== hash alike.
  std::size_t operator()(const SOUI::TStringT<Ch>& s) const noexcept { return std::hash<std::basic_string<Ch>>()(s.str()); }
};
