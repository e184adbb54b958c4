#include "document/gs_pdf_compressor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/source_check.h"
#include "gs_protocol.h"
#include "pdf_structure.h"
#include "win32/child_process.h"
#include "win32/error.h"
#include "win32/folders.h"
#include "win32/regular_file.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

namespace fs = std::filesystem;

namespace {

// Ghostscript's code for a fatal error; used when it reported success but produced nothing usable.
constexpr int kGsFatal = -100;
constexpr std::size_t kTranscriptLimit = 1 << 20;

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void DeleteIfPresent(const std::string& path) {
  if (win32::FdOfPath(path) >= 0) return;  // a work file made for us: its maker removes it
  std::error_code ec;
  if (fs::is_regular_file(path, ec) || fs::is_symlink(path, ec)) fs::remove(path, ec);
}

// Ghostscript decides PDF or PostScript itself; we only hand it files that say they are PDF.
bool StartsAsPdf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[5] = {};
  return in.read(head, 5) && std::memcmp(head, "%PDF-", 5) == 0;
}

std::string PresetArgument(int preset) {
  switch (preset) {
    case 1: return "-dPDFSETTINGS=/screen";
    case 2: return "-dPDFSETTINGS=/ebook";
    case 3: return "-dPDFSETTINGS=/printer";
    case 4: return "-dPDFSETTINGS=/prepress";
    default: return "-dPDFSETTINGS=/default";
  }
}

// In -sOutputFile a '%' starts a page-number format; a literal one must be doubled.
std::string EscapeOutputName(const std::string& path) {
  std::string out;
  for (char c : path) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// Below this much free space a failed write is put down to a full disk.
constexpr std::uint64_t kLowSpaceBytes = 1 << 20;

bool DiskNearlyFull(const std::string& path) {
  // A descriptor's name leads to the file itself, on the disk it is written to.
  const fs::path folder = win32::FdOfPath(path) >= 0 ? fs::path(path) : fs::path(path).parent_path();
  struct statvfs vfs {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return false;
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize) < kLowSpaceBytes;
}

std::string MakeWorkFolder() {
  const char* base = ::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumapack-gs-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return {};
  return buf.data();
}

}  // namespace

std::vector<std::string> CGsPdfCompressor::BuildArguments(const std::wstring& inputPath, const std::wstring& outputPath,
                                                          int preset, int resolution) {
  return {
      "ghostscript",
      "-sDEVICE=pdfwrite",
      "-dCompatibilityLevel=1.7",
      PresetArgument(preset),
      "-dCompressMode=3",
      "-dColorImageResolution=" + std::to_string(resolution),
      "-dNOPAUSE",
      // Links, notes and form fields are the user's content, not overhead: keep them.
      "-dPreserveAnnots=true",
      "-dCompressPages=true",
      "-dCompressFonts=true",
      "-sOutputFile=" + EscapeOutputName(win32::WideToUtf8Str(outputPath)),
      win32::WideToUtf8Str(inputPath),
  };
}

std::string CGsPdfCompressor::HelperPath() {
  return win32::WideToUtf8Str(
      win32::FindInstalledPart(win32::GetProgramFolder(), L"lumapack-gs", win32::InstallKind::kModule));
}

int CGsPdfCompressor::OnStdIn(void*, char*, int) {
  // End of input at once: the run then ends with the quit code instead of reading the
  // process's own stdin.
  return 0;
}

int CGsPdfCompressor::OnStdOut(void* caller, const char* text, int length) {
  auto* self = static_cast<CGsPdfCompressor*>(caller);
  if (length <= 0) return length;
  std::string lower(text, static_cast<std::size_t>(length));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c); });
  self->NoteText(text, length);

  std::size_t through = lower.find("through");
  if (through != std::string::npos) {
    std::size_t from = through + 7;
    std::size_t dot = lower.find('.', from);
    std::string number = lower.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    self->pageTotal = std::atoi(number.c_str());
  }
  if (lower.size() >= 5 && lower.compare(0, 4, "page") == 0) {
    std::size_t end = lower.find('\n', 5);
    std::string number = lower.substr(5, end == std::string::npos ? std::string::npos : end - 5);
    int page = std::atoi(number.c_str());
    if (self->progressCallback) {
      float percent = self->pageTotal > 0 ? static_cast<float>(page) / static_cast<float>(self->pageTotal) * 100.0f : 0.0f;
      self->progressCallback(static_cast<double>(percent), page, self->pageTotal);
    }
  }
  return length;
}

