// Command frames of the command socket and WM_COPYDATA payloads: any bytes in any chunks
// are cut into frames without harm and the reader stays bounded; a payload decodes to
// strings that encode and decode to themselves.
#include <string>

#include "fuzz_util.h"
#include "shell/command_handover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the chunk size, as reads of a socket split what arrives.
  const std::size_t chunk = 1 + data[0] % 64;
  CCommandFrameReader reader;
  for (std::size_t at = 1; at < size; at += chunk) {
    const std::size_t n = std::min(chunk, size - at);
    reader.Append(reinterpret_cast<const char*>(data + at), n);
    for (const std::wstring& frame : reader.TakeFrames())
      if (frame.find(L"||//") != std::wstring::npos) fuzzutil::Fail();
    if (reader.PendingUnits() * 2 > kMaxCommandFrameBytes + chunk) fuzzutil::Fail();
  }
  const std::vector<std::wstring> strings = DecodeCopyDataPayload(data + 1, static_cast<DWORD>(size - 1));
  const std::string again = EncodeCopyDataPayload(strings);
  if (DecodeCopyDataPayload(again.data(), static_cast<DWORD>(again.size())) != strings) fuzzutil::Fail();
  CPendingShellCommand pending;
  COPYDATASTRUCT cds{kCopyDataShellCommand, static_cast<DWORD>(size - 1), const_cast<std::uint8_t*>(data + 1)};
  StoreCopyDataCommand(&cds, pending);
  return 0;
}
