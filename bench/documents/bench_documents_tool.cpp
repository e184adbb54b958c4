// Driver of bench/documents/run.sh:
//   args PRESET RES IN OUT       the Ghostscript arguments, one a line
//   pdf PRESET RES IN OUT        compress a PDF; prints "ok SECONDS" or "fail CODE"
//   office STRENGTH IN OUT       compress an Office package; prints "ok SECONDS" or "fail CODE"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_timing.h"
#include "document/gs_pdf_compressor.h"
#include "document/office_engine.h"
#include "win32/text.h"

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if ((cmd == "args" || cmd == "pdf") && argc == 6) {
    int preset = std::atoi(argv[2]), res = std::atoi(argv[3]);
    std::wstring in = win32::Utf8ToWideStr(argv[4]), out = win32::Utf8ToWideStr(argv[5]);
    if (cmd == "args") {
      for (const auto& a : CGsPdfCompressor::BuildArguments(in, out, preset, res)) std::printf("%s\n", a.c_str());
      return 0;
    }
    CGsPdfCompressor gs;
    int code = 1;
    gs.resultCallback = [&](int c, std::wstring, std::wstring) { code = c; };
    gs.errorCallback = [&](int c, std::wstring, std::wstring) { code = c == 0 ? -1 : c; };
    auto start = std::chrono::steady_clock::now();
    gs.Compress(in, out, preset, res);
    double took = bench::SecondsSince(start);
    if (code != 0) return std::printf("fail %d\n", code), 1;
    std::printf("ok %.4f\n", took);
    return 0;
  }
  if (cmd == "office" && argc == 5) {
    COfficeEngine engine;
    engine.strength = std::atoi(argv[2]);
    int code = 0;
    engine.errorCallback = [&](int c, std::wstring, std::wstring) { code = c == 0 ? -1 : c; };
    auto start = std::chrono::steady_clock::now();
    if (!engine.AddPackage(win32::Utf8ToWideStr(argv[3]), win32::Utf8ToWideStr(argv[4]))) code = -1;
    if (code == 0) engine.CompressOfficePackage();
    double took = bench::SecondsSince(start);
    if (code != 0) return std::printf("fail %d\n", code), 1;
    std::printf("ok %.4f\n", took);
    return 0;
  }
  std::fprintf(stderr, "usage: %s args|pdf PRESET RES IN OUT | office STRENGTH IN OUT\n", argv[0]);
  return 2;
}
