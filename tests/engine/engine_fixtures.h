#pragma once
// Small media files made by Debian's ffmpeg for the engine tests, and ffprobe as the oracle.
#include <map>
#include <string>

namespace enginetest {

// Path of a fixture, made on first use in this process's temporary folder.
std::string Fixture(const std::string& name);
// A fresh path in the temporary folder (nothing is created).
std::string TempPath(const std::string& name);

// Runs a command line through /bin/sh; returns its exit status.
int Run(const std::string& command);
std::string Capture(const std::string& command);

// ffprobe's key=value answers for the entries, e.g. "stream=codec_name,sample_rate" of stream "a:0".
std::map<std::string, std::string> Probe(const std::string& path, const std::string& entries,
                                         const std::string& selectStreams = "");

std::string Quote(const std::string& text);

}  // namespace enginetest
