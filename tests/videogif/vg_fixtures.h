#pragma once
// Clips, GIFs and fake gifsicle programs made by the tests with Debian's ffmpeg and gifsicle.
#include <cstdint>
#include <string>

namespace vgtest {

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

}  // namespace vgtest
