#pragma once
// CUniteBase: service objects report failure as false plus a reason kept in their error text.
// CRegEx wraps Boost.Regex for wide strings; CCmdLineParse reads and writes /name=value lines.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/regex.hpp>

class CUniteBase {
 public:
  CUniteBase();
  CUniteBase(const CUniteBase&) = delete;
  CUniteBase& operator=(const CUniteBase&) = delete;
  virtual ~CUniteBase() = default;

  virtual void Init() {}
  virtual const wchar_t* GetErrorText() const { return errorText_.get(); }
  virtual void ClearErrorText() { errorText_[0] = L'\0'; }
  virtual const wchar_t* GetSecondText() const { return secondText_.get(); }
  virtual void ClearSecondText() { secondText_[0] = L'\0'; }

  void SetErrorText(const std::wstring& text);
  // swprintf-like with one text argument (%s takes wide text).
  void FormatErrorText(const wchar_t* format, const std::wstring& text);

  std::uint32_t ErrorCapacity() const { return errorCapacity_; }

 private:
  std::unique_ptr<wchar_t[]> errorText_;
  std::uint32_t errorCapacity_ = 0;
  std::unique_ptr<wchar_t[]> secondText_;
};

template <class STR, class REGEX, class RESULTS>
class CRegEx : public CUniteBase {
 public:
  // Every match as one vector: the whole match, then each group (empty when it took no part).
  bool fetchAll(std::vector<std::vector<STR>>& out, STR pattern, STR text);

  STR defaultText;
  STR defaultPattern;
};

using CRegExW = CRegEx<std::wstring, boost::wregex, boost::match_results<std::wstring::const_iterator>>;

class CCmdLineParse : public CUniteBase {
 public:
  void SetValue(const wchar_t* key, const wchar_t* value);
  // Each switch as key="value" in key order, joined by one blank.
  void BuildCommandLine(std::wstring& line) const;
  bool Parse(const wchar_t* commandLine);

  const std::map<std::wstring, std::wstring>& Values() const { return values_; }

 private:
  CRegExW regex_;
  std::map<std::wstring, std::wstring> values_;
};

// ---- CRegEx -----------------------------------------------------------------------------------

namespace foundation::detail {
std::wstring WidenLibraryMessage(const char* text);
}

template <class STR, class REGEX, class RESULTS>
bool CRegEx<STR, REGEX, RESULTS>::fetchAll(std::vector<std::vector<STR>>& out, STR pattern, STR text) {
  if (pattern.empty()) pattern = defaultPattern;
  if (text.empty()) text = defaultText;
  if (pattern.empty() || text.empty()) return false;
  out.clear();
  try {
    const REGEX re(pattern, REGEX::perl);
    // The iterator goes on at the end of each match and steps over empty ones.
    using Iterator = boost::regex_iterator<typename STR::const_iterator>;
    for (Iterator it(text.cbegin(), text.cend(), re), last; it != last; ++it) {
      const RESULTS& m = *it;
      std::vector<STR> row;
      row.reserve(m.size());
      for (std::size_t i = 0; i < m.size(); ++i) row.push_back(m[i].matched ? STR(m[i].first, m[i].second) : STR());
      out.push_back(std::move(row));
    }
  } catch (const boost::regex_error& e) {
    FormatErrorText(L"fetch boost::bad_expression %s", foundation::detail::WidenLibraryMessage(e.what()));
    return false;
  } catch (const std::bad_weak_ptr& e) {
    FormatErrorText(L"fetch boost::bad_weak_ptr %s", foundation::detail::WidenLibraryMessage(e.what()));
    return false;
  } catch (const std::exception&) {
    FormatErrorText(L"boost::exception %s", L"CRegEx::fetchAll");
    return false;
  }
  return !out.empty();
}
