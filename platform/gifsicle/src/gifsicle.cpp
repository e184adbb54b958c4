#include "gifsicle/gifsicle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "win32/child_process.h"
#include "win32/regular_file.h"
#include "win32/unique_fd.h"

namespace {

constexpr std::size_t kMaxArgs = 100;
constexpr std::size_t kMaxErrorBytes = 64 * 1024;
// Progress is reported in thousandths: the first half while gifsicle reads its input, the
// second half rises with time, since gifsicle says nothing of its own progress.
constexpr std::uint64_t kTotal = 1000;
constexpr std::uint64_t kReadShare = 500;

std::mutex& ProgramMutex() {
  static std::mutex m;
  return m;
}
std::string& ProgramSlot() {
  static std::string program = "gifsicle";
  return program;
}
thread_local std::string tLastError;
thread_local bool tOverLimit = false;
thread_local int tOutputError = 0;

// Buffered reads of a descriptor from offset 0 with pread, as gifsicle's reader reads its
// file: a byte past the end reads as 0 (the walk asks AtEnd where gifsicle asks for the end of
// the file), so a cut or damaged file only ends the walk.
class BlockReader {
 public:
  explicit BlockReader(int fd) : fd_(fd) {}
  bool AtEnd() { return pos_ == len_ && !Fill(); }
  // The next byte; 0 past the end.
  unsigned Byte() {
    if (AtEnd()) {
      pastEnd_ = true;
      return 0;
    }
    return buf_[pos_++];
  }
  void Read(unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(Byte());
  }
  void Skip(std::size_t n) {
    while (n > 0 && !AtEnd()) {
      const std::size_t step = std::min(n, len_ - pos_);
      pos_ += step;
      n -= step;
    }
  }
  // The offset of the next byte.
  std::uint64_t Position() const { return static_cast<std::uint64_t>(offset_) - len_ + pos_; }
  // A chain of data sub-blocks (size byte, data) up to its 0 terminator, or to the end; the
  // bytes of data the sizes state.
  std::uint64_t SkipSubBlocks() {
    std::uint64_t total = 0;
    for (unsigned size = Byte(); size != 0; size = Byte()) {
      Skip(size);
      total += size;
    }
    return total;
  }
  // True once a read went past the end.
  bool PastEnd() const { return pastEnd_; }

 private:
  bool Fill() {
    ssize_t n;
    do {
      n = ::pread(fd_, buf_, sizeof buf_, offset_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    offset_ += n;
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
  }

  int fd_;
  off_t offset_ = 0;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool pastEnd_ = false;
  unsigned char buf_[64 * 1024];
};

std::uint32_t Le16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8); }

// Bytes the child has read so far ("rchar" of /proc/PID/io); 0 when unknown.
std::uint64_t BytesRead(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/io", static_cast<int>(pid));
  std::ifstream in(name);
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// The output named after "-o" or "--output"; empty when there is none.
std::string OutputOf(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
    if (argv[i] == "-o" || argv[i] == "--output") return argv[i + 1];
  }
  return {};
}

class Progress {
 public:
  Progress(void* context, GifsicleProgressFn fn, std::uint64_t inputBytes)
      : context_(context), fn_(fn), input_(inputBytes), start_(std::chrono::steady_clock::now()) {}

  // Reports the current estimate; true when the callback asks to stop.
  bool Report(std::uint64_t bytesRead) {
    std::uint64_t done = 0;
    if (input_ > 0) done = std::min<std::uint64_t>(kReadShare, bytesRead * kReadShare / input_);
    if (done >= kReadShare || input_ == 0) {
      if (!readAll_) {
        readAll_ = true;
        readAt_ = std::chrono::steady_clock::now();
      }
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - readAt_).count();
      // Rises towards the end without reaching it: half of what is left every two seconds.
      done = kReadShare + static_cast<std::uint64_t>((kTotal - kReadShare - 1) * (1.0 - 1.0 / (1.0 + t / 2.0)));
    }
    done = std::max(done, last_);
    done = std::min(done, kTotal - 1);
    last_ = done;
    return fn_ != nullptr && fn_(context_, done, kTotal) != 0;
  }
  void Final() {
    if (fn_ != nullptr) fn_(context_, 1, 1);
  }

