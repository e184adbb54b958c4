/*
 * Shared helpers for the video and GIF tests. ffmpeg and ffprobe command strings wrap every path
 * with Quote and go through the shell by Run or Capture, and Probe parses ffprobe's key=value
 * lines into a ProbeResult. The file helpers size, compare and scan files without throwing.
 * Watchdog keeps two mutex-guarded flags and a condition variable shared with one thread, which
 * Disarm must wake and join; the destructor calls Disarm if the test did not.
 */
#include "vg_fixtures.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "foundation/result_file.h"
#include "modules/videogif/info_item.h"
#include "win32/text.h"

namespace vgtest {

void PrepareMissionRun() {
  CreateDataFolders();
  GlobalSetting::Instance().doneCreatDir = false;
  GlobalSetting::Instance().videoHw = false;
}

std::shared_ptr<CPInfoItem> LoadedRow(const std::string& path) {
  auto row = std::make_shared<CPInfoItem>(win32::Utf8ToWideStr(path));
  EXPECT_EQ(row->LoadInfo(), 0) << path;
  return row;
}

int Run(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  // std::system returns a wait status: this gives the exit code when the shell ended normally and
  // -1 otherwise, so callers test for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // A failed popen and a command with no output both give an empty string; pclose's status is not
  // checked.
  if (p == nullptr) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Each single quote closes the quoted run, adds an escaped quote and reopens it, so it's
    // becomes 'it'\''s' and spaces, $ and ? reach the program unchanged.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

bool MakeGif(const std::string& path, int w, int h, int frames, int colours) {
  std::ostringstream cmd;
  // A finite source: palettegen waits for the end of its input.
  cmd << "ffmpeg -v error -y -f lavfi -i testsrc2=size=" << w << "x" << h << ":rate=10:duration=" << frames / 10.0
      << " -vf \"split[a][b];[a]palettegen=max_colors=" << colours << "[p];[b][p]paletteuse\" " << Quote(path)
      << " </dev/null";
  return Run(cmd.str()) == 0;
}

bool MakeClip(const std::string& path, int w, int h, double seconds, int fps, bool withAudio) {
  std::ostringstream cmd;
  cmd << "ffmpeg -v error -y -f lavfi -i testsrc2=size=" << w << "x" << h << ":rate=" << fps << ":duration="
      << seconds;
  if (withAudio) cmd << " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" << seconds;
  cmd << " -c:v libx264 -preset ultrafast -b:v 2M -pix_fmt yuv420p";
  if (withAudio) cmd << " -c:a aac -b:a 192k";
  cmd << " " << Quote(path) << " </dev/null";
  return Run(cmd.str()) == 0;
}

bool HasWorkFile(const std::string& folder) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable folder into an empty scan, so the result
  // is false rather than an exception.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (IsResultWorkName(e.path().filename().wstring())) return true;
  return false;
}

bool WriteScript(const std::string& path, const std::string& body) {
  {
    std::ofstream out(path);
    out << "#!/bin/sh\n" << body << "\n";
    if (!out) return false;
  }
  return ::chmod(path.c_str(), 0755) == 0;
}

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::string sa((std::istreambuf_iterator<char>(fa)), {}), sb((std::istreambuf_iterator<char>(fb)), {});
  return sa == sb;
}

ProbeResult Probe(const std::string& path) {
  ProbeResult r;
  std::istringstream in(Capture("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,avg_frame_rate "
                                "-show_entries format=duration -of default=nw=1 " + Quote(path)));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_name") r.codec = v;
    else if (k == "width") r.width = std::atoi(v.c_str());
    else if (k == "height") r.height = std::atoi(v.c_str());
    else if (k == "duration") r.duration = std::atof(v.c_str());
    else if (k == "avg_frame_rate") {
      const auto slash = v.find('/');
      const double num = std::atof(v.substr(0, slash).c_str());
      const double den = slash == std::string::npos ? 1 : std::atof(v.substr(slash + 1).c_str());
      // avg_frame_rate is a fraction such as 25/1, giving 25; a zero denominator, as in 0/0,
      // yields 0 instead of a division by zero.
      r.fps = den > 0 ? num / den : 0;
    }
  }
  return r;
}

Watchdog::Watchdog(std::chrono::seconds limit, std::function<void()> rescue) {
  thread_ = std::thread([this, limit, rescue = std::move(rescue)] {
    std::unique_lock<std::mutex> lock(m_);
    // The predicate covers spurious wake-ups; true means Disarm came within limit, so the thread
    // ends without running rescue.
    if (cv_.wait_for(lock, limit, [this] { return disarmed_; })) return;
    fired_ = true;
    // The lock is released before rescue, so Disarm can still set its flag meanwhile; its join
    // then waits for rescue to finish.
    lock.unlock();
    if (rescue) rescue();
  });
}

bool Watchdog::Disarm() {
  {
    std::lock_guard<std::mutex> lock(m_);
    // The flag is set under the mutex before notify, so the thread cannot miss it between its
    // check and its wait.
    disarmed_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(m_);
  return !fired_;
}

}  // namespace vgtest
