/*
 * Builds small media fixture files on demand with the ffmpeg command-line tool and offers shell,
 * ffprobe and forked-child helpers to the engine tests. Fixture maps a file name to a recipe in
 * Make and writes the result into one scratch folder shared by the whole process, so each fixture
 * is built at most once per process unless it is missing. Some recipes build on other fixtures by
 * calling Fixture recursively. Run, Capture and Probe go through /bin/sh, so every path they
 * receive passes through Quote first. RunInChild forks, runs a body under CPU and wall-time
 * limits, and collects its reply through a pipe along with its resource use from wait4.
 */
#include "engine_fixtures.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

extern "C" {
#include <libavutil/log.h>
}

namespace enginetest {
namespace {

// The function-local static makes the scratch directory on the first call and keeps it for the
// process, so TempPath and Fixture always point into the same folder.
const std::string& Folder() {
    static testsupport::ScratchDir folder("lp-engine-");
    return folder.path();
}

// Encoder chatter would bury the test output.
[[maybe_unused]] const int kQuietLog = (av_log_set_level(AV_LOG_ERROR), 0);

// Each piece ends in a space so that the pieces can be joined straight into one command; -nostdin
// stops ffmpeg from reading the terminal and -y lets it overwrite an existing output.
const std::string kFfmpeg = "ffmpeg -nostdin -v error -y ";
// The video is 64x48 at 10 fps for 1 s, which is 10 frames; the probe tests expect exactly this
// size and rate.
const std::string kVideo = "-f lavfi -i testsrc2=s=64x48:r=10:d=1 ";
const std::string kSine = "-f lavfi -i sine=f=440:r=44100:d=1 ";

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// How each fixture is made, by its file name.
void Make(const std::string& name, const std::string& path) {
    // The quoted output path, led by a space, always goes last on the command line, after whatever
    // arguments the recipe gives.
    std::string out = " ";
    out += Quote(path);
    // ASSERT_EQ inside the lambda returns only from the lambda, not from Make; the message names
    // the fixture so the failing recipe can be found.
    auto ff = [&](const std::string& args) { ASSERT_EQ(Run(kFfmpeg + args + out), 0) << name; };
    if (name == "av.mp4") {
        ff(kVideo + kSine + "-c:v libx264 -preset ultrafast -c:a aac -b:a 32k -shortest");
    } else if (name == "av.mkv") {
        // This uses the same arguments as av.mp4; ffmpeg picks the container from the output's
        // extension.
        ff(kVideo + kSine + "-c:v libx264 -preset ultrafast -c:a aac -b:a 32k -shortest");
    } else if (name == "a.mp3") {
        ff(kSine + "-c:a libmp3lame -b:a 32k -ac 1");
    } else if (name == "a.wav") {
        ff("-f lavfi -i sine=f=440:r=8000:d=0.5 -c:a pcm_s16le -ac 1");
    } else if (name == "a.aac") {
        // -f adts writes a raw ADTS stream; the frame-walk test and zero-header.aac depend on
        // this.
        ff(kSine + "-c:a aac -b:a 32k -f adts");
    } else if (name == "a.flac") {
        ff("-f lavfi -i sine=f=440:r=22050:d=0.5 -c:a flac");
    } else if (name == "a.ogg") {
        ff(kSine + "-c:a libvorbis -q:a 0");
    } else if (name == "rot.mp4") {
        // Fixture builds av.mp4 first if it is absent; -c copy keeps the streams untouched and
        // only adds the rotate tag.
        std::string base = Fixture("av.mp4");
        ff("-i " + Quote(base) + " -c copy -metadata:s:v:0 rotate=90");
    } else if (name == "cover.png") {
        // A single 32x32 frame; the cover-art test expects a width of 32.
        ff("-f lavfi -i testsrc2=s=32x32 -frames:v 1");
    } else if (name == "cover.mp3") {
        std::string png = Fixture("cover.png");
        ff(kSine + "-i " + Quote(png) +
           " -map 0:a -map 1:v -c:a libmp3lame -b:a 32k -ac 1 -c:v png -disposition:v attached_pic -id3v2_version 3");
    } else if (name == "cover2.mp4") {
        // Video 0, audio 1 and a cover picture in stream 2.
        std::string base = Fixture("av.mp4");
        std::string png = Fixture("cover.png");
        ff("-i " + Quote(base) + " -i " + Quote(png) +
           " -map 0:v -map 0:a -map 1:v -c copy -c:v:1 png -disposition:v:1 attached_pic");
    } else if (name == "gbk.wav") {
        // "中文标题" in GBK: the bytes reach the file as given.
        const std::string title = "\xD6\xD0\xCE\xC4\xB1\xEA\xCC\xE2";
        ff("-f lavfi -i sine=r=8000:d=0.2 -c:a pcm_s16le -ac 1 -metadata title=" + title + " -metadata artist=Plain");
    } else if (name == "tags.mka") {
        // The container title and the stream title differ on purpose, so a test can tell which one
        // wins; the album exists only at container level.
        ff("-f lavfi -i sine=r=8000:d=0.2 -c:a flac -metadata title=Container -metadata album=Album "
           "-metadata:s:a:0 title=Stream");
    } else if (name == "raw.m2v") {
        // A bare MPEG-2 elementary stream, for which ffprobe reports no duration.
        ff(kVideo + "-c:v mpeg2video -f mpeg2video");
    } else if (name == "av.ts") {
        ff(kVideo + kSine + "-c:v mpeg2video -c:a mp2 -shortest -f mpegts");
    } else if (name == "av.rm") {
        // RealVideo 2 and RealAudio 1 for 4 s, its video packets kilobytes long: a cut at 4 KiB
        // or at a tenth ends inside a packet and well short of the announced length.
        ff("-f lavfi -i testsrc2=s=320x240:r=25:d=4 -f lavfi -i sine=f=440:r=8000:d=4 -c:v rv20 -b:v 200k "
           "-c:a real_144");
    } else if (name == "sub.mkv") {
        // A one-cue SRT file written into the scratch folder is converted to ASS; because video is
        // mapped first, the subtitle is stream 1.
        std::string srt = TempPath("sub.srt");
        WriteBytes(srt, "1\n00:00:00,000 --> 00:00:00,500\nhello\n\n");
        ff(kVideo + "-i " + Quote(srt) + " -map 0:v -map 1:s -c:v libx264 -preset ultrafast -c:s ass");
    } else if (name == "zero-header.aac") {
        // A valid ADTS stream followed by a header that claims a frame length of 0.
        std::string bytes = ReadBytes(Fixture("a.aac"));
        // The explicit length of 7 keeps the embedded zero byte, which the C-string constructor
        // would treat as the end.
        bytes += std::string("\xFF\xF1\x50\x80\x00\x1F\xFC", 7);
        bytes += std::string(64, '\0');
        WriteBytes(path, bytes);
    } else if (name == "empty.mp4") {
        WriteBytes(path, "");
    } else if (name == "random.mp4") {
        // The fixed seed makes the same 4096 bytes on every run, taking the low 8 bits of each
        // draw.
        std::mt19937 gen(1234);
        std::string bytes(4096, '\0');
        for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
        WriteBytes(path, bytes);
    } else if (name == "text.mp4") {
        std::string text;
        for (int i = 0; i < 100; ++i) text += "This is not a media file, line " + std::to_string(i) + ".\n";
        WriteBytes(path, text);
    } else if (name == "truncated.mp4") {
        std::string bytes = ReadBytes(Fixture("av.mp4"));
        // Keeps the first third of av.mp4, rounded down by integer division.
        WriteBytes(path, bytes.substr(0, bytes.size() / 3));
    } else {
        // FAIL returns from Make and leaves no file behind, so the next Fixture call for this name
        // tries again.
        FAIL() << "no recipe for " << name;
    }
}

}  // namespace

// Wraps text in single quotes for the POSIX shell; each embedded quote becomes '\'' (close,
// escaped quote, reopen), so "it's" becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string TempPath(const std::string& name) { return Folder() + "/" + name; }

// The only check is whether the path exists, so a file already there is returned as it is,
// whatever it holds.
std::string Fixture(const std::string& name) {
    std::string path = TempPath(name);
    if (!std::filesystem::exists(path)) Make(name, path);
    return path;
}

// A command ended by a signal yields -1 instead of an exit status.
int Run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only standard output is collected, and the command's exit status is ignored; if popen fails the
// result is an empty string.
std::string Capture(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

ChildRun RunInChild(const std::function<std::string()>& body, unsigned cpuLimitSeconds) {
    ChildRun run;
    int fds[2];
    // If the pipe cannot be made, a default ChildRun is returned, with finished false and no
    // reply.
    if (::pipe(fds) != 0) return run;
    std::fflush(nullptr);  // what the child writes must not repeat what this process had not yet
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Passing the soft limit sends SIGXCPU and the hard limit one second later sends SIGKILL;
        // either one ends the child, so finished comes out false.
        rlimit cpu{cpuLimitSeconds, cpuLimitSeconds + 1};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::alarm(300);
        std::string reply;
        // An escaping exception would otherwise abort the child; caught here, the child exits
        // normally with the reply "exception".
        try {
            reply = body();
        } catch (...) {
            reply = "exception";
        }
        // Handles partial writes and EINTR, and gives up on any other error; the _exit that
        // follows skips atexit handlers and static destructors copied from the parent.
        for (size_t done = 0; done < reply.size();) {
            const ssize_t n = ::write(fds[1], reply.data() + done, reply.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // Fork failed: close the read end and return a run that did not finish.
    if (pid < 0) {
        ::close(fds[0]);
        return run;
    }
    char buffer[4096];
    // The parent reads until end of file before waiting; otherwise a reply larger than the pipe
    // buffer would block the child forever.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 is retried on EINTR and reports the resource use of this child alone.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Only a normal exit with status 0 counts as finished; SIGXCPU, SIGKILL and SIGALRM all give
    // false.
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Seconds and microseconds are summed separately, for example 1 s + 500000 µs of user time and
    // 0 s + 250000 µs of system time gives 1 + 750000/1e6 = 1.75.
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // ru_maxrss is in kilobytes on Linux, so 51200 becomes 50.0 MiB.
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

std::map<std::string, std::string> Probe(const std::string& path, const std::string& entries,
                                         const std::string& selectStreams) {
    std::string command = "ffprobe -v error ";
    if (!selectStreams.empty()) command += "-select_streams " + selectStreams + " ";
    // The entries text is pasted in raw, so a caller can tack on extra options such as
    // -count_frames; only the path is quoted. nw=1 prints plain key=value lines.
    command += "-show_entries " + entries + " -of default=nw=1 " + Quote(path);
    std::map<std::string, std::string> values;
    std::istringstream lines(Capture(command));
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The line is split at the first '=', so values may themselves contain '='; emplace keeps
        // the first value when a key repeats, for example across several matching streams.
        values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

}  // namespace enginetest
