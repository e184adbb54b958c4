#pragma once
// What the engine and its MediaInfo helper (lumapack-mediainfo) say to each other over the
// helper's socket. Request: the path's length (uint32, host order) and the path in UTF-8.
// Reply: one line "1<TAB>duration<TAB>audio bit rate<TAB>video bit rate\n" with the library's
// texts ("Duration/String3" of the general stream, "BitRate" of the first audio and video
// stream, each possibly empty), or "0<TAB><TAB><TAB>\n" when the library could not open it.
#include <cstdint>
#include <string>

namespace mediainfo_protocol {

// The helper's address space: ample for the library on real files (a few tens of MB), far
// below what a hostile one makes it take.
inline constexpr std::uint64_t kAddressSpaceBytes = 256ull << 20;
// How long the program waits for one answer before it ends the helper.
inline constexpr int kAnswerTimeoutMs = 3000;
// The helper ends itself after this long on one file, should nobody be waiting.
inline constexpr unsigned kSelfLimitSeconds = 5;
inline constexpr std::uint32_t kMaxPathBytes = 1u << 16;

inline std::string EncodeRequest(const std::string& path) {
  const auto size = static_cast<std::uint32_t>(path.size());
  std::string bytes(reinterpret_cast<const char*>(&size), sizeof size);
  return bytes + path;
}

inline std::string EncodeReply(bool opened, const std::string& duration, const std::string& audioBitRate,
                               const std::string& videoBitRate) {
  return std::string(opened ? "1" : "0") + "\t" + duration + "\t" + audioBitRate + "\t" + videoBitRate + "\n";
}

}  // namespace mediainfo_protocol
