#pragma once
// Rewrites one PDF into a smaller one with Ghostscript's pdfwrite device.
// Ghostscript runs in a helper process of ours (lumapack-gs) so that a stop can end a
// running file at once; its output is fed back through the callbacks below.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "document/pdf/pdf_structure.h"

class CGsPdfCompressor {
 public:
  using ProgressCallback = std::function<void(double percent, int page, int pageTotal)>;
  using ReportCallback = std::function<void(int code, std::wstring text, std::wstring inputPath)>;

  CGsPdfCompressor() = default;
  ~CGsPdfCompressor() = default;
  CGsPdfCompressor(const CGsPdfCompressor&) = delete;
  CGsPdfCompressor& operator=(const CGsPdfCompressor&) = delete;

  // Reports the outcome through exactly one of errorCallback / resultCallback.
  void Compress(std::wstring inputPath, std::wstring outputPath, int preset, int resolution);

  // Ghostscript's stdio and poll callbacks; caller is the compressor.
  static int OnStdIn(void* caller, char* buffer, int length);
  static int OnStdOut(void* caller, const char* text, int length);
  static int OnStdErr(void* caller, const char* text, int length);
  static int OnPoll(void* caller);

  // The argument vector handed to Ghostscript (UTF-8), index 0 being the program name.
  static std::vector<std::string> BuildArguments(const std::wstring& inputPath, const std::wstring& outputPath,
                                                 int preset, int resolution);
  // Where the helper program is looked for: beside the running program, else in the
  // installation's private folder.
  static std::string HelperPath();

  ProgressCallback progressCallback;
  ReportCallback errorCallback;
  ReportCallback resultCallback;
  int pageTotal = 0;
  // Bookmarks counted at most; a source with more is kept as it is.
  int outlineBudget = docpdf::kOutlineBudget;
  std::atomic<bool> cancel{false};

 private:
  void NoteText(const char* text, int length);

  // What Ghostscript printed, kept to recognise its error lines after the run.
  std::string transcript_;
};
