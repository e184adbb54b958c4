#pragma once
// Text handed out into a caller's buffer as the Win32 getters do it.
#include <algorithm>
#include <cstddef>
#include <string_view>

namespace win32::detail {

// Copies at most size - 1 characters and a NUL; returns the characters copied. size > 0.
inline std::size_t CopyToCallerBuffer(std::wstring_view text, wchar_t* buffer, std::size_t size) {
  const std::size_t n = std::min(text.size(), size - 1);
  text.copy(buffer, n);
  buffer[n] = 0;
  return n;
}

}  // namespace win32::detail
