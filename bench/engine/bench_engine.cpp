// Media engine figures: probe time per file, and the audio-effect module's speed converting
// 44.1 kHz s16 stereo to 48 kHz float planar mono in 1024-sample frames.
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_timing.h"
#include "audiofx/qae.h"
#include "engine/ff_ptr.h"
#include "engine/mc_media_probe.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace {

using bench::Clock;

// The path is wrapped in single quotes for the shell; returns true only when ffmpeg exits with
// status 0.
bool MakeFile(const std::string& args, const std::string& path) {
    std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// Each round opens the file with a fresh probe and frees the info, so the result is the mean
// milliseconds per open; any failed open returns -1 at once.
double ProbeMs(const std::string& path, int rounds) {
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        MCMediaProbe probe;
        std::unique_ptr<MCMediaInfo> info(probe.Open(path.c_str()));
        if (!info) return -1;
    }
    return bench::SecondsSince(start) * 1000 / rounds;
}

// Returns how many seconds of sound one second of processing converts.
double AudioFxRealtime(double seconds) {
    QAE::IAELinkerFfmpeg* linker = QAE::__gnrLinkerFfmpeg();
    linker->SetFormats(QAE::AE_SMPL_FMT_S16, 2, 44100, QAE::AE_SMPL_FMT_FLTP, 1, 48000);
    // -1 is returned when the linker will not start.
    if (linker->SetRunning(true) != 0) return -1;
    ff::FramePtr frame = ff::MakeFrame();
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = 44100;
    // One 1152-sample stereo frame is filled with a sine once and pushed again and again.
    frame->nb_samples = 1152;
    av_channel_layout_default(&frame->ch_layout, 2);
    av_frame_get_buffer(frame.get(), 0);
    auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < 1152 * 2; ++i) data[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
    // 600 s gives 26,460,000 samples, so the loop pushes 22,969 frames, the last one past the
    // total.
    const int64_t total = static_cast<int64_t>(seconds * 44100);
    auto start = Clock::now();
    auto drain = [&](bool last) {
        // Pulls and frees 1024-sample frames while more than 1024 are buffered; the last drain,
        // after stopping, empties the buffer completely.
        while (linker->BufferedSamples() > (last ? 0 : 1024)) {
            AVFrame* out = linker->PullFrame(1024, last);
            av_frame_free(&out);
        }
    };
    for (int64_t done = 0; done < total; done += 1152) {
        frame->pts = done;
        linker->PushFrame(frame.get());
        drain(false);
    }
    linker->SetRunning(false);
    drain(true);
    double elapsed = bench::SecondsSince(start);
    QAE::__releaseLinker(&linker);
    // For example, 600 s processed in 2 s returns 300.
    return seconds / elapsed;
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);
    char pattern[] = "/tmp/lp-bench-engine-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) return 1;
    const std::string mp4 = std::string(dir) + "/probe.mp4";
    const std::string mp3 = std::string(dir) + "/probe.mp3";
    int status = 0;
    if (MakeFile("-f lavfi -i testsrc2=s=320x240:r=25:d=10 -f lavfi -i sine=d=10 -c:v libx264 -preset ultrafast "
                 "-c:a aac -shortest", mp4) &&
        MakeFile("-f lavfi -i sine=d=10 -c:a libmp3lame -b:a 128k", mp3)) {
        std::printf("engine_probe_mp4: %.2f ms\n", ProbeMs(mp4, 20));
        std::printf("engine_probe_mp3: %.2f ms\n", ProbeMs(mp3, 20));
    } else {
        status = 1;
    }
    std::printf("audiofx_44k_s16_stereo_to_48k_fltp_mono: %.0f x realtime\n", AudioFxRealtime(600));
    std::filesystem::remove_all(dir);
    return status;
}
