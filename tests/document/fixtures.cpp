/*
 * Shared helpers for the document tests. FixtureDir generates the fixtures with a Python script at
 * most once per process, and processes take turns on a lock file, skipping generation when the
 * stamp in .done matches the script. The package makers and many tests build Python or shell
 * command lines as strings, pass each argument through Quote, and run them through Shell.
 * KillWhenReady and RunInChild fork a child and run the body only there. The child ends with
 * _exit, so the test's own code never runs twice.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace docfix {

// The function-local static is initialised once per process, so the lock is taken and the script
// is checked only on the first call. An unset or empty LP_BINARY_DIR or LP_SOURCE_DIR falls back
// to the system temp folder or to the compile-time LP_TEST_SOURCE_DIR.
const std::string& FixtureDir() {
  static const std::string dir = [] {
    const char* bin = std::getenv("LP_BINARY_DIR");
    const char* src = std::getenv("LP_SOURCE_DIR");
    std::string root = bin && *bin ? bin : fs::temp_directory_path().string();
    std::string source = src && *src ? src : LP_TEST_SOURCE_DIR;
    std::string folder = root + "/document-fixtures";
    // Root must exist before the lock file inside it can be opened.
    fs::create_directories(root);
    // Test cases run as separate processes in parallel: one makes the fixtures, the others wait.
    int lock = ::open((root + "/document-fixtures.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    // The stamp names the script's contents: a changed script makes the fixtures again.
    std::ifstream script(source + "/tests/document/make_fixtures.py", std::ios::binary);
    // The stamp is the decimal text of std::hash over the script's bytes. When .done is missing,
    // made stays empty, and a decimal stamp is never empty, so a first run always generates.
    const std::string stamp = std::to_string(std::hash<std::string>{}(
        std::string(std::istreambuf_iterator<char>(script), std::istreambuf_iterator<char>())));
    std::ifstream done(folder + "/.done");
    std::string made;
    std::getline(done, made);
    // The whole folder goes first, so no fixture from an older script outlives a regeneration.
    if (made != stamp) {
      fs::remove_all(folder);
      std::string cmd = "/usr/bin/python3 " + Quote(source + "/tests/document/make_fixtures.py") + " " + Quote(folder);
      // Closing the descriptor releases the flock for the waiting processes. The exception leaves
      // the static uninitialised, so a later call tries again.
      if (std::system(cmd.c_str()) != 0) {
        ::close(lock);
        throw std::runtime_error("cannot make the document fixtures");
      }
      // The stamp is written only after the script succeeded. A generation cut short leaves no
      // .done, and the next run starts over.
      std::ofstream(folder + "/.done") << stamp << "\n";
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return folder;
  }();
  return dir;
}

// Plain concatenation: it forces the fixtures to exist but does not check that the named file is
// among them.
std::string Fixture(const std::string& name) { return FixtureDir() + "/" + name; }

// Wraps text in single quotes for a POSIX shell, and each embedded quote becomes '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// popen runs the line through /bin/sh. Standard output is read to EOF before pclose, so a chatty
// command cannot block on a full pipe. A failed popen or a command ended by a signal gives -1. The
// output is stored even when the exit status is nonzero.
int Shell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) text.append(buf, n);
  int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The error_code overload turns errors such as a denied lookup into false instead of an exception.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Returns -1 for a missing path and for anything file_size refuses, such as a folder.
long long SizeOf(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A missing folder stops the loop at once and gives an empty list, just like an empty folder.
// Folders are listed as well as files, as paths relative to path.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(fs::relative(it->path(), path).string());
  std::sort(names.begin(), names.end());
  return names;
}

// zipfile writes a truthful archive. Then the uncompressed-size field of the big entry is
// overwritten at offset 22 of its local header and offset 24 of its central header; the deflated
// data is unchanged. For example, inflated 40 MiB with declared 10 gives headers claiming 10 bytes
// for a stream that inflates to 40 MiB.
void MakeInflatingPackage(const std::string& path, long long inflated, long long declared) {
  const std::string script =
      "import sys, zipfile, struct\n"
      "path, inflated, declared = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
      "z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('[Content_Types].xml', '<Types/>')\n"
      "z.writestr('word/document.xml', '<w:document/>')\n"
      "z.writestr('word/media/big.bin', bytes(inflated))\n"
      "z.close()\n"
      "if declared >= 0:\n"
      "    data = bytearray(open(path, 'rb').read())\n"
      "    name = b'word/media/big.bin'\n"
      "    at = 0\n"
      "    while True:\n"
      "        at = data.find(b'PK\\x03\\x04', at)\n"
      "        if data[at + 30:at + 30 + len(name)] == name: break\n"
      "        at += 4\n"
      "    data[at + 22:at + 26] = struct.pack('<I', declared)\n"
      "    c = data.find(b'PK\\x01\\x02' )\n"
      "    while data[c + 46:c + 46 + len(name)] != name: c = data.find(b'PK\\x01\\x02', c + 4)\n"
      "    data[c + 24:c + 28] = struct.pack('<I', declared)\n"
      "    open(path, 'wb').write(data)\n";
  // The script goes as the -c argument; path and sizes follow it as sys.argv[1..3].
  if (Shell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(path) + " " + std::to_string(inflated) + " " +
            std::to_string(declared)) != 0)
    throw std::runtime_error("cannot make the inflating package");
}

// One entry's zeros are deflated once as a raw stream (wbits -15), and that same stream is written
// for each of count entries, with headers built by hand. Stored entries are seeked over instead of
// written. Sizes are packed as 32-bit fields and entry counts as 16-bit fields, so entryBytes of
// 2^32 or more, or count above 65533, makes struct fail and this throws. For example, 270 entries
// of 15 MiB declare 4050 MiB.
void MakeRepeatedPackage(const std::string& path, int count, long long entryBytes, bool stored) {
  const std::string script =
      "import sys, struct, zlib\n"
      "path, count, size, stored = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1'\n"
      "crc = 0\n"
      "chunk = bytes(1 << 20)\n"
      "left = size\n"
      "packer = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
      "deflated = b''\n"
      "while left > 0:\n"
      "    piece = chunk[:min(left, len(chunk))]\n"
      "    crc = zlib.crc32(piece, crc)\n"
      "    if not stored: deflated += packer.compress(piece)\n"
      "    left -= len(piece)\n"
      "if not stored: deflated += packer.flush()\n"
      "method, packed = (0, size) if stored else (8, len(deflated))\n"
      "f = open(path, 'wb')\n"
      "central = b''\n"
      "def put(name, data_len, crc, method, usize, write):\n"
      "    global central\n"
      "    at = f.tell()\n"
      "    n = name.encode()\n"
      "    f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x21, crc, data_len, usize, len(n), 0) + n)\n"
      "    write()\n"
      "    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0x21, crc, data_len, usize,\n"
      "                           len(n), 0, 0, 0, 0, 0, at) + n\n"
      "ct = b'<Types/>'\n"
      "put('[Content_Types].xml', len(ct), zlib.crc32(ct), 0, len(ct), lambda: f.write(ct))\n"
      "doc = b'<w:document/>'\n"
      "put('word/document.xml', len(doc), zlib.crc32(doc), 0, len(doc), lambda: f.write(doc))\n"
      "for i in range(count):\n"
      "    put('word/media/p%d.bin' % i, packed, crc, method, size,\n"
      "        (lambda: f.seek(size, 1)) if stored else (lambda: f.write(deflated)))\n"
      "cd = f.tell()\n"
      "f.write(central)\n"
      "f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count + 2, count + 2, len(central), cd, 0))\n"
      "f.close()\n";
  if (Shell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(path) + " " + std::to_string(count) + " " +
            std::to_string(entryBytes) + " " + (stored ? "1" : "0")) != 0)
    throw std::runtime_error("cannot make the repeated package");
}

// The pipe carries one byte from the child's ready() to the parent. If body returns without
// calling ready, the child exits with 3 and the parent reads EOF, so the result is false. The
// alarm at limitSeconds + 5 ends a child whose body hangs, in case the parent fails to kill it.
bool KillWhenReady(const std::function<void(const std::function<void()>& ready)>& body, unsigned limitSeconds) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(limitSeconds + 5);
    // The byte is retried on EINTR. pause then keeps the child alive until SIGKILL arrives.
    body([fd = fds[1]] {
      while (::write(fd, "r", 1) < 0 && errno == EINTR) {
      }
      for (;;) ::pause();
    });
    ::_exit(3);
  }
  ::close(fds[1]);
  // The parent closed the write end before this check, so on a failed fork only the read end is
  // left to close.
  if (pid < 0) {
    ::close(fds[0]);
    return false;
  }
  pollfd pfd{fds[0], POLLIN, 0};
  char byte = 0;
  // The poll timeout is in milliseconds; for example, limitSeconds 10 waits 10000 ms.
  const bool ready = ::poll(&pfd, 1, static_cast<int>(limitSeconds * 1000)) == 1 && ::read(fds[0], &byte, 1) == 1;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  return ready && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// This changes the calling process's mount namespace, which is why only a forked child may call
// it.
bool MountSmallFileSystem(const std::string& path, long long bytes) {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Without privileges, a user namespace of our own may still allow it.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // The fallback maps the caller's uid and gid to root in a new user namespace. setgroups must
    // say deny before gid_map can be written by an unprivileged process.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  // Making / recursively private keeps the tmpfs mount from propagating back into the parent's
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes);
  // For example, bytes 4194304 gives the options string size=4194304.
  return ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// The RLIMIT_CPU soft limit sends SIGXCPU at cpuSecondsLimit, and the hard limit one second later
// kills. The alarm at ten times the limit ends a child that sleeps instead of working. These
// limits are inherited by processes the child starts.
ChildRun RunInChild(const std::function<int()>& body, std::uint64_t addressBytes, unsigned cpuSecondsLimit) {
  ChildRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (addressBytes > 0) {
      rlimit limit{addressBytes, addressBytes};
      ::setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)addressBytes;
#endif
    rlimit cpu{cpuSecondsLimit, cpuSecondsLimit + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::alarm(cpuSecondsLimit * 10);
    // A body that throws exits with 98. _exit keeps only the low 8 bits of a returned value.
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  // A failed fork returns the defaults: exited false and code -1.
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // The microsecond parts are summed before dividing, so a carry past one second still adds up.
  // For example, 2 s user, 0.6 s and 0.7 s give 3.3.
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.maxRssKb = usage.ru_maxrss;
  run.exited = WIFEXITED(status);
  // A child ended by SIGXCPU, for instance, reports exited false and code 24 on Linux.
  run.code = run.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  return run;
}

}  // namespace docfix
