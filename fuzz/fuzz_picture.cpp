// Picture decoding: any file is analysed and opened to a picture or a failure, without harm.
#include "fuzz_util.h"
#include "imgconv/imgconv.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  if (OnInitMagick((*argv)[0], fuzzutil::Scratch().c_str(), 0) != 0) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzutil::WriteFile("in.pic", data, size);
  IImgConvert* converter = CrceateImgConvert();
  ImageInfo info{};
  converter->Analyze(&info, path.c_str(), 0, 0);
  if (converter->Open(path.c_str())) converter->AfterOpen();
  ReleaseImgConvert(converter);
  return 0;
}
