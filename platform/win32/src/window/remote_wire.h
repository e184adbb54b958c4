#pragma once
// The bytes of one request to another process's window registry socket and of its answer.
#include <cstdint>

namespace win32::detail {

inline constexpr std::uint32_t kMagic = 0x3157504C;  // "LPW1"
inline constexpr std::uint32_t kMaxPayload = 16u << 20;

// Besides these, the window operations of RemoteOp (window_state.h).
enum Op : std::uint32_t { kPing = 0, kSend = 6, kCopyData = 7 };

#pragma pack(push, 1)
struct Request {
  std::uint32_t magic;
  std::uint32_t op;
  std::uint64_t id;  // the window's handle number in the serving process
  std::uint32_t msg;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::uint64_t dwData;
  std::uint32_t length;  // payload bytes that follow (WM_COPYDATA)
};
struct Reply {
  std::int64_t result;
  std::uint32_t ok;
};
#pragma pack(pop)

}  // namespace win32::detail
