#pragma once
// Clips, GIFs and fake gifsicle programs made by the tests with Debian's ffmpeg and gifsicle.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CPInfoItem;

namespace vgtest {

// The data folders and the settings a mission run needs: no sub-folder made yet, and no
// hardware encoder, so the runs are the same on every machine.
void PrepareMissionRun();
// A row loaded from path as the page's loader makes it; a failed load fails the test.
std::shared_ptr<CPInfoItem> LoadedRow(const std::string& path);

// Runs a command through /bin/sh (test fixtures only); its exit status.
int Run(const std::string& cmd);
// A command's standard output.
std::string Capture(const std::string& cmd);
std::string Quote(const std::string& s);

// An animated GIF of w x h with frames frames and up to 256 colours.
bool MakeGif(const std::string& path, int w, int h, int frames, int colours = 256);
// An H.264 clip in the container the extension names, with AAC audio when withAudio.
bool MakeClip(const std::string& path, int w, int h, double seconds, int fps, bool withAudio = true);
// A shell script at path with body, made executable.
bool WriteScript(const std::string& path, const std::string& body);
std::uint64_t FileSize(const std::string& path);
// True while a result's hidden work file is in folder (a mission has begun writing there).
bool HasWorkFile(const std::string& folder);
bool SameBytes(const std::string& a, const std::string& b);
// ffprobe "codec_name,width,height" of the first video stream and the container duration.
struct ProbeResult {
  std::string codec;
  int width = 0;
  int height = 0;
  double duration = 0;
  double fps = 0;
};
ProbeResult Probe(const std::string& path);

// Guards a wait that should end by itself (a run that the test's stop must end): unless
// Disarm() comes within limit, rescue() runs on the watchdog's thread (say, kills the child
// the stop should have killed), so the wait ends and the test fails instead of hanging.
// The limit is only ever reached by a fault, so it can be long.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::function<void()> rescue);
  ~Watchdog() { Disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // True when the watchdog had not fired.
  bool Disarm();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool disarmed_ = false, fired_ = false;
  std::thread thread_;
};

}  // namespace vgtest