 private:
  void* context_;
  GifsicleProgressFn fn_;
  std::uint64_t input_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point readAt_;
  bool readAll_ = false;
  std::uint64_t last_ = 0;
};

void DrainInto(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    const std::size_t room = kMaxErrorBytes - std::min(kMaxErrorBytes, out.size());
    out.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
  }
}

// Waits up to limit for the child to end; true when it was reaped.
bool WaitFor(win32::ChildProcess& child, int& status, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (child.TryWait(status)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::int64_t CountWholeGifFrames(const std::string& path) {
  const win32::UniqueFd fd(win32::OpenRegularFileForReading(path));
  GifGeometry g;
  struct stat st {};
  if (!fd || !ReadGifGeometryFd(fd.get(), g) || !g.whole || g.junkBytes != 0 || ::fstat(fd.get(), &st) != 0) return -1;
  // The trailer must be the last byte: anything after it is not a file gifsicle wrote whole.
  return g.trailerEnd == static_cast<std::uint64_t>(st.st_size) ? g.frames : -1;
}

bool ReadGifGeometryFd(int fd, GifGeometry& g) {
  g = GifGeometry{};
  auto reader = std::make_unique<BlockReader>(fd);
  BlockReader& in = *reader;
  // gifsicle takes "GIF" and any three bytes as a version; a file shorter than the screen
  // descriptor states no canvas.
  unsigned char head[13];
  in.Read(head, sizeof head);
  if (in.PastEnd() || std::memcmp(head, "GIF", 3) != 0) return false;
  g.screenWidth = g.canvasWidth = Le16(head + 6);
  g.screenHeight = g.canvasHeight = Le16(head + 8);
  // The global colour table: 3 x 2^(N+1) bytes when its flag is set.
  if ((head[10] & 0x80) != 0) in.Skip(static_cast<std::size_t>(3) << ((head[10] & 7) + 1));
  while (!in.AtEnd()) {
    const unsigned block = in.Byte();
    if (block == 0x3B) {
      g.whole = true;
      g.trailerEnd = in.Position();
      return true;
    }
    if (block == 0x21) {
      // Every extension is a chain of sub-blocks up to a 0, but gifsicle reads the first
      // sub-block of a graphic control or an application extension whatever its size, and
      // only then the chain: a first size of 0 does not end those two.
      const unsigned label = in.Byte();
      if (label == 0xF9 || label == 0xFF) in.Skip(in.Byte());
      in.SkipSubBlocks();
    } else if (block == 0x2C) {
      unsigned char desc[9];
      in.Read(desc, sizeof desc);
      // The frame counts once its introducer is read: gifsicle adds it whatever follows.
      ++g.frames;
      const std::uint32_t left = Le16(desc), top = Le16(desc + 2);
      std::uint32_t width = Le16(desc + 4), height = Le16(desc + 6);
      // A side of 0 is the screen's; a frame still empty, or reaching past 65535, becomes
      // one pixel at its place, and gifsicle skips its data without decoding it.
      if (width == 0) width = g.screenWidth;
      if (height == 0) height = g.screenHeight;
      const bool ignored = width == 0 || height == 0 || left + width > 0xFFFF || top + height > 0xFFFF;
      if (ignored) width = height = 1;
      g.canvasWidth = std::max(g.canvasWidth, left + width);
      g.canvasHeight = std::max(g.canvasHeight, top + height);
      if ((desc[8] & 0x80) != 0) in.Skip(static_cast<std::size_t>(3) << ((desc[8] & 7) + 1));
      if (ignored) {
        // Skipped from the LZW code size byte on, read as a block size.
        in.SkipSubBlocks();
        g.workPixels += 1;
        continue;
      }
      in.Byte();  // LZW code size
      const std::uint64_t data = in.SkipSubBlocks();
      // No more pixels than the frame has, nor than its data can decode: a code of b bits
      // gives at most 2^b pixels, so a bit at most 4096 / 12.
      const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
      g.workPixels += std::min(area, (data * 8 * 4096 + 11) / 12);
    } else if (++g.junkBytes > kGifMaxJunkBytes) {
      // gifsicle skips a byte that introduces no block, and ends the stream at the 21st.
      return true;
    }
  }
  return true;
}

bool ReadGifGeometry(const std::string& path, GifGeometry& geometry) {
  geometry = GifGeometry{};
  const win32::UniqueFd fd(win32::OpenRegularFileForReading(path));
  return fd && ReadGifGeometryFd(fd.get(), geometry);
}

std::uint64_t GifsicleAddressSpaceBytes(std::uint64_t inputBytes) {
  const std::uint64_t room = kGifsicleMaxAddressSpaceBytes - kGifsicleAddressSpaceBaseBytes;
  const std::uint64_t forInput = inputBytes >= room ? room : std::min(room, inputBytes + inputBytes / 4);
  return kGifsicleAddressSpaceBaseBytes + forInput;
}

unsigned GifsicleCpuSeconds(std::uint64_t inputBytes, std::uint64_t workPixels) {
  // Whole MiB and whole seconds of pixels: a small file gets the base, which bounds a few bytes.
  constexpr std::uint64_t kMost = 1u << 30;
  const std::uint64_t seconds = kGifsicleCpuSecondsBase + std::min(inputBytes >> 20, kMost) * kGifsicleCpuSecondsPerMiB +
                                std::min(workPixels / kGifsiclePixelsPerCpuSecond, kMost);
  return static_cast<unsigned>(std::min(seconds, kMost));
}

bool GifsicleLastRunOverLimit() { return tOverLimit; }

int GifsicleLastOutputError() { return tOutputError; }

void SetGifsicleProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(ProgramMutex());
  ProgramSlot() = path.empty() ? "gifsicle" : path;
}

std::string GetGifsicleProgram() {
  std::lock_guard<std::mutex> lock(ProgramMutex());
  return ProgramSlot();
}

std::string GetGifsicleLastErrorOutput() { return tLastError; }

int RunGifsicle(void* context, GifsicleProgressFn progress, const char* types, ...) {
  std::vector<std::string> argv;
  va_list ap;
  va_start(ap, types);
  for (const char* t = types; t != nullptr && *t != '\0' && argv.size() < kMaxArgs; ++t) {
    const char* arg = va_arg(ap, const char*);
    argv.emplace_back(arg != nullptr ? arg : "");
  }
  va_end(ap);
  return RunGifsicleArgs(context, progress, argv);
}

int RunGifsicleArgs(void* context, GifsicleProgressFn progress, const std::vector<std::string>& argvIn) {
  tLastError.clear();
  tOverLimit = false;
  tOutputError = 0;
  std::vector<std::string> argv(argvIn.begin(), argvIn.begin() + static_cast<std::ptrdiff_t>(std::min(argvIn.size(), kMaxArgs)));
  Progress report(context, progress, 0);
  if (argv.empty()) {
    report.Final();
    return 1;
  }
  const std::string output = OutputOf(argv);

  // Each source reaches gifsicle as a descriptor of its regular file (3, 4, ... in the child):
  // a FIFO or a device under the name is refused here instead of holding the child.
  std::vector<win32::UniqueFd> sources;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    struct stat st {};
    if (argv[i] == output || argv[i].empty() || argv[i][0] == '-' || ::stat(argv[i].c_str(), &st) != 0) continue;
    win32::UniqueFd fd(win32::OpenRegularFileForReading(argv[i]));
    if (!fd) {
      tLastError = "gifsicle: " + argv[i] + ": " + std::strerror(errno);
      report.Final();
      return 1;
    }
    argv[i] = "/dev/fd/" + std::to_string(3 + sources.size());
    sources.push_back(std::move(fd));
  }
  std::vector<int> sourceFds;
  // The caps follow what the sources hold and state, read from the descriptors gifsicle gets.
  std::uint64_t inputBytes = 0;
  std::uint64_t workPixels = 0;
  for (const win32::UniqueFd& fd : sources) {
    sourceFds.push_back(fd.get());
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) inputBytes += static_cast<std::uint64_t>(st.st_size);
    GifGeometry g;
    if (ReadGifGeometryFd(fd.get(), g)) workPixels += g.workPixels;
  }
  Progress ticks(context, progress, inputBytes);
  // An output named by one of our descriptors (a work file made for this run) is written
  // through that descriptor, handed on after the sources: gifsicle never opens a name that
  // someone else could have changed since.
  std::string childOutput = output;
  if (const int outputFd = win32::FdOfPath(output); outputFd >= 0) {
    childOutput = "/dev/fd/" + std::to_string(3 + sourceFds.size());
    sourceFds.push_back(outputFd);
    for (std::size_t i = 1; i + 1 < argv.size(); ++i)
      if (argv[i] == "-o" || argv[i] == "--output") argv[i + 1] = childOutput;
  }

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    report.Final();
    return 1;
  }
  win32::UniqueFd errRead(pipeFds[0]);
  win32::UniqueFd errWrite(pipeFds[1]);

  const std::string program = GetGifsicleProgram();
  win32::ChildOptions options;
  options.argv = argv;
  options.program = program;
  options.search_path = true;
  options.stderr_fd = errWrite.get();
  options.extra_fds = sourceFds;
  // The child ends with the thread that started it: a killed program leaves no gifsicle
  // writing on.
  options.die_with_parent = true;
  options.default_signals = {SIGPIPE, SIGTERM, SIGINT, SIGXCPU};
  // A GIF that states a huge canvas in a few bytes would take gigabytes and minutes.
  options.address_space_bytes = GifsicleAddressSpaceBytes(inputBytes);
  options.cpu_seconds = GifsicleCpuSeconds(inputBytes, workPixels);
  options.no_core_file = true;
  win32::ChildProcess child;
  const int startError = child.Start(options);
  errWrite.reset();
  if (startError != 0) {
    tLastError = "gifsicle: " + program + ": " + std::strerror(startError);
    report.Final();
    return 1;
  }
  const pid_t pid = child.pid();
  ::fcntl(errRead.get(), F_SETFL, ::fcntl(errRead.get(), F_GETFL) | O_NONBLOCK);

  std::string errors;
  int status = 0;
  bool stopped = false;
  bool ended = false;
  while (!ended) {
    pollfd p{errRead.get(), POLLIN, 0};
    ::poll(&p, 1, 20);
    DrainInto(errRead.get(), errors);
    if (WaitFor(child, status, std::chrono::milliseconds(0))) {
      ended = true;
      break;
    }
    if (ticks.Report(BytesRead(pid))) {
      stopped = true;
      child.Kill(SIGTERM);
      if (!WaitFor(child, status, std::chrono::milliseconds(150))) {
        child.Kill(SIGKILL);
        WaitFor(child, status, std::chrono::milliseconds(5000));
      }
      ended = true;
    }
  }
  DrainInto(errRead.get(), errors);
  tLastError = errors;
  const bool exitedClean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!stopped && !exitedClean) {
    // Past its CPU time the child gets SIGXCPU; past its address space gifsicle gives up in
    // its own words.
    tOverLimit = (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) ||
                 errors.find("Out of memory") != std::string::npos || errors.find("out of memory") != std::string::npos;
    // An output it may not open is named with the system's reason.
    for (const int err : {EACCES, EPERM, EROFS}) {
      if (!output.empty() && errors.find(childOutput + ": " + std::strerror(err)) != std::string::npos) tOutputError = err;
    }
  }
  const bool ok = !stopped && exitedClean && !output.empty() && CountWholeGifFrames(output) > 0;
  report.Final();
  return ok ? 0 : 1;
}
