// Base64: any text decodes or is refused without harm, and encoded bytes decode to themselves.
#include <string>

#include "foundation/encoders.h"
#include "fuzz_util.h"
#include "win32/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes;
  (void)CBase64Ex::Decode(std::string_view(reinterpret_cast<const char*>(data), size), bytes);
  CBase64Ex encoder;
  const std::string text = encoder.Encode(data, static_cast<std::uint32_t>(size));
  std::string back;
  if (size > 0 && (!CBase64Ex::Decode(text, back) || back != std::string(reinterpret_cast<const char*>(data), size)))
    fuzzutil::Fail();
  if (win32::WideToUtf8Str(encoder.EncodeW(data, static_cast<std::uint32_t>(size))) != text) fuzzutil::Fail();
  return 0;
}
