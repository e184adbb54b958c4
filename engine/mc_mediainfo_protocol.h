#pragma once
// What the engine and its MediaInfo helper (lumapack-mediainfo) say to each other over the
// helper's socket. Once the library is loaded the helper sends one byte, kReady: the
// program's wait for answers starts there, not at the helper's start (on a busy machine the
// start alone can take seconds). Request: the path's length (uint32, host order) and the path
// in UTF-8. Reply: one line "1<TAB>duration<TAB>audio bit rate<TAB>video bit rate\n" with the
// library's texts ("Duration/String3" of the general stream, "BitRate" of the first audio and
// video stream, each possibly empty), or "0<TAB><TAB><TAB>\n" when the library could not open
// it.
#include <cstdint>
#include <string>

namespace mediainfo_protocol {

// The helper's address space: ample for the library on real files (a few tens of MB), far
// below what a hostile one makes it take.
inline constexpr std::uint64_t kAddressSpaceBytes = 256ull << 20;
// The CPU time the library may spend on one file (RLIMIT_CPU, raised by the helper before each
// file); past it the helper ends and the file counts as over the limit. CPU time, not wall
// time, so a machine busy with other work does not turn good files away.
inline constexpr unsigned kCpuSecondsPerFile = 4;
// Backstops for a helper that is stuck rather than working (blocked on a read that never
// ends): how long the program waits, for the ready byte and then for one answer, while the
// helper uses no CPU time; and the longest wait whatever the helper does.
inline constexpr int kReadyTimeoutMs = 30000;
inline constexpr int kAnswerTimeoutMs = 30000;
inline constexpr int kWaitLimitMs = 300000;
// The helper ends itself after this long on one file, should nobody be waiting (a program
// that ended while the helper was blocked on a read); longer than any wait of the program.
inline constexpr unsigned kSelfLimitSeconds = kWaitLimitMs / 1000 + 10;
// The byte the helper sends once it is ready.
inline constexpr char kReady = 'R';
// The helper's exit status when a file ran past its CPU time.
inline constexpr int kOverCpuExitCode = 3;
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
