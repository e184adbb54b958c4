// lumapack-gs: runs one Ghostscript job for the PDF compressor and reports its output
// over stdout as frames (see pdf/gs_protocol.h). The parent ends it with SIGKILL on stop.
#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../pdf/gs_protocol.h"
#include "win32/regular_file.h"

namespace {

bool WriteAll(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(1, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

int GSDLLCALL StdIn(void*, char*, int) { return 0; }
int GSDLLCALL StdOut(void*, const char* text, int length) {
  if (length > 0) WriteAll(gs_protocol::EncodeFrame(gs_protocol::kStdOut, text, static_cast<std::uint32_t>(length)));
  return length;
}
int GSDLLCALL StdErr(void*, const char* text, int length) {
  if (length > 0) WriteAll(gs_protocol::EncodeFrame(gs_protocol::kStdErr, text, static_cast<std::uint32_t>(length)));
  return length;
}
int GSDLLCALL Poll(void*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // A program killed while we run takes us with it: no Ghostscript writes on for nobody.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::vector<char*> args(argv + 1, argv + argc);
  // The last argument is the source. Ghostscript reads it through our own descriptor: a FIFO
  // or a device put under the name is refused here instead of holding the run.
  std::string source;
  if (argc > 2) {
    const int fd = win32::OpenRegularFileForReading(args.back());
    if (fd < 0) {
      WriteAll(gs_protocol::EncodeCode(gs_protocol::kFinalCode, gs_error_undefinedfilename));
      return 0;
    }
    source = win32::FdPath(fd);
    args.back() = source.data();
  }

  void* instance = nullptr;
  int code = gsapi_new_instance(&instance, nullptr);
  if (code < 0) {
    WriteAll(gs_protocol::EncodeCode(gs_protocol::kInstanceFailed, code));
    return 1;
  }
  gsapi_set_stdio_with_handle(instance, StdIn, StdOut, StdErr, nullptr);
  gsapi_set_poll_with_handle(instance, Poll, nullptr);
  code = gsapi_set_arg_encoding(instance, GS_ARG_ENCODING_UTF8);
  if (code == 0) code = gsapi_init_with_args(instance, static_cast<int>(args.size()), args.data());
  int exitCode = gsapi_exit(instance);
  if (code == 0 || code == gs_error_Quit) code = exitCode;
  gsapi_delete_instance(instance);
  WriteAll(gs_protocol::EncodeCode(gs_protocol::kFinalCode, code));
  return 0;
}
