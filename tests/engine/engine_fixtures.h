#pragma once
// Small media files made by Debian's ffmpeg for the engine tests, and ffprobe as the oracle.
#include <functional>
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

// What a body run in a forked child came to, measured by wait4: a regression that eats time
// or memory ends the child, not the test.
struct ChildRun {
    bool finished = false;  // the body returned (no signal ended the child)
    std::string reply;      // the body's text
    double cpuSeconds = 0;  // user and system time of the child
    double peakMiB = 0;     // its largest resident size
};
// Runs body in a forked child with at most cpuLimitSeconds of CPU time (and 300 s of wall
// time, should it wait instead of working).
ChildRun RunInChild(const std::function<std::string()>& body, unsigned cpuLimitSeconds);

}  // namespace enginetest