int CGsPdfCompressor::OnStdErr(void* caller, const char* text, int length) {
  if (length > 0) static_cast<CGsPdfCompressor*>(caller)->NoteText(text, length);
  return length;
}

int CGsPdfCompressor::OnPoll(void* caller) { return static_cast<CGsPdfCompressor*>(caller)->cancel.load() ? -1 : 0; }

void CGsPdfCompressor::NoteText(const char* text, int length) {
  if (transcript_.size() < kTranscriptLimit) transcript_.append(text, static_cast<std::size_t>(length));
}

void CGsPdfCompressor::Compress(std::wstring inputPath, std::wstring outputPath, int preset, int resolution) {
  cancel.store(false);
  transcript_.clear();
  const std::string output = win32::WideToUtf8Str(outputPath);
  // Everything here reads the source through one descriptor: a FIFO or a device is refused
  // without waiting on it, whatever was under the name when the row was added.
  const win32::UniqueFd sourceFd(win32::OpenRegularFileForReading(win32::WideToUtf8Str(inputPath)));
  const int openError = sourceFd ? 0 : errno;
  const std::string input = sourceFd ? win32::FdPath(sourceFd.get()) : std::string();
  auto error = [&](int code, const wchar_t* text) {
    if (errorCallback) errorCallback(code, text, inputPath);
  };
  auto result = [&](int code, const wchar_t* text) {
    if (resultCallback) resultCallback(code, text, inputPath);
  };

  // EINVAL from the open: the name holds no regular file, told as it would be when added.
  if (openError == EINVAL) {
    error(-1, kSourceNotRegularFile);
    return;
  }
  if (!sourceFd || !StartsAsPdf(input)) {
    error(-1, L"输入文件错误");
    return;
  }
  // The source's bytes are kept under the output name when the rewrite cannot be trusted.
  // A write that failed on a full disk says so: the user can act on that.
  // The descriptor keeps a deleted source readable here, but the helper opens it by name: a
  // source deleted before it did is named as the cause, not the file's content.
  auto writeFailure = [&](int code) {
    if (!PathExists(win32::WideToUtf8Str(inputPath))) error(-ENOENT, L"源文件不存在");
    else if (DiskNearlyFull(output)) error(-ENOSPC, win32::Utf8ToWideStr(win32::ErrnoText(ENOSPC)).c_str());
    else error(code, L"压缩失败");
  };
  auto keepSource = [&](const std::wstring& why) {
    std::error_code ec;
    fs::copy_file(input, output, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      if (ec.value() == ENOSPC || ec.value() == EDQUOT) error(-ENOSPC, win32::Utf8ToWideStr(win32::ErrnoText(ENOSPC)).c_str());
      else writeFailure(-std::abs(ec.value()));
      DeleteIfPresent(output);
      return;
    }
    if (progressCallback) progressCallback(100.0, pageTotal, pageTotal);
    result(0, (L"已保留原文件：" + why).c_str());
  };
  // Counted before the run: a source whose bookmarks cannot be counted is not rewritten.
  const docpdf::PdfStructure source = docpdf::ReadPdfStructure(input, outlineBudget);
  if (source.outlineOverBudget) {
    keepSource(L"书签过多，无法核对");
    return;
  }
  // The output may be a work file made for us; Ghostscript truncates it when it opens it. One
  // named by our descriptor is handed to the helper, which writes through that descriptor.
  const int outputFd = win32::FdOfPath(output);
  std::vector<std::string> args =
      BuildArguments(inputPath, outputFd >= 0 ? std::wstring(L"/dev/fd/3") : outputPath, preset, resolution);

  // The helper's temporary files go into a folder of our own, removed whatever happens.
  const std::string workFolder = MakeWorkFolder();
  struct FolderGuard {
    std::string path;
    ~FolderGuard() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } guard{workFolder};

  // The helper's stdout is a pipe of framed messages; its stdin and stderr are /dev/null.
  win32::ChildProcess helper;
  win32::UniqueFd readEnd, writeEnd;
  int pipeFds[2];
  int spawnError = workFolder.empty() ? (errno != 0 ? errno : EIO) : ::pipe2(pipeFds, O_CLOEXEC) != 0 ? errno : 0;
  if (spawnError == 0) {
    readEnd.reset(pipeFds[0]);
    writeEnd.reset(pipeFds[1]);
    win32::ChildOptions options;
    options.argv = {HelperPath()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.extra_env = {"TMPDIR=" + workFolder, "TEMP=" + workFolder, "TMP=" + workFolder};
    options.stdout_fd = writeEnd.get();
    if (outputFd >= 0) options.extra_fds = {outputFd};
    spawnError = helper.Start(options);
    writeEnd.reset();
  }
  if (spawnError != 0) {
    error(-std::abs(spawnError), L"创建压缩实例错误");
    DeleteIfPresent(output);
    return;
  }

  std::string pending;
  bool haveFinal = false;
  int finalCode = kGsFatal;
  int instanceCode = 0;
  char chunk[8192];
  for (;;) {
    if (cancel.load()) {
      helper.Kill(SIGKILL);
      break;
    }
    pollfd pfd{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(readEnd.get(), chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    // Frames read together with the one whose page saw a stop are not dispatched: Ghostscript
    // in the caller's thread would have ended at its next poll.
    while (pending.size() >= 5 && !cancel.load()) {
      std::uint32_t length = gs_protocol::DecodeU32(pending.data() + 1);
      if (pending.size() < 5 + static_cast<std::size_t>(length)) break;
      const char type = pending[0];
      const char* payload = pending.data() + 5;
      if (type == gs_protocol::kStdOut) {
        OnStdOut(this, payload, static_cast<int>(length));
      } else if (type == gs_protocol::kStdErr) {
        OnStdErr(this, payload, static_cast<int>(length));
      } else if (length == 4 && type == gs_protocol::kFinalCode) {
        finalCode = static_cast<int>(gs_protocol::DecodeU32(payload));
        haveFinal = true;
      } else if (length == 4 && type == gs_protocol::kInstanceFailed) {
        instanceCode = static_cast<int>(gs_protocol::DecodeU32(payload));
      }
      pending.erase(0, 5 + length);
    }
  }
  helper.Wait();

  if (cancel.load()) {
    DeleteIfPresent(output);
    result(-1, L"用户退出");
    return;
  }
  if (instanceCode < 0) {
    error(instanceCode, L"创建压缩实例错误");
    DeleteIfPresent(output);
    return;
  }
  // A password-protected or damaged file makes Ghostscript print its error lines, or no
  // page range at all, while it still returns 0: that is no success.
  // An output it could not write (a full disk) it reports as an ioerror, again returning 0.
  if (finalCode == 0 && (pageTotal <= 0 || transcript_.find("**** Error") != std::string::npos ||
                         transcript_.find("ERROR: ioerror") != std::string::npos || !PathExists(output)))
    finalCode = kGsFatal;
  if (!haveFinal || finalCode != 0) {
    writeFailure(finalCode == 0 ? kGsFatal : finalCode);
    DeleteIfPresent(output);
    return;
  }
  // Ghostscript drops every fillable field, and on a file it has to repair it can drop the
  // outline and links; a smaller file that lost them is not the user's document any more.
  // The source's bytes are kept then, as for an output that is not smaller, and the row says why.
  const std::wstring lost = docpdf::LostStructure(source, docpdf::ReadPdfStructure(output, outlineBudget));
  if (!lost.empty()) {
    keepSource(L"压缩会丢失" + lost);
    return;
  }
  if (progressCallback) progressCallback(100.0, pageTotal, pageTotal);
  result(0, L"压缩成功");
}
