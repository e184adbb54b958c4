/*
 * Keeps each service object's error text in a growable wide buffer, and parses /name=value command
 * lines into a sorted map through the wide regex helper. The regex helper records its own failures
 * the same way. Parse clears the map first, so a refused line leaves it empty. BuildCommandLine
 * writes the map back out.
 */
#include "foundation/unite_base.h"

#include <cwchar>

#include "win32/format.h"
#include "win32/text.h"

namespace foundation::detail {
std::wstring WidenLibraryMessage(const char* text) { return win32::Utf8ToWideStr(text ? text : ""); }
}  // namespace foundation::detail

namespace {
constexpr std::uint32_t kInitialCapacity = 260;
}

// Both buffers start zero-filled, so GetErrorText and GetSecondText return an empty string before
// anything is set.
CUniteBase::CUniteBase()
    : errorText_(new wchar_t[kInitialCapacity]()),
      errorCapacity_(kInitialCapacity),
      secondText_(new wchar_t[kInitialCapacity]()) {}

void CUniteBase::SetErrorText(const std::wstring& text) {
  // The buffer holds the text up to an embedded NUL, as a C string would.
  const std::size_t length = std::wcslen(text.c_str());
  const std::uint32_t needed = static_cast<std::uint32_t>(length + 1);
  // The real buffer never holds fewer characters than errorCapacity_. Example: with capacity 260,
  // a 9-character text gives needed 10, so there is no reallocation and the capacity becomes 10.
  // The next 9-character text then reallocates, because 10 > 9.
  if (needed > errorCapacity_ - 1) errorText_.reset(new wchar_t[needed]());
  // The recorded capacity follows the last text, so a later longer text always finds room.
  errorCapacity_ = needed;
  std::wmemcpy(errorText_.get(), text.c_str(), length);
  errorText_[length] = L'\0';
}

void CUniteBase::FormatErrorText(const wchar_t* format, const std::wstring& text) {
  SetErrorText(win32::StringFormatW(format, text.c_str()));
}

// ---- CCmdLineParse ----------------------------------------------------------------------------

void CCmdLineParse::SetValue(const wchar_t* key, const wchar_t* value) {
  values_[key ? key : L""] = value ? value : L"";
}

void CCmdLineParse::BuildCommandLine(std::wstring& line) const {
  std::wstring out;
  for (const auto& [key, raw] : values_) {
    const std::size_t first = raw.find_first_not_of(L'"');
    std::wstring value;
    // Every leading and trailing quote is stripped before one pair is added, so a value parsed
    // with its quotes is not quoted twice. A value made only of quotes becomes empty.
    if (first != std::wstring::npos) value = raw.substr(first, raw.find_last_not_of(L'"') - first + 1);
    if (!out.empty()) out += L' ';
    out += key + L"=\"" + value + L"\"";
  }
  line = out;
}

bool CCmdLineParse::Parse(const wchar_t* commandLine) {
  values_.clear();
  const std::wstring line = commandLine ? commandLine : L"";
  std::vector<std::vector<std::wstring>> matches;
  if (!regex_.fetchAll(matches, L"(/\\S+)\\s*=(\".+?\"|\\S*)", line)) {
    FormatErrorText(L"Err:无法解析命令行参数\r\n%s", line);
    return false;
  }
  for (const auto& m : matches) {
    std::wstring key = m.size() > 1 ? m[1] : std::wstring();
    for (auto& c : key) {
      // Only ASCII capitals are lowered. The leading '/' stays part of the key, and a repeated key
      // keeps its last value.
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + (L'a' - L'A'));
    }
    values_[key] = m.size() > 2 ? m[2] : std::wstring();
  }
  return true;
}
