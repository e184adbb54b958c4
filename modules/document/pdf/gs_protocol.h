#pragma once
// Frames from the Ghostscript helper to its parent: one type byte, a 32-bit little-endian
// length, then the payload. Text frames carry Ghostscript's output chunk by chunk.
#include <cstdint>
#include <string>

namespace gs_protocol {

enum FrameType : char {
  kStdOut = 'O',
  kStdErr = 'E',
  kInstanceFailed = 'N',  // payload: the 32-bit code of gsapi_new_instance
  kFinalCode = 'F',       // payload: the 32-bit final code of the run
};

inline std::string EncodeFrame(char type, const void* data, std::uint32_t length) {
  std::string frame;
  frame.reserve(5 + length);
  frame.push_back(type);
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  frame.append(static_cast<const char*>(data), length);
  return frame;
}

inline std::string EncodeCode(char type, std::int32_t code) {
  std::uint32_t u = static_cast<std::uint32_t>(code);
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xff);
  return EncodeFrame(type, bytes, 4);
}

inline std::uint32_t DecodeU32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

}  // namespace gs_protocol
