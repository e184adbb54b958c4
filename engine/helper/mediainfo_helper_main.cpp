// lumapack-mediainfo: answers MediaInfo queries for the engine, one file per request, for as
// long as its socket stays open (see mc_mediainfo_protocol.h). The library runs here, not in
// the program, because some inputs make it run for minutes and take gigabytes: this process
// caps its address space and the CPU time of each file, and ends itself when one file takes
// too long; the program kills it when it is stuck.
#include <dlfcn.h>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/mc_mediainfo_protocol.h"
#include "win32/regular_file.h"

namespace {

enum MediaInfoStream { kStreamGeneral = 0, kStreamVideo = 1, kStreamAudio = 2 };
constexpr int kInfoText = 1;
constexpr int kInfoName = 0;

using NewFn = void* (*)();
using OpenFn = size_t (*)(void*, const wchar_t*);
using GetFn = const wchar_t* (*)(void*, int, size_t, const wchar_t*, int, int);
using CloseFn = void (*)(void*);
using DeleteFn = void (*)(void*);

struct Api {
  NewFn newFn = nullptr;
  OpenFn openFn = nullptr;
  GetFn getFn = nullptr;
  CloseFn closeFn = nullptr;
  DeleteFn deleteFn = nullptr;
  bool Usable() const { return newFn && openFn && getFn && closeFn && deleteFn; }
};

Api Load(const char* name) {
  Api api;
  if (void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
    api.newFn = reinterpret_cast<NewFn>(dlsym(lib, "MediaInfo_New"));
    api.openFn = reinterpret_cast<OpenFn>(dlsym(lib, "MediaInfo_Open"));
    api.getFn = reinterpret_cast<GetFn>(dlsym(lib, "MediaInfo_Get"));
    api.closeFn = reinterpret_cast<CloseFn>(dlsym(lib, "MediaInfo_Close"));
    api.deleteFn = reinterpret_cast<DeleteFn>(dlsym(lib, "MediaInfo_Delete"));
  }
  return api;
}

bool ReadAll(void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(0, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(1, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string Narrow(const wchar_t* text) {
  if (!text) return {};
  std::string out;
  char buffer[MB_LEN_MAX];
  mbstate_t state{};
  for (; *text; ++text) {
    size_t n = wcrtomb(buffer, *text, &state);
    if (n == static_cast<size_t>(-1)) continue;
    out.append(buffer, n);
  }
  // The reply separates values by tabs and ends with a newline: neither belongs in a value.
  for (char& c : out)
    if (c == '\t' || c == '\n') c = ' ';
  return out;
}

std::wstring Widen(const std::string& text) {
  std::wstring out;
  mbstate_t state{};
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    wchar_t c = 0;
    size_t n = mbrtowc(&c, p, left, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return {};
    if (n == 0) n = 1;
    out.push_back(c);
    p += n;
    left -= n;
  }
  return out;
}

std::string Answer(const Api& api, const std::string& path) {
  // A FIFO or a device under the name is refused here instead of holding the helper until its
  // time runs out. The library opens the name itself; a swap in the moment between is ended
  // by the helper's time limit.
  const int fd = win32::OpenRegularFileForReading(path);
  if (fd < 0) return mediainfo_protocol::EncodeReply(false, {}, {}, {});
  ::close(fd);
  const std::wstring wide = Widen(path);
  void* handle = api.Usable() && !wide.empty() ? api.newFn() : nullptr;
  if (!handle) return mediainfo_protocol::EncodeReply(false, {}, {}, {});
  std::string reply;
  if (api.openFn(handle, wide.c_str()) != 0) {
    reply = mediainfo_protocol::EncodeReply(true, Narrow(api.getFn(handle, kStreamGeneral, 0, L"Duration/String3", kInfoText, kInfoName)),
                                            Narrow(api.getFn(handle, kStreamAudio, 0, L"BitRate", kInfoText, kInfoName)),
                                            Narrow(api.getFn(handle, kStreamVideo, 0, L"BitRate", kInfoText, kInfoName)));
    api.closeFn(handle);
  } else {
    reply = mediainfo_protocol::EncodeReply(false, {}, {}, {});
  }
  api.deleteFn(handle);
  return reply;
}

// The CPU limit for the next file: what this process has used so far, and the file's share.
void AllowCpuForOneFile() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
  rlimit limit{};
  ::getrlimit(RLIMIT_CPU, &limit);
  limit.rlim_cur = used + mediainfo_protocol::kCpuSecondsPerFile;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_CPU, &limit);
}

void EndOverCpuLimit(int) { ::_exit(mediainfo_protocol::kOverCpuExitCode); }

}  // namespace

int main(int argc, char** argv) {
  // Paths travel as UTF-8; the library turns wide paths into bytes with the locale.
  setlocale(LC_ALL, "C.UTF-8");
  const Api api = Load(argc > 1 ? argv[1] : "libmediainfo.so.0");
  // The cap counts from here, with the library mapped.
  rlimit limit{mediainfo_protocol::kAddressSpaceBytes, mediainfo_protocol::kAddressSpaceBytes};
  ::setrlimit(RLIMIT_AS, &limit);
  // Past a file's CPU time this process ends at once, without a core file.
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction overCpu {};
  overCpu.sa_handler = EndOverCpuLimit;
  ::sigaction(SIGXCPU, &overCpu, nullptr);
  if (!WriteAll(std::string(1, mediainfo_protocol::kReady))) return 0;
  for (;;) {
    uint32_t size = 0;
    if (!ReadAll(&size, sizeof size) || size > mediainfo_protocol::kMaxPathBytes) return 0;
    std::string path(size, '\0');
    if (!ReadAll(path.data(), size)) return 0;
    AllowCpuForOneFile();
    // Left alone, this process also ends itself once one file has taken too long (SIGALRM),
    // even when it waits on a read and nobody waits for the answer any more.
    ::alarm(mediainfo_protocol::kSelfLimitSeconds);
    const std::string reply = Answer(api, path);
    ::alarm(0);
    if (!WriteAll(reply)) return 0;
  }
}
